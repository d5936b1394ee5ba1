// Loaded into the converter by the tests (LD_PRELOAD): memory runs out once,
// at the first allocation with new after the N-th 1989 return takes its
// final name (CONVERT_TEST_NO_MEMORY_AFTER_NAMES=N), as the system's memory
// may run out at any point. The program's own new handler answers it as it
// answers a real failure. Temporary names (a leading dot) are not counted.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> names{0};
std::atomic<bool> fail_next{false};

long names_before_failure() {
  static const long count = [] {
    const char* value = std::getenv("CONVERT_TEST_NO_MEMORY_AFTER_NAMES");
    return value == nullptr ? -1L : std::atol(value);
  }();
  return count;
}

void named(int result, const char* new_name) {
  if (result != 0 || new_name[0] == '.') return;
  if (names.fetch_add(1) + 1 == names_before_failure()) fail_next.store(true);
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

// With malloc and free underneath, so that the deletes of the runtime and
// of any sanitizer that replaced them never see memory they did not give.
void* operator new(std::size_t size) {
  bool fail = fail_next.exchange(false);
  for (;;) {
    void* memory = fail ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (memory != nullptr) return memory;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
    fail = false;
  }
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
