#include "fuzz/properties.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "convert/convert_return.h"
#include "convert/line_map/line_map.h"
#include "host/dos_name.h"
#include "host/drive_map.h"
#include "host/memory_machine.h"
#include "tools/retfile/explain.h"
#include "tools/retfile/return_text.h"

namespace fuzz {
namespace {

using namespace convert;

// Which 1989 line numbers each form type has.
const std::array<std::set<int>, kFormTypes>& lines_1989() {
  static const std::array<std::set<int>, kFormTypes> lines = [] {
    std::array<std::set<int>, kFormTypes> result;
    for (std::size_t r = 0; r < kLineMapRows; ++r) {
      const LineMapRow& row = line_map_rows()[r];
      if (row.new_line >= 0) result[row.form_type].insert(row.new_line);
    }
    return result;
  }();
  return lines;
}

// A small drive to resolve paths against: a temporary tree with files of
// valid and aliased names, a directory, a hidden file and a link out of the
// drive. It is taken away when the program ends.
struct Drive {
  std::filesystem::path base;
  std::string root;
  std::string outside;
  host::DriveMap drives;
  Drive() {
    char pattern[] = "/tmp/convert-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    base = std::filesystem::canonical(made);
    root = (base / "drive").string();
    outside = (base / "outside").string();
    std::filesystem::create_directories(base / "drive" / "Tax" / "deep");
    std::filesystem::create_directories(base / "outside");
    for (const char* name : {"drive/Tax/mytax.r88", "drive/Tax/MYTAX.R88", "drive/two.dots.r88",
                             "drive/.hidden", "drive/Tax/deep/a.r88", "outside/secret.r88"}) {
      std::FILE* f = std::fopen((base / name).c_str(), "w");
      if (f != nullptr) std::fclose(f);
    }
    std::error_code ignored;
    std::filesystem::create_directory_symlink(base / "outside", base / "drive" / "away", ignored);
    drives.map_drive('C', root);
  }
  ~Drive() {
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }
};

// Whether the directory behind a descriptor the drive map holds is the
// drive's root or inside it, as the kernel sees it.
bool inside(const std::string& root, int dir) {
  char real[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(dir);
  const ssize_t size = ::readlink(self.c_str(), real, sizeof real - 1);
  if (size <= 0) return false;
  const std::string r(real, static_cast<std::size_t>(size));
  return r == root || r.compare(0, root.size() + 1, root + "/") == 0;
}

}  // namespace

std::string check_conversion(const Bytes& input, char option) {
  Bytes written;
  const ExitCode result = retfile::convert_in_memory(input, option, written);
  if (result == ExitCode::cannot_read_1988) {
    return written.empty() ? "" : "a refused return left a 1989 file";
  }
  if (result != ExitCode::converted) {
    return "unexpected result " + std::to_string(static_cast<int>(result));
  }
  const bool had_header =
      input.size() >= kHeaderRecordSize && input[kHeaderKindOffset] == kHeaderKind;
  const std::vector<retfile::Item> items = retfile::split_file(written, retfile::Year::y1989);
  std::size_t at = 0;
  if (had_header) {
    if (items.empty() || items[0].type != retfile::Item::Type::header) return "header missing";
    if (!std::equal(input.begin(), input.begin() + kHeaderRecordSize, written.begin())) {
      return "header changed";
    }
    ++at;
  }
  if (at >= items.size() || items[at].type != retfile::Item::Type::summary ||
      items[at].size != kSummaryHeadSize + kSummaryBlockSize1989) {
    return "summary missing";
  }
  ++at;
  std::vector<FormDescriptor> forms;
  std::vector<std::pair<std::size_t, const retfile::Item*>> lines;  // (form, line record)
  for (; at < items.size(); ++at) {
    const retfile::Item& item = items[at];
    if (item.type == retfile::Item::Type::form) {
      if (item.size != kFormRecordLength)
        return "form record of " + std::to_string(item.size) + " bytes";
      forms.push_back(decode_descriptor(written.data() + item.offset + 3));
    } else if (item.type == retfile::Item::Type::line) {
      if (forms.empty()) return "line before any form";
      if (item.size > kMaxLineRecordLength) return "line record too long";
      lines.emplace_back(forms.size() - 1, &item);
    } else {
      return "a record that is neither form nor line";
    }
  }
  const auto n = static_cast<int>(forms.size());
  if (n > kMaxForms) return "too many forms";
  for (const FormDescriptor& f : forms) {
    if (f.next_same_type < 0 || f.next_same_type >= n) return "next_same_type names no form";
    for (int link : {f.first_child, f.prev_sibling, f.next_sibling}) {
      if (link < -1 || link >= n) return "a form link names no form";
    }
  }
  for (const auto& [form, item] : lines) {
    const std::uint8_t* record = written.data() + item->offset;
    const std::uint8_t link = record[kLinkOffset];
    if (link >= n) return "a line links to no form";
    const std::uint8_t type = forms[form].form_type;
    const int line = read_u16(record + kLineNumberOffset);
    if (type >= kFormTypes || lines_1989()[type].count(line) == 0) {
      return "line " + std::to_string(line) + " is no 1989 line of form type " +
             std::to_string(type);
    }
  }
  return "";
}

std::string check_return_text(const std::string& text) {
  const retfile::MakeResult made = retfile::make_from_text(text, retfile::Year::y1988);
  if (made.error) return made.bytes.empty() ? "" : "a refused text built bytes";
  for (retfile::Year year : {retfile::Year::y1988, retfile::Year::y1989}) {
    const retfile::MakeResult again =
        retfile::make_from_text(retfile::dump_text(made.bytes, year), year);
    if (again.error) return "a dump was refused: " + again.error->message;
    if (again.bytes != made.bytes) return "a dump built other bytes";
  }
  return "";
}

std::string check_dump_round_trip(const Bytes& file) {
  for (retfile::Year year : {retfile::Year::y1988, retfile::Year::y1989}) {
    const retfile::MakeResult made = retfile::make_from_text(retfile::dump_text(file, year), year);
    if (made.error) {
      return "the dump was refused at its line " + std::to_string(made.error->line) + ": " +
             made.error->message;
    }
    if (made.bytes != file) return "the dump made other bytes";
  }
  return "";
}

std::string check_dos_names(const std::string& text) {
  static Drive drive;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  for (const std::string& part : parts) {
    const std::string cut = host::cut_to_83(part);
    const std::size_t dot = cut.find('.');
    if (cut.substr(0, dot).size() > 8) return "a cut name is longer than 8";
    if (dot != std::string::npos && cut.size() - dot - 1 > 3)
      return "a cut extension is longer than 3";
    if (host::wildcard_matches(part, "A.B.C")) return "a name with two dots matched";
    const bool at_most_one_dot = std::count(part.begin(), part.end(), '.') <= 1;
    if (host::wildcard_matches("*.*", part) != at_most_one_dot) return "*.* judged a name wrongly";
    if (const std::optional<host::DosPath> path = host::parse_dos_path(part, 'C')) {
      for (const std::string& c : path->components) {
        if (c.empty() || c == "." || c == ".." || c.find_first_of("\\/") != std::string::npos) {
          return "a canonical path kept \"" + c + "\"";
        }
      }
      if (host::MemoryMachine::canonical(part) != host::dos_path_text(*path)) {
        return "the in-memory machine files \"" + part + "\" under another path";
      }
    }
    if (const std::optional<host::DosEntry> entry = drive.drives.resolve(part)) {
      if (!inside(drive.root, entry->dir)) return "\"" + part + "\" resolved outside its drive";
    }
    if (const std::optional<host::CreateTarget> target = drive.drives.resolve_for_create(part)) {
      if (!inside(drive.root, target->dir)) return "\"" + part + "\" creates outside its drive";
      if (!host::is_valid_83(target->host_name) && !target->existing)
        return "a new file without an 8.3 name";
    }
    if (const auto search = drive.drives.resolve_search(part)) {
      if (!inside(drive.root, search->dir)) return "\"" + part + "\" searches outside its drive";
    }
  }
  // Host names as a directory can hold them: distinct, none empty, no
  // separator or NUL, none hidden.
  std::set<std::string> host_names;
  for (const std::string& part : parts) {
    if (!part.empty() && part[0] != '.' && part.find('/') == std::string::npos &&
        part.find('\0') == std::string::npos) {
      host_names.insert(part);
    }
  }
  const std::vector<std::string> names =
      host::assign_dos_names(std::vector<std::string>(host_names.begin(), host_names.end()));
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (!host::is_valid_83(name) || host::to_upper(name) != name)
      return "alias \"" + name + "\" is no 8.3 name";
    if (name.find_first_of("*?\\/") != std::string::npos)
      return "alias holds a wildcard or separator";
    if (!seen.insert(name).second) return "two names share \"" + name + "\"";
  }
  return "";
}

}  // namespace fuzz
