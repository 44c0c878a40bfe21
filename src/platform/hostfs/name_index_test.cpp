#include "platform/hostfs/name_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using e2e::TempDir;
using pc::NameIndex;

std::vector<std::string> Read(const fs::path& dir, const std::string* key = nullptr) {
  std::vector<std::string> names;
  EXPECT_TRUE(pc::ReadNames(dir, names, key)) << dir;
  return names;
}

// After each change the index holds what a read of the directory finds.
TEST(NameIndex, HoldsWhatTheDirectoryHoldsAfterEachChange) {
  const struct Row {
    const char* name;
    std::function<void(const TempDir& dir, const TempDir& outside)> change;
  } rows[] = {
      {"a file made", [](const TempDir& d, const TempDir&) { d.Write("three.dat", "3"); }},
      {"a file removed", [](const TempDir& d, const TempDir&) { fs::remove(d / "one.dat"); }},
      {"a file renamed",
       [](const TempDir& d, const TempDir&) { fs::rename(d / "one.dat", d / "ONE.DAT"); }},
      {"a folder made", [](const TempDir& d, const TempDir&) { fs::create_directory(d / "sub"); }},
      {"a file moved in",
       [](const TempDir& d, const TempDir& o) {
         o.Write("in.dat", "i");
         fs::rename(o / "in.dat", d / "in.dat");
       }},
      {"a file moved out",
       [](const TempDir& d, const TempDir& o) { fs::rename(d / "two.dat", o / "two.dat"); }},
      {"a file written", [](const TempDir& d, const TempDir&) { d.Write("two.dat", "22"); }},
      {"a link made",
       [](const TempDir& d, const TempDir&) { fs::create_symlink("one.dat", d / "link.dat"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir, outside;
    dir.Write("one.dat", "1");
    dir.Write("two.dat", "2");
    NameIndex index;
    index.Watch(dir.path());
    ASSERT_TRUE(index.Current(dir.path(), false));
    EXPECT_EQ(index.Names(), (std::vector<std::string>{"one.dat", "two.dat"}));
    row.change(dir, outside);
    ASSERT_TRUE(index.Current(dir.path(), false));
    EXPECT_EQ(index.Names(), Read(dir.path()));
  }
}

TEST(NameIndex, SpellingsOfOneNameShareTheirKeyInNameOrder) {
  TempDir dir;
  for (const char* name : {"data.dat", "DATA.DAT", "Data.dat", "other.dat", "DATA.DA"}) {
    dir.Write(name, "x");
  }
  NameIndex index;
  index.Watch(dir.path());
  ASSERT_TRUE(index.Current(dir.path(), false));
  const std::string key = pc::NameKey("DATA.DAT");
  const std::vector<std::string> spellings{"DATA.DAT", "Data.dat", "data.dat"};
  const std::vector<pc::IndexedName*>* held = index.Spellings(key);
  ASSERT_NE(held, nullptr);
  std::vector<std::string> names;
  for (const pc::IndexedName* s : *held) names.push_back(s->name);
  EXPECT_EQ(names, spellings);
  EXPECT_EQ(Read(dir.path(), &key), spellings);
  EXPECT_EQ(index.Spellings(pc::NameKey("NONE.DAT")), nullptr);
}

TEST(NameIndex, CannotAnswerOnceTheDirectoryIsGoneOrWatchingStops) {
  const struct Row {
    const char* name;
    std::function<void(NameIndex& index, const fs::path& dir)> end;
  } rows[] = {
      {"directory removed", [](NameIndex&, const fs::path& d) { fs::remove_all(d); }},
      {"directory moved",
       [](NameIndex&, const fs::path& d) { fs::rename(d, d.string() + "-moved"); }},
      {"watching stopped", [](NameIndex& index, const fs::path&) { index.Stop(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir parent;
    const fs::path dir = parent / "work";
    fs::create_directory(dir);
    NameIndex index;
    index.Watch(dir);
    ASSERT_TRUE(index.Current(dir, false));
    row.end(index, dir);
    EXPECT_FALSE(index.Current(dir, false));
    EXPECT_FALSE(index.usable());
    EXPECT_TRUE(index.Names().empty());
  }
  NameIndex never;
  never.Watch("/nonexistent/floppyset-index");
  EXPECT_FALSE(never.usable());
  EXPECT_FALSE(never.Current("/nonexistent/floppyset-index", false));
}

}  // namespace
