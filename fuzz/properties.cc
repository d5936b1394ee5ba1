/*
 * Checks the properties the fuzzers and the test suite share; each check returns an empty string
 * when the property holds and otherwise a sentence saying what broke. Conversions run against
 * in-memory files, once through convert_in_memory and once spread over threads, and the two must
 * agree before the output is examined. The text checks turn bytes into text and back under both
 * years. The DOS name check resolves each line of its input against a small real directory tree,
 * which is built on the first call and kept for later ones.
 */
#include "fuzz/properties.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "console/console.h"
#include "convert/convert_return.h"
#include "convert/line_map/line_map.h"
#include "host/memory/memory_machine.h"
#include "host/pc/dos_name.h"
#include "host/pc/drive_map.h"
#include "tests/support/fresh_folder.h"
#include "tests/support/window_input.h"
#include "tools/retfile/check.h"
#include "tools/retfile/explain.h"
#include "tools/retfile/return_text.h"
#ifdef _WIN32
#include "host/win32/directory_files.h"
#else
#include "host/posix/directory_files.h"
#endif

namespace fuzz {
namespace {

using namespace convert;

// The host directories of the system the build is for.
std::unique_ptr<host::DirectoryFiles> native_directory_files() {
#ifdef _WIN32
  return std::make_unique<host::WindowsDirectoryFiles>();
#else
  return host::host_directory_files();
#endif
}

// A fresh temporary tree, taken away with everything in it when the program
// ends.
struct Folder {
  std::filesystem::path path;
  Folder() {
    const std::optional<std::filesystem::path> made =
        testing_support::fresh_folder("convert-fuzz-");
    // Without a folder no property can be judged, so the run stops here instead of reporting a
    // false result.
    if (!made) std::abort();
    // The canonical form matters because Drive::inside compares text: a temporary directory
    // reached through a link would otherwise differ from the path the system reports.
    path = std::filesystem::canonical(*made);
  }
  ~Folder() {
    // With an error_code the removal reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// A small drive to resolve paths against: a temporary tree with files of
// valid and aliased names, a directory, a hidden file and a link out of the
// drive (where the system lets one be made). Its tree goes last, once the
// drive map has let go of its directories: Windows takes away no folder
// that a handle holds.
struct Drive {
  // Members are built in this order and destroyed in reverse, so folder must stay first: base
  // refers into it, and it has to outlive drives.
  Folder folder;
  const std::filesystem::path& base = folder.path;
  std::string root;
  std::unique_ptr<host::DirectoryFiles> owned = native_directory_files();
  // The directories the drive map holds, asked where each one is.
  host::DirectoryFiles& files = *owned;
  // Moving the unique_ptr hands over ownership but leaves the object where it is, so files, bound
  // to it just before, still refers to it.
  host::DriveMap drives{std::move(owned)};
  Drive() {
    // Forward slashes on every system, as inside builds its prefix with "/".
    root = (base / "drive").generic_string();
    std::filesystem::create_directories(base / "drive" / "Tax" / "deep");
    std::filesystem::create_directories(base / "outside");
    // mytax.r88 and MYTAX.R88 differ only in case, so where the system keeps both, they compete
    // for one DOS name; two.dots.r88 has one dot too many for an 8.3 name.
    for (const char* name : {"drive/Tax/mytax.r88", "drive/Tax/MYTAX.R88", "drive/two.dots.r88",
                             "drive/.hidden", "drive/Tax/deep/a.r88", "outside/secret.r88"}) {
      std::ofstream touched(base / name);
    }
    // Making a link may be refused, and the drive then simply has none; the other entries still
    // serve.
    std::error_code ignored;
    std::filesystem::create_directory_symlink(base / "outside", base / "drive" / "away", ignored);
    drives.map_drive('C', root);
  }

  // Whether a directory the drive map holds is the drive's root or inside
  // it, as the system sees it now.
  bool inside(int dir) {
    const std::optional<std::string> now = files.current_path(dir);
    // The slash is part of the comparison so that a neighbour such as /tmp/x/drive2 does not count
    // as inside /tmp/x/drive. A directory whose path cannot be told counts as outside.
    return now && (*now == root || now->compare(0, root.size() + 1, root + "/") == 0);
  }
};

// The 1989 return, kept once it is committed.
class KeptOutput final : public host::OutputStream {
 public:
  explicit KeptOutput(Bytes& kept) : kept_(kept) {}
  bool commit() override {
    // The caller's buffer changes only here, so a conversion that never commits leaves it empty
    // and the check for leftover output can notice a wrong commit.
    kept_ = bytes_;
    return true;
  }
  void discard() override { bytes_.clear(); }

 protected:
  bool write_more(const std::uint8_t* data, std::size_t size) override {
    bytes_.insert(bytes_.end(), data, data + size);
    // Writing never fails, so a failed conversion cannot be put down to the output.
    return true;
  }

 private:
  Bytes& kept_;
  Bytes bytes_;
};

// The return read 9 bytes at a time, and the 1989 return it gives.
struct WindowFiles final : host::Files {
  WindowFiles(const Bytes& input, Bytes& written) : input(input), written(written) {}
  // The path is ignored: whatever name is opened, the same bytes come back.
  std::unique_ptr<host::InputStream> open_input(const char*) override {
    return std::make_unique<testing_support::WindowInput>(input, 9);
  }
  std::unique_ptr<host::OutputStream> create_output(const char*) override {
    return std::make_unique<KeptOutput>(written);
  }
  // Both references belong to the caller and must outlive this object and the streams it hands
  // out.
  const Bytes& input;
  Bytes& written;
};

// The conversion with pass 2 spread over threads, a slice of about
// `slice_bytes` each.
ExitCode convert_spread(const Bytes& input, char option, std::uint32_t slice_bytes,
                        Bytes& written) {
  WindowFiles files(input, written);
  host::MemoryMachine screen;
  console::Console console(screen);
  ConvertOptions options;
  // Quiet, because there is nobody at the in-memory machine to press a key.
  options.quiet = true;
  options.option_level = option;
  Converter converter(files, console, options, {.threads = 3, .slice_bytes = slice_bytes});
  return converter.convert({"C:\\RETURN.R88", true}, {"C:\\RETURN.R89", true});
}

}  // namespace

std::string check_conversion(const Bytes& input, char option) {
  Bytes written;
  const ExitCode result = retfile::convert_in_memory(input, option, written);
  Bytes spread_written;
  // Between 1 and 97 bytes, taken from the input's size so that a failing input fails again in the
  // same way: 200 bytes give 1 + 200 % 97 = 7.
  const auto slice_bytes = static_cast<std::uint32_t>(1 + input.size() % 97);
  // The left side runs first and fills spread_written before the right side reads it. Refusals are
  // compared as well, since this stands ahead of every test of the result.
  if (convert_spread(input, option, slice_bytes, spread_written) != result ||
      spread_written != written) {
    return "pass 2 spread over threads, on slices of " + std::to_string(slice_bytes) +
           " bytes, gave another result or other bytes";
  }
  if (result == ExitCode::cannot_read_old) {
    return written.empty() ? "" : "a refused return left a 1989 file";
  }
  if (result != ExitCode::converted) {
    return "unexpected result " + std::to_string(static_cast<int>(result));
  }
  // The size is tested first so that a short input is never read past its end.
  const bool had_header =
      input.size() >= kHeaderRecordSize && input[kHeaderKindOffset] == kHeaderKind;
  const std::vector<retfile::Item> items = retfile::split_file(written, retfile::Year::y1989);
  const bool has_header = !items.empty() && items[0].type == retfile::Item::Type::header;
  if (has_header != had_header)
    return had_header ? "header missing" : "a header not in the 1988 file";
  // The output is known to begin with a header item here, because has_header has just been found
  // equal to had_header.
  if (had_header &&
      !std::equal(input.begin(), input.begin() + kHeaderRecordSize, written.begin())) {
    return "header changed";
  }
  retfile::BytesBuffer buffer(written);
  std::istream in(&buffer);
  // An empty reason means a well-formed file, which is also this function's own sign of success.
  return retfile::check_1989(in).reason;
}

std::string check_return_text(const std::string& text) {
  const retfile::MakeResult made = retfile::make_from_text(text, retfile::Year::y1988);
  // Refusing is a valid outcome for arbitrary text, but only when no bytes come with it.
  if (made.error) return made.bytes.empty() ? "" : "a refused text built bytes";
  // The bytes were made as a 1988 return, yet their dump must also rebuild them when told as a
  // 1989 one.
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
    // Unlike in check_return_text, a refusal is a failure here, since the text comes from the dump
    // itself.
    if (made.error) {
      return "the dump was refused at its line " + std::to_string(made.error->line) + ": " +
             made.error->message;
    }
    if (made.bytes != file) return "the dump made other bytes";
  }
  return "";
}

std::string check_dos_names(const std::string& text) {
  // Static, so the tree is made once and not for each input; it is removed when the program ends.
  static Drive drive;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  // What follows the last newline is a part too, even when empty: "A\n" gives "A" and "". There is
  // thus at least one part.
  parts.push_back(text.substr(start));
  for (const std::string& part : parts) {
    const std::string cut = host::cut_to_83(part);
    // Without a dot, npos makes substr take the whole name as the stem. With one, MYTAX.R88 has an
    // extension of 9 - 5 - 1 = 3.
    const std::size_t dot = cut.find('.');
    if (cut.substr(0, dot).size() > 8) return "a cut name is longer than 8";
    if (dot != std::string::npos && cut.size() - dot - 1 > 3)
      return "a cut extension is longer than 3";
    // Here the input is the pattern, and below it is the name. No pattern may match two dots, and
    // *.* must match exactly the names with at most one, the empty name included.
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
      if (!drive.inside(entry->dir)) return "\"" + part + "\" resolved outside its drive";
    }
    if (const std::optional<host::CreateTarget> target = drive.drives.resolve_for_create(part)) {
      if (!drive.inside(target->dir)) return "\"" + part + "\" creates outside its drive";
      // A file that already exists may keep a host name that is not 8.3; only a new one has to get
      // a valid name.
      if (!host::is_valid_83(target->host_name) && !target->existing)
        return "a new file without an 8.3 name";
    }
    if (const auto search = drive.drives.resolve_search(part)) {
      if (!drive.inside(search->dir)) return "\"" + part + "\" searches outside its drive";
    }
  }
  // Host names as a directory can hold them: distinct, none empty, no
  // separator or NUL, none hidden.
  std::set<std::string> host_names;
  for (const std::string& part : parts) {
    if (!part.empty() && part[0] != '.' && part.find('/') == std::string::npos &&
        part.find('\0') == std::string::npos) {
      // The set drops repeated lines, as a directory cannot hold one name twice.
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
    // insert reports false for a name already seen, which would leave two host files under one DOS
    // name.
    if (!seen.insert(name).second) return "two names share \"" + name + "\"";
  }
  return "";
}

}  // namespace fuzz
