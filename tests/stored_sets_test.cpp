// The stored sets of tests/data/sets: sets that earlier builds backed up,
// and sets laid out with mtools as the backup lays them out. Every build
// restores each and compares what it wrote with the set's sources, and
// reads each with floppyset-disk check. The sets of floppyset are backed up
// again from their sources: what this build writes must be read by mtools,
// be clean for fsck.fat -n, and split the files where the stored set does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "screen/count_format.h"
#include "support/background_run.h"
#include "support/backup_set.h"
#include "support/e2e_run.h"
#include "support/fat_tools.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using fattest::Quote;
using fattest::Shell;
using testing_support::Mget;
using testing_support::Mlabel;
using testing_support::Mnames;

const fs::path kSets = fs::path(FLOPPYSET_SOURCE_DIR) / "tests" / "data" / "sets";

// A stored set, as its folder and the file "set" in it tell it.
struct StoredSet {
  std::string name;
  fs::path dir;
  std::string writer;               // floppyset or mtools
  std::string size;                 // the backup's --disk-size
  std::string keys;                 // the backup's key script
  std::string stopped;              // the file a backup stopped by Ctrl-C cut; empty when complete
  std::vector<std::string> absent;  // sources that the stopped backup never reached
  std::vector<fs::path> images;     // disk-001.img.gz, ... in order
};

void PrintTo(const StoredSet& set, std::ostream* os) {
  *os << set.name;
}

// Answers the sets of the folder, in name order; a set's values stay empty
// where its file "set" does not give them.
std::vector<StoredSet> StoredSets() {
  std::vector<StoredSet> sets;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kSets, ec)) {
    if (!e.is_directory()) continue;
    StoredSet s{e.path().filename().string(), e.path(), {}, {}, {}, {}, {}, {}};
    std::ifstream about(e.path() / "set");
    for (std::string line; std::getline(about, line);) {
      const size_t colon = line.find(": ");
      if (colon == std::string::npos) continue;
      const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
      if (key == "writer") s.writer = value;
      if (key == "size") s.size = value;
      if (key == "keys") s.keys = value;
      if (key == "stopped") s.stopped = value;
      if (key == "absent") {
        std::istringstream words(value);
        for (std::string w; words >> w;) s.absent.push_back(w);
      }
    }
    for (const auto& f : fs::directory_iterator(e.path())) {
      if (f.path().filename().string().ends_with(".img.gz")) s.images.push_back(f.path());
    }
    std::sort(s.images.begin(), s.images.end());
    sets.push_back(std::move(s));
  }
  std::sort(sets.begin(), sets.end(),
            [](const StoredSet& a, const StoredSet& b) { return a.name < b.name; });
  return sets;
}

std::vector<StoredSet> SetsOfFloppyset() {
  std::vector<StoredSet> ours = StoredSets();
  std::erase_if(ours, [](const StoredSet& s) { return s.writer != "floppyset"; });
  return ours;
}

std::vector<std::string> Names(const std::map<std::string, std::string>& files) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : files) out.push_back(name);
  return out;
}

// Where two contents part, for a failure message (not the bytes themselves).
std::string Difference(const std::string& got, const std::string& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return std::to_string(got.size()) + " bytes where the source has " + std::to_string(want.size()) +
         "; they part at byte " + std::to_string(at);
}

// A set unpacked: its images into a tray, its sources into a folder, and
// an empty working folder for a run.
class Unpacked {
 public:
  explicit Unpacked(const StoredSet& set) {
    fs::create_directories(tray);
    fs::create_directories(sources);
    fs::create_directories(work);
    for (const fs::path& gz : set.images) {
      const fattest::CommandResult r =
          Shell("gzip -dc " + Quote(gz) + " > " + Quote(tray / gz.stem()));
      if (r.status != 0) ADD_FAILURE() << set.name << ": gzip -dc " << gz << ": " << r.output;
    }
    const fattest::CommandResult r =
        Shell("tar -xzf " + Quote(set.dir / "sources.tar.gz") + " -C " + Quote(sources));
    if (r.status != 0) ADD_FAILURE() << set.name << ": the sources: " << r.output;
  }

  e2e::TempDir dir;
  const fs::path tray = dir / "tray", sources = dir / "sources", work = dir / "work";
};

// The sizes of the files by name.
std::map<std::string, uint64_t> Sizes(const std::map<std::string, std::string>& files) {
  std::map<std::string, uint64_t> out;
  for (const auto& [name, bytes] : files) out[name] = bytes.size();
  return out;
}

