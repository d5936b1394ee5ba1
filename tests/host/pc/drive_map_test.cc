#include "host/pc/drive_map.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "host/pc/dos_name.h"

namespace host {
namespace {

// A host's directories in memory: files, directories and symbolic links
// under absolute paths, with descriptors that are plain numbers.
class MemoryDirectories final : public DirectoryFiles {
 public:
  MemoryDirectories() { nodes_.push_back(Node{Kind::directory, "", 0755, {}}); }

  void add_dir(const std::string& path) { add(path, Kind::directory, ""); }
  void add_file(const std::string& path, unsigned mode = 0644) {
    nodes_[add(path, Kind::file, "")].mode = mode;
  }
  void add_link(const std::string& path, const std::string& target) {
    add(path, Kind::link, target);
  }
  void rename(const std::string& from, const std::string& to) {
    const auto [from_parent, from_name] = parent_of(from);
    const auto [to_parent, to_name] = parent_of(to);
    const int node = nodes_[from_parent].children.at(from_name);
    nodes_[from_parent].children.erase(from_name);
    nodes_[to_parent].children[to_name] = node;
  }

  // The path by which a descriptor's directory is reached now.
  std::string path_of(int dir) const {
    const int node = open_.at(dir);
    return node == 0 ? "/" : path_below(0, node, "");
  }
  std::optional<std::string> current_path(int dir) override {
    std::string path = path_of(dir);
    if (path.empty()) return std::nullopt;
    return path;
  }
  std::size_t open_count() const { return open_.size(); }

  // The drives of a host that has drive letters of its own (Windows), and
  // how often one was asked for.
  std::map<char, HostDrive> own_drives;
  int own_drive_asks = 0;
  std::optional<HostDrive> host_drive(char letter) override {
    ++own_drive_asks;
    const auto drive = own_drives.find(letter);
    if (drive == own_drives.end()) return std::nullopt;
    return drive->second;
  }

  std::optional<Root> open_root(const std::string& host_dir) override {
    int node = 0;
    for (const std::string& part : split(host_dir)) {
      const auto child = nodes_[node].children.find(part);
      if (child == nodes_[node].children.end()) return std::nullopt;
      node = child->second;
      // Links in a drive's own path are followed, as the kernel's open does.
      if (nodes_[node].kind == Kind::link) {
        const std::optional<Root> target = open_root(nodes_[node].target);
        if (!target) return std::nullopt;
        node = open_.at(target->dir);
        open_.erase(target->dir);
      }
    }
    if (nodes_[node].kind != Kind::directory) return std::nullopt;
    const int dir = next_descriptor_++;
    open_[dir] = node;
    return Root{dir, node == 0 ? "/" : path_below(0, node, "")};
  }
  int open_directory(int dir, const std::string& name) override {
    const std::map<std::string, int>& children = nodes_[open_.at(dir)].children;
    const auto child = children.find(name);
    if (child == children.end() || nodes_[child->second].kind != Kind::directory) return -1;
    const int opened = next_descriptor_++;
    open_[opened] = child->second;
    return opened;
  }
  void close_directory(int dir) override { open_.erase(dir); }
  std::vector<std::string> read_names(int dir) override {
    std::vector<std::string> names;
    // Reversed, to show that no order of the host's is relied on.
    for (const auto& [name, node] : nodes_[open_.at(dir)].children)
      names.insert(names.begin(), name);
    return names;
  }
  std::optional<HostStat> stat_entry(int dir, const std::string& name) override {
    const std::map<std::string, int>& children = nodes_[open_.at(dir)].children;
    const auto child = children.find(name);
    if (child == children.end()) return std::nullopt;
    const Node& node = nodes_[child->second];
    HostStat stat;
    stat.link = node.kind == Kind::link;
    stat.kind = node.kind == Kind::file        ? EntryKind::file
                : node.kind == Kind::directory ? EntryKind::directory
                                               : EntryKind::other;
    stat.mode = node.mode;
    return stat;
  }
  std::optional<std::string> read_link(int dir, const std::string& name) override {
    const std::map<std::string, int>& children = nodes_[open_.at(dir)].children;
    const auto child = children.find(name);
    if (child == children.end() || nodes_[child->second].kind != Kind::link) return std::nullopt;
    return nodes_[child->second].target;
  }

