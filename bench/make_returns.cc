// Makes realistic 1988 returns for the benchmark, always the same for the
// same seed: Form 1040 with schedules, supporting forms, forms of types 18
// and 22, amounts and text lines.
//
//   make_returns batch DIR COUNT MIN_BYTES MAX_BYTES SEED [SHAPE]
//   make_returns one FILE BYTES SEED [SHAPE]
//
// SHAPE "mixed" (the default): a third of the lines texts of 16 to 60
// characters, the rest amounts in 16-byte values. "amounts": as most real
// returns are, 70 % amounts in 4-byte values (11-byte records) and 30 % texts
// of 4 to 40 characters, about 16 bytes a record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "convert/line_map/line_map.h"
#include "convert/record_format.h"
#include "tests/support/form_tree.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using convert::FormDescriptor;

enum class Shape { mixed, amounts };

class Writer {
 public:
  Writer(std::mt19937& random, Shape shape) : random_(random), shape_(shape) {}

  void start() {
    Bytes header(convert::kHeaderRecordSize, 0);
    convert::write_u16(header.data(), convert::kHeaderRecordSize);
    header[2] = convert::kHeaderKind;
    append(header);
    Bytes summary(convert::kSummaryHeadSize + convert::kOldSummaryBlockSize, 0);
    convert::write_u16(summary.data(), convert::kSummaryHeadSize);
    summary[2] = convert::kSummaryKind;
    for (std::size_t i = 3; i < summary.size(); ++i)
      summary[i] = static_cast<std::uint8_t>(random_());
    append(summary);
  }

  void form(const FormDescriptor& d) {
    Bytes record(convert::kFormRecordLength);
    convert::write_u16(record.data(), convert::kFormRecordLength);
    record[2] = convert::kFormKind;
    convert::encode_descriptor(d, record.data() + 3);
    append(record);
  }

  // A line of a form of type `form_type`: an amount or a text.
  void line(int form_type, std::uint16_t number, std::uint8_t link) {
    Bytes value;
    std::uint8_t kind = 0;
    const bool mixed = shape_ == Shape::mixed;
    const bool text = mixed ? random_() % 3 == 0 : random_() % 10 < 3;
    // Amounts of the amount-heavy shape are too short for the cuts of form
    // types 6, 22 and 26: those lines are texts long enough.
    const int cut = convert::line_cut(form_type, number);
    if (text || (!mixed && cut > 0)) {
      kind = 1;
      const std::size_t shortest =
          mixed ? 16 : std::max<std::size_t>(4, static_cast<std::size_t>(cut));
      const std::size_t length = shortest + random_() % (mixed ? 45 : 37);
      for (std::size_t i = 0; i < length; ++i)
        value.push_back(static_cast<std::uint8_t>('A' + random_() % 26));
      value.push_back(0);
    } else {
      kind = 5;
      value.resize(4);
      convert::write_i32(value.data(), static_cast<std::int32_t>(random_() % 200000));
      // The mixed shape leaves room for the cuts of form types 6 and 26.
      if (mixed) value.resize(16, 0);
    }
    Bytes record(convert::kLineHeadLength);
    convert::write_u16(record.data(), static_cast<std::uint16_t>(record.size() + value.size()));
    record[2] = convert::kLineKind;
    convert::write_u16(record.data() + 3, number);
    record[5] = kind;
    record[6] = link;
    record.insert(record.end(), value.begin(), value.end());
    append(record);
  }

  const Bytes& bytes() const { return bytes_; }

 private:
  void append(const Bytes& more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  std::mt19937& random_;
  Shape shape_;
  Bytes bytes_;
};

// One return of about `target` bytes.
Bytes make_return(std::mt19937& random, std::size_t target, Shape shape) {
  static const std::uint8_t kTypes[] = {2, 3, 4, 5, 6, 7, 8, 13, 17, 18, 18, 19, 22, 26};
  static const std::uint8_t kLines[] = {20, 22, 24, 40, 56, 68, 78, 80, 80, 104, 113};
  const int count =
      std::min<int>(100, 2 + static_cast<int>(target / 4000) + static_cast<int>(random() % 8));
  const std::vector<testing_support::TreeForm> forms = testing_support::grow_form_tree(
      count,
      // Most forms support Form 1040; some support a schedule.
      [&](int index) {
        return random() % 4 == 0 ? static_cast<int>(random() % static_cast<unsigned>(index)) : 0;
      },
      [&](FormDescriptor& form) {
        form.form_type = kTypes[random() % std::size(kTypes)];
        form.parent_line = kLines[random() % std::size(kLines)];
        form.parent_line2 = 0;
      });
  Writer w(random, shape);
  w.start();
  const std::size_t header_bytes = w.bytes().size();
  const std::size_t per_form =
      target > header_bytes ? (target - header_bytes) / static_cast<std::size_t>(count) : 0;
  for (int i = 0; i < count; ++i) {
    w.form(forms[static_cast<std::size_t>(i)].descriptor);
    const std::size_t form_end = header_bytes + per_form * static_cast<std::size_t>(i + 1);
    while (w.bytes().size() < form_end) {
      w.line(forms[static_cast<std::size_t>(i)].descriptor.form_type,
             static_cast<std::uint16_t>(random() % 100),
             static_cast<std::uint8_t>(random() % 4 == 0 ? 1 : 0));
    }
  }
  return w.bytes();
}

bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

std::optional<Shape> shape_of(int argc, char** argv, int at) {
  if (argc <= at) return Shape::mixed;
  const std::string name = argv[at];
  if (name == "mixed") return Shape::mixed;
  if (name == "amounts") return Shape::amounts;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::optional<Shape> batch_shape = shape_of(argc, argv, 7);
  const std::optional<Shape> one_shape = shape_of(argc, argv, 5);
  if (mode == "batch" && (argc == 7 || argc == 8) && batch_shape) {
    const std::string dir = argv[2];
    const long count = std::atol(argv[3]);
    const auto low = static_cast<std::size_t>(std::atol(argv[4]));
    const auto high = static_cast<std::size_t>(std::atol(argv[5]));
    std::mt19937 random(static_cast<unsigned>(std::atol(argv[6])));
    for (long i = 0; i < count; ++i) {
      // Sizes spread evenly on a log scale, as a practice's returns are.
      const double t = static_cast<double>(random() % 10000) / 10000.0;
      const auto size = static_cast<std::size_t>(
          static_cast<double>(low) *
          std::pow(static_cast<double>(high) / static_cast<double>(low), t));
      char name[32];
      std::snprintf(name, sizeof name, "/C%07ld.R88", i);
      if (!write_file(dir + name, make_return(random, size, *batch_shape))) return 1;
    }
    return 0;
  }
  if (mode == "one" && (argc == 5 || argc == 6) && one_shape) {
    std::mt19937 random(static_cast<unsigned>(std::atol(argv[4])));
    const auto size = static_cast<std::size_t>(std::atol(argv[3]));
    return write_file(argv[2], make_return(random, size, *one_shape)) ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: make_returns batch DIR COUNT MIN_BYTES MAX_BYTES SEED [mixed|amounts]\n"
               "       make_returns one FILE BYTES SEED [mixed|amounts]\n");
  return 2;
}
