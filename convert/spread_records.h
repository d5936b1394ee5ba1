// Pass 2 of a large return spread over threads. The records are cut, where
// pass 1 found records to start, into slices; the converting thread reads
// each slice into a buffer of its own, a worker thread carries its records
// into another, and the converting thread writes those in file order. The
// new return is byte for byte the one that pass 2 makes alone.
#pragma once

#include <cstdint>
#include <optional>

#include "convert/convert_records.h"
#include "convert/form_table.h"
#include "convert/outcome.h"
#include "convert/record_cuts.h"
#include "host/host.h"

namespace convert {

// How a large return's pass 2 is shared: over `threads` threads besides
// the converting one, a slice of about `slice_bytes` at a time. A return of
// one slice, or a rule of fewer than two threads, takes pass 2 alone.
struct SpreadRule {
  int threads = 1;
  std::uint32_t slice_bytes = 256 * 1024;
};

// The most threads one return's slices keep at work: the converting
// thread, which reads and writes every byte, keeps up with about this many.
constexpr int kMostSliceThreads = 4;

// Reads the records from `cuts`' first to `records_end`, where pass 1
// ended, and writes the carried ones, counting them in `carried` and what
// was read in `counts`. Nothing when the threads could not start, or the
// memory for the slices could not be had: the input is then still at the
// first cut, for pass 2 alone. A slice that does not end where pass 1 found
// a record means the file changed: a read error.
std::optional<Fault> spread_records(host::Files& files, const SpreadRule& rule,
                                    host::InputStream& input, std::uint32_t records_end,
                                    const RecordCuts& cuts, host::OutputStream& output,
                                    const FormTable& table, char option_level, Carried& carried,
                                    RecordCounts& counts);

}  // namespace convert
