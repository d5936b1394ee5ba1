#include "host/pc/temporary_names.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(TemporaryNames, AreTheReturnsNameTheTagTheProcessAndSixteenHexDigits) {
  EXPECT_EQ(unguessable_digits(0x2a), "000000000000002a");
  EXPECT_EQ(unguessable_digits(~std::uint64_t{0}), "ffffffffffffffff");
  EXPECT_EQ(temporary_name("MYTAX.R89", 4242, unguessable_digits(0xfeed)),
            ".MYTAX.R89.convert-4242-000000000000feed.tmp");
}

// A later run takes away only what has the shape of ours; other programs'
// hidden files of like names, and our own of another kind, are left.
TEST(TemporaryNames, OnlyOurOwnShapeForA1989ReturnIsALeftover) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {".MYTAX.R89.convert-17-0123456789abcdef.tmp", true},
      {".jo.smith.1988.r89.convert-1-0123456789abcdef.tmp", true},  // an alias ending .R89
      {".MYTAX.R89.convert-4294967295-ffffffffffffffff.tmp", true},
      {".MYTAX.R89.convert-17.tmp", false},                    // the old shape: no random part
      {".MYTAX.R89.convert-17-0123456789ABCDEF.tmp", false},   // upper-case digits
      {".MYTAX.R89.convert-17-0123456789abcde.tmp", false},    // 15 digits
      {".MYTAX.R89.convert-17-0123456789abcdef0.tmp", false},  // 17 digits
      {".MYTAX.R89.convert--0123456789abcdef.tmp", false},     // no process
      {".MYTAX.R89.convert-12345678901-0123456789abcdef.tmp", false},
      {".MYTAX.R89.convert-1x-0123456789abcdef.tmp", false},
      {".MYTAX.R88.convert-17-0123456789abcdef.tmp", false},  // not a 1989 return
      {".notes.2024.tmp", false},
      {"MYTAX.R89.convert-17-0123456789abcdef.tmp", false},  // not hidden
      {"..MYTAX.R89.convert-17-0123456789abcdef.tmp", false},
      {".convert-17-0123456789abcdef.tmp", false},  // no return's name
      {".MYTAX.R89.convert-17-0123456789abcdef.tmpx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_temporary_shape(c.name), c.ours) << c.name;
  EXPECT_TRUE(has_temporary_shape(temporary_name("A.R89", 1, unguessable_digits(7))));
}

}  // namespace
}  // namespace host
