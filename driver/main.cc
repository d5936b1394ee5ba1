// retconvert: carries 1988 tax returns forward into 1989 returns.
#include <cstdio>
#include <optional>
#include <string>

#include "driver/batch.h"
#include "driver/unix_help.h"
#include "host/native_host.h"

namespace {

int run(int argc, char** argv) {
  // Answered before the host takes over the terminal, and before the DOS
  // parser upper-cases the arguments.
  if (const std::optional<std::string> answer = driver::unix_answer(argc, argv)) {
    const bool written = std::fwrite(answer->data(), 1, answer->size(), stdout) == answer->size() &&
                         std::fflush(stdout) == 0;
    if (!written) std::perror("retconvert: standard output");
    return written ? 0 : 1;
  }
  host::NativeHost machine;
  const driver::ExitRule exit_rule = machine.exit_with_last_failure()
                                         ? driver::ExitRule::last_failure
                                         : driver::ExitRule::last_file;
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
