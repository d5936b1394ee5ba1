// One 1988 return for each way a return can be damaged, each with the name
// of its damage.
#pragma once

#include <utility>
#include <vector>

#include "tests/support/return_builder.h"

namespace testing_support {

std::vector<std::pair<const char*, ReturnBuilder>> damaged_returns();

}  // namespace testing_support
