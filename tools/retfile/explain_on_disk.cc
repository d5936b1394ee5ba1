#include "tools/retfile/explain_on_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string_view>
#include <vector>

#include "host/pc/dos_name.h"
#include "host/posix/file_streams.h"

namespace retfile {
namespace {

// The one return of a run of explain: a file on the disk, read as convert
// reads it, never held whole; its 1989 file is thrown away as it is written.
class ReturnOnDisk final : public host::Files {
 public:
  explicit ReturnOnDisk(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    dir_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~ReturnOnDisk() override {
    if (dir_ >= 0) ::close(dir_);
  }
  ReturnOnDisk(const ReturnOnDisk&) = delete;
  ReturnOnDisk& operator=(const ReturnOnDisk&) = delete;
  std::unique_ptr<host::InputStream> open_input(const char*) override {
    return dir_ < 0 ? nullptr : host::open_host_input(dir_, name_);
  }
  std::unique_ptr<host::OutputStream> create_output(const char*) override {
    return discarding_output();
  }

 private:
  int dir_ = -1;
  std::string name_;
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
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return "";
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
  }
  ::closedir(folder);
  const std::vector<std::string> dos = host::assign_dos_names(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return dos[i];
  }
  return "";
}

}  // namespace retfile
