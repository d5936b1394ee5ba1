// The lines of a batch in batch order, each file's shown once its fate is
// settled. A host may hold finished 1989 returns in a group, to be flushed
// and put in place together; meanwhile the batch goes on, and the lines of
// the files behind them wait here, so that the screen shows exactly what a
// run that put each file in place at once would show.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "convert/outcome.h"
#include "driver/batch.h"
#include "driver/batch_report.h"
#include "driver/written_paths.h"
#include "host/host.h"

namespace driver {

// A screen that keeps what is written to it, to be shown later on the real
// one exactly as it was written.
class ScreenRecording final : public host::Screen {
 public:
  explicit ScreenRecording(host::Screen& real) : real_(&real) {}

  void set_cursor(std::uint8_t row, std::uint8_t column) override;
  std::uint8_t cursor_row() override { return real_->cursor_row(); }
  void scroll_up(std::uint8_t lines, std::uint8_t blank_attribute, std::uint8_t top,
                 std::uint8_t left, std::uint8_t bottom, std::uint8_t right) override;
  void write_char(std::uint8_t character, std::uint8_t attribute) override;
  void write_text(std::uint8_t row, std::uint8_t column, std::string_view text,
                  std::uint8_t attribute) override;
  void flush() override;
  void empty_line(std::uint8_t row) override;

  // Writes everything kept onto the real screen, and forgets it.
  void show();

 private:
  enum class Call : std::uint8_t {
    set_cursor,
    scroll_up,
    write_char,
    write_text,
    flush,
    empty_line
  };
  struct Kept {
    Call call;
    std::uint8_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    // The text of a write_text: where it stands in texts_, and its length.
    std::size_t text_at = 0, text_size = 0;
  };

  host::Screen* real_;
  std::vector<Kept> kept_;
  std::string texts_;
  std::size_t shown_ = 0;  // the calls of kept_ already shown
};

// One file of the batch: converted with its lines kept back, shown when its
// 1989 return is in place or its failure is known.
class BatchOrder final : public BatchCourse {
 public:
  BatchOrder(host::OutputGroup& outputs, host::Screen& screen, console::Console& console);
  ~BatchOrder() override;
  BatchOrder(const BatchOrder&) = delete;
  BatchOrder& operator=(const BatchOrder&) = delete;

  // Whether this run has written, or is writing, the 1989 file of this
  // canonical path: a later file never replaces it.
  bool has_written(const std::string& output_id) const override {
    return written_.contains(output_id);
  }

  // Before a file's conversion: its names are kept, and its lines from
  // here on.
  void begin_file(const BatchFile& file);
  // After it: what it gave, and its 1989 path's canonical form; `file` is
  // the one begun.
  void done(const BatchFile& file, const std::string& output_id, convert::ExitCode result) override;
  // Puts every waiting 1989 return in place and shows the lines still kept.
  void search_ended() override;

  // A file to convert again before the search goes on: when a waiting
  // return fails, the files behind it are converted anew, so that what
  // they show and write follows from that failure as it would have in a
  // run that put each file in place at once.
  std::optional<std::string> next_redo() override;

  // Memory ran out and the run ends: the files whose 1989 returns the host
  // had put in place already are shown and reported, as far as the memory
  // left allows, a showing that the failure cut short taken up where it
  // stopped.
  void cut_short();

  // The result of the last file shown.
  convert::ExitCode last_result() const override { return last_result_; }
  // The result of the last file shown that failed; converted when none did.
  convert::ExitCode last_failure() const { return last_failure_; }

  // Each file is told to `report` as its lines are shown, with the fault
  // and the counts its conversion left in `fault` and `carried`.
  void report_to(BatchReport& report, const convert::Fault& fault, const convert::Carried& carried);

 private:
  struct Turn {
    explicit Turn(host::Screen& screen) : lines(screen) {}

    SettledFile file;
    std::string output_id;  // empty unless it was converted
    bool waits = false;     // its 1989 return waits in the host's group
    ScreenRecording lines;
    // The console as the file's lines left it.
    std::int16_t row_after = 0;
    std::uint8_t attribute_after = 0;
  };

  void show_ready();
  void show_placed(int placed);
  void place();
  void show(Turn& turn);

  host::OutputGroup& outputs_;
  host::Screen& screen_;
  console::Console& console_;
  std::deque<Turn> turns_;
  std::deque<std::string> redo_;
  WrittenPaths written_;
  long handed_on_before_ = 0;
  bool converting_ = false;  // the last turn's file is being converted
  int placed_unshown_ = 0;   // returns the host put in place, their lines not yet shown
  convert::ExitCode last_result_ = convert::ExitCode::converted;
  convert::ExitCode last_failure_ = convert::ExitCode::converted;
  BatchReport* report_ = nullptr;
  const convert::Fault* fault_ = nullptr;
  const convert::Carried* carried_ = nullptr;
};

}  // namespace driver
