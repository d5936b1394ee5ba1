#include "convert/spread_records.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "convert/line_map/line_map.h"

namespace convert {
namespace {

const Fault kReadError = Fault::of(Fault::Kind::read_error);
const Fault kWriteError = Fault::of(Fault::Kind::write_error);

// The slices' buffers come from malloc, not new: where memory is too short
// for them, pass 2 runs alone, and the program's reserve for memory that
// runs out is still there.
struct Free {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using Buffer = std::unique_ptr<std::uint8_t[], Free>;

Buffer buffer_of(std::size_t size) {
  return Buffer(static_cast<std::uint8_t*>(std::malloc(size)));
}

// A slice's bytes as pass 2 reads them: every one of them buffered.
class SliceInput final : public host::InputStream {
 public:
  SliceInput(std::span<const std::uint8_t> bytes, std::uint32_t offset)
      : start_(bytes.data()), offset_(offset) {
    next_ = bytes.data();
    end_ = bytes.data() + bytes.size();
  }

  bool failed() const override { return false; }
  std::uint32_t tell() const override {
    return offset_ + static_cast<std::uint32_t>(next_ - start_);
  }
  bool seek(std::uint32_t /*position*/) override { return false; }

 protected:
  // Asked only for more than is left: a record cut short by the slice's end.
  std::size_t read_more(std::uint8_t* data, std::size_t /*size*/) override {
    const auto rest = static_cast<std::size_t>(end_ - next_);
    std::copy_n(next_, rest, data);
    next_ = end_;
    return rest;
  }

 private:
  const std::uint8_t* start_;
  std::uint32_t offset_;
};

// A slice's carried records. A slice never carries more bytes than it
// holds, since no record grows, so its buffer is made as large as the
// largest slice; should that ever fall short, it grows.
class SliceOutput final : public host::OutputStream {
 public:
  bool make_room(std::size_t room) {
    buffer_ = buffer_of(room);
    capacity_ = buffer_ ? room : 0;
    return static_cast<bool>(buffer_);
  }
  void start() {
    put_ = buffer_.get();
    limit_ = buffer_.get() + capacity_;
  }
  std::span<const std::uint8_t> bytes() const {
    return {buffer_.get(), static_cast<std::size_t>(put_ - buffer_.get())};
  }

  bool commit() override { return true; }
  void discard() override {}

 protected:
  bool write_more(const std::uint8_t* data, std::size_t size) override {
    const std::size_t used = bytes().size();
    const std::size_t room = std::max(2 * capacity_, used + size);
    Buffer bigger = buffer_of(room);
    if (!bigger) throw std::bad_alloc();
    std::copy_n(buffer_.get(), used, bigger.get());
    std::copy_n(data, size, bigger.get() + used);
    buffer_ = std::move(bigger);
    capacity_ = room;
    put_ = buffer_.get() + used + size;
    limit_ = buffer_.get() + room;
    return true;
  }

 private:
  Buffer buffer_;
  std::size_t capacity_ = 0;
};

// One slice on its way: read by the converting thread, carried by a
// worker, written by the converting thread.
struct Slice {
  // Given before the slice is handed on.
  RecordCut start;
  std::uint32_t end = 0;  // where its last record must end
  Buffer bytes;
  std::size_t size = 0;
  // Left by the worker.
  SliceOutput output;
  Fault fault;
  PassEnd ended;
  std::exception_ptr error;
  bool done = false;
};

// Whether the slice starts among the lines of a form that carries an
// amount from line to line: it then takes up the amount the slice before
// it left.
bool carries_into(const FormTable& table, const RecordCut& cut) {
  if (cut.form_records == 0) return false;
  const int entry = table.record_entry[static_cast<std::size_t>(cut.form_records - 1)];
  if (entry < 0) return false;
  const int type = table.entries[static_cast<std::size_t>(entry)].descriptor.form_type;
  return std::any_of(std::begin(kAmountCarries), std::end(kAmountCarries),
                     [&](const AmountCarry& carry) { return carry.form_type == type; });
}

// The slices of one return between the converting thread and the workers.
// Slice i lies in ring slot i % ring size; the converting thread fills a
// slot only once it has written the slice that held it before.
class SliceWork {
 public:
  SliceWork(const FormTable& table, char option_level, int slices, int ring)
      : table_(table),
        option_level_(option_level),
        ring_(static_cast<std::size_t>(ring)),
        carries_(static_cast<std::size_t>(slices)),
        carry_known_(static_cast<std::size_t>(slices), false) {}

