#include "convert/convert_records.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "convert/record_checks.h"

namespace convert {
namespace {

constexpr std::uint8_t kLowSevenBits = 0x7F;

const Fault kReadError = Fault::of(Fault::Kind::read_error);
const Fault kWriteError = Fault::of(Fault::Kind::write_error);

struct PassState {
  // The entry of the form whose lines are read, null under a removed form
  // and before the first.
  const FormEntry* current_form = nullptr;
  // The amount the current form carries on to its later lines.
  std::int32_t carry_amount = 0;
  Carried written;
};

bool write_form_record(const FormEntry& entry, PassState& state, host::OutputStream& output) {
  std::array<std::uint8_t, kFormRecordLength> bytes{};
  write_u16(bytes.data(), kFormRecordLength);
  bytes[kLengthWordSize] = kFormKind;
  encode_descriptor(entry.descriptor, bytes.data() + kLengthWordSize + 1);
  ++state.written.forms;
  return output.write(bytes.data(), bytes.size());
}

// The amount is read only where the record holds one: the record lies in
// the input's buffer, and the bytes past its end are another record's.
LineFacts facts_of(RecordBytes record) {
  const bool holds_amount = record.size() >= kValueOffset + kAmountSize;
  return LineFacts{read_u16(&record[kLineNumberOffset]), record[kValueKindOffset] & kLowSevenBits,
                   record[kLinkOffset] & kLowSevenBits,
                   holds_amount ? read_i32(&record[kValueOffset]) : 0};
}

// Builds at `line` the line record as the decision leaves it, and gives its
// length: the cut and the carried amount always, and for a line that is
// written its blanked amount, new number and link. Every byte is set.
std::size_t build_line(const LineDecision& decision, RecordBytes record, std::uint8_t* line) {
  const std::size_t length = record.size() - static_cast<std::size_t>(decision.cut_bytes);
  write_u16(line, static_cast<std::uint16_t>(length));
  std::memcpy(line + kLengthWordSize, record.data() + kLengthWordSize, length - kLengthWordSize);
  // A cut line's new last byte is a NUL, so a text value stays ended.
  if (decision.cut_bytes > 0) line[length - 1] = 0;
  std::uint8_t* amount = line + kValueOffset;
  if (decision.amount_carried) write_i32(amount, decision.carry_amount);
  if (decision.fate != LineFate::written) return length;
  if (decision.amount_blanked) {
    // A short value has fewer than four amount bytes; blank the ones it has.
    std::fill_n(amount, std::min(kAmountSize, length - kValueOffset), std::uint8_t{0});
  }
  write_u16(line + kLineNumberOffset, static_cast<std::uint16_t>(decision.new_line));
  line[kLinkOffset] = decision.link;
  return length;
}

// Writes the line when it is carried, built in place in the output's buffer
// where there is room. False when the write failed.
bool write_line(const LineDecision& decision, RecordBytes record, host::OutputStream& output,
                Carried& written) {
  if (decision.fate != LineFate::written) return true;
  ++written.lines;
  const std::size_t length = record.size() - static_cast<std::size_t>(decision.cut_bytes);
  if (std::uint8_t* const room = output.room(length)) {
    build_line(decision, record, room);
    output.wrote(length);
    return true;
  }
  std::array<std::uint8_t, kMaxLineRecordLength> work;
  build_line(decision, record, work.data());
  return output.write(work.data(), length);
}

// What a written line without a rule of its own takes from its decision;
// small enough to travel in a register.
struct PlainLine {
  std::int16_t new_line;
  LinkByte link;
  bool amount_blanked;
};

// The line's record, copied to `line`, as the decision leaves it: its new
// number and link, and its amount blanked.
void set_plain_line(std::uint8_t* line, std::size_t length, PlainLine plain) {
  if (plain.amount_blanked) {
    std::fill_n(line + kValueOffset, std::min(kAmountSize, length - kValueOffset), std::uint8_t{0});
  }
  write_u16(line + kLineNumberOffset, static_cast<std::uint16_t>(plain.new_line));
  line[kLinkOffset] = plain.link;
}

// A line built apart and written, where the output's buffer has no room for
// it; kept out of the loop that writes the lines.
[[gnu::noinline]] bool write_built_line(PlainLine plain, RecordBytes record,
                                        host::OutputStream& output) {
  std::array<std::uint8_t, kMaxLineRecordLength> work;
  std::copy(record.begin(), record.end(), work.begin());
  set_plain_line(work.data(), record.size(), plain);
  return output.write(work.data(), record.size());
}

// Most line records are no longer than this: they are moved in one step of
// a known size, which takes no call.
constexpr std::size_t kShortMove = 32;

// Writes a line without a rule of its own: its record as it lies in the
// input's buffer, `buffered` bytes from its start, as the decision leaves
// it. A short record goes in one move of kShortMove bytes where both
// buffers hold them; the bytes past its end land in the output's free
// room, which the next write overwrites. False when the write failed.
bool write_plain_line(PlainLine plain, RecordBytes record, std::size_t buffered,
                      host::OutputStream& output) {
  const std::size_t length = record.size();
  std::uint8_t* line = nullptr;
  if (length <= kShortMove && buffered >= kShortMove) line = output.room(kShortMove);
  if (line != nullptr) {
    std::memcpy(line, record.data(), kShortMove);
  } else if ((line = output.room(length)) != nullptr) {
    std::memcpy(line, record.data(), length);
  } else {
    return write_built_line(plain, record, output);
  }
  set_plain_line(line, length, plain);
  output.wrote(length);
  return true;
}

// The line records of one surviving form as pass 2 carries them; made for
// each run of them, so that what it holds stays in registers while the
// lines are written.
class FormLines {
 public:
  FormLines(const FormEntry& form, char option_level, PassState& state, host::OutputStream& output)
      : form_(form),
        rows_(packed_rows(form.descriptor.form_type)),
        option_level_(option_level),
        state_(state),
        output_(output) {}

