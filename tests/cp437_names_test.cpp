// Names in code page 437 both ways, with mtools as the peer: a disk that
// mcopy filled with ÄRGER.DAT restores to UTF-8 host names, and a backup of
// such host names gives a disk whose entries are the bytes mcopy writes
// for them and whose files mcopy gets back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "support/e2e_run.h"
#include "support/fat_tools.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Mformat;
using testing_support::Mget;
using testing_support::Mput;

constexpr size_t kRootOffset = 19 * 512;  // the root directory of a 1.44M disk
constexpr size_t kEntrySize = 32;

// The 11 name bytes and the case byte of the root entry at index.
std::string EntryNameAndCase(const fs::path& img, size_t index) {
  std::ifstream f(img, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(kRootOffset + index * kEntrySize));
  std::string raw(13, '\0');
  f.read(raw.data(), 13);
  return raw.substr(0, 11) + raw.substr(12, 1);
}

using fattest::SetEntryName;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != ".home" && name != ".xdg") out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Cp437Names : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MTOOLS_DEFAULT_CODEPAGE", "437", 1);
    fs::create_directories(work_);
    fs::create_directories(tray_);
  }
  void TearDown() override { ::unsetenv("MTOOLS_DEFAULT_CODEPAGE"); }

  e2e::RunResult Restore() {
    return e2e::RunFloppyset({"--headless", "--drive=A:" + tray_.string(), "--keys={Enter}",
                              "--screen=" + (t_.path() / "screen.txt").string(), "A", "R", "*.*"},
                             work_);
  }
  std::string Screen() const { return e2e::ReadAll(t_.path() / "screen.txt"); }

  e2e::TempDir t_;
  const fs::path work_ = t_.path() / "work";
  const fs::path tray_ = t_.path() / "tray";
  const fs::path img_ = tray_ / "1.img";
};

TEST_F(Cp437Names, ADiskThatMcopyFilledRestoresUnderTheHostNamesInUtf8) {
  struct Row {
    const char* name;
    const char* host;   // as given to mcopy, and as the restore must write it back
    std::string entry;  // the entry mcopy makes: 11 name bytes and the case byte
  } rows[] = {
      {"lower case", "ärger.dat", "\x8ERGER   DAT\x18"},
      {"upper case", "ÜBER.DAT",
       std::string("\x9A"
                   "BER    DAT\0",
                   12)},
      {"base lower", "öl.DAT", "\x99L      DAT\x08"},
      {"a sign", "£5.TXT",
       std::string("\x9C"
                   "5      TXT\0",
                   12)},
      {"all the pairs", "äéüöåæçñ.dat",
       "\x8E\x90\x9A\x99\x8F\x92\x80\xA5"
       "DAT\x18"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(work_);
    fs::create_directories(work_);
    Mformat(img_, 1440, "LAST1");
    const std::string bytes = std::string("the bytes of ") + row.host;
    Mput(img_, row.host, bytes);
    ASSERT_EQ(EntryNameAndCase(img_, 1), row.entry) << "mcopy writes an 8.3 entry, no long name";

    const e2e::RunResult r = Restore();

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Screen().find("RESTORE SUCCESSFUL"), std::string::npos) << r.err;
    EXPECT_EQ(Names(work_), std::vector<std::string>{row.host});
    EXPECT_EQ(e2e::ReadAll(work_ / row.host), bytes);
  }
}

TEST_F(Cp437Names, AShortNameWithALowerCaseLetterOfTheCodePageRestoresUpperCased) {
  Mformat(img_, 1440, "LAST1");
  Mput(img_, "EVIL.DAT", "written by hand");
  SetEntryName(img_, 1,
               "\x81"
               "BER    DAT");  // ü, as no DOS writes it

  const e2e::RunResult r = Restore();

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names(work_), std::vector<std::string>{"ÜBER.DAT"});
  EXPECT_EQ(e2e::ReadAll(work_ / "ÜBER.DAT"), "written by hand");
}

TEST_F(Cp437Names, ABackupWritesTheEntriesMcopyWouldAndMcopyGetsTheFilesBack) {
  const std::vector<std::string> hosts = {"ärger.dat", "ÜBER.DAT", "öl.DAT", "ça.dat", "£5.dat"};
  for (const std::string& host : hosts) std::ofstream(work_ / host) << "content of " << host;
  std::ofstream(work_ / "€uro.dat") << "no such letter in the code page";

  const e2e::RunResult r = e2e::RunFloppyset(
      {"--headless", "--drive=A:" + tray_.string(), "--keys={Enter}{next A}{Enter}",
       "--screen=" + (t_.path() / "screen.txt").string(), "A", "B", "*.dat"},
      work_);

  // €uro.dat has no code page letter for its first character: left out, so
  // the run ends incomplete.
  ASSERT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("  €uro.dat (not a valid 8.3 name)\n"), std::string::npos) << r.err;
  const fs::path disk = tray_ / "disk-001.img";
  ASSERT_TRUE(fs::exists(disk)) << r.err;
  // What mcopy itself writes for each host name.
  const fs::path peer = t_.path() / "peer.img";
  Mformat(peer, 1440, "LAST1");
  for (const std::string& host : hosts) Mput(peer, host, "");
  std::vector<std::string> ours, theirs;
  for (size_t i = 1; i <= hosts.size(); ++i) {
    ours.push_back(EntryNameAndCase(disk, i));
    theirs.push_back(EntryNameAndCase(peer, i));
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, theirs);
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    EXPECT_EQ(Mget(disk, host), "content of " + host);
  }
  // And all of it out again by mcopy's own names, equal but for the case
  // mcopy gives them.
  const fs::path out = t_.path() / "out";
  fs::create_directories(out);
  const fattest::CommandResult said = fattest::Shell(
      "cd " + fattest::Quote(out) + " && mcopy -n -i " + fattest::Quote(disk) + " '::*' .");
  ASSERT_EQ(said.status, 0) << said.output;
  std::vector<std::string> got = Names(out), want = hosts;
  for (auto* list : {&got, &want}) {
    for (std::string& name : *list) name = pc::dosname::FoldedUtf8(name);
    std::sort(list->begin(), list->end());
  }
  EXPECT_EQ(got, want);
}

}  // namespace
