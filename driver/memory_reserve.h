// When the system has no memory left to give. A program keeps a reserve
// from its start; the first allocation that fails lets it go and throws
// std::bad_alloc, so that the exception itself, the unwinding that takes a
// half-written return away and the line that tells of it find the memory
// they need, and the program ends with its own code instead of aborting.
#pragma once

namespace driver {

// Takes the reserve and answers the first failed allocation with it; later
// ones throw as the runtime would. When not even a small reserve can be
// had, there would be no memory to throw with either: the first failure
// calls `end_at_once`, which tells it and ends the program without
// returning.
void keep_memory_reserve(void (*end_at_once)());

}  // namespace driver
