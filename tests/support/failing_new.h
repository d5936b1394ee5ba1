// Memory that runs out where a test says, as the system's may at any
// point: the next allocation with new on this thread fails, once, and the
// program's new handler answers it as it answers a real failure.
#pragma once

namespace testing_support {

void fail_next_allocation();

}  // namespace testing_support
