#include "convert/convert_return.h"

#include <array>

#include "convert/summary_block.h"

namespace convert {
namespace {

const Fault kReadError = Fault::of(Fault::Kind::read_error);
const Fault kWriteError = Fault::of(Fault::Kind::write_error);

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

Fault write_blank_summary_record(host::OutputStream& output) {
  std::array<std::uint8_t, kSummaryHeadSize + kNewSummaryBlockSize> record{};
  write_u16(record.data(), kSummaryHeadSize);
  record[kLengthWordSize] = kSummaryKind;
  std::copy(kBlankSummary.begin(), kBlankSummary.end(), record.begin() + kSummaryHeadSize);
  return output.write(record.data(), record.size()) ? Fault{} : kWriteError;
}

}  // namespace

ExitCode Converter::convert(ReturnPath input_path, ReturnPath output_path,
                            const ConversionNotes& notes) {
  Carried carried;
  const Fault fault = convert_file(input_path, output_path, notes.observer, carried);
  if (notes.fault != nullptr) *notes.fault = fault;
  if (notes.carried != nullptr) *notes.carried = fault ? Carried{} : carried;
  if (!fault) return ExitCode::converted;
  if (notes.observer != nullptr) notes.observer->on_fault(fault);
  return show_fault(console_, fault, input_path.text, output_path.text);
}

// Nothing of an old file that cannot be read whole, or that is damaged,
// reaches the disk; an earlier new file stays as it was. A commit that
// fails has taken its file away itself.
Fault Converter::convert_file(ReturnPath input_path, ReturnPath output_path, PassObserver* observer,
                              Carried& carried) {
  const std::unique_ptr<host::InputStream> input =
      input_path.can_open ? files_.open_input(input_path.text) : nullptr;
  if (!input) return Fault::of(Fault::Kind::cannot_open_input);
  const std::optional<host::FileIdentity> identity = input->identity();
  const std::unique_ptr<host::OutputStream> output =
      output_path.can_open ? files_.create_output(output_path.text) : nullptr;
  if (!output) return Fault::of(Fault::Kind::cannot_create_output);
  show_progress(output_path.text);
  if (const Fault fault = carry_return(*input, *output, identity, observer, carried)) {
    output->discard();
    return fault;
  }
  return output->commit() ? Fault{} : kWriteError;
}

// The return from its header to its last record. Pass 2 must read what
// pass 1 read, from a file that is still the one pass 1 read: a file cut
// short or rewritten meanwhile would give a new return with forms missing
// or lines under the wrong forms.
Fault Converter::carry_return(host::InputStream& input, host::OutputStream& output,
                              const std::optional<host::FileIdentity>& identity,
                              PassObserver* observer, Carried& carried) {
  bool header_copied = false;
  bool summary_read = false;
  if (const Fault fault = copy_header_record(input, output, header_copied)) return fault;
  if (const Fault fault = skip_summary_record(input, summary_read)) return fault;
  if (const Fault fault = write_blank_summary_record(output)) return fault;
  if (observer != nullptr) observer->on_head(header_copied, summary_read);

  const std::uint32_t records_start = input.tell();
  RecordReader pass_1(input);
  // A return told to an observer is carried one record after another, and
  // one too small for a second slice needs no cuts.
  const bool may_spread = spread_.threads >= 2 && observer == nullptr && identity &&
                          identity->size > std::uint64_t{records_start} + spread_.slice_bytes;
  if (may_spread) cuts_.start(records_start, spread_.slice_bytes);
  if (const Fault fault = load_forms(pass_1, forms_, may_spread ? &cuts_ : nullptr)) return fault;
  if (observer != nullptr) observer->on_forms_loaded(forms_);
  prune_forms(forms_, options_.option_level);

  if (!input.seek(records_start)) return kReadError;
  RecordCounts counts;
  std::optional<Fault> spread;
  if (may_spread && cuts_.cuts().size() >= 2) {
    spread = spread_records(files_, spread_, input, static_cast<std::uint32_t>(pass_1.end_offset()),
                            cuts_, output, forms_, options_.option_level, carried, counts);
  }
  if (spread) {
    if (*spread) return *spread;
  } else {
    RecordReader pass_2(input);
    if (const Fault fault =
            convert_records(pass_2, output, forms_, options_.option_level, observer, &carried)) {
      return fault;
    }
    counts = pass_2.counts();
  }
  if (counts != pass_1.counts() || !identity || input.identity() != identity) return kReadError;
  return Fault{};
}

void Converter::show_progress(const char* output_path) {
  if (options_.quiet) {
    console::console_put_text(console_, 23, 3, "Converting ");
    console::console_put_text(console_, 23, 14, output_path);
  } else {
    console::console_print_line(console_, "Converting...");
    console::console_put_text(console_, static_cast<std::int16_t>(console_.current_row - 1), 15,
                              output_path);
  }
}

ExitCode show_fault(console::Console& console, const Fault& fault, const char* input_path,
                    const char* output_path) {
  const FaultReport report = report_of(fault);
  console::console_print_line(console, report.message);
  console::console_print_line(console, report.names_output ? output_path : input_path);
  return report.exit_code;
}

}  // namespace convert
