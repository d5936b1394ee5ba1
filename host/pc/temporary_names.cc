/*
 * Builds temporary names and recognises them again by taking them apart from both ends. The
 * builder and the check share the tag, suffix and digit count, so a change to the layout in one
 * must be made in the other.
 */
#include "host/pc/temporary_names.h"

#include <cstdio>

#include "host/pc/dos_name.h"

namespace host {
namespace {

// The tag that marks a temporary name as this program's own.
constexpr char kTemporaryTag[] = ".convert-";
constexpr char kTemporarySuffix[] = ".tmp";

}  // namespace

std::string unguessable_digits(std::uint64_t value) {
  char digits[kUnguessableDigits + 1];
  // Zero padding keeps the length fixed, as the shape check demands: 255 becomes 14 zeros and
  // "ff".
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return digits;
}

std::string temporary_name(const std::string& host_name, long pid, const std::string& unguessable) {
  return "." + host_name + kTemporaryTag + std::to_string(pid) + "-" + unguessable +
         kTemporarySuffix;
}

bool has_temporary_shape(const std::string& name) {
  const std::string tag = kTemporaryTag;
  const std::string suffix = kTemporarySuffix;
  if (name.size() <= 1 + tag.size() + suffix.size() || name[0] != '.' ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string rest = name.substr(1, name.size() - 1 - suffix.size());
  // The last tag is the one that counts, since the return's own name may contain the same text.
  const std::size_t at = rest.rfind(tag);
  if (at == std::string::npos || at == 0) return false;
  const std::string stem = rest.substr(0, at);
  const std::string owner = rest.substr(at + tag.size());
  const std::size_t dash = owner.find('-');
  // The process number must be one to ten decimal digits running right up to the first dash, as in
  // "12-".
  if (dash == 0 || dash == std::string::npos || dash > 10 ||
      owner.find_first_not_of("0123456789") != dash ||
      owner.size() - dash - 1 != kUnguessableDigits ||
      owner.find_first_not_of("0123456789abcdef", dash + 1) != std::string::npos) {
    return false;
  }
  // The 1989 return it stands for, as the directory would show that name.
  const std::string dos_name = assign_dos_names({stem})[0];
  return stem[0] != '.' && dos_name.size() >= 4 &&
         dos_name.compare(dos_name.size() - 4, 4, ".R89") == 0;
}

}  // namespace host
