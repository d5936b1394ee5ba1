// DOS names and paths in DOS terms, before any host directory is looked at:
// 8.3 cutting, wildcard matching, the 8.3 names under which host names
// appear, and the canonical form of a path.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ascii.h"

namespace host {

// Cuts one path component to 8.3 and upper-cases it: MYTAXRETURN.R88 is
// MYTAXRET.R88. Everything after the first dot is the extension, and a name
// that ends in that dot has none: MYTAX. is MYTAX.
std::string cut_to_83(std::string_view component);

// True for a host name that DOS can show as it is: 1 to 8 characters, then
// optionally a dot and 1 to 3 more, none of them a space, a control
// character or one of " * + , / : ; < = > ? [ \ ] |.
bool is_valid_83(std::string_view name);

// DOS wildcard matching of an 8.3 name against the last component of a
// search pattern: name and extension are separate fields of 8 and 3, '?'
// matches one character or the end of its field, '*' fills the rest of its
// field, and a pattern with more than one dot matches nothing.
bool wildcard_matches(std::string_view pattern, std::string_view dos_name);

// A DOS name of at most 8.3 characters kept in place, NUL-padded: the
// listing of a directory of 100,000 files keeps each name without a block
// of its own. Ordered by bytes, as std::string is.
class DosName {
 public:
  static constexpr std::size_t kMostChars = 12;
  DosName() = default;
  // `name` holds at most kMostChars characters and no NUL.
  explicit DosName(std::string_view name) {
    std::memcpy(chars_.data(), name.data(), std::min(name.size(), kMostChars));
  }
  std::string_view view() const {
    return {chars_.data(), static_cast<std::size_t>(std::find(chars_.begin(), chars_.end(), '\0') -
                                                    chars_.begin())};
  }
  std::string text() const { return std::string(view()); }
  friend bool operator<(const DosName& left, const DosName& right) {
    return std::memcmp(left.chars_.data(), right.chars_.data(), kMostChars) < 0;
  }
  friend bool operator==(const DosName& left, const DosName& right) {
    return left.chars_ == right.chars_;
  }

 private:
  std::array<char, kMostChars> chars_{};
};

// The DOS names of the entries of one directory, given their host names in
// any order; result[i] belongs to host_names[i]. A valid 8.3 name appears
// upper-cased; of names that differ only in case, the first in byte order
// does. Any other name gets an alias made from itself alone: four
// characters of it, a '~' and three characters of a hash of the whole name,
// such as MYTA~BML.R88, so that adding or removing other names never moves
// it. When two names want one alias, the first in byte order keeps it and
// the other takes its second alias, two characters and five of the hash
// (MY~SEHA8.R88); a name whose two aliases are both taken is numbered, in
// byte order (M~000000.R88). No two names collide.
std::vector<std::string> assign_dos_names(const std::vector<std::string>& host_names);
// The same names, kept in place.
std::vector<DosName> dos_names_of(const std::vector<std::string>& host_names);

// A DOS path made canonical: the drive letter (upper case) and the
// components from the drive's root, each cut to 8.3, with "." and ".."
// resolved and ".." stopping at the root. A path that does not start with a
// separator after its drive starts at that drive's current directory: the
// root, unless `current` gives one. Empty components are skipped. No value
// when the drive is not a letter.
struct DosPath {
  char drive = 'C';
  std::vector<std::string> components;
};
// Each drive's current directory, as DOS keeps one for every drive: its
// components from the drive's root, A: first.
using CurrentDirectories = std::array<std::vector<std::string>, 26>;
std::optional<DosPath> parse_dos_path(std::string_view path, char current_drive);
std::optional<DosPath> parse_dos_path(std::string_view path, char current_drive,
                                      const CurrentDirectories& current);

// A canonical path written out: C:\ for a root, C:\TAX\MYTAX.R88 below it.
std::string dos_path_text(const DosPath& path);

// Whether a drive would show the host file `path` as a 1988 or 1989 return:
// its DOS name, or its alias, ends in .R88 or .R89. A file the program
// writes besides the returns (the report, the batch's page) must not be
// one: it would replace a return, or a batch would find it. Only the last
// name of the path counts, after any of the host's `separators` (see
// kHostPathSeparators in host/native_host.h).
bool named_like_a_return(std::string_view path, std::string_view separators);

}  // namespace host
