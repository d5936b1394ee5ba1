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

  Side(std::istream& in, Year y) : reader(in, y), year(y) {}
  bool next() {
    has = reader.next(item, bytes);
    return has;
  }
};

bool is_record(Item::Type type) {
  return type == Item::Type::form || type == Item::Type::line || type == Item::Type::record;
}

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

bool same_value(const FieldValue& a, const FieldValue& b) {
  return a.kind == b.kind && a.number == b.number && a.bytes == b.bytes;
}

const FieldValue* find_field(const ItemFields& f, std::string_view name) {
  for (const FieldValue& field : f.all()) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// The differences between two pieces of the same kind, field by field in
// the order of the text.
void compare_fields(const ItemFields& a, const ItemFields& b, const Difference& base, bool all,
                    std::vector<Difference>& out) {
  std::vector<std::string_view> names;
  for (const ItemFields* f : {&a, &b}) {
    for (const FieldValue& field : f->all()) {
      if (std::find(names.begin(), names.end(), field.name) == names.end()) {
        names.push_back(field.name);
      }
    }
  }
  for (const std::string_view name : names) {
    const FieldValue* va = find_field(a, name);
    const FieldValue* vb = find_field(b, name);
    if (va != nullptr && vb != nullptr && same_value(*va, *vb)) continue;
    Difference d = base;
    d.field = std::string(name);
    if (va != nullptr) d.a = *va;
    if (vb != nullptr) d.b = *vb;
    if (va != nullptr && vb != nullptr && va->kind == FieldValue::Kind::hex) {
      const auto at =
          std::mismatch(va->bytes.begin(), va->bytes.end(), vb->bytes.begin(), vb->bytes.end());
      d.byte = static_cast<std::size_t>(at.first - va->bytes.begin());
    }
    out.push_back(d);
    if (!all) return;
  }
}

std::string shown(const FieldValue& v) {
  return value_text(v);
}

std::string byte_at(const FieldValue& v, std::size_t at) {
  if (at >= v.bytes.size()) return "its end";
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(v.bytes[at]);
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0x0F];
}

}  // namespace

Comparison compare_returns(std::istream& a, Year year_a, std::istream& b, Year year_b, bool all) {
  Comparison c;
  Side sa(a, year_a);
  Side sb(b, year_b);
  ItemFields fa;
  ItemFields fb;
  while (true) {
    sa.next();
    sb.next();
    if (!sa.has && !sb.has) break;
    const Side& known = sa.has ? sa : sb;
    Difference d;
    d.place = place_of(known.item, known.records);
    if (is_record(known.item.type)) d.record = known.records;
    if (sa.has) fields_of(sa.item, sa.bytes, sa.year, fa);
    if (sb.has) fields_of(sb.item, sb.bytes, sb.year, fb);
    if (sa.has) d.type_a = fa.word;
    if (sb.has) d.type_b = fb.word;
    const std::size_t before = c.differences.size();
    if (!sa.has || !sb.has || d.type_a != d.type_b) {
      c.differences.push_back(d);
    } else {
      compare_fields(fa, fb, d, all, c.differences);
    }
    if (!all && c.differences.size() > before) break;
    for (Side* s : {&sa, &sb}) {
      if (s->has && is_record(s->item.type)) ++s->records;
    }
  }
  c.read = !sa.reader.failed() && !sb.reader.failed();
  return c;
}

std::string difference_text(const Difference& d, const std::string& name_a,
                            const std::string& name_b) {
  const std::string& type = d.type_a.empty() ? d.type_b : d.type_a;
  if (d.type_a.empty() || d.type_b.empty()) {
    return d.place + (d.record >= 0 ? " (" + type + ")" : "") + ": only in " +
           (d.type_a.empty() ? name_b : name_a);
  }
  if (d.type_a != d.type_b) {
    return d.place + ": a " + d.type_a + " in " + name_a + " and a " + d.type_b + " in " + name_b;
  }
  // Only a record needs its kind told; the header and summary are named.
  const std::string head = d.place + (d.record >= 0 ? " (" + type + ")" : "") + ": ";
  if (!d.a || !d.b) {
    const FieldValue& has = d.a ? *d.a : *d.b;
    return head + d.field + " " + shown(has) + " in " + (d.a ? name_a : name_b) + ", none in " +
           (d.a ? name_b : name_a);
  }
  if (d.byte) {
    if (d.a->bytes.size() != d.b->bytes.size() &&
        *d.byte >= std::min(d.a->bytes.size(), d.b->bytes.size())) {
      return head + d.field + " is " + std::to_string(d.a->bytes.size()) + " bytes in " + name_a +
             " and " + std::to_string(d.b->bytes.size()) + " in " + name_b +
             ", alike as far as the shorter goes";
    }
    return head + d.field + " differs first at its byte " + std::to_string(*d.byte) + ": " +
           byte_at(*d.a, *d.byte) + " in " + name_a + " and " + byte_at(*d.b, *d.byte) + " in " +
           name_b;
  }
  return head + d.field + " is " + shown(*d.a) + " in " + name_a + " and " + shown(*d.b) + " in " +
         name_b;
}

void difference_json(driver::JsonWriter& w, const Difference& d) {
  w.begin_object().field("place", d.place);
  if (d.record >= 0) w.field("record", d.record);
  const auto type = [&](const char* name, const std::string& t) {
    w.key(name);
    if (t.empty()) {
      w.null();
    } else {
      w.string(t);
    }
  };
  type("record_kind_a", d.type_a);
  type("record_kind_b", d.type_b);
  if (!d.field.empty()) {
    w.field("field", d.field);
    for (const auto& [name, value] : {std::pair{"a", &d.a}, std::pair{"b", &d.b}}) {
      w.key(name);
      if (*value) {
        value_json(w, **value);
      } else {
        w.null();
      }
    }
    if (d.byte) w.field("byte", *d.byte);
  }
  w.end_object();
}

}  // namespace retfile
