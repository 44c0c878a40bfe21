// Disks whose directories hold names that no DOS would write: slashes,
// backslashes, dot names, control characters, zero bytes and other bytes
// that DOS names do not have (code page letters they may have: see
// cp437_names_test). A restore of such a disk writes nothing outside the
// working directory, names the entry it refuses, and ends with the fatal
// report.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "support/e2e_run.h"
#include "support/fat_tools.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Mformat;
using testing_support::Mput;

using fattest::EntryName;
using fattest::SetEntryName;

// Every path under dir but the program's own home and data folders.
std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string p = fs::relative(it->path(), dir).string();
    if (p.rfind("work/.home", 0) != 0 && p.rfind("work/.xdg", 0) != 0) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct CraftedName {
  const char* name;
  std::string raw;    // the 11 bytes of the name field
  std::string shown;  // how the report names it
  // Set for a name that DOS may write but the working directory cannot
  // take: a part of the report.
  const char* hostReport = nullptr;
};

TEST(DiskNames, ARestoreRefusesNamesThatNoDosNameIsAndWritesNothingOutside) {
  const CraftedName rows[] = {
      {"slash", "../ETC  DAT", "../ETC.DAT"},
      {"slash inside", "A/B     DAT", "A/B.DAT"},
      {"backslash", "..\\X    DAT", "..\\X.DAT"},
      {"dot dot", "..         ", ".."},
      {"dot dot with an extension", "..      DAT", "...DAT"},
      {"dot", ".       DAT", "..DAT"},
      {"control character",
       "A\x01"
       "B     DAT",
       "A\\x01B.DAT"},
      {"line break", "A\nB     DAT", "A\\x0aB.DAT"},
      {"colon", "C:X     DAT", "C:X.DAT"},
      {"star", "A*      DAT", "A*.DAT"},
      {"question mark", "A?      DAT", "A?.DAT"},
      {"quote", "A\"      DAT", "A\".DAT"},
      {"bar", "A|B     DAT", "A|B.DAT"},
      {"angle bracket", "A<B     DAT", "A<B.DAT"},
      {"delete character", "A\x7F      DAT", "A\\x7f.DAT"},
      {"code page letter beside a control character", "\x8E\x01      DAT", "Ä\\x01.DAT"},
      {"zero byte", std::string("AB\0CD   DAT", 11), "AB\\x7fCD.DAT"},
      {"zero byte ending the base", std::string("AB\0     DAT", 11), "AB\\x7f.DAT"},
      {"blank inside", "A B     DAT", "A B.DAT"},
      {"blank extension first", "AB       AT", "AB. AT"},
  };
  for (const CraftedName& row : rows) {
    for (const char* label : {"LAST1", "DISK1"}) {
      SCOPED_TRACE(std::string(row.name) + " on " + label);
      e2e::TempDir t;
      const fs::path work = t.path() / "work", tray = t.path() / "tray";
      const fs::path sibling = t.path() / "sibling";
      for (const fs::path& d : {work, tray, sibling, work / "SUB"}) fs::create_directories(d);
      const fs::path img = tray / "1.img";
      Mformat(img, 1440, label);
      Mput(img, "EVIL.DAT", "bytes from a crafted disk");
      ASSERT_EQ(EntryName(img, 1), "EVIL    DAT");
      SetEntryName(img, 1, row.raw);
      const std::vector<std::string> before = Tree(t.path());

      e2e::RunResult r =
          e2e::RunFloppyset({"--headless", "--drive=A:" + tray.string(), "--keys={Enter}{Ctrl-C}",
                             "--screen=" + (t.path() / "screen.txt").string(), "A", "R", "*.*"},
                            work);

      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("floppyset: "), std::string::npos) << r.err;
      const std::string report = row.hostReport
                                     ? row.hostReport
                                     : "named '" + row.shown + "', which is not a plain DOS name";
      EXPECT_NE(r.err.find(report), std::string::npos) << r.err;
      EXPECT_EQ(e2e::ReadAll(t.path() / "screen.txt").find("SUCCESSFUL"), std::string::npos);
      // Nothing new anywhere: not in the working directory, not beside it,
      // not above it, not in its subdirectory.
      std::vector<std::string> after = Tree(t.path());
      after.erase(std::remove(after.begin(), after.end(), "screen.txt"), after.end());
      EXPECT_EQ(after, before);
      EXPECT_TRUE(fs::is_empty(sibling));
      EXPECT_TRUE(fs::is_empty(work / "SUB"));
      EXPECT_FALSE(fs::exists(t.path().parent_path() / "ETC.DAT"));
    }
  }
}

}  // namespace
