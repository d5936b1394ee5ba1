#include "driver/memory_reserve.h"

#include <cstdlib>
#include <new>

namespace driver {
namespace {

// Enough for the exception, the destructors that run as it unwinds, and the
// host's last drawing of the screen; the smaller one still for the
// exception alone.
constexpr std::size_t kReserveBytes[] = {256 * 1024, 16 * 1024};

void* reserve = nullptr;
void (*ending)() = nullptr;

void let_reserve_go() {
  std::free(reserve);
  reserve = nullptr;
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

void end_without_reserve() {
  ending();
}

}  // namespace

void keep_memory_reserve(void (*end_at_once)()) {
  ending = end_at_once;
  for (const std::size_t bytes : kReserveBytes) {
    reserve = std::malloc(bytes);
    if (reserve != nullptr) break;
  }
  std::set_new_handler(reserve != nullptr ? let_reserve_go : end_without_reserve);
}

}  // namespace driver
