// Return files on a Windows disk, each named by the path of its directory
// (as the system gives it) and a name there. A new file is marked to go at
// its closing right after its creation: a run killed later, before the file
// takes its place, leaves nothing of it, and one killed in between leaves
// it under a temporary name that a later run writing there takes away.
// Once flushed it is undeleted and renamed over the earlier file in one
// step. Bytes go through unchanged,
// with no text mode between.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pc/buffered_streams.h"

namespace host {

// A regular file opened for reading, others may read it too but not
// change it; null when it cannot be opened, is anything else or is reached
// through a link.
// Its reads tick `group`, if any.
std::unique_ptr<InputStream> open_windows_input(const std::wstring& dir, const std::string& name,
                                                WaitingFiles* group = nullptr);

// The new file for `host_name` in `dir`, under a temporary name no file
// had, marked to go at once; `on_committed` is called once it is in place.
// With a `group`, commit() hands the finished file to it, to be put in place
// later with others. `draw` gives the random part of each temporary name
// tried, the system's randomness unless a test gives its own. Null when it
// cannot be created.
std::unique_ptr<OutputStream> create_windows_output(const std::wstring& dir,
                                                    const std::string& host_name,
                                                    std::function<void()> on_committed = {},
                                                    WaitingFiles* group = nullptr,
                                                    std::uint64_t (*draw)() = nullptr);

// A run killed after its new file was created and before it was marked to
// go leaves it under its temporary name. This takes away those among
// `names` (of the directory `dir`) of this program's own shape that no run
// holds; never a directory, nor a link or whatever the name leads to.
void remove_stale_temporaries(const std::wstring& dir, const std::vector<std::string>& names);

// For the console's handler, before the process ends: waits while a new
// file is between its creation and its mark, and lets none begin after.
void wait_for_new_file_marks();

// A new file is put in place only with the ending of the run held off:
// the Ctrl-C handler waits until every return put in place so far is shown
// and reported, which the batch says here. Should an ending have come
// meanwhile, this does not return; the handler ends the process.
void placed_returns_told();

// For the console's handler, before it lets the process end: waits while
// returns put in place are not yet told (never longer than a few seconds,
// should the run be stuck), and from then on lets no return take its place.
void wait_until_placed_returns_are_told();

// Whether the handler has come to end the run and waits for returns in
// place to be told.
bool an_ending_waits();

}  // namespace host
