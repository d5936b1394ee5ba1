// Per-record cost of the two passes and of pruning, on a large return held
// in memory, and the cost of a directory's aliases: no disk and no system
// calls, only the converter's own work.
#include <benchmark/benchmark.h>

#include <random>

#include "convert/convert_records.h"
#include "convert/form_table.h"
#include "convert/line_map/line_map.h"
#include "host/memory/memory_streams.h"
#include "host/pc/dos_name.h"

namespace {

using namespace convert;
using Bytes = std::vector<std::uint8_t>;

// The records after the summary of a return with 100 forms (a Form 1040
// and 99 forms on its lines) and `lines` line records spread over them.
struct LargeReturn {
  Bytes records;
  long record_count = 0;

  // The descriptors are linked first, then written in index order, each followed by its own lines.
  // Each form gets `lines` / 100 of them and a remainder is dropped: 1000000 gives 10000 lines a
  // form and 1000100 records in all.
  explicit LargeReturn(long lines) {
    std::mt19937 random(1988);
    const std::uint8_t types[] = {3, 4, 6, 7, 8, 13, 17, 18, 19, 22, 26, 5};
    const std::uint8_t parent_lines[] = {20, 22, 24, 40, 56, 68, 78, 80, 104};
    // Instances count from 1 within each type. Type 1 is not among `types`, so form 0 stays the
    // only one of its type.
    int instances[256] = {};
    std::vector<FormDescriptor> forms(100);
    forms[0].form_type = 1;
    forms[0].instance = 1;
    forms[0].first_child = 1;
    for (int i = 1; i < 100; ++i) {
      FormDescriptor& f = forms[static_cast<std::size_t>(i)];
      f.form_type = types[random() % std::size(types)];
      f.instance = static_cast<std::uint8_t>(++instances[f.form_type]);
      f.parent_type = 1;
      f.parent_instance = 1;
      f.parent_line = parent_lines[random() % std::size(parent_lines)];
      // The tree is flat: forms 1 to 99 are children of form 0, chained in index order with -1 at
      // both ends.
      f.prev_sibling = static_cast<std::int16_t>(i == 1 ? -1 : i - 1);
      f.next_sibling = static_cast<std::int16_t>(i == 99 ? -1 : i + 1);
    }
    // Links each form to the next later one of its type, and the last of a type to itself: if 3, 7
    // and 12 are alike, 3 gets 7, 7 gets 12 and 12 gets 12.
    for (int i = 0; i < 100; ++i) {
      FormDescriptor& f = forms[static_cast<std::size_t>(i)];
      f.next_same_type = static_cast<std::int16_t>(i);
      for (int j = i + 1; j < 100; ++j) {
        if (forms[static_cast<std::size_t>(j)].form_type == f.form_type) {
          f.next_same_type = static_cast<std::int16_t>(j);
          break;
        }
      }
    }
    for (int i = 0; i < 100; ++i) {
      Bytes form(kFormRecordLength);
      write_u16(form.data(), kFormRecordLength);
      form[2] = kFormKind;
      encode_descriptor(forms[static_cast<std::size_t>(i)], form.data() + 3);
      append(form);
      for (long l = 0; l < lines / 100; ++l) {
        Bytes line(kLineHeadLength + 24, 0);
        write_u16(line.data(), static_cast<std::uint16_t>(line.size()));
        line[2] = kLineKind;
        write_u16(line.data() + 3, static_cast<std::uint16_t>(random() % 60));
        line[5] = 5;
        line[6] = static_cast<std::uint8_t>(random() % 3 == 0 ? 1 : 0);
        write_i32(line.data() + 7, static_cast<std::int32_t>(random()));
        append(line);
      }
    }
  }

  // Forms and lines are counted alike, as the load and convert benchmarks report their rates per
  // record.
  void append(const Bytes& record) {
    records.insert(records.end(), record.begin(), record.end());
    ++record_count;
  }
};

const LargeReturn& large_return() {
  static const LargeReturn r(1000000);
  return r;
}

// Drops what it is handed and adds up the sizes, so that storing the output is not part of the
// time.
class NullOutput final : public host::OutputStream {
 public:
  bool write_more(const std::uint8_t*, std::size_t size) override {
    bytes += size;
    return true;
  }
  bool commit() override { return true; }
  void discard() override {}
  std::size_t bytes = 0;
};

// Made before any timing starts.
const LargeReturn& made_before_timing = large_return();

void load(FormTable& table) {
  host::MemoryInput input(large_return().records);
  RecordReader reader(input);
  // A fault converts to true: the run ends rather than time a table loaded in part.
  if (load_forms(reader, table)) std::abort();
}

void BM_LoadForms(benchmark::State& state) {
  FormTable table;
  for (auto _ : state) {
    load(table);
    benchmark::DoNotOptimize(table.count);
  }
  state.SetItemsProcessed(state.iterations() * large_return().record_count);
  state.SetBytesProcessed(state.iterations() * static_cast<long>(large_return().records.size()));
}
BENCHMARK(BM_LoadForms)->Unit(benchmark::kMillisecond);

void BM_PruneForms(benchmark::State& state) {
  FormTable loaded;
  load(loaded);
  for (auto _ : state) {
    // Pruning changes the table in place, so each round starts from a copy of the loaded one; the
    // copy is part of the measured time.
    FormTable table = loaded;
    prune_forms(table, '2');
    benchmark::DoNotOptimize(table.count);
  }
  // Items here are the 100 forms, not records.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_PruneForms)->Unit(benchmark::kMicrosecond);

void BM_ConvertRecords(benchmark::State& state) {
  FormTable table;
  load(table);
  // Pruned once, before the loop: the conversion takes the table as const, so each round can use
  // it again.
  prune_forms(table, '2');
  for (auto _ : state) {
    // One pass reads the input to its end, so each round needs a new one.
    host::MemoryInput input(large_return().records);
    RecordReader reader(input);
    NullOutput output;
    if (convert_records(reader, output, table, '2')) std::abort();
    benchmark::DoNotOptimize(output.bytes);
  }
  state.SetItemsProcessed(state.iterations() * large_return().record_count);
  state.SetBytesProcessed(state.iterations() * static_cast<long>(large_return().records.size()));
}
BENCHMARK(BM_ConvertRecords)->Unit(benchmark::kMillisecond);

// A directory of long host names that share their first characters, as a
// preparer's numbered returns do: every one needs an alias.
void BM_AssignDosNames(benchmark::State& state) {
  std::vector<std::string> names;
  for (long i = 0; i < state.range(0); ++i)
    names.push_back("smith.household." + std::to_string(i) + ".r88");
  for (auto _ : state) benchmark::DoNotOptimize(host::assign_dos_names(names));
  state.SetComplexityN(state.range(0));
}
// The sizes are both ends and the powers of two between them: 2500, 4096, 8192, 16384 and 20000
// names. Their times are fitted to n log n.
BENCHMARK(BM_AssignDosNames)
    ->RangeMultiplier(2)
    ->Range(2500, 20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