  // Each slot holds `room` bytes read and as many carried, made once,
  // before any slice, so that the memory of the pass stays what it was at
  // its start however many slices pass through. False when there is not
  // the memory for them.
  bool make_room(std::size_t room) {
    for (Slice& slice : ring_) {
      slice.bytes = buffer_of(room);
      if (!slice.bytes || !slice.output.make_room(room)) return false;
    }
    return true;
  }

  int ring_size() const { return static_cast<int>(ring_.size()); }
  Slice& slot(int index) { return ring_[static_cast<std::size_t>(index) % ring_.size()]; }

  // The converting thread hands the filled slot of slice `index` on.
  void hand_on(int index) {
    {
      const std::scoped_lock lock(mutex_);
      slot(index).done = false;
      handed_on_ = index + 1;
    }
    work_.notify_one();
  }

  // The converting thread waits for slice `index` to be carried.
  Slice& carried(int index) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return slot(index).done; });
    return slot(index);
  }

  // The workers finish the slices already handed on, and then stop.
  void finish() {
    {
      const std::scoped_lock lock(mutex_);
      finishing_ = true;
    }
    work_.notify_all();
  }

  // A worker's life: each slice in the order they were handed on.
  void work() {
    for (;;) {
      int index = 0;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return finishing_ || taken_ < handed_on_; });
        if (taken_ >= handed_on_) return;
        index = taken_++;
      }
      carry(index, slot(index));
    }
  }

 private:
  void carry(int index, Slice& slice) {
    PassStart start{slice.start.form_records, slice.start.file_form_type, 0};
    if (carries_into(table_, slice.start)) {
      // The slice before was taken earlier, by another worker, and every
      // slice ends: the wait ends.
      std::unique_lock lock(mutex_);
      const auto before = static_cast<std::size_t>(index - 1);
      done_.wait(lock, [&] { return static_cast<bool>(carry_known_[before]); });
      start.carry_amount = carries_[before];
    }
    try {
      SliceInput input({slice.bytes.get(), slice.size}, slice.start.offset);
      RecordReader reader(input);
      slice.output.start();
      slice.fault = convert_slice(reader, slice.output, table_, option_level_, start, slice.ended);
      // Its records must end where pass 1 found them end, or the file
      // changed between the passes. Positions in the file are 32-bit, and
      // wrap in a return past 4 GiB.
      if (!slice.fault && static_cast<std::uint32_t>(reader.end_offset()) != slice.end) {
        slice.fault = kReadError;
      }
    } catch (...) {
      slice.error = std::current_exception();
    }
    {
      const std::scoped_lock lock(mutex_);
      slice.done = true;
      carries_[static_cast<std::size_t>(index)] = slice.ended.carry_amount;
      carry_known_[static_cast<std::size_t>(index)] = true;
    }
    done_.notify_all();
  }

  const FormTable& table_;
  const char option_level_;
  std::vector<Slice> ring_;
  std::mutex mutex_;
  std::condition_variable work_;  // a slice handed on, or the end
  std::condition_variable done_;  // a slice carried
  int handed_on_ = 0;
  int taken_ = 0;
  bool finishing_ = false;
  // The amount each slice left, once it is carried.
  std::vector<std::int32_t> carries_;
  std::vector<char> carry_known_;
};

