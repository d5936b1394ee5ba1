#include "tools/retfile/explain.h"

#include <sstream>

#include "convert/convert_return.h"
#include "convert/line_map/line_map.h"
#include "host/memory_machine.h"

namespace retfile {
namespace {

using namespace convert;

const char* reason_for(LineFate fate) {
  switch (fate) {
    case LineFate::written:
      return "carried";
    case LineFate::no_row:
      return "dropped: the line table does not list this line";
    case LineFate::not_carried:
      return "dropped: the line has no 1989 line";
    case LineFate::level_above_option:
      return "dropped: the line is carried only by option -2";
    case LineFate::needs_option_2:
      return "dropped: a line of supporting detail, carried only by option -2";
    case LineFate::no_supporting_form:
      return "dropped: it links to no supporting form that is carried";
  }
  return "";
}

class Narrator final : public PassObserver {
 public:
  Narrator(std::ostringstream& out, Explanation& counts, char option)
      : out_(out), counts_(counts), option_(option) {}

  void on_forms_loaded(const FormTable& table) override { loaded_ = table; }

  void on_form(int record, std::optional<int> entry) override {
    const FormDescriptor& form = loaded_.entries[record].as_read;
    const FormDescriptor& now = loaded_.entries[record].descriptor;
    out_ << "form " << record << ": type " << int(form.form_type) << " instance "
         << int(form.instance);
    if (entry) {
      ++counts_.forms_kept;
      out_ << ": carried as form " << *entry;
      if (now.form_type != form.form_type) {
        out_ << ", now type " << int(now.form_type) << " (it supports 1989 line 86)";
      }
      out_ << "\n";
      return;
    }
    ++counts_.forms_dropped;
    const char level = form_level(now.form_type);
    out_ << ": dropped with its lines: ";
    if (level == '0') {
      out_ << "form type " << int(now.form_type) << " is not carried by any option";
    } else if (level > option_) {
      out_ << "form type " << int(now.form_type) << " is carried only by option -2";
    } else if (now.parent_line == kParentLineNotCarried) {
      out_ << "the line it supports (" << int(form.parent_line) << ") is not carried";
    } else {
      out_ << "it hangs below a form that is dropped";
    }
    out_ << "\n";
  }

  void on_line(const LineDecision& r) override {
    out_ << "  line " << r.old_line;
    if (r.fate == LineFate::written) {
      ++counts_.lines_kept;
      out_ << " -> 1989 line " << r.new_line << ": carried";
      if (r.link != 0) out_ << ", linked to form " << int(r.link);
      if (r.amount_blanked) out_ << ", its amount carried as 0";
    } else {
      ++counts_.lines_dropped;
      out_ << ": " << reason_for(r.fate);
    }
    if (r.amount_carried) out_ << "; its amount takes in line 14";
    if (r.cut_bytes > 0) out_ << "; " << r.cut_bytes << " bytes cut from its end";
    out_ << "\n";
  }

  void on_line_without_form(int old_line) override {
    ++counts_.lines_dropped;
    out_ << "  line " << old_line << ": dropped with its form\n";
  }

 private:
  std::ostringstream& out_;
  Explanation& counts_;
  char option_;
  FormTable loaded_;
};

}  // namespace

ExitCode convert_in_memory(const Bytes& file, char option_level, Bytes& written,
                           PassObserver* observer) {
  static constexpr const char* kInputPath = "C:\\RETURN.R88";
  static constexpr const char* kOutputPath = "C:\\RETURN.R89";
  host::MemoryMachine machine;
  machine.add_file(kInputPath, file);
  console::Console console(machine);
  ConvertOptions options;
  options.quiet = true;
  options.option_level = option_level;
  static const SummaryBlock summary = [] {
    SummaryBlock block{};
    init_summary_block(block);
    return block;
  }();
  // Fixed storage, as in a run of convert: one table serves every file.
  static FormTable forms;
  Conversion conversion{machine, console, options, summary, forms, observer};
  const ExitCode result = convert_return(conversion, {kInputPath, true}, {kOutputPath, true});
  host::MemoryFile* out = machine.file(kOutputPath);
  written = out == nullptr ? Bytes{} : std::move(out->bytes);
  return result;
}

Explanation explain_conversion(const Bytes& file, char option_level) {
  Explanation e;
  std::ostringstream out;
  Narrator narrator(out, e, option_level);
  out << "Converting with option -" << option_level << ":\n";
  e.result = static_cast<int>(convert_in_memory(file, option_level, e.written, &narrator));
  if (e.result != static_cast<int>(ExitCode::converted)) {
    std::ostringstream refused;
    refused << "The return is damaged: convert refuses it (exit code " << e.result
            << ") and writes no 1989 return.\n";
    e.text = refused.str();
    return e;
  }
  out << "Forms: " << e.forms_kept << " carried, " << e.forms_dropped
      << " dropped. Lines: " << e.lines_kept << " carried, " << e.lines_dropped << " dropped.\n";
  e.text = out.str();
  return e;
}

}  // namespace retfile
