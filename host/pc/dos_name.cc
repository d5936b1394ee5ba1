#include "host/pc/dos_name.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace host {
namespace {

constexpr std::size_t kNameWidth = 8;
constexpr std::size_t kExtensionWidth = 3;

bool is_forbidden(unsigned char c) {
  if (c < 0x20 || c == 0x7F || c == ' ') return true;
  return std::string_view("\"*+,/:;<=>?[\\]|").find(static_cast<char>(c)) != std::string_view::npos;
}

// One field of a name or pattern, padded with spaces to its width; a '*' in
// a pattern fills the rest of the field with '?'.
std::string padded_field(std::string_view text, std::size_t width) {
  std::string field;
  for (char c : text) {
    if (field.size() == width) break;
    if (c == '*') {
      field.append(width - field.size(), '?');
      break;
    }
    field.push_back(to_upper(c));
  }
  field.append(width - field.size(), ' ');
  return field;
}

// Upper-cases an alias part, dropping spaces and dots and turning every other
// character DOS cannot show into '_'.
std::string alias_part(std::string_view text, std::size_t width) {
  std::string part;
  for (char c : text) {
    if (part.size() == width) break;
    if (c == ' ' || c == '.') continue;
    part.push_back(is_forbidden(static_cast<unsigned char>(c)) ? '_' : to_upper(c));
  }
  return part;
}

}  // namespace

std::string cut_to_83(std::string_view component) {
  const std::size_t dot = component.find('.');
  std::string result = to_upper(component.substr(0, std::min(dot, kNameWidth)));
  if (dot != std::string_view::npos) {
    result.push_back('.');
    result += to_upper(component.substr(dot + 1, kExtensionWidth));
  }
  return result;
}

bool is_valid_83(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > kNameWidth) return false;
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > kExtensionWidth) return false;
    if (extension.find('.') != std::string_view::npos) return false;
  }
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c != '.' && is_forbidden(static_cast<unsigned char>(c));
  });
}

bool wildcard_matches(std::string_view pattern, std::string_view dos_name) {
  const std::size_t pattern_dot = pattern.find('.');
  if (pattern_dot != std::string_view::npos &&
      pattern.find('.', pattern_dot + 1) != std::string_view::npos) {
    return false;
  }
  const std::size_t name_dot = dos_name.find('.');
  if (name_dot != std::string_view::npos &&
      dos_name.find('.', name_dot + 1) != std::string_view::npos) {
    return false;
  }
  const auto split = [](std::string_view text, std::size_t dot) {
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    return padded_field(text.substr(0, dot), kNameWidth) + padded_field(extension, kExtensionWidth);
  };
  const std::string wanted = split(pattern, pattern_dot);
  const std::string name = split(dos_name, name_dot);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i] != '?' && wanted[i] != name[i]) return false;
  }
  return true;
}

std::vector<std::string> assign_dos_names(const std::vector<std::string>& host_names) {
  std::vector<std::size_t> order(host_names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return host_names[a] < host_names[b]; });

  std::vector<std::string> dos_names(host_names.size());
  std::set<std::string> taken;
  std::vector<std::size_t> need_alias;
  for (std::size_t i : order) {
    const std::string& name = host_names[i];
    if (is_valid_83(name) && taken.insert(to_upper(name)).second) {
      dos_names[i] = to_upper(name);
    } else {
      need_alias.push_back(i);
    }
  }
  for (std::size_t i : need_alias) {
    const std::string& name = host_names[i];
    const std::size_t first_dot = name.find('.');
    const std::size_t last_dot = name.rfind('.');
    std::string base = alias_part(std::string_view(name).substr(0, first_dot), 6);
    if (base.empty()) base.push_back('_');
    std::string extension;
    if (last_dot != std::string::npos) {
      extension = alias_part(std::string_view(name).substr(last_dot + 1), kExtensionWidth);
    }
    for (unsigned number = 1;; ++number) {
      std::string tail(1, '~');
      tail += std::to_string(number);
      std::string candidate = base.substr(0, kNameWidth - tail.size());
      candidate += tail;
      if (!extension.empty()) {
        candidate += '.';
        candidate += extension;
      }
      if (taken.insert(candidate).second) {
        dos_names[i] = candidate;
        break;
      }
    }
  }
  return dos_names;
}

std::optional<DosPath> parse_dos_path(std::string_view path, char current_drive) {
  DosPath result;
  result.drive = to_upper(current_drive);
  if (path.size() >= 2 && path[1] == ':') {
    const char drive = to_upper(path[0]);
    if (drive < 'A' || drive > 'Z') return std::nullopt;
    result.drive = drive;
    path.remove_prefix(2);
  }
  while (!path.empty()) {
    const std::size_t end = path.find_first_of("\\/");
    const std::string_view component = path.substr(0, end);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!result.components.empty()) result.components.pop_back();
      continue;
    }
    result.components.push_back(cut_to_83(component));
  }
  return result;
}

std::string dos_path_text(const DosPath& path) {
  std::string text = std::string(1, path.drive) + ":\\";
  for (std::size_t i = 0; i < path.components.size(); ++i) {
    if (i > 0) text += '\\';
    text += path.components[i];
  }
  return text;
}

}  // namespace host