// The workers, finished and joined however the pass ends.
class Workers {
 public:
  Workers(host::Files& files, SliceWork& work, int count)
      : work_(work), threads_(files.start_threads(count, [&work](int) { work.work(); })) {}
  ~Workers() {
    work_.finish();
    for (std::thread& thread : threads_) thread.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  bool started() const { return !threads_.empty(); }

 private:
  SliceWork& work_;
  std::vector<std::thread> threads_;
};

// Reads slice `index` into its slot: to the next cut, or for the last one
// to the end of the file, which lies less than a record past where pass 1
// found the records end.
Fault read_slice(host::InputStream& input, const std::vector<RecordCut>& cuts,
                 std::uint32_t records_end, int index, Slice& slice) {
  const auto at = static_cast<std::size_t>(index);
  const bool last = at + 1 == cuts.size();
  slice.start = cuts[at];
  slice.end = last ? records_end : cuts[at + 1].offset;
  const std::size_t size = slice.end - slice.start.offset;
  const std::size_t wanted = last ? size + kMaxRecordLength : size;
  slice.size = input.read(slice.bytes.get(), wanted);
  slice.fault = Fault{};
  slice.error = nullptr;
  // Fewer bytes than pass 1 read, or a whole record more at the end: the
  // file changed.
  if (input.failed() || slice.size < size || slice.size == size + kMaxRecordLength) {
    return kReadError;
  }
  return Fault{};
}

void add(const PassEnd& ended, RecordCounts& counts, Carried& carried) {
  counts.forms += ended.counts.forms;
  counts.lines += ended.counts.lines;
  counts.others += ended.counts.others;
  carried.forms += ended.written.forms;
  carried.lines += ended.written.lines;
}

}  // namespace

std::optional<Fault> spread_records(host::Files& files, const SpreadRule& rule,
                                    host::InputStream& input, std::uint32_t records_end,
                                    const RecordCuts& cuts, host::OutputStream& output,
                                    const FormTable& table, char option_level, Carried& carried,
                                    RecordCounts& counts) {
  carried = Carried{};
  counts = RecordCounts{};
  const std::vector<RecordCut>& slices = cuts.cuts();
  const int count = static_cast<int>(slices.size());
  const int threads = std::min({rule.threads, kMostSliceThreads, count});
  // The last slice reads on to the end of the file, which lies less than
  // a record past where pass 1 found the records end.
  std::size_t room = records_end - slices.back().offset + kMaxRecordLength;
  for (int i = 0; i + 1 < count; ++i) {
    room = std::max<std::size_t>(room, slices[static_cast<std::size_t>(i) + 1].offset -
                                           slices[static_cast<std::size_t>(i)].offset);
  }
  // Two slices more than there are workers: one being read, one being
  // written while the workers carry theirs.
  SliceWork work(table, option_level, count, threads + 2);
  if (!work.make_room(room)) return std::nullopt;
  Workers workers(files, work, threads);
  if (!workers.started()) return std::nullopt;

  Fault fault;
  std::exception_ptr error;
  bool stopping = false;
  int read = 0;
  for (int written = 0; written < count; ++written) {
    while (!stopping && read < count && read - written < work.ring_size()) {
      if (const Fault failed = read_slice(input, slices, records_end, read, work.slot(read))) {
        fault = failed;
        stopping = true;
        break;
      }
      work.hand_on(read++);
    }
    if (written == read) break;
    // Once the pass has failed, the slices under way are only waited for.
    const Slice& slice = work.carried(written);
    if (stopping) continue;
    if (slice.error) {
      error = slice.error;
    } else if (slice.fault) {
      fault = slice.fault;
    } else if (const std::span<const std::uint8_t> bytes = slice.output.bytes();
               !output.write(bytes.data(), bytes.size())) {
      fault = kWriteError;
    } else {
      add(slice.ended, counts, carried);
      continue;
    }
    stopping = true;
  }
  if (error) std::rethrow_exception(error);
  return fault;
}

}  // namespace convert
