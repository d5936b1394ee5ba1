// What a Unix user who types --help or --version is told. The question is
// answered before the program takes over the screen and the keyboard, so it
// looks at the arguments as they were typed.
#pragma once

#include <optional>
#include <string>

namespace driver {

// What a drive letter is on the host: a folder, C: the one the program was
// started in (Linux), or the host's own drive with its current directory
// (Windows).
enum class DriveLetters { folders, host_drives };

// The help or the version when an argument (after the program's name) is
// exactly "--help" or "--version", the first such argument deciding; nothing
// otherwise, and the command line is a DOS one.
std::optional<std::string> unix_answer(int argc, const char* const* argv,
                                       DriveLetters letters = DriveLetters::folders);

std::string unix_help_text(DriveLetters letters = DriveLetters::folders);
std::string unix_version_text();

}  // namespace driver
