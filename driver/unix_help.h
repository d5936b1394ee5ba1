// What a Unix user who types --help or --version is told. The question is
// answered before the program takes over the screen and the keyboard, so it
// looks at the arguments as they were typed.
#pragma once

#include <optional>
#include <string>

namespace driver {

// The help or the version when an argument (after the program's name) is
// exactly "--help" or "--version", the first such argument deciding; nothing
// otherwise, and the command line is a DOS one.
std::optional<std::string> unix_answer(int argc, const char* const* argv);

std::string unix_help_text();
std::string unix_version_text();

}  // namespace driver
