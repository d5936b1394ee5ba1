// One 1988 return for each way a return can be damaged, each with the name
// of its damage, written in the retfile text notation.
#pragma once

#include <string>
#include <vector>

#include "tests/support/return_text_fixture.h"

namespace testing_support {

struct DamagedReturn {
  const char* damage;
  std::string records;  // after a blank header and summary

  Bytes bytes() const { return return_of_records(records); }
};

std::vector<DamagedReturn> damaged_returns();

// The first of them: a sound form and then a record whose length word says
// 2 bytes.
Bytes damaged_return();

}  // namespace testing_support