// mtools and floppyset name the letters of code page 437 in UTF-8.
class StoredSetTest : public ::testing::TestWithParam<StoredSet> {
 protected:
  void SetUp() override {
    ::setenv("MTOOLS_DEFAULT_CODEPAGE", "437", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
  }
  void TearDown() override {
    ::unsetenv("MTOOLS_DEFAULT_CODEPAGE");
    ::unsetenv("LC_ALL");
  }
};

using WrittenNowTest = StoredSetTest;

// The restore's keys: a key at the opening page, the next image at each
// request for the next disk, and Ctrl-C at the request after a stopped
// set's last disk.
std::string RestoreKeys(const StoredSet& set) {
  std::string keys = "{Enter}";
  for (size_t k = 1; k < set.images.size(); ++k) keys += "{next A}{Enter}";
  if (!set.stopped.empty()) keys += "{Ctrl-C}";
  return keys;
}

TEST_P(StoredSetTest, RestoresEqualToItsSources) {
  const StoredSet& set = GetParam();
  ASSERT_FALSE(set.images.empty()) << set.name << ": no images";
  Unpacked u(set);
  const fs::path screen = u.dir / "screen.txt";

  const e2e::RunResult r =
      e2e::RunFloppyset({"--headless", "--drive=A:" + u.tray.string(), "--keys=" + RestoreKeys(set),
                         "--screen=" + screen.string(), "A", "R", "*.*"},
                        u.work);

  std::map<std::string, std::string> want = e2e::FilesOf(u.sources);
  ASSERT_FALSE(want.empty()) << set.name << ": no sources";
  const std::map<std::string, std::string> got = e2e::FilesOf(u.work);
  if (set.stopped.empty()) {
    EXPECT_EQ(r.status, 0) << set.name << ": " << r.err;
    EXPECT_NE(e2e::ReadAll(screen).find("RESTORE SUCCESSFUL"), std::string::npos)
        << set.name << ": " << r.err;
  } else {
    const std::string n = std::to_string(set.images.size());
    EXPECT_EQ(r.status, 4) << set.name << ": " << r.err;
    EXPECT_NE(r.err.find("floppyset: restore stopped after disk " + n + ": " + set.stopped +
                         " continues on disk " + std::to_string(set.images.size() + 1) +
                         " and is incomplete\n"),
              std::string::npos)
        << set.name << ": " << r.err;
    for (const std::string& name : set.absent) {
      EXPECT_EQ(want.erase(name), 1u) << set.name << ": " << name << " is no source";
    }
  }
  EXPECT_EQ(Names(got), Names(want)) << set.name << ": the files restored";
  for (const auto& [name, bytes] : want) {
    const auto it = got.find(name);
    if (it == got.end()) continue;
    if (name == set.stopped) {
      EXPECT_TRUE(it->second.size() < bytes.size() &&
                  bytes.compare(0, it->second.size(), it->second) == 0)
          << set.name << ": " << name
          << " is no beginning of its source: " << Difference(it->second, bytes);
    } else {
      EXPECT_TRUE(it->second == bytes)
          << set.name << ": " << name << ": " << Difference(it->second, bytes);
    }
  }
}

// The files of the check's list ("A.DAT    1,000 bytes  disks 1-2") by
// name, as the check names them: as the restore names the files it writes.
std::map<std::string, uint64_t> ListedFiles(const std::string& report) {
  static const std::regex line(R"(^(\S+) +([0-9,]+) bytes  disks? [0-9]+(-[0-9]+)?$)");
  std::map<std::string, uint64_t> out;
  std::istringstream in(report);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    std::string digits = m[2];
    std::erase(digits, ',');
    out[m[1].str()] = std::stoull(digits);
  }
  return out;
}

TEST_P(StoredSetTest, CheckTellsItsFilesAndWhetherItIsComplete) {
  const StoredSet& set = GetParam();
  Unpacked u(set);

  const fattest::CommandResult c = Shell(Quote(fattest::DiskTool()) + " check " + Quote(u.tray));

  const std::map<std::string, std::string> sources = e2e::FilesOf(u.sources);
  std::map<std::string, uint64_t> want = Sizes(sources);
  const std::map<std::string, uint64_t> listed = ListedFiles(c.output);
  const std::string disks =
      std::to_string(set.images.size()) + " disk" + (set.images.size() == 1 ? "" : "s");
  if (set.stopped.empty()) {
    uint64_t bytes = 0;
    for (const auto& [name, size] : want) bytes += size;
    EXPECT_EQ(c.status, 0) << set.name << ":\n" << c.output;
    EXPECT_NE(
        c.output.find("Set complete: " + disks + ", " + std::to_string(want.size()) + " file" +
                      (want.size() == 1 ? "" : "s") + ", " + GroupedDigits(bytes) + " bytes\n"),
        std::string::npos)
        << set.name << ":\n"
        << c.output;
    EXPECT_EQ(c.output.find("Problem: "), std::string::npos) << set.name << ":\n" << c.output;
    EXPECT_EQ(listed, want) << set.name << ":\n" << c.output;
    return;
  }
  const std::string n = std::to_string(set.images.size());
  EXPECT_EQ(c.status, 1) << set.name << ":\n" << c.output;
  EXPECT_NE(c.output.find("Problem: no disk is labelled LAST: after disk " + n +
                          " the restore asks for disk " + std::to_string(set.images.size() + 1)),
            std::string::npos)
      << set.name << ":\n"
      << c.output;
  EXPECT_NE(c.output.find("Set NOT complete: " + disks + ", "), std::string::npos)
      << set.name << ":\n"
      << c.output;
  EXPECT_NE(c.output.find("; 1 problem\n"), std::string::npos) << set.name << ":\n" << c.output;
  for (const std::string& name : set.absent) want.erase(name);
  const std::string& cut = set.stopped;
  ASSERT_EQ(listed.count(cut), 1u) << set.name << ": " << set.stopped << "\n" << c.output;
  EXPECT_LT(listed.at(cut), want[cut]) << set.name << ": " << set.stopped << " is cut";
  want[cut] = listed.at(cut);
  EXPECT_EQ(listed, want) << set.name << ":\n" << c.output;
}

