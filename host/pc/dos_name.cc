#include "host/pc/dos_name.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <numeric>

namespace host {
namespace {

constexpr std::size_t kNameWidth = 8;
constexpr std::size_t kExtensionWidth = 3;

bool is_forbidden(unsigned char byte) {
  if (byte < 0x20 || byte == 0x7F || byte == ' ') return true;
  return std::string_view("\"*+,/:;<=>?[\\]|").find(static_cast<char>(byte)) !=
         std::string_view::npos;
}

// One field of a name or pattern, padded with spaces to its width; a '*' in
// a pattern fills the rest of the field with '?'.
std::string padded_field(std::string_view text, std::size_t width) {
  std::string field;
  for (char letter : text) {
    if (field.size() == width) break;
    if (letter == '*') {
      field.append(width - field.size(), '?');
      break;
    }
    field.push_back(to_upper(letter));
  }
  field.append(width - field.size(), ' ');
  return field;
}

// An alias is its host name's first characters, a '~' and a hash of the
// whole host name, so that it depends on that name alone.
constexpr int kAliasRounds = 2;
// The hash's digits in the first round's alias and in the second's.
constexpr std::size_t kRoundDigits[kAliasRounds] = {3, 5};
constexpr std::size_t kNumberedDigits = 6;
constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// 64-bit FNV-1a over the bytes of the host name, its bits then mixed so
// that names alike in all but a digit or two spread over all aliases.
std::uint64_t name_hash(std::string_view name) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const char letter : name) {
    hash ^= static_cast<unsigned char>(letter);
    hash *= 0x100000001B3u;
  }
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDu;
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53u;
  hash ^= hash >> 33;
  return hash;
}

std::string base36(std::uint64_t value, std::size_t digits) {
  std::string text(digits, '0');
  for (std::size_t i = digits; i > 0; --i) {
    text[i - 1] = kDigits[value % kDigits.size()];
    value /= kDigits.size();
  }
  return text;
}

// The alias a name wants in a round: the first round takes the hash's low
// digits after four characters of the name, the second further digits
// after two.
std::string hashed_alias(const std::string& base, const std::string& extension, std::uint64_t hash,
                         int round) {
  std::uint64_t rest = hash;
  for (int earlier = 0; earlier < round; ++earlier) {
    for (std::size_t digit = 0; digit < kRoundDigits[earlier]; ++digit) rest /= kDigits.size();
  }
  const std::size_t digits = kRoundDigits[round];
  std::string alias = base.substr(0, kNameWidth - 1 - digits);
  alias += '~';
  alias += base36(rest, digits);
  if (!extension.empty()) {
    alias += '.';
    alias += extension;
  }
  return alias;
}

// Upper-cases an alias part, dropping spaces and dots and turning every other
// character DOS cannot show into '_'.
std::string alias_part(std::string_view text, std::size_t width) {
  std::string part;
  for (char letter : text) {
    if (part.size() == width) break;
    if (letter == ' ' || letter == '.') continue;
    part.push_back(is_forbidden(static_cast<unsigned char>(letter)) ? '_' : to_upper(letter));
  }
  return part;
}

}  // namespace

