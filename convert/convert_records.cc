#include "convert/convert_records.h"

#include <algorithm>
#include <array>

#include "convert/line_map/line_map.h"

namespace convert {
namespace {

constexpr std::uint8_t kLowSevenBits = 0x7F;
// Value kinds from 5 up hold an amount in their first four bytes.
constexpr std::uint8_t kFirstAmountKind = 5;

// Shortens a line record from its end and makes its new last byte a NUL,
// so a text value stays ended.
void cut_line(RecordReader& record, std::size_t& length, std::size_t bytes, LineReport& report) {
  length -= bytes;
  record.at(length - 1)[0] = 0;
  report.cut_bytes += bytes;
}

}  // namespace

std::uint8_t find_linked_form(const FormTable& table, std::int16_t form_index, std::int16_t line) {
  // The first entry whose parent keys name this form and whose parent line
  // or second parent line is `line`, as pruning indexed it.
  if (line < 0 || line > 255) return 0;
  return table.supporting_form[form_index][line];
}

bool write_form_record(const FormTable& table, std::int16_t index, PassState& state,
                       host::OutputStream& output) {
  const FormDescriptor& form = table.entries[index];
  if (form.form_type == 22) state.carry_amount = 0;
  std::array<std::uint8_t, kFormRecordLength> bytes{};
  write_u16(bytes.data(), kFormRecordLength);
  bytes[kLengthWordSize] = kFormKind;
  encode_descriptor(form, bytes.data() + kLengthWordSize + 1);
  return output.write(bytes.data(), bytes.size());
}

bool convert_line_record(const FormTable& table, std::int16_t form_index, RecordReader& record,
                         char option_level, PassState& state, host::OutputStream& output,
                         LineReport& report) {
  std::size_t length = record.length();
  const std::uint16_t line = read_u16(record.at(kLineNumberOffset));
  const std::uint8_t value_kind = record.at(kValueKindOffset)[0] & kLowSevenBits;
  std::uint8_t link = record.at(kLinkOffset)[0] & kLowSevenBits;
  const std::uint8_t type = table.entries[form_index].form_type;
  std::uint8_t* amount = record.at(kValueOffset);
  report = LineReport{};
  report.old_line = line;

  // Adjustments by the 1988 line, before the lookup.
  if (type == 22 && line == 0) cut_line(record, length, 5, report);
  if (type == 22 && line == 14) state.carry_amount = read_i32(amount);
  if (type == 22 && line == 17) {
    state.carry_amount = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.carry_amount) +
                                                   static_cast<std::uint32_t>(read_i32(amount)));
    write_i32(amount, state.carry_amount);
    report.amount_carried = true;
  }
  if (type == 6 && (line == 0 || line == 5 || line == 10)) cut_line(record, length, 15, report);
  if (type == 26 && (line == 78 || line == 82 || line == 86)) cut_line(record, length, 5, report);

  const std::int16_t row_index = find_line_row(type, static_cast<std::int16_t>(line));
  if (row_index < 0) {
    report.fate = LineFate::no_row;
    return true;
  }
  const LineMapRow& row = line_map_row(row_index);
  report.new_line = row.new_line;
  report.level = row.level;
  if (row.new_line == -1) {
    report.fate = LineFate::not_carried;
    return true;
  }
  if (link != 0) link = find_linked_form(table, form_index, row.new_line);
  report.link = link;
  if (row.level == '0' && option_level == '1') {
    report.fate = LineFate::needs_option_2;
    return true;
  }
  if (row.level > option_level) {
    report.fate = LineFate::level_above_option;
    return true;
  }
  if (row.level == '0' && link == 0) {
    report.fate = LineFate::no_supporting_form;
    return true;
  }
  if (row.level == '0' && value_kind >= kFirstAmountKind) {
    // A short value has fewer than four amount bytes; blank the ones it has.
    std::fill_n(amount, std::min(kAmountSize, length - kValueOffset), std::uint8_t{0});
    report.amount_blanked = true;
  }
  write_u16(record.at(kLineNumberOffset), static_cast<std::uint16_t>(row.new_line));
  record.at(kLinkOffset)[0] = link;

  // The line goes out in one write, its length word in front of it. Every
  // byte written is set first.
  std::array<std::uint8_t, kMaxLineRecordLength> work;
  write_u16(work.data(), static_cast<std::uint16_t>(length));
  std::copy_n(record.at(kLengthWordSize), length - kLengthWordSize, work.begin() + kLengthWordSize);
  return output.write(work.data(), length);
}

PassResult convert_records(RecordReader& reader, host::OutputStream& output, const FormTable& table,
                           char option_level, PassObserver* observer) {
  PassState state;
  int file_form_type = -1;
  int record = 0;
  for (;;) {
    const ReadStatus status = reader.next();
    if (status == ReadStatus::end) return PassResult::done;
    if (status == ReadStatus::read_error) return PassResult::read_error;
    if (status == ReadStatus::damaged) return PassResult::damaged;
    // Pass 1 checked the same bytes; a file changed since then may not hold.
    if (!record_is_sound(reader, file_form_type)) return PassResult::damaged;

    if (reader.kind() == kFormKind) {
      const std::int16_t entry = record < table.records_loaded ? table.record_entry[record] : -1;
      if (observer != nullptr) observer->on_form(record, entry);
      if (record <= kMaxForms) ++record;
      state.has_current_form = entry >= 0;
      if (entry >= 0) {
        state.current_form = entry;
        if (!write_form_record(table, entry, state, output)) return PassResult::write_error;
      }
    } else if (reader.kind() == kLineKind && state.has_current_form) {
      LineReport report;
      if (!convert_line_record(table, state.current_form, reader, option_level, state, output,
                               report)) {
        return PassResult::write_error;
      }
      if (observer != nullptr) observer->on_line(report);
    } else if (reader.kind() == kLineKind && observer != nullptr) {
      observer->on_line_without_form(read_u16(reader.at(kLineNumberOffset)));
    }
  }
}

}  // namespace convert
