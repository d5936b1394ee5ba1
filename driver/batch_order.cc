#include "driver/batch_order.h"

#include <new>

#include "convert/convert_return.h"

namespace driver {
namespace {

// The most files whose lines wait at once, whatever the host holds: files
// that fail at once behind a waiting return keep their lines here too. A
// host may hold two groups of 256 returns: one being flushed or gathering,
// and one renamed whose names the next flush makes sure.
constexpr std::size_t kMostTurnsKept = 640;

}  // namespace

void ScreenRecording::set_cursor(std::uint8_t row, std::uint8_t column) {
  kept_.push_back({Call::set_cursor, row, column});
}

void ScreenRecording::scroll_up(std::uint8_t lines, std::uint8_t blank_attribute, std::uint8_t top,
                                std::uint8_t left, std::uint8_t bottom, std::uint8_t right) {
  kept_.push_back({Call::scroll_up, lines, blank_attribute, top, left, bottom, right});
}

void ScreenRecording::write_char(std::uint8_t character, std::uint8_t attribute) {
  kept_.push_back({Call::write_char, character, attribute});
}

void ScreenRecording::write_text(std::uint8_t row, std::uint8_t column, std::string_view text,
                                 std::uint8_t attribute) {
  kept_.push_back({Call::write_text, row, column, attribute});
  kept_.back().text_at = texts_.size();
  kept_.back().text_size = text.size();
  texts_.append(text);
}

void ScreenRecording::flush() {
  kept_.push_back({Call::flush});
}

void ScreenRecording::empty_line(std::uint8_t row) {
  kept_.push_back({Call::empty_line, row});
}

void ScreenRecording::show() {
  // From the first call not yet shown: a showing that memory cut short goes
  // on where it stopped, and no call comes twice.
  for (; shown_ < kept_.size(); ++shown_) {
    const Kept& kept = kept_[shown_];
    switch (kept.call) {
      case Call::set_cursor:
        real_->set_cursor(kept.a, kept.b);
        break;
      case Call::scroll_up:
        real_->scroll_up(kept.a, kept.b, kept.c, kept.d, kept.e, kept.f);
        break;
      case Call::write_char:
        real_->write_char(kept.a, kept.b);
        break;
      case Call::write_text:
        real_->write_text(kept.a, kept.b,
                          std::string_view(texts_).substr(kept.text_at, kept.text_size), kept.c);
        break;
      case Call::flush:
        real_->flush();
        break;
      case Call::empty_line:
        real_->empty_line(kept.a);
        break;
    }
  }
  kept_.clear();
  kept_.shrink_to_fit();
  texts_.clear();
  texts_.shrink_to_fit();
  shown_ = 0;
}

BatchOrder::BatchOrder(host::OutputGroup& outputs, host::Screen& screen, console::Console& console)
    : outputs_(outputs), screen_(screen), console_(console) {
  // The lines of the returns the host put in place are told before an
  // ending signal held over their renames may end the run.
  outputs_.on_placed([this](int placed) {
    show_placed(placed);
    outputs_.told();
  });
}

BatchOrder::~BatchOrder() {
  outputs_.on_placed({});
}

void BatchOrder::begin_file(const BatchFile& file) {
  // The names first, which may find no memory: then no turn is begun, and
  // once the file's conversion has ended nothing stands between it and its
  // outcome that asks for memory.
  SettledFile names;
  names.found_name = file.found_name;
  names.output_path = file.output.text;
  if (report_ != nullptr) names.input_path = file.input.text;
  turns_.emplace_back(screen_);
  turns_.back().file = std::move(names);
  console_.screen = &turns_.back().lines;
  handed_on_before_ = outputs_.handed_on();
  converting_ = true;
}

void BatchOrder::done(const BatchFile& /*file*/, const std::string& output_id,
                      convert::ExitCode result) {
  console_.screen = &screen_;
  converting_ = false;
  Turn& turn = turns_.back();
  // The outcome, whole before anything that may find no memory: a run cut
  // short then tells the turns in front of the first return still waiting.
  turn.waits = outputs_.handed_on() > handed_on_before_;
  turn.file.result = result;
  if (report_ != nullptr) {
    turn.file.fault = *fault_;
    turn.file.carried = *carried_;
  }
  turn.row_after = console_.current_row;
  turn.attribute_after = console_.text_attribute;
  if (result == convert::ExitCode::converted) {
    // A return still waiting counts as written: should it fail, the files
    // behind it are converted again.
    turn.output_id = output_id;
    written_.insert(output_id);
  }
  if (outputs_.due() || turns_.size() >= kMostTurnsKept) place();
  show_ready();
  outputs_.told();
}

void BatchOrder::report_to(BatchReport& report, const convert::Fault& fault,
                           const convert::Carried& carried) {
  report_ = &report;
  fault_ = &fault;
  carried_ = &carried;
}

void BatchOrder::search_ended() {
  place();
  show_ready();
  outputs_.told();
}

std::optional<std::string> BatchOrder::next_redo() {
  if (redo_.empty()) return std::nullopt;
  std::string name = std::move(redo_.front());
  redo_.pop_front();
  return name;
}

// The files in front of the first whose return waits are settled.
void BatchOrder::show_ready() {
  while (!turns_.empty() && !turns_.front().waits) {
    show(turns_.front());
    turns_.pop_front();
  }
}

// The host put `placed` waiting returns in place while the file now being
// converted runs: the lines of the files up to them are settled.
void BatchOrder::show_placed(int placed) {
  // Kept here, so that a showing that memory cut short is taken up again.
  placed_unshown_ += placed;
  const std::size_t settled = converting_ ? turns_.size() - 1 : turns_.size();
  std::size_t shown = 0;
  while (shown < settled) {
    Turn& turn = turns_.front();
    if (turn.waits && placed_unshown_ == 0) break;
    show(turn);
    if (turn.waits) --placed_unshown_;
    turns_.pop_front();
    ++shown;
  }
  if (!converting_) show_ready();
}

void BatchOrder::place() {
  const host::WaitingOutcome outcome = outputs_.place_waiting();
  show_placed(outcome.placed);
  if (!outcome.failed || turns_.empty()) return;

  // The return that failed shows its failure where it stands in the batch.
  Turn& failed = turns_.front();
  failed.lines.show();
  console_.current_row = failed.row_after;
  console_.text_attribute = failed.attribute_after;
  written_.erase(failed.output_id);
  failed.file.fault = convert::Fault::of(convert::Fault::Kind::write_error);
  failed.file.carried = {};
  failed.file.result =
      convert::show_fault(console_, failed.file.fault, "", failed.file.output_path.c_str());
  last_result_ = failed.file.result;
  last_failure_ = failed.file.result;
  screen_.settle();
  if (report_ != nullptr) report_->file(failed.file);
  turns_.pop_front();
  // Everything behind it is converted again, in front of what the search
  // has still to give; their returns were thrown away with the group.
  for (auto turn = turns_.rbegin(); turn != turns_.rend(); ++turn) {
    if (!turn->output_id.empty()) written_.erase(turn->output_id);
    redo_.push_front(turn->file.found_name);
  }
  turns_.clear();
}

// Should memory cut it short, it is called again for the same turn as the
// run ends: the screen's calls go on where they stopped, and the report's
// line, written last, was not written (the totals and the batch's page,
// which would count the file twice, are not reached then).
void BatchOrder::show(Turn& turn) {
  turn.lines.show();
  screen_.settle();
  last_result_ = turn.file.result;
  if (turn.file.result != convert::ExitCode::converted) last_failure_ = turn.file.result;
  if (report_ != nullptr) report_->file(turn.file);
}

void BatchOrder::cut_short() {
  console_.screen = &screen_;
  try {
    show_placed(outputs_.cut_short().placed);
    outputs_.told();
  } catch (const std::bad_alloc&) {
    // The memory that was left did not suffice: the rest stay untold.
  }
}

}  // namespace driver