 private:
  enum class Kind { file, directory, link };
  struct Node {
    Kind kind;
    std::string target;
    unsigned mode = 0644;
    std::map<std::string, int> children;
  };

  static std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
      const std::size_t end = std::min(path.find('/', start), path.size());
      if (end > start) parts.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  }
  std::pair<int, std::string> parent_of(const std::string& path) {
    std::vector<std::string> parts = split(path);
    const std::string name = parts.back();
    parts.pop_back();
    int node = 0;
    for (const std::string& part : parts) node = nodes_[node].children.at(part);
    return {node, name};
  }
  int add(const std::string& path, Kind kind, const std::string& target) {
    int node = 0;
    const std::vector<std::string> parts = split(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const auto child = nodes_[node].children.find(parts[i]);
      if (child != nodes_[node].children.end()) {
        node = child->second;
        continue;
      }
      nodes_.push_back(Node{i + 1 == parts.size() ? kind : Kind::directory, target, 0755, {}});
      nodes_[node].children[parts[i]] = static_cast<int>(nodes_.size() - 1);
      node = static_cast<int>(nodes_.size() - 1);
    }
    return node;
  }
  std::string path_below(int from, int wanted, const std::string& prefix) const {
    for (const auto& [name, node] : nodes_[from].children) {
      if (node == wanted) return prefix + "/" + name;
      if (nodes_[node].kind != Kind::directory) continue;
      const std::string found = path_below(node, wanted, prefix + "/" + name);
      if (!found.empty()) return found;
    }
    return "";
  }

  std::vector<Node> nodes_;
  std::map<int, int> open_;  // descriptor to node
  int next_descriptor_ = 100;
};

class DriveMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<MemoryDirectories>();
    fs = owned.get();
    fs->add_file("/drive/Tax/mytax.r88");
    fs->add_file("/drive/Tax/longreturnname.r88");
    fs->add_file("/drive/.hidden.r88");
    fs->add_file("/outside/secret.r88");
    drives = std::make_unique<DriveMap>(std::move(owned));
    ASSERT_TRUE(drives->map_drive('C', "/drive"));
  }

  std::vector<std::string> dos_names(const std::string& dos_dir) {
    std::vector<std::string> names;
    const auto search = drives->resolve_search(dos_dir + "\\*.*");
    if (!search) return names;
    drives->for_each_entry(search->dir,
                           [&](const DosEntry& entry) { names.push_back(entry.dos_name); });
    return names;
  }

  // Where a DOS path really leads: the host path of its directory and its
  // name there; empty when it leads nowhere.
  std::string leads_to(const std::string& dos_path) {
    const std::optional<DosEntry> entry = drives->resolve(dos_path);
    if (!entry) return "";
    return fs->path_of(entry->dir) + (entry->name == "." ? "" : "/" + entry->name);
  }

  MemoryDirectories* fs = nullptr;
  std::unique_ptr<DriveMap> drives;
};

TEST_F(DriveMapTest, FindsFilesWithoutRegardToCase) {
  const std::optional<DosEntry> entry = drives->resolve("C:\\TAX\\MYTAX.R88");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->kind, EntryKind::file);
  EXPECT_EQ(entry->host_name, "mytax.r88");
  EXPECT_EQ(leads_to("C:\\TAX\\MYTAX.R88"), "/drive/Tax/mytax.r88");
  EXPECT_EQ(leads_to("c:/tax/mytax.r88"), "/drive/Tax/mytax.r88");
  EXPECT_EQ(leads_to("\\Tax\\MyTax.R88"), "/drive/Tax/mytax.r88");
}

