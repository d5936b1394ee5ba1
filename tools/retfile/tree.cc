#include "tools/retfile/tree.h"

#include <array>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "driver/json_writer.h"

namespace retfile {
namespace {

struct Node {
  std::uint8_t form_type = 0;
  std::uint8_t instance = 0;
  std::uint8_t parent_type = 0;
  std::uint8_t parent_instance = 0;
  std::uint8_t parent_line = 0;
  std::uint8_t parent_line2 = 0;
  int lines = 0;
  int parent = -1;
  int first_child = -1;
  int next_sibling = -1;
};

int key_of(std::uint8_t form_type, std::uint8_t instance) {
  return form_type << 8 | instance;
}

// A form's parent is the last other form whose type and instance its parent
// keys name, as the converter finds it.
void find_parents(std::vector<Node>& nodes) {
  const int count = static_cast<int>(nodes.size());
  // The last two forms of each type and instance: the last but one stands
  // in when the last is the form itself.
  std::vector<std::array<int, 2>> last(1 << 16, {-1, -1});
  for (int i = 0; i < count; ++i) {
    auto& of_key = last[key_of(nodes[i].form_type, nodes[i].instance)];
    of_key = {i, of_key[0]};
  }
  for (int i = 0; i < count; ++i) {
    const auto& of_key = last[key_of(nodes[i].parent_type, nodes[i].parent_instance)];
    nodes[i].parent = of_key[0] != i ? of_key[0] : of_key[1];
  }
}

// Forms whose parents run in a circle are shown at the top: the circle is
// cut above its first form in the file.
void cut_circles(std::vector<Node>& nodes) {
  enum class Seen : std::uint8_t { not_yet, on_path, done };
  std::vector<Seen> seen(nodes.size(), Seen::not_yet);
  std::vector<int> path;
  std::vector<int> cuts;
  for (int start = 0; start < static_cast<int>(nodes.size()); ++start) {
    path.clear();
    int at = start;
    while (at >= 0 && seen[at] == Seen::not_yet) {
      seen[at] = Seen::on_path;
      path.push_back(at);
      at = nodes[at].parent;
    }
    if (at >= 0 && seen[at] == Seen::on_path) {
      int first = at;
      for (auto it = path.rbegin(); *it != at; ++it) first = std::min(first, *it);
      cuts.push_back(first);
    }
    for (int on_path : path) seen[on_path] = Seen::done;
  }
  for (int cut : cuts) nodes[cut].parent = -1;
}

void link_children(std::vector<Node>& nodes) {
  for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i) {
    const int parent = nodes[i].parent;
    if (parent < 0) continue;
    nodes[i].next_sibling = nodes[parent].first_child;
    nodes[parent].first_child = i;
  }
}

void print_form(std::ostream& out, const std::vector<Node>& nodes, int form, int depth) {
  const Node& node = nodes[form];
  out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << "form " << form << ": type "
      << int(node.form_type) << " instance " << int(node.instance);
  if (node.parent >= 0) out << ", on line " << int(node.parent_line);
  if (node.parent >= 0 && node.parent_line2 != 0) out << " and " << int(node.parent_line2);
  out << ", " << node.lines << (node.lines == 1 ? " line" : " lines") << "\n";
}

// Each top form, then its children in file order below it, depth first.
void print_tree(std::ostream& out, const std::vector<Node>& nodes) {
  for (int top = 0; top < static_cast<int>(nodes.size()); ++top) {
    if (nodes[top].parent >= 0) continue;
    int at = top;
    int depth = 0;
    while (true) {
      print_form(out, nodes, at, depth);
      if (nodes[at].first_child >= 0) {
        at = nodes[at].first_child;
        ++depth;
        continue;
      }
      while (at != top && nodes[at].next_sibling < 0) {
        at = nodes[at].parent;
        --depth;
      }
      if (at == top) break;
      at = nodes[at].next_sibling;
    }
  }
}

// The forms of a file with their parents found, and the lines before the
// first form.
struct Forest {
  std::vector<Node> nodes;
  int loose_lines = 0;
  bool read = false;
};

Forest read_forest(std::istream& in, Year year) {
  Forest forest;
  forest.read = walk_file(in, year, [&](const Item& item, const std::uint8_t* bytes) {
    if (item.type == Item::Type::form) {
      const convert::FormDescriptor form = convert::decode_descriptor(bytes + 3);
      Node node;
      node.form_type = form.form_type;
      node.instance = form.instance;
      node.parent_type = form.parent_type;
      node.parent_instance = form.parent_instance;
      node.parent_line = form.parent_line;
      node.parent_line2 = form.parent_line2;
      forest.nodes.push_back(node);
    } else if (item.type == Item::Type::line) {
      if (forest.nodes.empty()) {
        ++forest.loose_lines;
      } else {
        ++forest.nodes.back().lines;
      }
    }
  });
  find_parents(forest.nodes);
  cut_circles(forest.nodes);
  link_children(forest.nodes);
  return forest;
}

// Each top form with its children nested below it, built without
// recursion, for a tree is as deep as the file has forms.
void json_forms(driver::JsonWriter& json, const std::vector<Node>& nodes) {
  const auto open = [&](int form) {
    const Node& node = nodes[form];
    json.begin_object()
        .field("form", form)
        .field("form_type", node.form_type)
        .field("instance", node.instance)
        .field("lines", node.lines);
    if (node.parent >= 0)
      json.field("parent_line", node.parent_line).field("parent_line2", node.parent_line2);
    json.key("children").begin_array();
  };
  json.key("forms").begin_array();
  for (int top = 0; top < static_cast<int>(nodes.size()); ++top) {
    if (nodes[top].parent >= 0) continue;
    int at = top;
    open(at);
    while (true) {
      if (nodes[at].first_child >= 0) {
        at = nodes[at].first_child;
        open(at);
        continue;
      }
      while (at != top && nodes[at].next_sibling < 0) {
        json.end_array().end_object();
        at = nodes[at].parent;
      }
      json.end_array().end_object();
      if (at == top) break;
      at = nodes[at].next_sibling;
      open(at);
    }
  }
  json.end_array();
}

}  // namespace

bool tree_file(std::istream& in, Year year, std::ostream& out) {
  const Forest forest = read_forest(in, year);
  if (forest.loose_lines > 0) out << forest.loose_lines << " line(s) before the first form\n";
  print_tree(out, forest.nodes);
  if (forest.nodes.empty()) out << "no forms\n";
  return forest.read;
}

// The version of the keys of tree's JSON.
constexpr int kTreeFormat = 1;

bool tree_json(std::istream& in, Year year, const std::string& file, std::ostream& out) {
  const Forest forest = read_forest(in, year);
  driver::JsonWriter json;
  json.begin_object()
      .format("retfile-tree", kTreeFormat)
      .field("file", file)
      .field("year", year == Year::y1988 ? 1988 : 1989)
      .field("lines_before_first_form", forest.loose_lines);
  json_forms(json, forest.nodes);
  json.end_object();
  out << json.text() << "\n";
  return forest.read;
}

std::string tree_text(const Bytes& file, Year year) {
  return told_in_memory(file, year, tree_file);
}

}  // namespace retfile
