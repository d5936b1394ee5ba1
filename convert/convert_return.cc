#include "convert/convert_return.h"

#include <array>

namespace convert {
namespace {

void print_failure(console::Console& console, const char* message, const char* path) {
  console::console_print_line(console, message);
  console::console_print_line(console, path);
}

void show_progress(Conversion& c, const char* output_path) {
  if (c.options.quiet) {
    console::console_put_text(c.console, 23, 3, "Converting ");
    console::console_put_text(c.console, 23, 14, output_path);
  } else {
    console::console_print_line(c.console, "Converting...");
    console::console_put_text(c.console, static_cast<std::int16_t>(c.console.current_row - 1), 15,
                              output_path);
  }
}

enum class Step { ok, read_error, write_error };

// The 41-byte header record goes across unchanged when the 1988 file has
// one; the 41 bytes are consumed either way.
Step copy_header_record(host::InputStream& input, host::OutputStream& output) {
  std::array<std::uint8_t, kHeaderRecordSize> header{};
  const std::size_t got = input.read(header.data(), header.size());
  if (input.failed()) return Step::read_error;
  if (got == header.size() && header[kHeaderKindOffset] == kHeaderKind) {
    if (!output.write(header.data(), header.size())) return Step::write_error;
  }
  return Step::ok;
}

// The 1988 summary is read and thrown away; without its kind byte only the
// three bytes of its head are consumed.
Step skip_summary_record(host::InputStream& input) {
  std::array<std::uint8_t, kSummaryBlockSize1988> discard;
  std::uint8_t head[kSummaryHeadSize] = {};
  input.read(head, kLengthWordSize);
  input.read(head + kLengthWordSize, 1);
  if (head[kLengthWordSize] == kSummaryKind) input.read(discard.data(), discard.size());
  return input.failed() ? Step::read_error : Step::ok;
}

Step write_summary_record(host::OutputStream& output, const SummaryBlock& summary) {
  std::array<std::uint8_t, kSummaryHeadSize + kSummaryBlockSize1989> record{};
  write_u16(record.data(), kSummaryHeadSize);
  record[kLengthWordSize] = kSummaryKind;
  std::copy(summary.begin(), summary.end(), record.begin() + kSummaryHeadSize);
  return output.write(record.data(), record.size()) ? Step::ok : Step::write_error;
}

}  // namespace

std::int16_t convert_return(Conversion& c, ReturnPath input_path, ReturnPath output_path) {
  c.forms.last_form = 0;
  std::unique_ptr<host::InputStream> input =
      input_path.can_open ? c.host.open_input(input_path.text) : nullptr;
  if (!input) {
    print_failure(c.console, "Cannot open 1988 tax return:", input_path.text);
    return kCannotOpen1988;
  }
  std::unique_ptr<host::OutputStream> output =
      output_path.can_open ? c.host.create_output(output_path.text) : nullptr;
  if (!output) {
    print_failure(c.console, "Cannot open 1989 tax return:", output_path.text);
    return kCannotOpen1989;
  }
  show_progress(c, output_path.text);

  // Nothing of a 1988 file that cannot be read whole, or that is damaged,
  // reaches the disk; an earlier 1989 file stays as it was.
  const auto fail = [&](const char* message, const char* path, std::int16_t result) {
    output->discard();
    print_failure(c.console, message, path);
    return result;
  };
  const auto step_failed = [&](Step step) {
    return step == Step::read_error
               ? fail("Cannot read 1988 tax return:", input_path.text, kCannotRead1988)
               : fail("Cannot write 1989 tax return:", output_path.text, kCannotWrite1989);
  };

  Step step = copy_header_record(*input, *output);
  if (step == Step::ok) step = skip_summary_record(*input);
  if (step == Step::ok) step = write_summary_record(*output, c.summary);
  if (step != Step::ok) return step_failed(step);
  const std::uint32_t resume_position = input->tell();

  RecordReader reader(*input);
  switch (load_forms(reader, c.forms)) {
    case LoadResult::loaded:
      break;
    case LoadResult::damaged:
      return fail("1988 tax return is damaged:", input_path.text, kCannotRead1988);
    case LoadResult::read_error:
      return step_failed(Step::read_error);
  }
  if (c.observer != nullptr) c.observer->on_forms_loaded(c.forms);
  --c.forms.last_form;
  prune_forms(c.forms, c.options.option_level);

  if (!input->seek(resume_position)) return step_failed(Step::read_error);
  switch (convert_records(reader, *output, c.forms, c.options.option_level, c.observer)) {
    case PassResult::done:
      break;
    case PassResult::damaged:
      return fail("1988 tax return is damaged:", input_path.text, kCannotRead1988);
    case PassResult::read_error:
      return step_failed(Step::read_error);
    case PassResult::write_error:
      return step_failed(Step::write_error);
  }
  if (!output->commit()) {
    print_failure(c.console, "Cannot write 1989 tax return:", output_path.text);
    return kCannotWrite1989;
  }
  return kConverted;
}

}  // namespace convert