TEST_F(DriveMapTest, LongNamesAreSeenThroughTheirAliasAndCutComponentsMatchValidNames) {
  EXPECT_EQ(dos_names("C:\\TAX"), (std::vector<std::string>{"LONG~YK7.R88", "MYTAX.R88"}));
  EXPECT_TRUE(drives->resolve("C:\\TAX\\LONG~YK7.R88"));
  // A component is cut to 8.3 before it is looked up.
  EXPECT_FALSE(drives->resolve("C:\\TAX\\MYTAXRETURN.R88"));
  fs->add_file("/drive/Tax/MYTAXRET.R88");
  DriveMap fresh(std::make_unique<MemoryDirectories>(*fs));
  ASSERT_TRUE(fresh.map_drive('C', "/drive"));
  EXPECT_TRUE(fresh.resolve("C:\\TAX\\MYTAXRETURN.R88"));
}

TEST_F(DriveMapTest, ListingsAreKeptAndLearnOfFilesWrittenHere) {
  EXPECT_FALSE(drives->resolve("C:\\TAX\\NEW.R89"));
  fs->add_file("/drive/Tax/NEW.R89");
  fs->add_file("/drive/Tax/OTHER.R89");
  const std::optional<CreateTarget> target = drives->resolve_for_create("C:\\TAX\\NEW.R89");
  ASSERT_TRUE(target);
  drives->note_written(target->dir, "NEW.R89", "NEW.R89");
  EXPECT_TRUE(drives->resolve("C:\\TAX\\NEW.R89"));
  // A file another program made after the directory was read is not seen.
  EXPECT_FALSE(drives->resolve("C:\\TAX\\OTHER.R89"));
  EXPECT_EQ(dos_names("C:\\TAX"),
            (std::vector<std::string>{"LONG~YK7.R88", "MYTAX.R88", "NEW.R89"}));
}

TEST_F(DriveMapTest, DotDotStopsAtTheRootOfTheDrive) {
  EXPECT_EQ(leads_to("C:\\..\\.."), "/drive");
  EXPECT_FALSE(drives->resolve("C:\\..\\OUTSIDE\\SECRET.R88"));
  EXPECT_TRUE(drives->resolve("C:\\TAX\\..\\TAX\\MYTAX.R88"));
}

TEST_F(DriveMapTest, HiddenFilesAreNotSeen) {
  EXPECT_EQ(dos_names("C:\\"), (std::vector<std::string>{"TAX"}));
  EXPECT_FALSE(drives->resolve("C:\\.HIDDEN.R88"));
}

