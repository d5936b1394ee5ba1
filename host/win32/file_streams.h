// Return files on a Windows disk, each named by the path of its directory
// (as the system gives it) and a name there. A new file stands
// delete-pending from its creation: killed at any point before it takes
// its place, the run leaves nothing of it. Once flushed it is undeleted and
// renamed over the earlier file in one step. Bytes go through unchanged,
// with no text mode between.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/host.h"
#include "host/pc/buffered_streams.h"

namespace host {

// A regular file opened for reading, others may read it too but not
// change it; null when it cannot be opened, is anything else or is reached
// through a link.
// Its reads tick `group`, if any.
std::unique_ptr<InputStream> open_windows_input(const std::wstring& dir, const std::string& name,
                                                WaitingFiles* group = nullptr);

// The new file for `host_name` in `dir`; `on_committed` is called once it
// is in place. With a `group`, commit() hands the finished file to it, to be
// put in place later with others. Null when it cannot be created.
std::unique_ptr<OutputStream> create_windows_output(const std::wstring& dir,
                                                    const std::string& host_name,
                                                    std::function<void()> on_committed = {},
                                                    WaitingFiles* group = nullptr);

// The hidden name under which a new file is written: `host_name` and this
// program's own tag; `pid` keeps two runs apart.
std::string temporary_name(const std::string& host_name, unsigned long pid);

}  // namespace host
