#include "tools/retfile/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "host/pc/write_all.h"

namespace retfile {
namespace {

// A planted name is skipped, but a directory full of them must not hold
// the program for ever.
constexpr int kNameTries = 100;

}  // namespace

std::string random_suffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
  std::string suffix = ".retfile-";
  for (int i = 0; i < 12; ++i) suffix.push_back(kLetters[pick(device)]);
  return suffix;
}

bool replace_file(const std::string& path, const Bytes& bytes,
                  const std::function<std::string()>& suffix, Replacing replacing) {
  std::string temporary;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < kNameTries; ++tries) {
    temporary = path + suffix();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  const bool written = host::write_all(fd, bytes.data(), bytes.size());
  int error = errno;
  const bool closed = ::close(fd) == 0;
  if (written && !closed) error = errno;
  bool placed = false;
  if (written && closed) {
    // A new name is given by a link, which fails when the name is taken.
    placed = replacing == Replacing::existing_file
                 ? std::rename(temporary.c_str(), path.c_str()) == 0
                 : ::link(temporary.c_str(), path.c_str()) == 0;
    if (!placed) error = errno;
  }
  if (!placed || replacing == Replacing::never) ::unlink(temporary.c_str());
  errno = error;
  return placed;
}

}  // namespace retfile