TEST_F(DriveMapTest, LinksAreFollowedOnlyToTargetsInsideTheDrive) {
  const struct {
    const char* link;
    const char* target;
    const char* dos_path;
    const char* leads_to;  // empty: neither listed nor followed
  } cases[] = {
      {"/drive/inside", "Tax", "C:\\INSIDE\\MYTAX.R88", "/drive/Tax/mytax.r88"},
      {"/drive/Tax/up", "..", "C:\\TAX\\UP\\TAX\\MYTAX.R88", "/drive/Tax/mytax.r88"},
      {"/drive/whole", "/drive/Tax", "C:\\WHOLE\\MYTAX.R88", "/drive/Tax/mytax.r88"},
      {"/drive/file.r88", "Tax/./mytax.r88", "C:\\FILE.R88", "/drive/Tax/mytax.r88"},
      {"/drive/chain.r88", "file.r88", "C:\\CHAIN.R88", "/drive/Tax/mytax.r88"},
      {"/drive/top", "/drive", "C:\\TOP\\TAX\\MYTAX.R88", "/drive/Tax/mytax.r88"},
      {"/drive/away", "/outside", "C:\\AWAY\\SECRET.R88", ""},
      {"/drive/leak.r88", "/outside/secret.r88", "C:\\LEAK.R88", ""},
      {"/drive/above.r88", "../outside/secret.r88", "C:\\ABOVE.R88", ""},
      {"/drive/Tax/back.r88", "../../outside/secret.r88", "C:\\TAX\\BACK.R88", ""},
      {"/drive/twice.r88", "away/secret.r88", "C:\\TWICE.R88", ""},
      {"/drive/prefix.r88", "/drive2/x.r88", "C:\\PREFIX.R88", ""},
      // A sibling whose name begins like the drive's, by either kind of
      // target, and a target above the root that the drive also holds.
      {"/drive/next", "../drive2", "C:\\NEXT\\TAX\\MYTAX.R88", ""},
      {"/drive/nextabs", "/drive2", "C:\\NEXTABS\\TAX\\MYTAX.R88", ""},
      {"/drive/over.r88", "../Tax/mytax.r88", "C:\\OVER.R88", ""},
      {"/drive/loop1", "loop2", "C:\\LOOP1", ""},
      {"/drive/loop2", "loop1", "C:\\LOOP2", ""},
      {"/drive/nothing.r88", "Tax/missing.r88", "C:\\NOTHING.R88", ""},
      {"/drive/notdir", "Tax/mytax.r88/x", "C:\\NOTDIR", ""},
  };
  fs->add_file("/drive2/x.r88");
  fs->add_file("/drive2/Tax/mytax.r88");
  for (const auto& c : cases) fs->add_link(c.link, c.target);
  for (const auto& c : cases) EXPECT_EQ(leads_to(c.dos_path), c.leads_to) << c.link;
  EXPECT_EQ(dos_names("C:\\"),
            (std::vector<std::string>{"CHAIN.R88", "FILE.R88", "INSIDE", "TAX", "TOP", "WHOLE"}));
  EXPECT_FALSE(drives->resolve_for_create("C:\\AWAY\\NEW.R89"));
}

// More links than the system follows in one name are taken for a loop: a
// chain of 40 reaches its file, one of 41 leads nowhere.
TEST_F(DriveMapTest, AChainOfFortyLinksIsFollowedAndOneOfFortyOneIsNot) {
  for (const std::string chain : {"a", "b"}) {
    const int links = chain == "a" ? 40 : 41;
    for (int i = 0; i < links; ++i) {
      const std::string next = i + 1 < links ? chain + std::to_string(i + 1) : "Tax/mytax.r88";
      fs->add_link("/drive/" + chain + std::to_string(i), next);
    }
  }
  EXPECT_EQ(leads_to("C:\\A0"), "/drive/Tax/mytax.r88");
  EXPECT_EQ(leads_to("C:\\A1"), "/drive/Tax/mytax.r88");
  EXPECT_EQ(leads_to("C:\\B0"), "");
  EXPECT_EQ(leads_to("C:\\B1"), "/drive/Tax/mytax.r88");
}

TEST_F(DriveMapTest, AbsoluteLinksMayNameTheDriveByThePathItWasMappedWith) {
  fs->add_link("/mnt/returns", "/drive");
  fs->add_link("/drive/Tax/by_mapping.r88", "/mnt/returns/Tax/mytax.r88");
  DriveMap mapped(std::make_unique<MemoryDirectories>(*fs));
  ASSERT_TRUE(mapped.map_drive('D', "/mnt/returns"));
  EXPECT_TRUE(mapped.resolve("D:\\TAX\\BY_M~L27.R88"));
  EXPECT_FALSE(drives->resolve("C:\\TAX\\BY_M~L27.R88"));
}

TEST_F(DriveMapTest, ADirectoryOnceFoundIsHeldWhateverItsNameLeadsToLater) {
  fs->add_dir("/drive/Other");
  ASSERT_TRUE(drives->resolve("C:\\TAX"));
  fs->rename("/drive/Tax", "/drive/Tax.real");
  fs->add_link("/drive/Tax", "/outside");
  fs->rename("/drive/Other", "/drive/Other.real");
  fs->add_link("/drive/Other", "/outside");
  const std::optional<CreateTarget> held = drives->resolve_for_create("C:\\TAX\\NEW.R89");
  ASSERT_TRUE(held);
  EXPECT_EQ(fs->path_of(held->dir), "/drive/Tax.real");
  EXPECT_EQ(leads_to("C:\\TAX\\MYTAX.R88"), "/drive/Tax.real/mytax.r88");
  // A directory swapped for a link before it was entered is not found.
  EXPECT_FALSE(drives->resolve("C:\\OTHER"));
  EXPECT_FALSE(drives->resolve_for_create("C:\\OTHER\\NEW.R89"));
}

