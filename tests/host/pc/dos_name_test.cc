#include "host/pc/dos_name.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(CutTo83, CutsNameAndExtensionAndUpperCases) {
  const struct {
    const char* component;
    const char* expected;
  } cases[] = {
      {"MYTAXRETURN.R88", "MYTAXRET.R88"}, {"mytax.r88", "MYTAX.R88"},
      {"mytax.r889", "MYTAX.R88"},         {"README", "README"},
      {"averyverylongname", "AVERYVER"},   {"a.b.c", "A.B.C"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_to_83(c.component), c.expected) << c.component;
}

TEST(IsValid83, AcceptsOnlyNamesDosCanShow) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"MYTAX.R88", true},     {"mytax.r88", true},   {"A", true},     {"ABCDEFGH.IJK", true},
      {"ABCDEFGHI", false},    {"A.BCDE", false},     {"A.", false},   {".R88", false},
      {"TWO.DOTS.R88", false}, {"MY TAX.R88", false}, {"A*B", false},  {"A?B", false},
      {"A+B", false},          {"A[1]", false},       {"A\tB", false}, {"", false},
      {"\xC7T.R88", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_83(c.name), c.valid) << c.name;
}

TEST(WildcardMatches, MatchesNameAndExtensionFieldsSeparately) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.R88", "MYTAX.R88", true},
      {"*.R88", "MYTAX.R89", false},
      {"*.R88", "R88", false},
      {"*", "TEST", true},
      {"*", "TEST.EXE", false},
      {"*.*", "TEST", true},
      {"*.*", "TEST.EXE", true},
      {"MYTAX.R88", "MYTAX.R88", true},
      {"mytax.r88", "MYTAX.R88", true},
      {"MYTAXRETURN.R88", "MYTAXRET.R88", true},
      {"?", "A", true},
      {"?", "AB", false},
      {"A?", "A", true},  // '?' also matches the end of its field
      {"A?", "AB", true},
      {"A?.R88", "ABC.R88", false},
      {"*X.R88", "MYTAX.R88", true},  // what follows '*' in its field is ignored
      {"*X.R88", "ABC.R88", true},
      {"M*.R88", "MYTAX.R88", true},
      {"M*.R88", "TAX.R88", false},
      {"T?X.R88", "TAX.R88", true},
      {"T?X.R88", "TX.R88", false},
      {"*.R8?", "A.R8", true},
      {"*.R?8", "A.R88", true},
      {"A.B.C", "A.B", false},  // a pattern with two dots matches nothing
      {"*.R88.", "A.R88", false},
      {"", "A", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_matches(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST(AssignDosNames, KeepsValidNamesAndAliasesTheRest) {
  const std::vector<std::string> hosts = {"mytax.r88", "MYTAX.R889", "two.dots.r88",
                                          "a b.r88",   "Notes",      "MyTax.R88"};
  const std::vector<std::string> dos = assign_dos_names(hosts);
  EXPECT_EQ(dos[0], "MYTAX~2.R88");  // "MyTax.R88" comes earlier in byte order
  EXPECT_EQ(dos[1], "MYTAX~1.R88");  // "MYTAX.R889" comes first of all
  EXPECT_EQ(dos[2], "TWO~1.R88");
  EXPECT_EQ(dos[3], "AB~1.R88");
  EXPECT_EQ(dos[4], "NOTES");
  EXPECT_EQ(dos[5], "MYTAX.R88");
}

TEST(AssignDosNames, DoesNotDependOnListingOrder) {
  std::vector<std::string> hosts = {"b.r88", "B.R88", "bb.r889", "BB.R889", "c.r88"};
  const std::vector<std::string> first = assign_dos_names(hosts);
  std::vector<std::string> reversed(hosts.rbegin(), hosts.rend());
  std::vector<std::string> second = assign_dos_names(reversed);
  std::reverse(second.begin(), second.end());
  EXPECT_EQ(first, second);
}

TEST(AssignDosNames, AliasNeverCollidesWithARealName) {
  const std::vector<std::string> dos = assign_dos_names({"MYTAX~1.R88", "mytax.r889"});
  EXPECT_EQ(dos[0], "MYTAX~1.R88");
  EXPECT_EQ(dos[1], "MYTAX~2.R88");
}

TEST(AssignDosNames, ManyAliasesShortenTheBase) {
  std::vector<std::string> hosts;
  for (int i = 0; i < 12; ++i) hosts.push_back("longname" + std::to_string(100 + i) + ".r88");
  const std::vector<std::string> dos = assign_dos_names(hosts);
  EXPECT_EQ(dos[0], "LONGNA~1.R88");
  EXPECT_EQ(dos[9], "LONGN~10.R88");
  for (const std::string& name : dos) {
    EXPECT_TRUE(is_valid_83(name)) << name;
    EXPECT_EQ(name.find_first_of("*?\\/"), std::string::npos);
  }
}

TEST(AssignDosNames, ForbiddenCharactersBecomeUnderscores) {
  const std::vector<std::string> dos = assign_dos_names({"a*b?c.r88", "tax\x01.r88"});
  EXPECT_EQ(dos[0], "A_B_C~1.R88");
  EXPECT_EQ(dos[1], "TAX_~1.R88");
}

TEST(ParseDosPath, MakesPathsCanonical) {
  const struct {
    const char* path;
    char drive;
    std::vector<std::string> components;
  } cases[] = {
      {"C:\\TAX\\MYTAX.R88", 'C', {"TAX", "MYTAX.R88"}},
      {"a:/tax/mytax.r88", 'A', {"TAX", "MYTAX.R88"}},
      {"\\TAX", 'C', {"TAX"}},
      {"TAX\\.\\RETURNS", 'C', {"TAX", "RETURNS"}},
      {"C:\\..\\..\\TAX", 'C', {"TAX"}},  // ".." stops at the root
      {"C:\\TAX\\..\\..\\..", 'C', {}},
      {"B:", 'B', {}},
      {"B:\\", 'B', {}},
      {"C:\\TAX\\\\MYTAXRETURN.R88", 'C', {"TAX", "MYTAXRET.R88"}},
  };
  for (const auto& c : cases) {
    const std::optional<DosPath> path = parse_dos_path(c.path, 'C');
    ASSERT_TRUE(path) << c.path;
    EXPECT_EQ(path->drive, c.drive) << c.path;
    EXPECT_EQ(path->components, c.components) << c.path;
  }
  EXPECT_FALSE(parse_dos_path("1:\\TAX", 'C'));
}

}  // namespace
}  // namespace host
