#include "tests/support/failing_new.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace {

thread_local bool fail_next = false;

}  // namespace

namespace testing_support {

void fail_next_allocation() {
  fail_next = true;
}

}  // namespace testing_support

// Every form of new and delete, with malloc and free underneath, so that
// the deletes of the runtime and of any sanitizer that replaced them never
// see memory they did not give.
void* operator new(std::size_t size) {
  bool fail = std::exchange(fail_next, false);
  for (;;) {
    void* memory = fail ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (memory != nullptr) return memory;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
    fail = false;
  }
}

void* operator new[](std::size_t size) {
  return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}

void operator delete[](void* memory) noexcept {
  std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
