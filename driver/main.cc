// retconvert: carries 1988 tax returns forward into 1989 returns.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/batch.h"
#include "driver/batch_report.h"
#include "driver/memory_reserve.h"
#include "driver/unix_help.h"
#include "host/ascii.h"
#include "host/native_host.h"
#include "host/pc/dos_name.h"
#include "host/pc/write_all.h"
#include "tools/retfile/explain_on_disk.h"
#include "tools/retfile/explain_page.h"
#include "tools/retfile/replace_file.h"
#ifndef _WIN32
#include <signal.h>

#include "host/posix/ending_signals.h"
#endif

namespace {

// When the system has no memory left to give, the run ends with this line on
// standard error, made before any memory is needed, and with the code of a
// 1989 return not written whole: the return being written is thrown away as
// the run unwinds, and an earlier file of its name is kept.
constexpr int kOutOfMemoryCode = static_cast<int>(convert::ExitCode::cannot_write_new);

void tell_out_of_memory() {
  static constexpr char kLine[] = "retconvert: cannot go on: Cannot allocate memory\n";
  (void)host::write_all(2, kLine, sizeof kLine - 1);
}

[[noreturn]] void end_out_of_memory() {
  tell_out_of_memory();
  std::_Exit(kOutOfMemoryCode);
}

// CONVERT_EXIT, read here for every host: "any" for the last failure's
// code, "last" or none for the last file's; any other value is told and the
// last file's kept.
driver::ExitRule exit_rule_of_environment() {
  const char* value = std::getenv("CONVERT_EXIT");
  if (value == nullptr || value[0] == '\0') return driver::ExitRule::last_file;
  const std::string_view name = value;
  if (name == "any") return driver::ExitRule::last_failure;
  if (name != "last") {
    const std::string line = "retconvert: CONVERT_EXIT: \"" + host::shown(name) +
                             "\" is neither any nor last; the exit code is the last file's\n";
    (void)host::write_all(2, line.data(), line.size());
  }
  return driver::ExitRule::last_file;
}

// CONVERT_HTML: the host file the batch's page goes to, or none. A name that
// would make it a 1988 or 1989 return is told and refused, as the report's
// is: writing the page would replace a return, or put one in the batch.
std::optional<std::string> page_name_of_environment() {
  const char* value = std::getenv("CONVERT_HTML");
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  if (host::named_like_a_return(value, host::kHostPathSeparators)) {
    const std::string line = "retconvert: CONVERT_HTML: " + host::shown(value) +
                             " would be taken for a return file; the batch runs without a page\n";
    (void)host::write_all(2, line.data(), line.size());
    return std::nullopt;
  }
  return std::string(value);
}

// CONVERT_HTML: the page of the batch, written once it ends: the index of
// every file as the report tells it, and the section of each converted
// return, told anew from its 1988 file as retfile explain tells it.
class BatchPage final : public driver::BatchWatcher {
 public:
  BatchPage(host::NativeHost& machine, std::string path)
      : machine_(machine), path_(std::move(path)) {}

  void started(char option_level) override { options_.option_level = option_level; }

  void file(const driver::SettledFile& file) override {
    Settled settled{file, machine_.host_path(file.input_path.c_str())};
    settled_.push_back(std::move(settled));
  }