std::string cut_to_83(std::string_view component) {
  const std::size_t dot = component.find('.');
  std::string result = to_upper(component.substr(0, std::min(dot, kNameWidth)));
  // A name that ends in its dot has an empty extension: MYTAX. is MYTAX.
  if (dot != std::string_view::npos && dot + 1 < component.size()) {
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
  return std::none_of(name.begin(), name.end(), [](char letter) {
    return letter != '.' && is_forbidden(static_cast<unsigned char>(letter));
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
  std::vector<std::string> names;
  names.reserve(host_names.size());
  for (const DosName& name : dos_names_of(host_names)) names.push_back(name.text());
  return names;
}

namespace {

// The DOS names of one directory as they are settled. The names taken so
// far are kept sorted, each in twelve bytes, and grow by a merge a round: a
// directory of 100,000 names needs a few megabytes, not a block for each name.
class AliasTable {
 public:
  explicit AliasTable(const std::vector<std::string>& host_names)
      : host_names_(host_names), dos_names_(host_names.size()), order_(host_names.size()) {
    std::iota(order_.begin(), order_.end(), std::uint32_t{0});
    std::sort(order_.begin(), order_.end(),
              [&](std::uint32_t left, std::uint32_t right) { return by_host_name(left, right); });
  }

  // A valid 8.3 name keeps itself; of case twins, the first in byte order
  // does, which is the one in capitals when there is one. Every other name
  // wants an alias.
  void keep_valid_names() {
    std::vector<std::pair<DosName, std::uint32_t>> valid;  // upper-cased, rank in `order_`
    for (std::uint32_t rank = 0; rank < order_.size(); ++rank) {
      const std::string& name = host_names_[order_[rank]];
      if (is_valid_83(name)) valid.emplace_back(DosName(to_upper(name)), rank);
    }
    std::sort(valid.begin(), valid.end());
    std::vector<bool> keeps_itself(host_names_.size(), false);
    taken_.reserve(valid.size());
    for (std::size_t k = 0; k < valid.size(); ++k) {
      if (k > 0 && valid[k - 1].first == valid[k].first) continue;
      dos_names_[order_[valid[k].second]] = valid[k].first;
      keeps_itself[order_[valid[k].second]] = true;
      taken_.push_back(valid[k].first);
    }
    std::vector<std::pair<DosName, std::uint32_t>>().swap(valid);
    for (const std::uint32_t index : order_) {
      if (!keeps_itself[index]) wanting_.push_back(wanting(index));
    }
  }

  // Round by round, each alias goes to the first in byte order of the names
  // that want it and is still free; the others try their next alias. The
  // aliases of one round differ from each other, so each needs only be held
  // against the names taken before the round.
  void give_aliases() {
    for (int round = 0; round < kAliasRounds && !wanting_.empty(); ++round) give_round(round);
  }

  // Names whose hashed aliases were both taken (names made to collide, or a
  // few among tens of thousands that begin alike) are numbered in byte
  // order; no two numbers are alike, so each is held against the names
  // taken before.
  std::vector<DosName> number_the_rest() {
    std::sort(wanting_.begin(), wanting_.end(), [&](const Wanting& left, const Wanting& right) {
      return by_host_name(left.index, right.index);
    });
    std::uint64_t number = 0;
    for (const Wanting& entry : wanting_) {
      for (;;) {
        std::string candidate =
            entry.base.text().substr(0, 1) + '~' + base36(number++, kNumberedDigits);
        if (!entry.extension.view().empty()) candidate += '.' + entry.extension.text();
        if (!is_taken(DosName(candidate))) {
          dos_names_[entry.index] = DosName(candidate);
          break;
        }
      }
    }
    return std::move(dos_names_);
  }

 private:
  // A name that needs an alias, with the aliases it may take in turn.
  struct Wanting {
    std::uint32_t index = 0;  // in `host_names_`
    DosName base;             // before the '~'
    DosName extension;
    std::uint64_t hash = 0;
  };

  bool by_host_name(std::uint32_t left, std::uint32_t right) const {
    return host_names_[left] < host_names_[right];
  }
  bool is_taken(const DosName& name) const {
    return std::binary_search(taken_.begin(), taken_.end(), name);
  }

  Wanting wanting(std::uint32_t index) const {
    const std::string& name = host_names_[index];
    const std::size_t first_dot = name.find('.');
    const std::size_t last_dot = name.rfind('.');
    std::string base = alias_part(std::string_view(name).substr(0, first_dot), kNameWidth);
    if (base.empty()) base.push_back('_');
    std::string extension;
    if (last_dot != std::string::npos) {
      extension = alias_part(std::string_view(name).substr(last_dot + 1), kExtensionWidth);
    }
    return {index, DosName(base), DosName(extension), name_hash(name)};
  }

  void give_round(int round) {
    std::vector<std::pair<DosName, std::uint32_t>> wanted;  // alias, place in `wanting_`
    wanted.reserve(wanting_.size());
    for (std::uint32_t k = 0; k < wanting_.size(); ++k) {
      const Wanting& entry = wanting_[k];
      wanted.emplace_back(
          DosName(hashed_alias(entry.base.text(), entry.extension.text(), entry.hash, round)), k);
    }
    std::sort(wanted.begin(), wanted.end(), [&](const auto& left, const auto& right) {
      if (!(left.first == right.first)) return left.first < right.first;
      return by_host_name(wanting_[left.second].index, wanting_[right.second].index);
    });
    std::vector<Wanting> still;
    const std::size_t before = taken_.size();
    for (std::size_t k = 0; k < wanted.size(); ++k) {
      const Wanting& entry = wanting_[wanted[k].second];
      const bool first_to_want = k == 0 || !(wanted[k - 1].first == wanted[k].first);
      if (first_to_want &&
          !std::binary_search(taken_.begin(), taken_.begin() + static_cast<std::ptrdiff_t>(before),
                              wanted[k].first)) {
        dos_names_[entry.index] = wanted[k].first;
        // Given in sorted order, as `wanted` is.
        taken_.push_back(wanted[k].first);
      } else {
        still.push_back(entry);
      }
    }
    std::inplace_merge(taken_.begin(), taken_.begin() + static_cast<std::ptrdiff_t>(before),
                       taken_.end());
    wanting_ = std::move(still);
  }

  const std::vector<std::string>& host_names_;
  std::vector<DosName> dos_names_;
  std::vector<std::uint32_t> order_;  // places in `host_names_`, in byte order of the names
  std::vector<DosName> taken_;        // sorted
  std::vector<Wanting> wanting_;
};

}  // namespace

std::vector<DosName> dos_names_of(const std::vector<std::string>& host_names) {
  // A directory never holds this many names; the places kept are 32-bit.
  if (host_names.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  AliasTable table(host_names);
  table.keep_valid_names();
  table.give_aliases();
  return table.number_the_rest();
}

std::optional<DosPath> parse_dos_path(std::string_view path, char current_drive) {
  static const CurrentDirectories roots;
  return parse_dos_path(path, current_drive, roots);
}

std::optional<DosPath> parse_dos_path(std::string_view path, char current_drive,
                                      const CurrentDirectories& current) {
  DosPath result;
  result.drive = to_upper(current_drive);
  if (path.size() >= 2 && path[1] == ':') {
    const char drive = to_upper(path[0]);
    if (drive < 'A' || drive > 'Z') return std::nullopt;
    result.drive = drive;
    path.remove_prefix(2);
  }
  if (result.drive >= 'A' && result.drive <= 'Z' &&
      (path.empty() || (path[0] != '\\' && path[0] != '/'))) {
    result.components = current[static_cast<std::size_t>(result.drive - 'A')];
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

bool named_like_a_return(std::string_view path, std::string_view separators) {
  const std::size_t separator = path.find_last_of(separators);
  const std::string_view name =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension;
  for (const char letter : name.substr(dot + 1)) {
    if (extension.size() == 3) break;
    if (letter != ' ') extension.push_back(to_upper(letter));
  }
  return extension == "R88" || extension == "R89";
}

}  // namespace host
