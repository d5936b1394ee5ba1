// The calls on host files that retfile makes, with a side for each system
// (system_files_posix.cc, system_files_win32.cc). Paths are host paths in
// UTF-8; descriptors are the C library's, 0, 1 and 2 the standard streams,
// and every byte goes through them unchanged. A failure sets errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace retfile {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// A descriptor that reads the file at `path`; -1 when it cannot be opened,
// and for a directory, with EISDIR.
int open_for_reading(const std::string& path);

// Whether the descriptor `fd` reads a directory (standard input may).
bool reads_a_directory(int fd);

// Up to `size` bytes from where the last read ended: how many, 0 at the
// end of the file, -1 when the read failed.
long long read_on(int fd, void* data, std::size_t size);

// The same from `offset` on, on a descriptor read only this way.
long long read_at(int fd, void* data, std::size_t size, std::uint64_t offset);

// All `size` bytes at `offset`, or false.
bool write_at(int fd, const void* data, std::size_t size, std::uint64_t offset);

// False when the system reports a failure as it closes.
bool close_file(int fd);

// Whether `path` names a directory, through links.
bool is_directory(const std::string& path);

// The system's reason why nothing is reached at `path` through links; 0
// when something is.
int error_reaching(const std::string& path);

// Whether anything stands at `path`, a link that leads nowhere included.
bool anything_at(const std::string& path);

// `path` with every link followed, as the system names the file; nothing
// when it cannot be told.
std::optional<std::string> real_path(const std::string& path);

// A new file at `path` for reading and writing, created only when nothing
// stands there (no link either); -1 when it cannot be, with EEXIST when
// something stands there. Its name can be taken away while it is open.
int create_new(const std::string& path);

// The bytes written through `fd` and the file's size, on the disk: until
// then a power cut can leave the file empty or cut short under any name it
// has been given.
bool flush_data(int fd);

// The names given in the folder that holds `path`, on the disk: until then
// a power cut can bring the folder back without them. True where the
// system has no such flush for a program (Windows, whose file systems keep
// their names in a journal) or the file system cannot flush a folder.
bool flush_names_beside(const std::string& path);

// The file at `from` takes the place of `to` in one step.
bool rename_over(const std::string& from, const std::string& to);

// The file at `from` takes the name `to` only when nothing stands there,
// and false with EEXIST when something does; once true `from` is gone.
bool rename_if_free(const std::string& from, const std::string& to);

// Takes the name `path` away. Safe to call while the program is ending
// from outside (in a signal handler).
void remove_name(const char* path);

// Once only: `cleanup` runs when the program is ended from outside (an
// ending signal on Linux; Ctrl-C or the console closed on Windows), and
// then it ends as it would have. A reader of standard output that goes
// away ends it too, and a file-size limit makes a write fail instead.
void at_an_ending(void (*cleanup)());

// Where a file is built before it goes to standard output.
std::string temporary_folder();

// The names in the directory `dir`, but . and ..; nothing when it cannot be
// read.
std::optional<std::vector<std::string>> names_in(const std::string& dir);

// The 1988 return at host path `path` opened as convert opens a return: a
// regular file that is no link. Null when convert could not open it.
std::unique_ptr<host::InputStream> open_return(const std::string& path);

}  // namespace retfile