TEST_F(DriveMapTest, AHostPathIsWhereItsHeldDirectoryIsNow) {
  const std::optional<DosEntry> entry = drives->resolve("C:\\TAX\\MYTAX.R88");
  ASSERT_TRUE(entry);
  EXPECT_EQ(drives->host_path(entry->dir, entry->name), "/drive/Tax/mytax.r88");
  fs->rename("/drive/Tax", "/drive/Moved");
  EXPECT_EQ(drives->host_path(entry->dir, entry->name), "/drive/Moved/mytax.r88");
  // Out of the drive too: the file is there now.
  fs->add_dir("/elsewhere");
  fs->rename("/drive/Moved", "/elsewhere/Tax");
  EXPECT_EQ(drives->host_path(entry->dir, entry->name), "/elsewhere/Tax/mytax.r88");
}

TEST_F(DriveMapTest, UnmappedDrivesDoNotExistAndGiveBackTheirDescriptors) {
  EXPECT_FALSE(drives->resolve("A:\\"));
  EXPECT_FALSE(drives->map_drive('A', "/missing"));
  EXPECT_FALSE(drives->map_drive('A', "/outside/secret.r88"));
  EXPECT_FALSE(drives->resolve("A:\\"));
  EXPECT_TRUE(drives->map_drive('A', "/outside"));
  EXPECT_TRUE(drives->resolve("A:\\SECRET.R88"));
  ASSERT_TRUE(drives->resolve("C:\\TAX\\MYTAX.R88"));
  EXPECT_EQ(fs->open_count(), 3u);
  drives->unmap_drive('A');
  EXPECT_EQ(fs->open_count(), 2u);
}

// On a host with drives of its own (Windows), a letter that no setting maps
// is that drive, mapped when a path first names it; a path that starts at
// no root starts at the drive's current directory, which DOS names by our
// own aliases.
TEST_F(DriveMapTest, AHostsOwnDriveIsItsRootAndAPathStartsAtItsCurrentDirectory) {
  fs->add_file("/d/Tax Returns/1988/mytax.r88");
  fs->add_file("/d/other/b.r88");
  fs->own_drives['D'] = {"/d", {"Tax Returns", "1988"}, "/d/Tax Returns/1988"};
  const std::string tax = assign_dos_names({"Tax Returns"})[0];
  drives->set_current_drive('D');
  EXPECT_EQ(fs->own_drive_asks, 0);
  const std::string mytax = "/d/Tax Returns/1988/mytax.r88";
  EXPECT_EQ(leads_to("MYTAX.R88"), mytax);
  EXPECT_EQ(fs->own_drive_asks, 1);
  EXPECT_EQ(drives->current_directory('D'), tax + "\\1988");
  EXPECT_EQ(leads_to("D:MYTAX.R88"), mytax);
  EXPECT_EQ(leads_to(".\\MYTAX.R88"), mytax);
  EXPECT_EQ(leads_to("D:\\" + tax + "\\1988\\MYTAX.R88"), mytax);
  EXPECT_EQ(leads_to("..\\..\\OTHER\\B.R88"), "/d/other/b.r88");
  EXPECT_EQ(leads_to("\\OTHER\\B.R88"), "/d/other/b.r88");
  EXPECT_EQ(leads_to("/OTHER/B.R88"), "/d/other/b.r88");
  EXPECT_EQ(leads_to("..\\..\\..\\.."), "/d");
  EXPECT_EQ(drives->parse("*.R88")->components, (std::vector<std::string>{tax, "1988", "*.R88"}));
  // C:, mapped, has its root for its current directory.
  EXPECT_EQ(leads_to("C:TAX\\MYTAX.R88"), "/drive/Tax/mytax.r88");
  EXPECT_EQ(drives->current_directory('C'), "");
  EXPECT_EQ(fs->own_drive_asks, 1);
}

