// A dry run of a batch of convert: the same command line, drives, search
// and paths, each 1988 return converted into nothing, so that a user sees
// which host file becomes which 1989 file, and whether it would, before
// anything is written.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "host/native_host.h"

namespace retfile {

// Plans the batch that convert with `convert_args` would run on `drives`,
// one row per 1988 return and then the total, into `out` (one JSON document
// when `json`); why convert would stop at its command line goes to `errors`.
// Gives 0 when every return would convert, 1 otherwise.
int plan_batch(host::NativeDrives& drives, const std::vector<std::string>& convert_args, bool json,
               std::ostream& out, std::ostream& errors);

}  // namespace retfile
