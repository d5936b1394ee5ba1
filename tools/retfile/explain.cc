#include "tools/retfile/explain.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <sstream>

#include "convert/convert_return.h"
#include "convert/line_map/line_map.h"
#include "host/file_streams.h"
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
  Narrator(std::ostream& out, Explanation& counts, char option)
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
  std::ostream& out_;
  Explanation& counts_;
  char option_;
  FormTable loaded_;
};

constexpr const char* kInputPath = "C:\\RETURN.R88";
constexpr const char* kOutputPath = "C:\\RETURN.R89";

// The one return of a run of explain: a file on the disk, read as convert
// reads it, never held whole; its 1989 file is thrown away as it is written.
class ReturnOnDisk final : public host::Files {
 public:
  explicit ReturnOnDisk(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    dir_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~ReturnOnDisk() override {
    if (dir_ >= 0) ::close(dir_);
  }
  ReturnOnDisk(const ReturnOnDisk&) = delete;
  ReturnOnDisk& operator=(const ReturnOnDisk&) = delete;
  std::unique_ptr<host::InputStream> open_input(const char*) override {
    return dir_ < 0 ? nullptr : host::open_host_input(dir_, name_);
  }
  std::unique_ptr<host::OutputStream> create_output(const char*) override {
    return std::make_unique<Discard>();
  }

 private:
  class Discard final : public host::OutputStream {
   public:
    Discard() { empty(); }
    bool write_more(const std::uint8_t*, std::size_t) override { return empty(); }
    bool commit() override { return true; }
    void discard() override {}

   private:
    bool empty() {
      put_ = buffer_.data();
      limit_ = buffer_.data() + buffer_.size();
      return true;
    }
    std::array<std::uint8_t, 4096> buffer_;
  };

  int dir_ = -1;
  std::string name_;
};

ExitCode convert_on(host::Files& files, host::Screen& screen, char option_level,
                    PassObserver* observer) {
  console::Console console(screen);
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
  Conversion conversion{files, console, options, summary, forms, observer};
  return convert_return(conversion, {kInputPath, true}, {kOutputPath, true});
}

// The narration goes out as the conversion runs; a silent run first makes
// sure that convert takes the return, for a refused one is told in one line.
void explain_on(host::Files& files, host::Screen& screen, char option_level, std::ostream& out,
                Explanation& e) {
  Narrator narrator(out, e, option_level);
  const int converted = static_cast<int>(ExitCode::converted);
  e.result = static_cast<int>(convert_on(files, screen, option_level, nullptr));
  if (e.result == converted) {
    out << "Converting with option -" << option_level << ":\n";
    e.result = static_cast<int>(convert_on(files, screen, option_level, &narrator));
  }
  if (e.result != converted) {
    out << "The return is damaged: convert refuses it (exit code " << e.result
        << ") and writes no 1989 return.\n";
    return;
  }
  out << "Forms: " << e.forms_kept << " carried, " << e.forms_dropped
      << " dropped. Lines: " << e.lines_kept << " carried, " << e.lines_dropped << " dropped.\n";
}

Bytes written_by(host::MemoryMachine& machine) {
  host::MemoryFile* out = machine.file(kOutputPath);
  return out == nullptr ? Bytes{} : std::move(out->bytes);
}

}  // namespace

ExitCode convert_in_memory(const Bytes& file, char option_level, Bytes& written,
                           PassObserver* observer) {
  host::MemoryMachine machine;
  machine.add_file(kInputPath, file);
  const ExitCode result = convert_on(machine, machine, option_level, observer);
  written = written_by(machine);
  return result;
}

Explanation explain_conversion(const Bytes& file, char option_level) {
  Explanation e;
  std::ostringstream out;
  host::MemoryMachine machine;
  machine.add_file(kInputPath, file);
  explain_on(machine, machine, option_level, out, e);
  e.text = out.str();
  e.written = written_by(machine);
  return e;
}

bool return_opens(const std::string& path) {
  ReturnOnDisk files(path);
  return files.open_input(kInputPath) != nullptr;
}

int explain_file(const std::string& path, char option_level, std::ostream& out) {
  ReturnOnDisk files(path);
  // Where convert would show its progress, which explain does not show.
  host::MemoryMachine screen;
  Explanation e;
  explain_on(files, screen, option_level, out, e);
  return e.result;
}

}  // namespace retfile
