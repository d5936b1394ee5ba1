// retconvert: carries 1988 tax returns forward into 1989 returns.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "driver/batch.h"
#include "driver/unix_help.h"
#include "host/ascii.h"
#include "host/native_host.h"
#include "host/pc/write_all.h"

namespace {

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

int run(int argc, char** argv) {
  // Answered before the host takes over the terminal, and before the DOS
  // parser upper-cases the arguments.
  if (const std::optional<std::string> answer = driver::unix_answer(argc, argv)) {
    const bool written = std::fwrite(answer->data(), 1, answer->size(), stdout) == answer->size() &&
                         std::fflush(stdout) == 0;
    if (!written) std::perror("retconvert: standard output");
    return written ? 0 : 1;
  }
  // Told before the host takes the terminal for the screen.
  const driver::ExitRule exit_rule = exit_rule_of_environment();
  host::NativeHost machine;
  machine.exit(
      driver::run_convert(machine, machine, machine, argc, argv, machine.report(), exit_rule));
}

}  // namespace

#ifdef _WIN32
// Windows gives the command line in UTF-16; inside, paths are UTF-8.
int wmain(int argc, wchar_t** argv) {
  host::Utf8Arguments arguments(argc, argv);
  return run(arguments.argc(), arguments.argv());
}
#else
int main(int argc, char** argv) {
  return run(argc, argv);
}
#endif
