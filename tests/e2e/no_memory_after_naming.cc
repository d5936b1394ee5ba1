// Loaded into the converter by the tests (LD_PRELOAD): memory runs out once,
// at the first allocation with new on the thread that gave the N-th 1989
// return its final name, after it (CONVERT_TEST_NO_MEMORY_AFTER_NAMES=N), as
// the system's memory may run out at any point. The program's own new handler answers it as it
// answers a real failure. Temporary names (a leading dot) are not counted.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

#include "tests/support/failing_new.h"

namespace {

std::atomic<long> names{0};

long names_before_failure() {
  static const long count = [] {
    const char* value = std::getenv("CONVERT_TEST_NO_MEMORY_AFTER_NAMES");
    return value == nullptr ? -1L : std::atol(value);
  }();
  return count;
}

void named(int result, const char* new_name) {
  if (result != 0 || new_name[0] == '.') return;
  if (names.fetch_add(1) + 1 == names_before_failure()) testing_support::fail_next_allocation();
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int renameat(int old_dir, const char* old_name, int new_dir, const char* new_name) {
  const int result = real<int (*)(int, const char*, int, const char*)>("renameat")(
      old_dir, old_name, new_dir, new_name);
  named(result, new_name);
  return result;
}

extern "C" int linkat(int old_dir, const char* old_name, int new_dir, const char* new_name,
                      int flags) {
  const int result = real<int (*)(int, const char*, int, const char*, int)>("linkat")(
      old_dir, old_name, new_dir, new_name, flags);
  named(result, new_name);
  return result;
}
