#include "platform/temporary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/dos_names.h"
#include "support/dead_pid.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::DeadPid;

TEST(Temporary, TheNameHoldsTheFinalNameAndTheWriterAndIsNoDosName) {
  const std::string mine = std::to_string(::getpid());
  EXPECT_EQ(pc::temporary::NameFor("A.DAT"), ".A.DAT." + mine + ".part");
  for (const char* name : {"A.DAT", "README", "disk-002.img"}) {
    const std::string temporary = pc::temporary::NameFor(name);
    EXPECT_FALSE(pc::dosname::ParseName(temporary).has_value()) << name;
    std::string final;
    EXPECT_EQ(pc::temporary::Owner(temporary, &final), ::getpid()) << name;
    EXPECT_EQ(final, name);
  }
}

TEST(Temporary, OnlyTheNamesItMakesHaveAnOwner) {
  struct Row {
    const char* name;
    long owner;
    const char* final;
  } rows[] = {
      {".A.DAT.123.part", 123, "A.DAT"},
      {".a.b.c.7.part", 7, "a.b.c"},
      {"A.DAT.123.part", 0, ""},           // no leading point
      {".A.DAT.123.partial", 0, ""},       // another ending
      {".A.DAT.12x.part", 0, ""},          // no number
      {".A.DAT..part", 0, ""},             // no pid
      {"..123.part", 0, ""},               // no final name
      {".123.part", 0, ""},                // a pid alone
      {".A.DAT.99999999999.part", 0, ""},  // no pid can be that large
      {".part", 0, ""},
  };
  for (const Row& row : rows) {
    std::string final;
    EXPECT_EQ(pc::temporary::Owner(row.name, &final), row.owner) << row.name;
    EXPECT_EQ(final, row.final) << row.name;
  }
}

// A leftover goes only when its writer is dead and its final name is one of
// the caller's; all else in the folder stays.
TEST(Temporary, LeftoversOfDeadWritersAloneAreRemoved) {
  const std::string dead = std::to_string(DeadPid());
  struct Row {
    const char* name;
    std::string file;
    bool folder;  // a folder of that name, not a file
    bool stays;
  } rows[] = {
      {"a dead writer's", ".A.DAT." + dead + ".part", false, false},
      {"a living writer's (this test)", pc::temporary::NameFor("A.DAT"), false, true},
      {"a dead writer's of a name not taken", ".B.TXT." + dead + ".part", false, true},
      {"one that only looks like one: no point first", "A.DAT." + dead + ".part", false, true},
      {"one that only looks like one: another ending", ".A.DAT." + dead + ".parts", false, true},
      {"a folder named as a dead writer's", ".C.DAT." + dead + ".part", true, true},
      {"a working file", "A.DAT", false, true},
  };
  e2e::TempDir dir;
  for (const Row& row : rows) {
    if (row.folder) {
      fs::create_directory(dir / row.file);
    } else {
      dir.Write(row.file, "bytes");
    }
  }
  pc::temporary::RemoveLeftovers(dir.path(), [](const std::string& final) {
    return final.size() > 4 && final.substr(final.size() - 4) == ".DAT";
  });
  for (const Row& row : rows) {
    EXPECT_EQ(dir.Exists(row.file), row.stays) << row.name << ": " << row.file;
  }
}

}  // namespace
