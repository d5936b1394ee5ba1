/*
 * Turns the command line into the session's conversion options, checks them and starts the search
 * for the 1988 returns. Defaults come first, arguments overwrite them from left to right, and the
 * checks then run in a fixed order, the first that fails deciding the message and the exit code.
 * When no code is returned, the session holds an open search and its first match. The session's
 * drives and default directory must be set beforehand, and its keyboard too unless the run is
 * quiet.
 */
#include "driver/options.h"

#include "convert/line_map/year_pair.h"
#include "driver/path_building.h"
#include "host/ascii.h"

namespace driver {
namespace {

using convert::ExitCode;

struct UsageRow {
  std::int16_t row;
  const char* text;
};

constexpr UsageRow kUsageScreen[] = {
    {1, "Syntax: CONVERT [-1] [-2] [-Apath88] [-Bfile88] [-Cpath89] [-Dfile89]"},
    {3, "-1 = Means to get only 1040 personal information.  Default."},
    {4, "-2 = Means to get descriptive info from 1040 & most schedules."},
    {6, "-A = The drive and/or path where 1988 tax returns are located."},
    {7, "     If not entered, the current path is assumed."},
    {9, "-B = The filename of the 1988 tax return where data comes from."},
    {10, "     This must have an extension of .R88, but may contain the"},
    {11, "     wildcard character (*) to convert several files at once."},
    {12, "     If not entered, *.R88 is assumed."},
    {14, "-C = The drive and/or path where the 1989 returns are to be saved."},
    {15, "     If not entered, the current path is assumed."},
    {17, "-D = The filename for the new 1989 tax return."},
    {18, "     The extension must be .R89.  If not entered, the 1988"},
    {19, "     filename plus .R89 will be used.  This parameter cannot"},
    {20, "     be used when the wildcard character (*) is entered in -B."},
    {22, "Example:  CONVERT  -1  -AA: -BMYTAX.R88  -CB:"},
    {23, "     Would read just the 1040 personal info from MYTAX.R88 on drive A:"},
    {24, "     and create a 1989 tax file named MYTAX.R89 on drive B:"},
};

constexpr const char* kBanner[] = {
    "",
    "Varnel(tm) Conversion Utility (1988 -> 1989)",
    "Copyright (c) 1989 Varnel Software.  All rights reserved.",
    "",
    "Press any key when your 1988 data disk is ready......",
    "",
};

bool contains(const char* text, char wanted) {
  for (; *text != '\0'; ++text) {
    if (*text == wanted) return true;
  }
  return false;
}

// A directory shorter than the root form gets a backslash: A: becomes the
// root A:\ and an empty value the root of the current drive. One that ends
// in a backslash or a slash, such as \, has one already.
void complete_short_dir(convert::PathBuffer& dir) {
  const std::size_t length = text_length(dir.data());
  // The empty case is tested first, so that dir[length - 1] never reads before the buffer. At most
  // two characters stand here, so the writes reach index 3 at the furthest.
  if (length < 3 && (length == 0 || !is_separator(dir[length - 1]))) {
    dir[length] = '\\';
    dir[length + 1] = '\0';
  }
}

// Any key will do; the second half of an extended key is read too.
void wait_for_key(host::Keyboard& keyboard) {
  while (!keyboard.key_waiting()) {
  }
  if (keyboard.read_key() == 0) keyboard.read_key();
}

// Starts the search for the 1988 returns; false when nothing matches.
bool find_first_return(Session& session) {
  // The search is kept in the session, so that later matches can be drawn from the same one. No
  // search at all counts as no match.
  session.search = session.drives->find_files(session.search_pattern.data());
  std::optional<std::string> first = session.search ? session.search->next() : std::nullopt;
  if (!first) return false;
  session.first_found = std::move(*first);
  return true;
}

}  // namespace

void show_usage(Session& session) {
  // Back to normal first, so that a -Z read before the bad argument does not colour this screen.
  session.console.text_attribute = console::kNormalAttribute;
  console::console_scroll_up(session.console, 0, 0, 0, console::kLastRow, console::kLastColumn);
  for (const UsageRow& line : kUsageScreen) {
    console::console_put_text(session.console, line.row, 1, line.text);
  }
}

std::optional<ExitCode> parse_options(Session& session, int argc, char** argv) {
  convert::ConvertOptions& options = session.options;
  options = convert::ConvertOptions{};
  session.console.text_attribute = console::kNormalAttribute;
  copy_text(options.input_dir, session.default_dir.data());
  copy_text(options.input_name, convert::kOldYear.any_return);
  copy_text(options.output_dir, session.default_dir.data());
  // An empty name stands for no -D, and the wildcard check below relies on it; a bare -D therefore
  // counts as none.
  options.output_name[0] = '\0';

  // Values too long for their buffers are refused by the checks below, in
  // the order of those checks.
  bool input_dir_fits = true;
  bool output_dir_fits = true;
  for (int i = 1; i < argc; ++i) {
    char* argument = argv[i];
    // An empty argument ends here too, since its first character is the terminator.
    if (argument[0] != '-') {
      show_usage(session);
      return ExitCode::usage;
    }
    if (argument[1] == '!') options.quiet = true;
    // Changes the caller's argv itself: letters work in either case, and the names and paths after
    // them become upper case as well.
    host::to_upper_in_place(argument);
    const char letter = argument[1];
    // A lone - has its terminator at index 1, so argument + 2 would point beyond the string.
    const char* value = letter == '\0' ? "" : argument + 2;
    switch (letter) {
      case 'A':
        // Only noted here, so that a bad option level is still reported first. A later -A replaces
        // both the value and the note.
        input_dir_fits = copy_text(options.input_dir, value);
        break;
      case 'C':
        output_dir_fits = copy_text(options.output_dir, value);
        break;
      case 'B':
      case 'D':
        // Unlike a directory, a name that does not fit ends the parse at once, before the
        // arguments after it are read.
        if (!copy_text(letter == 'B' ? options.input_name : options.output_name, value)) {
          show_usage(session);
          return ExitCode::usage;
        }
        break;
      case 'Z':
        // The attribute is the code of the character, not a number spelled out: -Z7 gives 0x37,
        // and a bare -Z gives 0. It holds for the messages that follow.
        session.console.text_attribute = static_cast<std::uint8_t>(value[0]);
        break;
      default:
        // The last such letter wins: -1 -2 leaves 2, and -1 -X leaves X, which is refused after
        // the loop.
        options.option_level = letter;
        break;
    }
  }
  complete_short_dir(options.input_dir);
  complete_short_dir(options.output_dir);

  if (options.option_level != '1' && options.option_level != '2') {
    console::console_print_line(session.console, "Invalid conversion option. Must be -1 or -2");
    return ExitCode::invalid_option;
  }
  // The fit is tested first, so that a value that did not fit its buffer is never looked up.
  if (!input_dir_fits || !session.drives->path_exists(options.input_dir.data())) {
    console::console_print_line(session.console, "Invalid -A parameter (drive for 1988 returns).");
    return ExitCode::invalid_input_dir;
  }
  if (!output_dir_fits || !session.drives->path_exists(options.output_dir.data())) {
    console::console_print_line(session.console, "Invalid -C parameter (drive for 1989 returns).");
    return ExitCode::invalid_output_dir;
  }
  // Several returns cannot share one new name. The default pattern is tested as well, so with the
  // *.R88 of the usage screen a -D without a -B ends here. A ? is not looked for.
  if (contains(options.input_name.data(), '*') && options.output_name[0] != '\0') {
    console::console_print_line(session.console,
                                "Can't use 1989 filename with a wildcard character");
    console::console_print_line(session.console, "in the 1988 filename.");
    return ExitCode::wildcard_with_output_name;
  }
  // The pause stands before the search, so that the disk can be put in first; a quiet run goes
  // straight on.
  if (!options.quiet) {
    for (const char* line : kBanner) console::console_print_line(session.console, line);
    wait_for_key(*session.keyboard);
  }
  // A name or pattern that cannot be held is a directory too deep for it.
  // Only the name is forced: a dot in a directory of the value stays.
  const bool name_fits = force_extension(
      options.input_name, name_start_of(options.input_name.data()), convert::kOldYear.extension);
  if (!name_fits || !join_dir_and_name(session.search_pattern, options.input_dir.data(),
                                       options.input_name.data())) {
    console::console_print_line(session.console, "Invalid -A parameter (drive for 1988 returns).");
    return ExitCode::invalid_input_dir;
  }
  if (!find_first_return(session)) {
    console::console_print_line(session.console, "1988 tax return file not found.");
    return ExitCode::no_return_found;
  }
  return std::nullopt;
}

}  // namespace driver
