#include "driver/batch.h"

#include <array>
#include <new>
#include <optional>
#include <string>

#include "convert/line_map/year_pair.h"
#include "driver/batch_order.h"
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
  session.drives->current_directory(drive, dir.data() + 3, kCurrentDirSize);
}

}  // namespace

std::optional<convert::ExitCode> start_run(Session& session, int argc, char** argv) {
  console::console_read_row(session.console);
  read_current_dir(session, session.drives->current_drive() + 1);
  return parse_options(session, argc, argv);
}

namespace {

// A batch that puts each 1989 return in place as it is converted: a path is
// taken once a file was converted into it, and no file comes again.
class StraightCourse final : public BatchCourse {
 public:
  bool has_written(const std::string& output_id) const override {
    return written_.contains(output_id);
  }
  void done(const BatchFile&, const std::string& output_id, convert::ExitCode result) override {
    if (result == convert::ExitCode::converted) written_.insert(output_id);
    last_result_ = result;
  }
  std::optional<std::string> next_redo() override { return std::nullopt; }
  void search_ended() override {}
  convert::ExitCode last_result() const override { return last_result_; }

 private:
  WrittenPaths written_;
  convert::ExitCode last_result_ = convert::ExitCode::converted;
};

}  // namespace

convert::ExitCode for_each_return(
    Session& session, const std::function<convert::ExitCode(const BatchFile& file)>& convert_one) {
  StraightCourse course;
  return for_each_return(session, course, convert_one);
}

convert::ExitCode for_each_return(
    Session& session, BatchCourse& course,
    const std::function<convert::ExitCode(const BatchFile& file)>& convert_one) {
  const convert::ConvertOptions& options = session.options;
  // The directory part of -B, if any: the file opened must be the file the
  // search found in that directory.
  convert::PathBuffer input_dir_part{};
  copy_text(input_dir_part, options.input_name.data());
  input_dir_part[name_start_of(options.input_name.data())] = '\0';
  const std::size_t output_name_start = name_start_of(options.output_name.data());

  // Room for the longest directory, name and extension joined, so that a
  // path too long for DOS is still shown whole when it is refused.
  std::array<char, 3 * convert::kPathBufferSize> found_path{};
  std::array<char, 3 * convert::kPathBufferSize> input_path{};
  std::array<char, 3 * convert::kPathBufferSize> output_path{};
  std::string found_name = session.first_found;
  bool searching = true;
  for (;;) {
    bool input_fits = join_dir_and_name(found_path, input_dir_part.data(), found_name.c_str());
    input_fits =
        join_dir_and_name(input_path, options.input_dir.data(), found_path.data()) && input_fits;
    std::size_t name_start = 0;
    const bool named = options.output_name[0] != '\0';
    const char* output_file = named ? options.output_name.data() : found_name.c_str();
    bool output_fits =
        join_dir_and_name(output_path, options.output_dir.data(), output_file, &name_start);
    if (named) name_start += output_name_start;
    output_fits =
        force_extension(output_path, name_start, convert::kNewYear.extension) && output_fits;
    input_fits = input_fits && text_length(input_path.data()) < convert::kPathBufferSize;
    output_fits = output_fits && text_length(output_path.data()) < convert::kPathBufferSize;
    // The 1989 files this run has written, by their canonical paths: a
    // later file of the batch never replaces one.
    const std::string output_file_id = session.drives->truename(output_path.data());
    const bool already_written = course.has_written(output_file_id);
    const BatchFile file{found_name.c_str(),
                         {input_path.data(), input_fits},
                         {output_path.data(), output_fits && !already_written}};
    course.done(file, output_file_id, convert_one(file));

    std::optional<std::string> next = course.next_redo();
    if (!next && searching) next = session.search->next();
    if (!next) {
      searching = false;
      course.search_ended();
      next = course.next_redo();
    }
    if (!next) break;
    found_name = std::move(*next);
  }
  return course.last_result();
}

int run_convert(host::Drives& drives, host::OutputGroup& outputs, host::Keyboard& keyboard,
                host::Screen& screen, int argc, char** argv, host::ReportSink* report_sink,
                ExitRule exit_rule, BatchWatcher* watcher) {
  Session session(drives, keyboard, screen);
  BatchReport report(report_sink, watcher);
  if (const std::optional<convert::ExitCode> exit_code = start_run(session, argc, argv)) {
    report.totals(*exit_code);
    return static_cast<int>(*exit_code);
  }

  report.started(session.options.option_level);
  convert::Converter converter(drives, session.console, session.options,
                               {.threads = drives.processors()});
  convert::Fault fault;
  convert::Carried carried;
  // Each file's lines are shown once its 1989 return is in place.
  BatchOrder order(outputs, screen, session.console);
  if (report.wanted()) order.report_to(report, fault, carried);
  const auto convert_each = [&] {
    return for_each_return(session, order, [&](const BatchFile& file) {
      order.begin_file(file);
      return converter.convert(file.input, file.output, {.fault = &fault, .carried = &carried});
    });
  };
  convert::ExitCode last = convert::ExitCode::converted;
  try {
    last = convert_each();
  } catch (const std::bad_alloc&) {
    // The returns already in place are told before the run ends, with the
    // reserve the failure let go.
    order.cut_short();
    throw;
  }
  const convert::ExitCode result =
      exit_rule == ExitRule::last_failure ? order.last_failure() : last;
  report.totals(result);
  return static_cast<int>(result);
}

}  // namespace driver
