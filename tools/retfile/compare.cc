/*
 * Walks two return files side by side, one item from each per step, and collects where they
 * differ. compare_returns pairs items by position alone, so after a piece that just one file has,
 * nothing is lined up again. Each pair is turned into named fields and goes to compare_fields,
 * unless the kinds differ or one file has ended. The resulting Difference records are put into
 * words by difference_text and into JSON by difference_json, which both read an empty type as "no
 * such piece in that file" and a negative record number as "not a record".
 */
#include "tools/retfile/compare.h"

#include <algorithm>
#include <istream>
#include <string_view>

#include "convert/outcome.h"

namespace retfile {
namespace {

struct Side {
  ItemReader reader;
  Item item{};
  const std::uint8_t* bytes = nullptr;
  bool has = false;
  int records = 0;  // records given so far, after the summary
  Year year;

  Side(std::istream& in, Year file_year) : reader(in, file_year), year(file_year) {}
  // The loop in compare_returns goes on calling this for a file that has ended while the other
  // still has items, so it counts on the reader to keep returning false.
  bool next() {
    has = reader.next(item, bytes);
    return has;
  }
};

bool is_record(Item::Type type) {
  return type == Item::Type::form || type == Item::Type::line || type == Item::Type::record;
}

// A stray item is named by its byte offset, since it has no record number and does not move the
// count.
std::string place_of(const Item& item, int record) {
  switch (item.type) {
    case Item::Type::header:
      return "the header";
    case Item::Type::summary:
      return "the summary";
    case Item::Type::stray:
      return "the bytes from byte " + std::to_string(item.offset) + " on, which make no record";
    default:
      return "record " + std::to_string(record);
  }
}

bool same_value(const FieldValue& value_a, const FieldValue& value_b) {
  return value_a.kind == value_b.kind && value_a.number == value_b.number &&
         value_a.bytes == value_b.bytes;
}

// Null means that the piece has no field of this name, which compare_fields reports as a value on
// one side alone.
const FieldValue* find_field(const ItemFields& fields, std::string_view name) {
  for (const FieldValue& field : fields.all()) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// The differences between two pieces of the same kind, field by field in
// the order of the text.
void compare_fields(const ItemFields& fields_a, const ItemFields& fields_b, const Difference& base,
                    bool all, std::vector<Difference>& out) {
  // Names from the first file come first, then those that only the second has, each once: x, y
  // against y, z gives x, y, z.
  std::vector<std::string_view> names;
  for (const ItemFields* fields : {&fields_a, &fields_b}) {
    for (const FieldValue& field : fields->all()) {
      if (std::find(names.begin(), names.end(), field.name) == names.end()) {
        names.push_back(field.name);
      }
    }
  }
  for (const std::string_view name : names) {
    const FieldValue* va = find_field(fields_a, name);
    const FieldValue* vb = find_field(fields_b, name);
    if (va != nullptr && vb != nullptr && same_value(*va, *vb)) continue;
    Difference difference = base;
    difference.field = std::string(name);
    if (va != nullptr) difference.a = *va;
    if (vb != nullptr) difference.b = *vb;
    if (va != nullptr && vb != nullptr && va->kind == FieldValue::Kind::hex) {
      // With both ends given, mismatch stops at the end of the shorter value. Bytes 01 02 03
      // against 01 02 give 2, the shorter length, and difference_text reads that as "alike as far
      // as the shorter goes".
      const auto at =
          std::mismatch(va->bytes.begin(), va->bytes.end(), vb->bytes.begin(), vb->bytes.end());
      difference.byte = static_cast<std::size_t>(at.first - va->bytes.begin());
    }
    out.push_back(difference);
    if (!all) return;
  }
}

std::string shown(const FieldValue& value) {
  return value_text(value);
}

std::string byte_at(const FieldValue& value, std::size_t at) {
  if (at >= value.bytes.size()) return "its end";
  static constexpr char kDigits[] = "0123456789abcdef";
  // Without the cast a byte from 0x80 up could be negative and index before the digits. 0x3f gives
  // digits 3 and 15, shown as 0x3f.
  const auto byte = static_cast<unsigned char>(value.bytes[at]);
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0x0F];
}

}  // namespace

Comparison compare_returns(std::istream& in_a, Year year_a, std::istream& in_b, Year year_b,
                           bool all) {
  Comparison comparison;
  Side sa(in_a, year_a);
  Side sb(in_b, year_b);
  ItemFields fa;
  ItemFields fb;
  while (true) {
    sa.next();
    sb.next();
    if (!sa.has && !sb.has) break;
    // Whichever file still has an item names the place. When both do, the first file's item and
    // count are used.
    const Side& known = sa.has ? sa : sb;
    Difference difference;
    difference.place = place_of(known.item, known.records);
    if (is_record(known.item.type)) difference.record = known.records;
    if (sa.has) fields_of(sa.item, sa.bytes, sa.year, fa);
    if (sb.has) fields_of(sb.item, sb.bytes, sb.year, fb);
    // The type of an ended file stays empty, and that is how the text and the JSON later know that
    // the piece is missing there.
    if (sa.has) difference.type_a = fa.word;
    if (sb.has) difference.type_b = fb.word;
    // compare_fields may add nothing, so the size before it is what tells whether this pair
    // differed and the loop may stop.
    const std::size_t before = comparison.differences.size();
    if (!sa.has || !sb.has || difference.type_a != difference.type_b) {
      comparison.differences.push_back(difference);
    } else {
      compare_fields(fa, fb, difference, all, comparison.differences);
    }
    if (!all && comparison.differences.size() > before) break;
    // Counted after the place was named, so the first record is 0. A header, summary or stray
    // leaves the count alone.
    for (Side* side : {&sa, &sb}) {
      if (side->has && is_record(side->item.type)) ++side->records;
    }
  }
  comparison.read = !sa.reader.failed() && !sb.reader.failed();
  return comparison;
}

std::string difference_text(const Difference& difference, const std::string& name_a,
                            const std::string& name_b) {
  // Takes the type from the file that has the piece. Past the next two tests both types are the
  // same, so either would do.
  const std::string& type = difference.type_a.empty() ? difference.type_b : difference.type_a;
  if (difference.type_a.empty() || difference.type_b.empty()) {
    return difference.place + (difference.record >= 0 ? " (" + type + ")" : "") + ": only in " +
           (difference.type_a.empty() ? name_b : name_a);
  }
  if (difference.type_a != difference.type_b) {
    return difference.place + ": a " + difference.type_a + " in " + name_a + " and a " +
           difference.type_b + " in " + name_b;
  }
  // Only a record needs its kind told; the header and summary are named.
  const std::string head =
      difference.place + (difference.record >= 0 ? " (" + type + ")" : "") + ": ";
  if (!difference.a || !difference.b) {
    const FieldValue& has = difference.a ? *difference.a : *difference.b;
    return head + difference.field + " " + shown(has) + " in " + (difference.a ? name_a : name_b) +
           ", none in " + (difference.a ? name_b : name_a);
  }
  if (difference.byte) {
    // A first difference at or past the end of the shorter value means that it is a beginning of
    // the longer one: 4 bytes against 6 with `byte` at 4. There is then no pair of bytes to show,
    // so the lengths are told instead.
    if (difference.a->bytes.size() != difference.b->bytes.size() &&
        *difference.byte >= std::min(difference.a->bytes.size(), difference.b->bytes.size())) {
      return head + difference.field + " is " + std::to_string(difference.a->bytes.size()) +
             " bytes in " + name_a + " and " + std::to_string(difference.b->bytes.size()) + " in " +
             name_b + ", alike as far as the shorter goes";
    }
    return head + difference.field + " differs first at its byte " +
           std::to_string(*difference.byte) + ": " + byte_at(*difference.a, *difference.byte) +
           " in " + name_a + " and " + byte_at(*difference.b, *difference.byte) + " in " + name_b;
  }
  return head + difference.field + " is " + shown(*difference.a) + " in " + name_a + " and " +
         shown(*difference.b) + " in " + name_b;
}

void difference_json(driver::JsonWriter& json, const Difference& difference) {
  json.begin_object().field("place", difference.place);
  if (difference.record >= 0) json.field("record", difference.record);
  const auto type = [&](const char* name, const std::string& word) {
    json.key(name);
    if (word.empty()) {
      json.null();
    } else {
      json.string(word);
    }
  };
  type("record_kind_a", difference.type_a);
  type("record_kind_b", difference.type_b);
  if (!difference.field.empty()) {
    json.field("field", difference.field);
    // Both keys are written whenever a field is named, with null for the file that lacks it, so a
    // script can count on finding them.
    for (const auto& [name, value] :
         {std::pair{"a", &difference.a}, std::pair{"b", &difference.b}}) {
      json.key(name);
      if (*value) {
        value_json(json, **value);
      } else {
        json.null();
      }
    }
    if (difference.byte) json.field("byte", *difference.byte);
  }
  json.end_object();
}

}  // namespace retfile
