#include "driver/batch.h"

#include "convert/convert_return.h"
#include "convert/line_map/line_map.h"
#include "driver/options.h"
#include "driver/path_building.h"

namespace driver {
namespace {

// The longest current directory the system reports, its NUL included.
constexpr std::size_t kCurrentDirSize = 64;

// default_dir: the drive letter, a colon, a backslash and the drive's
// current directory; the root alone when the system reports none.
void read_current_dir(Session& session, int drive) {
  convert::PathBuffer& dir = session.default_dir;
  dir[0] = static_cast<char>(0x40 + drive);
  dir[1] = ':';
  dir[2] = '\\';
  dir[3] = '\0';
  session.host->current_directory(drive, dir.data() + 3, kCurrentDirSize);
}

}  // namespace

int run_convert(host::Host& host, int argc, char** argv) {
  Session session(host);
  console::console_read_row(session.console);
  read_current_dir(session, host.current_drive() + 1);
  if (const std::optional<int> exit_code = parse_options(session, argc, argv)) return *exit_code;

  convert::SummaryBlock summary{};
  convert::init_summary_block(summary);
  convert::build_line_index();
  convert::FormTable forms;
  convert::Conversion conversion{host, session.console, session.options, summary, forms};

  const convert::ConvertOptions& o = session.options;
  convert::PathBuffer input_path{};
  convert::PathBuffer output_path{};
  std::int16_t last_result = convert::kConverted;
  do {
    const char* found_name = session.find_record.found_name();
    const bool input_fits = join_dir_and_name(input_path, o.input_dir.data(), found_name);
    std::size_t name_start = 0;
    const char* output_file = o.output_name[0] != '\0' ? o.output_name.data() : found_name;
    bool output_fits =
        join_dir_and_name(output_path, o.output_dir.data(), output_file, &name_start);
    output_fits = force_extension(output_path, name_start, ".R89") && output_fits;
    last_result = convert::convert_return(conversion, {input_path.data(), input_fits},
                                          {output_path.data(), output_fits});
  } while (host.find_next(session.find_record));
  return last_result;
}

}  // namespace driver
