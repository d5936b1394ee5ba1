#include "convert/convert_return.h"

#include <array>

namespace convert {
namespace {

const Fault kReadError = Fault::of(Fault::Kind::read_error);
const Fault kWriteError = Fault::of(Fault::Kind::write_error);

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

// The 41-byte header record goes across unchanged when the old file has
// one; the 41 bytes are consumed either way.
Fault copy_header_record(host::InputStream& input, host::OutputStream& output, bool& copied) {
  std::array<std::uint8_t, kHeaderRecordSize> header{};
  const std::size_t got = input.read(header.data(), header.size());
  if (input.failed()) return kReadError;
  copied = got == header.size() && header[kHeaderKindOffset] == kHeaderKind;
  if (copied && !output.write(header.data(), header.size())) return kWriteError;
  return Fault{};
}

// The old summary is read and thrown away; without its kind byte only the
// three bytes of its head are consumed.
Fault skip_summary_record(host::InputStream& input, bool& read) {
  std::array<std::uint8_t, kOldSummaryBlockSize> discard;
  std::uint8_t head[kSummaryHeadSize] = {};
  input.read(head, kLengthWordSize);
  input.read(head + kLengthWordSize, 1);
  read = head[kLengthWordSize] == kSummaryKind;
  if (read) input.read(discard.data(), discard.size());
  return input.failed() ? kReadError : Fault{};
}

Fault write_summary_record(host::OutputStream& output, const SummaryBlock& summary) {
  std::array<std::uint8_t, kSummaryHeadSize + kNewSummaryBlockSize> record{};
  write_u16(record.data(), kSummaryHeadSize);
  record[kLengthWordSize] = kSummaryKind;
  std::copy(summary.begin(), summary.end(), record.begin() + kSummaryHeadSize);
  return output.write(record.data(), record.size()) ? Fault{} : kWriteError;
}

// The records after the summary, both passes. Pass 2 must read what pass 1
// read, from a file that is still the one pass 1 read: a file cut short or
// rewritten meanwhile would give a new return with forms missing or lines
// under the wrong forms.
Fault convert_forms(Conversion& c, host::InputStream& input, host::OutputStream& output,
                    const std::optional<host::FileIdentity>& identity, Carried& carried) {
  const std::uint32_t resume_position = input.tell();
  RecordReader pass_1(input);
  if (const Fault fault = load_forms(pass_1, c.forms)) return fault;
  if (c.observer != nullptr) c.observer->on_forms_loaded(c.forms);
  prune_forms(c.forms, c.options.option_level);

  if (!input.seek(resume_position)) return kReadError;
  RecordReader pass_2(input);
  if (const Fault fault =
          convert_records(pass_2, output, c.forms, c.options.option_level, c.observer, &carried)) {
    return fault;
  }
  if (pass_2.counts() != pass_1.counts() || !identity || input.identity() != identity) {
    return kReadError;
  }
  return Fault{};
}

Fault convert_contents(Conversion& c, host::InputStream& input, host::OutputStream& output,
                       const std::optional<host::FileIdentity>& identity, Carried& carried) {
  bool header_copied = false;
  bool summary_read = false;
  if (const Fault fault = copy_header_record(input, output, header_copied)) return fault;
  if (const Fault fault = skip_summary_record(input, summary_read)) return fault;
  if (const Fault fault = write_summary_record(output, c.summary)) return fault;
  if (c.observer != nullptr) c.observer->on_head(header_copied, summary_read);
  return convert_forms(c, input, output, identity, carried);
}

// Nothing of an old file that cannot be read whole, or that is damaged,
// reaches the disk; an earlier new file stays as it was. A commit that
// fails has taken its file away itself.
Fault convert_file(Conversion& c, host::InputStream& input, host::OutputStream& output,
                   const std::optional<host::FileIdentity>& identity, Carried& carried) {
  if (const Fault fault = convert_contents(c, input, output, identity, carried)) {
    output.discard();
    return fault;
  }
  return output.commit() ? Fault{} : kWriteError;
}

}  // namespace

ExitCode convert_return(Conversion& c, ReturnPath input_path, ReturnPath output_path) {
  Fault fault;
  Carried carried;
  std::unique_ptr<host::InputStream> input =
      input_path.can_open ? c.host.open_input(input_path.text) : nullptr;
  if (!input) {
    fault = Fault::of(Fault::Kind::cannot_open_input);
  } else {
    const std::optional<host::FileIdentity> identity = input->identity();
    const std::unique_ptr<host::OutputStream> output =
        output_path.can_open ? c.host.create_output(output_path.text) : nullptr;
    if (!output) {
      fault = Fault::of(Fault::Kind::cannot_create_output);
    } else {
      show_progress(c, output_path.text);
      fault = convert_file(c, *input, *output, identity, carried);
    }
  }
  if (c.fault != nullptr) *c.fault = fault;
  if (c.carried != nullptr) *c.carried = fault ? Carried{} : carried;
  if (!fault) return ExitCode::converted;
  if (c.observer != nullptr) c.observer->on_fault(fault);
  return show_fault(c.console, fault, input_path.text, output_path.text);
}

ExitCode show_fault(console::Console& console, const Fault& fault, const char* input_path,
                    const char* output_path) {
  const FaultReport report = report_of(fault);
  console::console_print_line(console, report.message);
  console::console_print_line(console, report.names_output ? output_path : input_path);
  return report.exit_code;
}

}  // namespace convert
