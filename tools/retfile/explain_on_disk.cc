#include "tools/retfile/explain_on_disk.h"

#include <memory>
#include <optional>
#include <vector>

#include "host/pc/dos_name.h"
#include "tools/retfile/system_files.h"

namespace retfile {
namespace {

// The one return of a run of explain: a file on the disk, read as convert
// reads it, never held whole; its 1989 file is thrown away as it is written.
class ReturnOnDisk final : public host::Files {
 public:
  explicit ReturnOnDisk(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<host::InputStream> open_input(const char*) override { return open_return(path_); }
  std::unique_ptr<host::OutputStream> create_output(const char*) override {
    return discarding_output();
  }

 private:
  std::string path_;
};

}  // namespace

bool return_opens(const std::string& path) {
  ReturnOnDisk files(path);
  return files.open_input("") != nullptr;
}

int explain_file(const std::string& path, const std::string& name, const ExplainOptions& options,
                 std::ostream& out, PageReturn* page) {
  ReturnOnDisk files(path);
  // A refused return that is a sound 1989 return is most likely one that
  // has lost its extension.
  const auto hint = [&path] {
    return std::string(
        reads_as_1989(path) ? " It reads as a 1989 return; explain takes a 1988 return." : "");
  };
  return explain_return(files, name, options, hint, out, page);
}

std::string dos_name_on_disk(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::optional<std::vector<std::string>> names = names_in(dir);
  if (!names) return "";
  const std::vector<std::string> dos = host::assign_dos_names(*names);
  for (std::size_t i = 0; i < names->size(); ++i) {
    if ((*names)[i] == name) return dos[i];
  }
  return "";
}

}  // namespace retfile