TEST_F(DriveMapTest, ALetterMappedOrRefusedIsNeverTheHostsOwnDrive) {
  fs->own_drives['C'] = {"/outside", {}, "/outside"};
  fs->own_drives['E'] = {"/outside", {}, "/outside"};
  EXPECT_FALSE(drives->map_drive('E', "/missing"));
  EXPECT_FALSE(drives->resolve("E:\\SECRET.R88"));
  EXPECT_FALSE(drives->resolve("C:\\SECRET.R88"));
  EXPECT_EQ(fs->own_drive_asks, 0);
  // A letter the host has no drive of is asked for once.
  EXPECT_FALSE(drives->has_drive('F'));
  EXPECT_FALSE(drives->resolve("F:\\"));
  EXPECT_EQ(fs->own_drive_asks, 1);
}

// A current directory that DOS cannot name from the drive's root makes the
// drive that directory itself, never its root: relative paths stay inside
// the folder the run was started in.
TEST_F(DriveMapTest, ACurrentDirectoryThatDosCannotNameIsTheDrivesRootInstead) {
  fs->add_file("/g/.cache/tax/a.r88");
  fs->add_file("/g/real/tax/a.r88");
  fs->add_link("/g/link", "/g/real");
  std::string deep = "/g";
  std::vector<std::string> deep_names;
  for (int level = 0; level < 7; ++level) {
    deep_names.push_back("folder" + std::to_string(level) + "x");
    deep += "/" + deep_names.back();
  }
  fs->add_file(deep + "/a.r88");
  const struct {
    const char* what;
    std::vector<std::string> current;
    std::string path;
  } cases[] = {
      {"a hidden folder on the way", {".cache", "tax"}, "/g/.cache/tax"},
      {"a link on the way", {"link", "tax"}, "/g/link/tax"},
      {"no room left for a name in a path of 69 characters", deep_names, deep},
  };
  char letter = 'G';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs->own_drives[letter] = {"/g", c.current, c.path};
    const std::string drive(1, letter);
    EXPECT_EQ(drives->current_directory(letter), "");
    EXPECT_NE(leads_to(drive + ":A.R88"), "");
    EXPECT_EQ(leads_to(drive + ":\\A.R88"), leads_to(drive + ":A.R88"));
    EXPECT_EQ(drives->current_directory(letter), "");
    EXPECT_EQ(leads_to(drive + ":\\..\\.."), leads_to(drive + ":"));
    ++letter;
  }
  // Six levels leave room: 53 characters, then a separator and a name of
  // 12 after C:\.
  deep_names.pop_back();
  fs->own_drives['J'] = {"/g", deep_names, deep.substr(0, deep.rfind('/'))};
  EXPECT_EQ(leads_to("J:\\..\\.."), "/g");
  EXPECT_EQ(drives->current_directory('J').size(), 53u);
}

