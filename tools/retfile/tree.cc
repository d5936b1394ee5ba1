#include "tools/retfile/tree.h"

#include <sstream>
#include <vector>

namespace retfile {

std::string tree_text(const Bytes& file, Year year) {
  struct Node {
    convert::FormDescriptor form;
    int lines = 0;
    int parent = -1;
    std::vector<int> children;
  };
  std::vector<Node> nodes;
  int loose_lines = 0;
  for (const Item& item : split_file(file, year)) {
    if (item.type == Item::Type::form) {
      Node node;
      node.form = convert::decode_descriptor(file.data() + item.offset + 3);
      nodes.push_back(node);
    } else if (item.type == Item::Type::line) {
      if (nodes.empty()) {
        ++loose_lines;
      } else {
        ++nodes.back().lines;
      }
    }
  }
  // A form's parent is the last form whose type and instance its parent
  // keys name, as the converter finds it.
  const int count = static_cast<int>(nodes.size());
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) {
      if (j != i && nodes[j].form.form_type == nodes[i].form.parent_type &&
          nodes[j].form.instance == nodes[i].form.parent_instance) {
        nodes[i].parent = j;
      }
    }
  }
  // Forms whose parents run in a circle are shown at the top.
  for (int i = 0; i < count; ++i) {
    int at = nodes[i].parent;
    for (int steps = 0; at >= 0 && at != i && steps < count; ++steps) at = nodes[at].parent;
    if (at == i) nodes[i].parent = -1;
  }
  for (int i = 0; i < count; ++i) {
    if (nodes[i].parent >= 0) nodes[nodes[i].parent].children.push_back(i);
  }
  std::ostringstream out;
  if (loose_lines > 0) out << loose_lines << " line(s) before the first form\n";
  std::vector<std::pair<int, int>> stack;  // (form, depth)
  for (int i = count - 1; i >= 0; --i) {
    if (nodes[i].parent < 0) stack.emplace_back(i, 0);
  }
  while (!stack.empty()) {
    const auto [i, depth] = stack.back();
    stack.pop_back();
    const Node& n = nodes[i];
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << "form " << i << ": type "
        << int(n.form.form_type) << " instance " << int(n.form.instance);
    if (n.parent >= 0) out << ", on line " << int(n.form.parent_line);
    if (n.parent >= 0 && n.form.parent_line2 != 0) out << " and " << int(n.form.parent_line2);
    out << ", " << n.lines << (n.lines == 1 ? " line" : " lines") << "\n";
    for (auto child = n.children.rbegin(); child != n.children.rend(); ++child) {
      stack.emplace_back(*child, depth + 1);
    }
  }
  if (count == 0) out << "no forms\n";
  return out.str();
}

}  // namespace retfile