  // Decides and writes one sound line record, `buffered` bytes from its
  // start lying in the input's buffer. False when the write failed.
  // Nearly every record of a return passes here: a line without a rule of
  // its own is decided from its packed row.
  bool carry(RecordBytes record, std::size_t buffered) {
    const std::size_t old_line = read_u16(&record[kLineNumberOffset]);
    // A line the table does not list has no row, and no rule names it.
    if (old_line >= rows_.size()) return true;
    const PackedRow& row = rows_[old_line];
    if (row.has_rule) return carry_by_its_rule(record);
    const LineFacts facts{static_cast<int>(old_line), record[kValueKindOffset] & kLowSevenBits,
                          record[kLinkOffset] & kLowSevenBits, 0};
    const LineDecision decision =
        decide_plain_line(form_, row, facts, option_level_, state_.carry_amount);
    if (decision.fate != LineFate::written) return true;
    ++state_.written.lines;
    return write_plain_line(
        {static_cast<std::int16_t>(decision.new_line), decision.link, decision.amount_blanked},
        record, buffered, output_);
  }

 private:
  // A line with a rule of its own, by the whole decision; kept out of the
  // loop that writes the lines.
  [[gnu::noinline]] bool carry_by_its_rule(RecordBytes record) {
    const LineDecision decision =
        decide_line(form_, facts_of(record), option_level_, state_.carry_amount);
    state_.carry_amount = decision.carry_amount;
    return write_line(decision, record, output_, state_.written);
  }

  const FormEntry& form_;
  std::span<const PackedRow> rows_;
  char option_level_;
  PassState& state_;
  host::OutputStream& output_;
};

// The records of pass 2 from the reader's position to the end of the file,
// read as pass 1 left the table.
class Pass2 {
 public:
  Pass2(RecordReader& reader, host::OutputStream& output, const FormTable& table, char option_level)
      : reader_(reader), output_(output), table_(table), option_level_(option_level) {}
  // Taken up partway: under the form that the last form record before
  // `start` names, its lines checked by the rules of its type as the file
  // gives it.
  Pass2(RecordReader& reader, host::OutputStream& output, const FormTable& table, char option_level,
        const PassStart& start)
      : Pass2(reader, output, table, option_level) {
    form_records_ = start.form_records;
    if (start.file_form_type >= 0) check_.note_form(start.file_form_type);
    if (form_records_ > 0) {
      const int entry = table_.record_entry[form_records_ - 1];
      state_.current_form = entry >= 0 ? &table_.entries[entry] : nullptr;
    }
    state_.carry_amount = start.carry_amount;
  }

  // Most records are sound lines lying whole in the input's buffer: they
  // go in runs.
  Fault carry_in_runs();
  // Each record one at a time, every one told to `observer`.
  Fault carry_told(PassObserver& observer);

  const Carried& written() const { return state_.written; }
  std::int32_t carry_amount() const { return state_.carry_amount; }

 private:
  Fault next_record(bool& read);
  Fault enter_form(PassObserver* observer);
  template <bool ChecksLineRules>
  bool carry_run();
  Fault tell_line(PassObserver& observer);
  Fault end_of_records() const;

