/*
 * Checks the rules by which host file names become DOS 8.3 names and DOS paths become a drive and
 * a list of components. Most tests walk a table of inputs and expected results. The rest check
 * properties of whole directories, such as that aliases do not depend on listing order or move
 * without a clash, using numbered names or random ones from a seeded generator. assign_dos_names
 * is the centre of these: it takes a whole directory and answers by position, so the helpers pair
 * its results with the host names by index.
 */
#include "host/pc/dos_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace host {
namespace {

// Name and extension are cut separately, to eight and three characters: MYTAXRETURN.R88 becomes
// MYTAXRET.R88. Cutting does not make a name valid: a.b.c keeps both its dots, and is_valid_83
// refuses names with two.
TEST(CutTo83, CutsNameAndExtensionAndUpperCases) {
  const struct {
    const char* component;
    const char* expected;
  } cases[] = {
      {"MYTAXRETURN.R88", "MYTAXRET.R88"},
      {"mytax.r88", "MYTAX.R88"},
      {"mytax.r889", "MYTAX.R88"},
      {"README", "README"},
      {"averyverylongname", "AVERYVER"},
      {"a.b.c", "A.B.C"},
      {"mytax.", "MYTAX"},  // an empty extension, as DOS reads it
      {"averyverylongname.", "AVERYVER"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_to_83(c.component), c.expected) << c.component;
}

// Case does not matter here, and a byte above 0x7F such as 0xC7 is accepted, while spaces, control
// characters and wildcards are not. "A." is refused although cut_to_83 would turn such a component
// into a plain "A", so the order of cutting and checking matters.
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

// The pattern is cut to 8.3 as well, so MYTAXRETURN.R88 finds MYTAXRET.R88. "*" alone asks for an
// empty extension and misses TEST.EXE, while "*.*" also takes TEST. A '?' uses up a character when
// there is one: in T?X against TX it takes the X, and the pattern's own X then has nothing left to
// match.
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
      {"MYTAX.", "MYTAX", true},  // an empty extension
      {"MYTAX.", "MYTAX.R88", false},
      {"*.", "MYTAX", true},
      {"*.", "MYTAX.R88", false},
      {"", "A", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_matches(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST(AssignDosNames, EachNameSetGetsExactlyTheseNames) {
  const struct {
    const char* what;
    std::vector<std::string> hosts;
    // Expected names stand in the order of hosts, not sorted.
    std::vector<std::string> dos;
  } cases[] = {
      {"valid 8.3 names keep themselves, upper-cased",
       {"mytax.r88", "README", "a.b", "\xC7T.R88", "MYTA~BML.R88"},
       {"MYTAX.R88", "README", "A.B", "\xC7T.R88", "MYTA~BML.R88"}},
      {"other names: four characters, '~' and three of the name's hash",
       {"MYTAX.R889", "two.dots.r88", "a b.r88", "jo.smith.1988.r88", "Notes"},
       {"MYTA~BML.R88", "TWO~R9U.R88", "AB~0GC.R88", "JO~JWK.R88", "NOTES"}},
      {"case twins: the one in capitals keeps the name",
       {"tax.r88", "TAX.R88", "Tax.R88"},
       {"TAX~HHJ.R88", "TAX.R88", "TAX~2TH.R88"}},
      {"case twins without capitals: the first in byte order keeps it",
       {"tax.r88", "Tax.R88"},
       {"TAX~HHJ.R88", "TAX.R88"}},
      {"a name added beside another takes nothing from it",
       {"Smith.jo.R88", "Smith.alice.R88"},
       {"SMIT~3D8.R88", "SMIT~1ZV.R88"}},
      {"characters DOS cannot show become '_', 0x7F too",
       {"a*b?c.r88", "tax\x01.r88", "tax\x7F.r88", "..r88"},
       {"A_B_~103.R88", "TAX_~2R0.R88", "TAX_~9GZ.R88", "_~CML.R88"}},
      {"two names that want one alias: the first in byte order keeps it, the other "
       "takes two characters and five of its hash",
       {"smith.215.r88", "smith.165.r88"},
       {"SM~VT6W5.R88", "SMIT~2VU.R88"}},
      {"a real name holding the alias a long name wants keeps it",
       {"MYTAX.R889", "MYTA~BML.R88"},
       {"MY~SEHA8.R88", "MYTA~BML.R88"}},
      {"both hashed aliases taken: numbered in byte order",
       {"SM~VT6W5.R88", "smith.215.r88", "smith.165.r88"},
       {"SM~VT6W5.R88", "S~000000.R88", "SMIT~2VU.R88"}},
  };
  for (const auto& c : cases) EXPECT_EQ(assign_dos_names(c.hosts), c.dos) << c.what;
}

// The names of a preparer who numbers returns: past 9, 99 and 999 of them.
std::vector<std::string> numbered_names(int count) {
  std::vector<std::string> names;
  // With its number the stem has at least nine characters, so not one of these is a valid 8.3 name
  // and each needs an alias starting with LONG.
  for (int i = 0; i < count; ++i) names.push_back("longname" + std::to_string(i) + ".r88");
  return names;
}

TEST(AssignDosNames, NamesSharingAPrefixKeepTheirAliasesAsTheDirectoryGrows) {
  const struct {
    int index;
    const char* dos;
  } kept[] = {{0, "LONG~XVS.R88"},  {9, "LONG~M43.R88"},   {10, "LONG~P4N.R88"},
              {99, "LONG~03I.R88"}, {100, "LONG~R6I.R88"}, {999, "LONG~WRA.R88"}};
  // The same aliases are expected at each size, so a name's alias has to come from the name itself
  // and not from its place or the number of its neighbours.
  for (const int count : {10, 100, 1000}) {
    const std::vector<std::string> hosts = numbered_names(count);
    const std::vector<std::string> dos = assign_dos_names(hosts);
    for (const auto& k : kept) {
      // Index 10 does not exist in a directory of 10, so the larger indexes are checked only once
      // the directory holds them.
      if (k.index < count) {
        EXPECT_EQ(dos[k.index], k.dos) << hosts[k.index] << " of " << count;
      }
    }
    // A set drops duplicates, so equal sizes mean that no two files share a DOS name.
    EXPECT_EQ(std::set<std::string>(dos.begin(), dos.end()).size(), dos.size()) << count;
    for (const std::string& name : dos) {
      EXPECT_TRUE(is_valid_83(name)) << name;
      // A wildcard or separator inside an alias would make DOS read it as a pattern or a path, and
      // the file could not be named.
      EXPECT_EQ(name.find_first_of("*?\\/"), std::string::npos) << name;
    }
  }
  // Of the thousand, ten lose a clash to a name earlier in byte order.
  const std::vector<std::string> dos = assign_dos_names(numbered_names(1000));
  EXPECT_EQ(dos[33], "LO~GQVT6.R88");
  // The place of '~' tells which form was used: index 4 in LONG~XVS, index 2 in LO~GQVT6, the form
  // taken after a clash.
  EXPECT_EQ(std::count_if(dos.begin(), dos.end(), [](const std::string& n) { return n[2] == '~'; }),
            10);
}

TEST(AssignDosNames, DoesNotDependOnListingOrder) {
  // Holds case twins, names with too long an extension, a pair that wants one alias and a plain
  // name, so that each way of settling a name is tried in both orders.
  std::vector<std::string> hosts = {"b.r88",         "B.R88",         "bb.r889", "BB.R889",
                                    "smith.215.r88", "smith.165.r88", "c.r88"};
  const std::vector<std::string> first = assign_dos_names(hosts);
  std::vector<std::string> reversed(hosts.rbegin(), hosts.rend());
  std::vector<std::string> second = assign_dos_names(reversed);
  // Results follow the order of the input, so they are turned back before comparing; otherwise
  // index 0 would be c.r88 in one list and b.r88 in the other.
  std::reverse(second.begin(), second.end());
  EXPECT_EQ(first, second);
}

// Random directories crowded enough that some names want one alias.
struct CrowdedNames {
  // The fixed seed makes a failure repeatable. The generator's state carries over between calls to
  // make, so each trial still gets a different directory.
  std::mt19937 random{1989};
  // Returns exactly count distinct names, drawing again whenever the set already holds one. Five
  // stems, 3000 numbers and five tails give 75000 names, and the loop would not end for a count
  // above that.
  std::set<std::string> make(std::size_t count) {
    // The mix gives both valid and long names: smith.123 without a tail is valid 8.3, smith.1234
    // is not, and sm12.r88 and sm12.R88 are case twins.
    static const std::vector<std::string> stems = {"smith.", "SMITH.", "Smith.", "sm", "longname"};
    static const std::vector<std::string> tails = {".r88", ".R88", ".r889", "", ".r8"};
    std::set<std::string> names;
    while (names.size() < count) {
      names.insert(stems[random() % stems.size()] + std::to_string(random() % 3000) +
                   tails[random() % tails.size()]);
    }
    return names;
  }
};

std::map<std::string, std::string> dos_names_of(const std::set<std::string>& hosts) {
  const std::vector<std::string> names(hosts.begin(), hosts.end());
  const std::vector<std::string> dos = assign_dos_names(names);
  std::map<std::string, std::string> by_host;
  for (std::size_t i = 0; i < names.size(); ++i) by_host[names[i]] = dos[i];
  return by_host;
}

// Adding names moves an existing name only when an added name takes its
// alias; read backwards, removing names moves one only onto an alias that
// a removed name held. No name is pushed along by another that moved.
TEST(AssignDosNames, AddingOrRemovingNamesMovesOnlyTheNamesTheyClashWith) {
  CrowdedNames crowded;
  int moved = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const std::set<std::string> before = crowded.make(400);
    std::set<std::string> added;
    // Names already in before are left out of added; counted as new, they would excuse a move that
    // no added name caused.
    for (const std::string& name : crowded.make(40)) {
      if (!before.count(name)) added.insert(name);
    }
    std::set<std::string> after = before;
    after.insert(added.begin(), added.end());
    const std::map<std::string, std::string> old_names = dos_names_of(before);
    const std::map<std::string, std::string> new_names = dos_names_of(after);
    // Turns the new names round, from DOS name to host name, which works because DOS names are
    // unique within a directory.
    std::map<std::string, std::string> holder;
    for (const auto& [host, dos] : new_names) holder[dos] = host;
    for (const auto& [host, dos] : old_names) {
      if (new_names.at(host) == dos) continue;
      ++moved;
      // If nobody holds the old alias now, the lookup gives an empty string, which is never in
      // added, so a name that left a free alias fails too.
      EXPECT_TRUE(added.count(holder[dos])) << host << " lost " << dos << " to " << holder[dos];
    }
  }
  // Names did clash, or the property says little.
  EXPECT_GT(moved, 0);
}

// A name's DOS name is the one it has alone in its directory unless another
// name there has that same one alone.
TEST(AssignDosNames, ANameNoOtherClashesWithHasTheNameItHasAlone) {
  CrowdedNames crowded;
  for (int trial = 0; trial < 20; ++trial) {
    const std::map<std::string, std::string> dos = dos_names_of(crowded.make(600));
    std::map<std::string, int> wanting;
    std::map<std::string, std::string> alone;
    // Asks for each name's alias in a directory of its own and counts how many names want the same
    // one.
    for (const auto& entry : dos)
      ++wanting[alone[entry.first] = assign_dos_names({entry.first})[0]];
    for (const auto& [host, name] : dos) {
      // Names that share a wanted alias are skipped, since one of them may keep it and the others
      // must move: smith.165.r88 and smith.215.r88 both want SMIT~2VU.R88, which gives a count of
      // 2.
      if (wanting[alone[host]] == 1) {
        EXPECT_EQ(name, alone[host]) << host;
      }
    }
  }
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
      {"C:\\TAX.\\MYTAX.", 'C', {"TAX", "MYTAX"}},
  };
  for (const auto& c : cases) {
    const std::optional<DosPath> path = parse_dos_path(c.path, 'C');
    // Stops the test instead of going on, because the next lines read through the optional.
    ASSERT_TRUE(path) << c.path;
    EXPECT_EQ(path->drive, c.drive) << c.path;
    EXPECT_EQ(path->components, c.components) << c.path;
  }
  // A drive must be a letter; a digit gives no path at all rather than the default drive.
  EXPECT_FALSE(parse_dos_path("1:\\TAX", 'C'));
}

// DOS keeps a current directory for each drive: a path that does not start
// with a separator after its drive starts there.
TEST(ParseDosPath, APathWithoutARootStartsAtItsDrivesCurrentDirectory) {
  // Indexed by letter from 'A', so C is 2 and D is 3. Entries left empty stand for the root, which
  // is why B:OLD gives just OLD.
  CurrentDirectories current;
  current['C' - 'A'] = {"TAX", "1988"};
  current['D' - 'A'] = {"RETURNS"};
  const struct {
    const char* path;
    char drive;
    std::vector<std::string> components;
  } cases[] = {
      {"MYTAX.R88", 'C', {"TAX", "1988", "MYTAX.R88"}},
      {"C:MYTAX.R88", 'C', {"TAX", "1988", "MYTAX.R88"}},
      {"..\\1989", 'C', {"TAX", "1989"}},
      {"..\\..\\..\\..", 'C', {}},
      {"", 'C', {"TAX", "1988"}},
      {"C:", 'C', {"TAX", "1988"}},
      {"\\MYTAX.R88", 'C', {"MYTAX.R88"}},
      {"/MYTAX.R88", 'C', {"MYTAX.R88"}},
      {"C:\\", 'C', {}},
      {"D:OLD", 'D', {"RETURNS", "OLD"}},
      {"d:", 'D', {"RETURNS"}},
      {"B:OLD", 'B', {"OLD"}},
  };
  for (const auto& c : cases) {
    // From TAX\1988, "..\1989" drops 1988 and adds 1989. An empty path or a bare "C:" gives the
    // current directory itself, while "C:\" gives the root.
    const std::optional<DosPath> path = parse_dos_path(c.path, 'C', current);
    ASSERT_TRUE(path) << c.path;
    EXPECT_EQ(path->drive, c.drive) << c.path;
    EXPECT_EQ(path->components, c.components) << c.path;
  }
}

// A report named like a return would be emptied as it opens, or taken into
// the batch: only the last name of the path counts, by each host's
// separators (Windows also ends a folder's name with '\' or a drive's ':').
TEST(NamedLikeAReturn, IsKnownByTheLastNameOfThePathOnEachHost) {
  const struct {
    const char* path;
    bool on_linux;
    bool on_windows;
  } cases[] = {
      {"SOUND.R88", true, true},
      {"out/report.r89", true, true},
      {"notes.R88.old.r88 json", true, true},  // the extension is cut to three
      {"report.jsonl", false, false},
      {"a.r88/report.jsonl", false, false},
      {".r88", false, false},  // a hidden name has no extension
      {"out\\report.r89", true, true},
      {"x.r88\\report", true, false},
      {"B:report.R88", true, true},
      {"x.R89:report", true, false},
  };
  for (const auto& c : cases) {
    // The separators are an argument, so both hosts' rules are tested on either one. With "/"
    // alone, x.r88\report is a single name whose extension, "r88\report", is cut to r88; with '\'
    // as a separator the last name is report, which has none.
    EXPECT_EQ(named_like_a_return(c.path, "/"), c.on_linux) << c.path;
    EXPECT_EQ(named_like_a_return(c.path, "/\\:"), c.on_windows) << c.path;
  }
}

}  // namespace
}  // namespace host
