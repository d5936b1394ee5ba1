// Return files on the host disk, each named by a directory descriptor and a
// name in it: a buffered reader, and a writer that puts a new file in place
// only once it is whole and flushed to the disk.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/host.h"
#include "host/pc/buffered_streams.h"
#include "host/pc/commit_group.h"
#include "host/posix/unnamed_files.h"

namespace host {

// When the last call failed because the system itself has run out (of
// descriptors, or of memory), says so on standard error with the system's
// reason: "PROGRAM: cannot DOING NAME: REASON". The message the failure
// leads to follows on the screen as it would. errno is kept.
void tell_if_the_system_failed(const char* doing, const std::string& name);

// Opens the entry `name` right inside the directory `dir`, never through a
// symbolic link (`name` is one name, without '/'); -1 with errno set when
// it cannot. `flags` are those of open(2); the descriptor closes on exec.
int open_beneath(int dir, const std::string& name, int flags);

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

// Opens a regular file for reading; null when it cannot be opened or is
// anything else, a FIFO or a device included, which are never waited for.
// Its reads tick `group`, if any.
std::unique_ptr<InputStream> open_host_input(int dir, const std::string& name,
                                             CommitGroup* group = nullptr);

// Prepares `host_name` in the directory `dir` for replacement: commit()
// gives the new file its place once its data is on the disk, renaming it
// from its temporary name over the final name, or with a `group` hands it
// to the group to be put in place later. `on_committed` is called once the
// file is in place. A file without a name is taken from `made_ahead`, if
// any, where one is ready. Null when the new file cannot be created.
std::unique_ptr<OutputStream> create_host_output(
    int dir, const std::string& host_name, std::optional<ReplacedFile> replaced,
    std::function<void()> on_committed = {},
    TemporaryKind kind = TemporaryKind::unnamed_if_possible, CommitGroup* group = nullptr,
    UnnamedFiles* made_ahead = nullptr);

// Whether a flush of a whole file system of this type (statfs's f_type)
// puts on the disk, past its cache, the data and the names given before
// it, as one journal commit does; `journal`: an ext3 or ext4 file system
// keeps its journal. Otherwise a group's flush is followed by a flush of a
// directory.
bool names_kept_by_syncfs_of(std::uint32_t file_system_type, bool journal);

// Whether the ext3 or ext4 file system on the block device `device` (vda,
// dm-0) keeps a journal, as the system tells under /sys/fs/ext4.
bool journal_of_device(const std::string& device);

// A run that was killed while it named its file, a power cut then, and runs
// where files cannot be made without a name leave temporary files behind.
// This takes away those in `dir` of this program's own shape that no run
// holds open: each run holds a lock (flock) on its own temporary files from
// before they have a name until they are in place. Regular files only,
// never a link.
void remove_stale_temporaries(int dir);

// A return put in place and the lines that tell of it are one step that no
// ending signal splits: once `signals` are given, each is held from just
// before a new file's rename until release_held_signals(), which the caller
// calls once the lines of every file put in place are told; a signal held
// meanwhile then ends the process as it would have.
void hold_signals_while_placing(const sigset_t& signals);
void release_held_signals();

// For the signal handlers: removes the temporary files being written or
// waiting in a group that have a name. Safe to call from a signal handler.
void remove_active_temporary_file();

// Whether the directory `dir` can hold the temporary names of `host_name`.
bool temporary_name_fits(int dir, const std::string& host_name);

}  // namespace host
