// Explaining a return that lies on the disk: it is read as convert reads it,
// from its own directory, and never held whole.
#pragma once

#include <iosfwd>
#include <string>

#include "tools/retfile/explain.h"
#include "tools/retfile/explain_page.h"

namespace retfile {

// True when convert could open the return at `path` (a regular file that is
// no link); explain_file needs that.
bool return_opens(const std::string& path);

// explain_return told for the 1988 return at host path `path`, shown as
// `name`; a refused return that reads as a 1989 one is said to be one.
int explain_file(const std::string& path, const std::string& name, const ExplainOptions& options,
                 std::ostream& out, PageReturn* page = nullptr);

// The name under which the PC lists the file at host path `path` among the
// other names of its directory; empty when the directory cannot be read.
std::string dos_name_on_disk(const std::string& path);

}  // namespace retfile