// Each disk of a tray as mtools reads it: its label, and its files with
// their sizes in the set's order.
std::vector<std::string> Layout(const std::vector<fs::path>& images) {
  std::vector<std::string> out;
  for (const fs::path& img : images) {
    std::string disk = Mlabel(img) + ":";
    for (const std::string& name : Mnames(img)) {
      const std::optional<std::string> bytes = Mget(img, name);
      disk += " " + name + " " + (bytes ? std::to_string(bytes->size()) : "unreadable");
    }
    out.push_back(disk);
  }
  return out;
}

TEST_P(WrittenNowTest, IsReadByMtoolsCleanForFsckAndSplitAsStored) {
  const StoredSet& set = GetParam();
  ASSERT_FALSE(set.size.empty() || set.keys.empty()) << set.name << ": no size or keys";
  Unpacked u(set);
  const fs::path tray = u.dir / "now";
  fs::copy(u.sources, u.work);

  // The run's own files (its output, HOME) stand beside the working
  // directory, so that *.* takes the sources alone.
  const e2e::RunResult r =
      e2e::BackgroundRun({"--headless", "--disk-size=" + set.size, "--drive=A:" + tray.string(),
                          "--keys=" + set.keys, "A", "B", "*.*"},
                         u.work, u.dir / "run")
          .Wait();

  EXPECT_EQ(r.status, set.stopped.empty() ? 0 : 4) << set.name << ": " << r.err;
  std::vector<e2e::SourceFile> sources;
  for (const auto& [name, bytes] : e2e::FilesOf(u.sources))
    sources.push_back({pc::dosname::FoldedUtf8(name), bytes});
  // In the set's order: that of the names' code page bytes.
  auto bytes = [](const std::string& n) { return pc::cp437::FromUtf8(n).value_or(n); };
  std::sort(sources.begin(), sources.end(),
            [&](const auto& a, const auto& b) { return bytes(a.name) < bytes(b.name); });
  // Each disk clean for fsck.fat -n, and its parts as mtools reads them
  // the runs of the sources.
  const e2e::TrayState st = e2e::CheckTray(tray, sources);
  EXPECT_TRUE(st.problems.empty()) << set.name << ":\n" << e2e::JoinLines(st.problems);
  EXPECT_EQ(st.complete, set.stopped.empty()) << set.name;
  // Where a stopped backup stops hangs on the keyboard's polls, not on the
  // set's layout: only a whole set is held to the stored one.
  if (!set.stopped.empty()) return;
  std::vector<fs::path> stored;
  for (const fs::path& gz : set.images) stored.push_back(u.tray / gz.stem());
  EXPECT_EQ(Layout(e2e::TrayImages(tray)), Layout(stored))
      << set.name << ": this build splits the files otherwise than the stored set";
}

INSTANTIATE_TEST_SUITE_P(Stored, StoredSetTest, ::testing::ValuesIn(StoredSets()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Stored, WrittenNowTest, ::testing::ValuesIn(SetsOfFloppyset()),
                         [](const auto& info) { return info.param.name; });

// The sets the corpus must hold, so that losing one shows.
TEST(StoredSets, HoldEveryKindOfSet) {
  const std::vector<StoredSet> sets = StoredSets();
  std::set<std::string> sizes;
  bool stopped = false, threeDisks = false, mtools = false, codePage = false;
  for (const StoredSet& s : sets) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(s.writer == "floppyset" || s.writer == "mtools") << "writer '" << s.writer << "'";
    EXPECT_FALSE(s.images.empty());
    if (s.writer == "floppyset") sizes.insert(s.size);
    stopped |= !s.stopped.empty();
    threeDisks |= s.images.size() >= 3;
    mtools |= s.writer == "mtools";
    const fattest::CommandResult list = Shell("tar -tzf " + Quote(s.dir / "sources.tar.gz"));
    EXPECT_EQ(list.status, 0) << list.output;
    for (unsigned char ch : list.output) codePage |= ch >= 0x80;
  }
  for (const char* size : {"160K", "360K", "1.44M", "2.88M"}) {
    EXPECT_EQ(sizes.count(size), 1u) << "no set of floppyset on " << size << " disks";
  }
  EXPECT_TRUE(stopped) << "no set stopped with Ctrl-C";
  EXPECT_TRUE(threeDisks) << "no set of three disks";
  EXPECT_TRUE(mtools) << "no set of mtools";
  EXPECT_TRUE(codePage) << "no set with names of code page 437";
}

}  // namespace