  void totals(convert::ExitCode) override {
    std::vector<retfile::PageReturn> pages;
    for (const Settled& settled : settled_) {
      retfile::PageReturn& page = pages.emplace_back();
      const std::string name = settled.host_path.value_or(settled.file.input_path);
      if (settled.file.result == convert::ExitCode::converted && settled.host_path) {
        std::ostringstream nothing;
        retfile::explain_file(*settled.host_path, name, options_, nothing, &page);
        page.converted = true;
      } else {
        page.result = static_cast<int>(settled.file.result);
        page.refusal = driver::meaning_of(settled.file.fault);
        if (settled.file.fault.kind == convert::Fault::Kind::damaged) {
          page.refusal += ": " + convert::describe_damage(settled.file.fault);
        }
      }
      page.host_name = name;
      page.dos_name = settled.file.found_name;
      page.option_level = options_.option_level;
      // The index counts what the run carried, as the report does.
      page.forms_carried = settled.file.carried.forms;
      page.lines_carried = settled.file.carried.lines;
    }
    std::ostringstream html;
    retfile::write_page(
        std::string("What retconvert -") + options_.option_level + " carried into 1989", pages,
        html);
    if (!html) {
      // The stream took a failure to allocate for its end.
      const std::string line = "retconvert: CONVERT_HTML: cannot write " + host::shown(path_) +
                               ": Cannot allocate memory\n";
      (void)host::write_all(2, line.data(), line.size());
      return;
    }
    const std::string text = html.str();
#ifndef _WIN32
    // The page's temporary file is not one the converter's handlers know:
    // an ending signal waits until the page is in place or gone.
    sigset_t held = host::ending_signals();
    for (int fault : {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS}) {
      sigdelset(&held, fault);
    }
    sigset_t before;
    const bool holding = ::pthread_sigmask(SIG_BLOCK, &held, &before) == 0;
#endif
    if (!retfile::replace_file(path_, retfile::Bytes(text.begin(), text.end()))) {
      const std::string line = "retconvert: CONVERT_HTML: cannot write " + host::shown(path_) +
                               ": " + std::strerror(errno) + "\n";
      (void)host::write_all(2, line.data(), line.size());
    }
#ifndef _WIN32
    if (holding) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
  }

 private:
  struct Settled {
    driver::SettledFile file;
    std::optional<std::string> host_path;
  };
  host::NativeHost& machine_;
  std::string path_;
  retfile::ExplainOptions options_;
  std::vector<Settled> settled_;
};

int run(int argc, char** argv) {
  // Answered before the host takes over the terminal, and before the DOS
  // parser upper-cases the arguments.
  const driver::DriveLetters letters = host::kHostHasDriveLetters
                                           ? driver::DriveLetters::host_drives
                                           : driver::DriveLetters::folders;
  if (const std::optional<std::string> answer = driver::unix_answer(argc, argv, letters)) {
    const bool written = std::fwrite(answer->data(), 1, answer->size(), stdout) == answer->size() &&
                         std::fflush(stdout) == 0;
    if (!written) std::perror("retconvert: standard output");
    return written ? 0 : 1;
  }
  // Told before the host takes the terminal for the screen.
  const driver::ExitRule exit_rule = exit_rule_of_environment();
  const std::optional<std::string> page_name = page_name_of_environment();
  host::NativeHost machine;
  std::optional<BatchPage> page;
  if (page_name) page.emplace(machine, *page_name);
  driver::BatchWatcher* watcher = page ? &*page : nullptr;
  int code = kOutOfMemoryCode;
  try {
    code = driver::run_convert(machine, machine, machine, argc, argv, machine.report(), exit_rule,
                               watcher);
  } catch (const std::bad_alloc&) {
    // The host is still there to show what the screen holds and give the
    // terminal back.
    tell_out_of_memory();
  }
  machine.exit(code);
}

// Memory that runs out before the host is there, or as it lets go.
int run_or_tell(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    tell_out_of_memory();
    return kOutOfMemoryCode;
  }
}

}  // namespace

#ifdef _WIN32
// Windows gives the command line in UTF-16; inside, paths are UTF-8.
int wmain(int argc, wchar_t** argv) {
  driver::keep_memory_reserve(end_out_of_memory);
  try {
    host::Utf8Arguments arguments(argc, argv);
    return run_or_tell(arguments.argc(), arguments.argv());
  } catch (const std::bad_alloc&) {
    tell_out_of_memory();
    return kOutOfMemoryCode;
  }
}
#else
int main(int argc, char** argv) {
  driver::keep_memory_reserve(end_out_of_memory);
  return run_or_tell(argc, argv);
}
#endif
