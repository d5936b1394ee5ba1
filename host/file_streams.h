// Return files on the host disk, each named by a directory descriptor and a
// name in it: a buffered reader, and a writer that puts a new file in place
// only once it is whole and flushed to the disk.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/host.h"

namespace host {

// Opens the entry `name` right inside the directory `dir`, never through a
// symbolic link (`name` is one name, without '/'); -1 with errno set when
// it cannot. `flags` are those of open(2); the descriptor closes on exec.
int open_beneath(int dir, const std::string& name, int flags);

// Opens a regular file for reading; null when it cannot be opened or is
// anything else, a FIFO or a device included, which are never waited for.
std::unique_ptr<InputStream> open_host_input(int dir, const std::string& name);

// The file that a new one replaces: the new file keeps its permissions
// (without setuid, setgid and sticky) and, when the program runs as root,
// its owner and group.
struct ReplacedFile {
  unsigned mode = 0;
  unsigned owner = 0;
  unsigned group = 0;
};

// How the new file is held until commit: without a name where the file
// system allows it, so that nothing is left if the run is killed, or under
// a hidden temporary name.
enum class TemporaryKind { unnamed_if_possible, named };

// Prepares `host_name` in the directory `dir` for replacement: commit()
// gives the new file its place once its data is on the disk, renaming it
// from its temporary name over the final name. `on_committed` is called
// once the file is in place. Null when the new file cannot be created.
std::unique_ptr<OutputStream> create_host_output(
    int dir, const std::string& host_name, std::optional<ReplacedFile> replaced,
    std::function<void()> on_committed = {},
    TemporaryKind kind = TemporaryKind::unnamed_if_possible);

// A run that was killed while it named its file, a power cut then, and runs
// where files cannot be made without a name leave temporary files behind.
// This takes away those in `dir` of this program's own shape whose process
// is no longer running: regular files only, never a link.
void remove_stale_temporaries(int dir);

// For the signal handlers: removes the temporary file being written, if it
// has a name. Safe to call from a signal handler.
void remove_active_temporary_file();

// The hidden name under which a new file stands before it takes its place:
// `host_name` and this program's own tag; `pid` keeps two runs apart.
std::string temporary_name(const std::string& host_name, long pid);

}  // namespace host
