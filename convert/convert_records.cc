#include "convert/convert_records.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "convert/record_checks.h"

namespace convert {
namespace {

constexpr std::uint8_t kLowSevenBits = 0x7F;

struct PassState {
  std::optional<int> current_form;
  std::int32_t carry_amount = 0;
  Carried written;
};

bool write_form_record(const FormEntry& entry, PassState& state, host::OutputStream& output) {
  const FormDescriptor& form = entry.descriptor;
  if (form.form_type == kAmountCarry.form_type) state.carry_amount = 0;
  std::array<std::uint8_t, kFormRecordLength> bytes{};
  write_u16(bytes.data(), kFormRecordLength);
  bytes[kLengthWordSize] = kFormKind;
  encode_descriptor(form, bytes.data() + kLengthWordSize + 1);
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
// written its blanked amount, 1989 number and link. Every byte is set.
std::size_t build_line(const LineDecision& d, RecordBytes record, std::uint8_t* line) {
  const std::size_t length = record.size() - static_cast<std::size_t>(d.cut_bytes);
  write_u16(line, static_cast<std::uint16_t>(length));
  std::memcpy(line + kLengthWordSize, record.data() + kLengthWordSize, length - kLengthWordSize);
  // A cut line's new last byte is a NUL, so a text value stays ended.
  if (d.cut_bytes > 0) line[length - 1] = 0;
  std::uint8_t* amount = line + kValueOffset;
  if (d.amount_carried) write_i32(amount, d.carry_amount);
  if (d.fate != LineFate::written) return length;
  if (d.amount_blanked) {
    // A short value has fewer than four amount bytes; blank the ones it has.
    std::fill_n(amount, std::min(kAmountSize, length - kValueOffset), std::uint8_t{0});
  }
  write_u16(line + kLineNumberOffset, static_cast<std::uint16_t>(d.new_line));
  line[kLinkOffset] = d.link;
  return length;
}

// Writes the line when it is carried, built in place in the output's buffer
// where there is room. False when the write failed.
bool write_line(const LineDecision& d, RecordBytes record, host::OutputStream& output,
                Carried& written) {
  if (d.fate != LineFate::written) return true;
  ++written.lines;
  const std::size_t length = record.size() - static_cast<std::size_t>(d.cut_bytes);
  if (std::uint8_t* const room = output.room(length)) {
    build_line(d, record, room);
    output.wrote(length);
    return true;
  }
  std::array<std::uint8_t, kMaxLineRecordLength> work;
  build_line(d, record, work.data());
  return output.write(work.data(), length);
}

// Decides and writes a run of sound line records of `form`, one after
// another. False when a write failed. Most of a return's records pass
// here: the decision and the building of each line are inlined into it.
[[gnu::flatten]] bool write_lines(RecordBytes lines, const FormEntry& form, char option_level,
                                  PassState& state, host::OutputStream& output) {
  std::int32_t carry_amount = state.carry_amount;
  Carried written;
  for (std::size_t at = 0; at < lines.size();) {
    const RecordBytes record = lines.subspan(at, read_u16(&lines[at]));
    const LineDecision decision = decide_line(form, facts_of(record), option_level, carry_amount);
    carry_amount = decision.carry_amount;
    if (!write_line(decision, record, output, written)) return false;
    at += record.size();
  }
  state.carry_amount = carry_amount;
  state.written.lines += written.lines;
  return true;
}

}  // namespace

Fault convert_records(RecordReader& reader, host::OutputStream& output, const FormTable& table,
                      char option_level, PassObserver* observer, Carried* carried) {
  const Fault write_error = Fault::of(Fault::Kind::write_error);
  PassState state;
  RecordCheck check;
  int record = 0;
  if (observer != nullptr) observer->on_forms_pruned(table);
  for (;;) {
    // Most records are sound lines lying whole in the input's buffer: they
    // go in runs, unless each is to be told.
    if (observer == nullptr) {
      const RecordBytes lines = check.take_sound_lines(reader);
      if (state.current_form &&
          !write_lines(lines, table.entries[*state.current_form], option_level, state, output)) {
        return write_error;
      }
    }
    if (!reader.next()) break;
    if (!check.keeps_limits(reader)) return Fault::of(Fault::Kind::read_error);

    if (reader.kind() == kFormKind) {
      // Pass 1 loaded every form record; one more is a changed file.
      if (record >= kMaxForms) return Fault::of(Fault::Kind::read_error);
      const int entry = table.record_entry[record];
      if (observer != nullptr) {
        observer->on_form(record, entry >= 0 ? std::optional<int>(entry) : std::nullopt);
      }
      ++record;
      state.current_form = entry >= 0 ? std::optional<int>(entry) : std::nullopt;
      if (state.current_form &&
          !write_form_record(table.entries[*state.current_form], state, output)) {
        return write_error;
      }
    } else if (reader.kind() == kLineKind && state.current_form) {
      const FormEntry& form = table.entries[*state.current_form];
      if (observer == nullptr) {
        // A line that did not lie whole in the input's buffer: a run of one.
        if (!write_lines(reader.record(), form, option_level, state, output)) return write_error;
        continue;
      }
      const LineDecision decision =
          decide_line(form, facts_of(reader.record()), option_level, state.carry_amount);
      state.carry_amount = decision.carry_amount;
      std::array<std::uint8_t, kMaxLineRecordLength> as_left;
      const std::size_t as_left_length = build_line(decision, reader.record(), as_left.data());
      if (decision.fate == LineFate::written) {
        ++state.written.lines;
        if (!output.write(as_left.data(), as_left_length)) return write_error;
      }
      observer->on_line(decision, reader.record(), RecordBytes(as_left.data(), as_left_length));
    } else if (reader.kind() == kLineKind && observer != nullptr) {
      observer->on_line_without_form(reader.record());
    } else if (reader.kind() != kLineKind && observer != nullptr) {
      observer->on_other_record(reader.record());
    }
  }
  if (carried != nullptr) *carried = state.written;
  return reader.fault().kind == Fault::Kind::damaged ? Fault::of(Fault::Kind::read_error)
                                                     : reader.fault();
}

}  // namespace convert
