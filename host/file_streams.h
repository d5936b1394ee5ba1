// Return files on the host disk: a buffered reader, and a writer that puts
// a new file in place only once it is whole and flushed to the disk.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/host.h"

namespace host {

// Opens a regular file for reading; null when it cannot be opened.
std::unique_ptr<InputStream> open_host_input(const std::string& path);

// Prepares `host_dir`/`host_name` for replacement: the new file is written
// under a hidden temporary name in the same directory, and commit() renames
// it over the final name once its data is on the disk. A file that replaces another keeps
// the other's permissions, and `on_committed` is called once the file is in
// place. Null when the temporary file cannot be created.
std::unique_ptr<OutputStream> create_host_output(const std::string& host_dir,
                                                 const std::string& host_name,
                                                 std::optional<unsigned> replaced_mode,
                                                 std::function<void()> on_committed = {});

// For the signal handlers: removes the temporary file being written, if any.
// Safe to call from a signal handler.
void remove_active_temporary_file();

// The hidden name under which a new file is written before it takes its
// place; `pid` keeps two runs apart.
std::string temporary_name(const std::string& host_name, long pid);

}  // namespace host