  RecordReader& reader_;
  host::OutputStream& output_;
  const FormTable& table_;
  char option_level_;
  RecordCheck check_;
  PassState state_;
  int form_records_ = 0;
};

// Reads the next record, false in `read` at the end of the records. A
// record that breaks the format's limits here, after pass 1 found none,
// means the file changed.
Fault Pass2::next_record(bool& read) {
  read = reader_.next();
  if (read && !check_.keeps_limits(reader_)) return kReadError;
  return Fault{};
}

// A form record: its entry as pruning left it is written, or none when
// pruning removed the form. Each form's lines carry their own amount.
Fault Pass2::enter_form(PassObserver* observer) {
  // Pass 1 loaded every form record; one more is a changed file.
  if (form_records_ >= kMaxForms) return kReadError;
  const int entry = table_.record_entry[form_records_];
  if (observer != nullptr) {
    observer->on_form(form_records_, entry >= 0 ? std::optional<int>(entry) : std::nullopt);
  }
  ++form_records_;
  state_.current_form = entry >= 0 ? &table_.entries[entry] : nullptr;
  state_.carry_amount = 0;
  if (state_.current_form && !write_form_record(*state_.current_form, state_, output_)) {
    return kWriteError;
  }
  return Fault{};
}

Fault Pass2::end_of_records() const {
  return reader_.fault().kind == Fault::Kind::damaged ? kReadError : reader_.fault();
}

// The sound line records of the current form that lie whole in the input's
// buffer, each carried as it is taken; the lengths their rules need are
// checked only under a form whose lines have rules. False when a write
// failed.
template <bool ChecksLineRules>
[[gnu::flatten, gnu::noinline]] bool Pass2::carry_run() {
  FormLines lines(*state_.current_form, option_level_, state_, output_);
  bool wrote = true;
  reader_.take_lines_while(
      [&](const std::uint8_t* record, std::size_t length, std::size_t buffered) {
        if (ChecksLineRules && !check_.keeps_line_rules(record, length)) return false;
        wrote = lines.carry(RecordBytes(record, length), buffered);
        return wrote;
      });
  return wrote;
}

Fault Pass2::carry_in_runs() {
  for (bool read = true;;) {
    if (state_.current_form) {
      const bool wrote = check_.has_line_rules() ? carry_run<true>() : carry_run<false>();
      if (!wrote) return kWriteError;
    } else {
      check_.take_sound_lines(reader_);
    }
    if (const Fault fault = next_record(read)) return fault;
    if (!read) return end_of_records();
    if (reader_.kind() == kFormKind) {
      if (const Fault fault = enter_form(nullptr)) return fault;
    } else if (reader_.kind() == kLineKind && state_.current_form) {
      // A line that did not lie whole in the input's buffer.
      FormLines lines(*state_.current_form, option_level_, state_, output_);
      if (!lines.carry(reader_.record(), reader_.length())) return kWriteError;
    }
  }
}

// A line under a surviving form, decided and built apart so that the
// observer sees it as read and as left.
Fault Pass2::tell_line(PassObserver& observer) {
  const LineDecision decision = decide_line(*state_.current_form, facts_of(reader_.record()),
                                            option_level_, state_.carry_amount);
  state_.carry_amount = decision.carry_amount;
  std::array<std::uint8_t, kMaxLineRecordLength> as_left;
  const std::size_t as_left_length = build_line(decision, reader_.record(), as_left.data());
  if (decision.fate == LineFate::written) {
    ++state_.written.lines;
    if (!output_.write(as_left.data(), as_left_length)) return kWriteError;
  }
  observer.on_line(decision, reader_.record(), RecordBytes(as_left.data(), as_left_length));
  return Fault{};
}

Fault Pass2::carry_told(PassObserver& observer) {
  observer.on_forms_pruned(table_);
  for (bool read = true;;) {
    if (const Fault fault = next_record(read)) return fault;
    if (!read) return end_of_records();
    Fault fault;
    if (reader_.kind() == kFormKind) {
      fault = enter_form(&observer);
    } else if (reader_.kind() == kLineKind && state_.current_form) {
      fault = tell_line(observer);
    } else if (reader_.kind() == kLineKind) {
      observer.on_line_without_form(reader_.record());
    } else {
      observer.on_other_record(reader_.record());
    }
    if (fault) return fault;
  }
}

}  // namespace

Fault convert_records(RecordReader& reader, host::OutputStream& output, const FormTable& table,
                      char option_level, PassObserver* observer, Carried* carried) {
  Pass2 pass(reader, output, table, option_level);
  const Fault fault = observer != nullptr ? pass.carry_told(*observer) : pass.carry_in_runs();
  if (!fault && carried != nullptr) *carried = pass.written();
  return fault;
}

Fault convert_slice(RecordReader& reader, host::OutputStream& output, const FormTable& table,
                    char option_level, const PassStart& start, PassEnd& end) {
  Pass2 pass(reader, output, table, option_level, start);
  const Fault fault = pass.carry_in_runs();
  end.counts = reader.counts();
  end.written = pass.written();
  end.carry_amount = pass.carry_amount();
  return fault;
}

}  // namespace convert
