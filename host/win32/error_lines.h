// Standard error on a console whose screen is drawn with escape sequences.
// The screen's mode (DISABLE_NEWLINE_AUTO_RETURN) belongs to the console's
// screen buffer, which standard error shares: there a bare line feed moves
// the cursor down without taking it back to the first column, and the
// report's lines, the warnings and the messages would each start under the
// end of the one before.
#pragma once

namespace host {

// While on, each line feed that write_all sends to standard error goes out
// as CR LF. Off, the bytes go out as they are, as they must to a file or a
// pipe, where scripts read the report. Safe in the handler of Ctrl-C.
void return_at_error_line_feeds(bool on);

}  // namespace host