// A drive's own current directory that is no folder now (removed, or on a
// disk since taken out, which the Command Prompt still remembers) leaves
// the drive: a path from its root leads where it names, and one that
// starts at the lost current directory leads nowhere, never to the root.
TEST_F(DriveMapTest, ADriveWhoseCurrentDirectoryIsGoneKeepsItsPathsFromTheRoot) {
  fs->add_file("/e/returns/a.r88");
  fs->add_file("/e/a.r88");
  fs->own_drives['E'] = {"/e", {"old"}, "/e/old"};
  EXPECT_TRUE(drives->has_drive('E'));
  EXPECT_EQ(drives->lost_current_directory('E'), "/e/old");
  EXPECT_EQ(leads_to("E:\\RETURNS\\A.R88"), "/e/returns/a.r88");
  EXPECT_EQ(leads_to("E:/A.R88"), "/e/a.r88");
  for (const char* relative : {"E:A.R88", "E:", "E:..\\A.R88", "E:.\\RETURNS"}) {
    EXPECT_FALSE(drives->parse(relative)) << relative;
    EXPECT_EQ(leads_to(relative), "") << relative;
  }
  EXPECT_FALSE(drives->resolve_for_create("E:NEW.R89"));
  EXPECT_FALSE(drives->resolve_for_create("E:RETURNS\\NEW.R89"));
  EXPECT_TRUE(drives->resolve_for_create("E:\\RETURNS\\NEW.R89"));
  EXPECT_FALSE(drives->resolve_search("E:*.R88"));
  EXPECT_TRUE(drives->resolve_search("E:\\*.R88"));
  // The current drive's current directory is where a batch without options
  // looks: lost, the drive is none, never its root.
  fs->own_drives['F'] = {"/e", {"old"}, "/e/old"};
  drives->set_current_drive('F');
  EXPECT_FALSE(drives->has_drive('F'));
  EXPECT_EQ(leads_to("\\A.R88"), "");
  // Mapped again, the drive has its root for its current directory.
  ASSERT_TRUE(drives->map_drive('E', "/e/returns"));
  EXPECT_FALSE(drives->lost_current_directory('E'));
  EXPECT_EQ(leads_to("E:A.R88"), "/e/returns/a.r88");
}

TEST_F(DriveMapTest, CreateTargetUsesTheExistingHostNameOrTheDosName) {
  fs->add_file("/drive/Tax/mytax.r89", 06755);
  const std::optional<CreateTarget> existing = drives->resolve_for_create("C:\\TAX\\MYTAX.R89");
  ASSERT_TRUE(existing);
  EXPECT_EQ(existing->host_name, "mytax.r89");
  ASSERT_TRUE(existing->existing);
  EXPECT_EQ(existing->existing->mode, 06755u);
  EXPECT_FALSE(existing->existing->read_only);
  const std::optional<CreateTarget> fresh = drives->resolve_for_create("C:\\tax\\newreturn.r89");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fs->path_of(fresh->dir), "/drive/Tax");
  EXPECT_EQ(fresh->host_name, "NEWRETUR.R89");
  EXPECT_FALSE(fresh->existing);
  EXPECT_FALSE(drives->resolve_for_create("C:\\NOWHERE\\A.R89"));
  EXPECT_FALSE(drives->resolve_for_create("C:\\TAX\\"));
}

TEST_F(DriveMapTest, ANameEndingInADotHasAnEmptyExtension) {
  fs->add_file("/drive/Tax/readme");
  EXPECT_EQ(leads_to("C:\\TAX."), "/drive/Tax");
  EXPECT_EQ(leads_to("C:\\TAX.\\MYTAX.R88"), "/drive/Tax/mytax.r88");
  EXPECT_EQ(leads_to("C:\\TAX\\README."), "/drive/Tax/readme");
  EXPECT_EQ(leads_to("C:\\TAX\\MYTAX."), "");
  const auto search = drives->resolve_search("C:\\TAX.\\README.");
  ASSERT_TRUE(search);
  EXPECT_EQ(fs->path_of(search->dir), "/drive/Tax");
  const std::optional<CreateTarget> fresh = drives->resolve_for_create("C:\\TAX\\NEW.");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->host_name, "NEW");
}

TEST_F(DriveMapTest, SearchSplitsDirectoryAndPattern) {
  const auto target = drives->resolve_search("C:\\TAX\\*.R88");
  ASSERT_TRUE(target);
  EXPECT_EQ(fs->path_of(target->dir), "/drive/Tax");
  EXPECT_EQ(target->pattern, "*.R88");
  const auto at_root = drives->resolve_search("C:*.R88");
  ASSERT_TRUE(at_root);
  EXPECT_EQ(fs->path_of(at_root->dir), "/drive");
}

}  // namespace
}  // namespace host
