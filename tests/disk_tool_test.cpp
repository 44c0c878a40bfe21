// The floppyset-disk tool, run as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/fat/block_device.h"
#include "platform/fat/format.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "screen/count_format.h"
#include "support/fat_tools.h"

namespace pc::fat {
namespace {

namespace fs = std::filesystem;
using fattest::N;
using fattest::Quote;
using fattest::Shell;

fattest::CommandResult Tool(const std::string& args) {
  return Shell(Quote(fattest::DiskTool()) + " " + args);
}

TEST(DiskTool, FormatsEverySizeCleanWithItsLabel) {
  const char* sizes[] = {"160K", "180K", "320K", "360K", "720K", "1.2M", "1.44M", "2.88M"};
  for (const char* size : sizes) {
    SCOPED_TRACE(size);
    e2e::TempDir dir;
    const auto img = dir / "d.img";
    // An old image of another size is overwritten.
    FormatImage(img, FormatOptions{DiskFormat::k360K, "OLD", std::nullopt});
    const auto r = Tool("format " + Quote(img) + " --size " + size + " --label work1");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fs::file_size(img), uint64_t{GeometryOf(*ParseDiskSize(size)).totalSectors} * 512);
    const auto fsck = Shell("fsck.fat -n " + Quote(img));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    const auto label = Shell("mlabel -s -i " + Quote(img) + " ::");
    EXPECT_NE(label.output.find("WORK1"), std::string::npos) << label.output;
  }
  e2e::TempDir dir;
  ASSERT_EQ(Tool("format " + Quote(dir / "plain.img")).status, 0);
  EXPECT_EQ(fs::file_size(dir / "plain.img"), 1474560u);
  EXPECT_NE(Shell("mlabel -s -i " + Quote(dir / "plain.img") + " ::").output.find("no label"),
            std::string::npos);
}

TEST(DiskTool, DirShowsWhatMdirShows) {
  e2e::TempDir dir;
  const auto img = dir / "m.img";
  ASSERT_EQ(Shell("mformat -C -f 1440 -v SHOWME -N 1234ABCD -i " + Quote(img) + " ::").status, 0);
  fattest::WriteBytes(dir / "DATA.DAT", fattest::Pattern(123456, 1));
  fattest::WriteBytes(dir / "SMALL.TXT", {'a', 'b'});
  ASSERT_EQ(Shell("mcopy -i " + Quote(img) + " " + Quote(dir / "DATA.DAT") + " " +
                  Quote(dir / "SMALL.TXT") + " ::")
                .status,
            0);
  ASSERT_EQ(Shell("mattrib +r -i " + Quote(img) + " ::SMALL.TXT").status, 0);
  ASSERT_EQ(Shell("mmd -i " + Quote(img) + " ::OLD").status, 0);
  const auto r = Tool("dir " + Quote(img));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_NE(out.find("Volume in " + img.string() + " is SHOWME"), std::string::npos) << out;
  EXPECT_NE(out.find("Serial Number is 1234-ABCD"), std::string::npos) << out;
  EXPECT_NE(out.find("DATA     DAT        123,456"), std::string::npos) << out;
  EXPECT_NE(out.find("SMALL    TXT              2"), std::string::npos) << out;
  EXPECT_NE(out.find("AR--"), std::string::npos) << out;
  EXPECT_NE(out.find("OLD             <DIR>"), std::string::npos) << out;
  EXPECT_NE(out.find("2 file(s)        123,458 bytes"), std::string::npos) << out;
  // Free bytes as mdir counts them.
  const auto mdir = Shell("mdir -i " + Quote(img) + " ::");
  std::string digits;
  const size_t at = mdir.output.find("bytes free");
  ASSERT_NE(at, std::string::npos);
  for (size_t i = mdir.output.rfind('\n', at) + 1; i < at; ++i) {
    if (isdigit(static_cast<unsigned char>(mdir.output[i]))) digits += mdir.output[i];
  }
  ASSERT_FALSE(digits.empty()) << mdir.output;
  const std::string grouped = GroupedDigits(std::stoull(digits));
  EXPECT_NE(out.find(grouped + " bytes free"), std::string::npos) << out << mdir.output;
}

TEST(DiskTool, LabelShowsAndSetsOneLabel) {
  e2e::TempDir dir;
  const auto img = dir / "l.img";
  ASSERT_EQ(Tool("format " + Quote(img)).status, 0);
  auto r = Tool("label " + Quote(img));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("has no label"), std::string::npos) << r.output;
  ASSERT_EQ(Tool("label " + Quote(img) + " disk3").status, 0);
  ASSERT_EQ(Tool("label " + Quote(img) + " Last3").status, 0);
  r = Tool("label " + Quote(img));
  EXPECT_NE(r.output.find("is LAST3"), std::string::npos) << r.output;
  EXPECT_NE(Shell("mlabel -s -i " + Quote(img) + " ::").output.find("LAST3"), std::string::npos);
  FileDevice dev(img);
  Volume v(dev);
  std::vector<DirEntry> list;
  ASSERT_EQ(v.List({}, list), 0);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(NameText(v.bpb().bootLabel), "LAST3      ");
}

TEST(DiskTool, BadInputGetsAClearErrorAndANonZeroStatus) {
  e2e::TempDir dir;
  const auto good = dir / "good.img";
  ASSERT_EQ(Tool("format " + Quote(good)).status, 0);
  fattest::WriteBytes(dir / "junk.img", fattest::Pattern(40000, 3));
  fattest::WriteBytes(dir / "empty.img", {});
  fs::create_directory(dir / "folder.img");
  struct Row {
    std::string args;
    int status;
    std::string message;
  };
  const Row rows[] = {
      {"dir " + Quote(dir / "missing.img"), 1, "no such image"},
      {"dir " + Quote(dir / "junk.img"), 1, "not a FAT disk image"},
      {"dir " + Quote(dir / "empty.img"), 1, "not a FAT disk image"},
      {"dir " + Quote(dir / "folder.img"), 1, "is a directory"},
      {"label " + Quote(dir / "junk.img") + " NEW", 1, "not a FAT disk image"},
      {"label " + Quote(good) + " 'TOO LONG LABEL'", 2, "at most 11"},
      {"label " + Quote(good) + " 'a.b'", 2, "character ."},
      {"format " + Quote(good) + " --size 999K", 2, "unknown size"},
      {"format " + Quote(good) + " --label", 2, "needs a value"},
      {"format " + Quote(dir / "nodir" / "x.img"), 1, "cannot create"},
      {"dir", 2, "one IMAGE"},
      {"frobnicate " + Quote(good), 2, "unknown command"},
      {"dir " + Quote(good) + " --bogus", 2, "unknown option"},
      {"", 2, "no command"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args);
    const auto r = Tool(row.args);
    EXPECT_EQ(r.status, row.status) << r.output;
    EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
  }
  // A read-only image keeps its label.
  fs::permissions(good, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto r = Tool("label " + Quote(good) + " NEW");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("read-only"), std::string::npos) << r.output;
  EXPECT_NE(Tool("label " + Quote(good)).output.find("has no label"), std::string::npos);
  const auto help = Tool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("Usage: floppyset-disk format IMAGE"), std::string::npos);
}

// A crafted disk's label and names hold terminal escape sequences and code
// page 437 letters: every command shows the escapes as text, the letters as
// UTF-8.
TEST(DiskTool, WhatADiskHoldsIsNeverPrintedRaw) {
  e2e::TempDir dir;
  const auto img = dir / "crafted.img";
  FormatImage(img, FormatOptions{DiskFormat::k720K, "LAST1", std::nullopt});
  {
    FileDevice dev(img);
    Volume v(dev);
    FileHandle f;
    ASSERT_EQ(v.Create({}, N("X.DAT"), attr::kArchive, 0, f), 0);
    uint32_t done = 0;
    ASSERT_EQ(v.Write(f, 0, "x", 1, done), 0);
    v.WriteBack();
  }
  auto bytes = fattest::ReadBytes(img);
  auto patch = [&](const std::string& from, const std::string& to) {
    const auto at = std::search(bytes.begin() + 512, bytes.end(), from.begin(), from.end());
    ASSERT_NE(at, bytes.end()) << from;
    std::copy(to.begin(), to.end(), at);
  };
  patch("LAST1      ", "\x1b[31mRED\x8e  ");
  patch("X       DAT", "A\x1b[2J   D\x81T");
  fattest::WriteBytes(img, bytes);
  const std::string tray = (dir / "tray").string();
  fs::create_directory(tray);
  fs::copy_file(img, tray + "/\x1b]0;owned\x07.img");

  struct Row {
    std::string args;
    int status;
    std::vector<std::string> said;
  };
  const std::string label = "\\x1b[31mRED\xc3\x84";  // ESC, then code page 437's 8Eh as UTF-8
  const Row rows[] = {
      {"dir " + Quote(img),
       0,
       {"Volume in " + img.string() + " is " + label + "\n",
        "A\\x1b[2J    D\xc3\xbcT              1"}},
      {"label " + Quote(img), 0, {"Volume in " + img.string() + " is " + label + "\n"}},
      {"check " + Quote(img),
       1,
       {"crafted.img          " + label + " ",
        "crafted.img holds a file named 'A\\x1b[2J.D\xc3\xbcT'",
        "crafted.img is labelled \"" + label + "\""}},
      {"check " + Quote(tray), 1, {"\\x1b]0;owned\\x07.img " + label + " "}},
      {"dir " + Quote(tray + "/\x1b[2J.img"),
       1,
       {"floppyset-disk: " + tray + "/\\x1b[2J.img: no such image"}},
      {"label " + Quote(img) + " \"$(printf '\\033')\"",
       2,
       {"bad label \"\\x1b\": a label cannot hold control characters"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args);
    const auto r = Tool(row.args);
    EXPECT_EQ(r.status, row.status) << r.output;
    for (const auto& s : row.said) EXPECT_NE(r.output.find(s), std::string::npos) << r.output;
    for (char c : r.output) {
      const auto u = static_cast<uint8_t>(c);
      EXPECT_TRUE(u >= 0x20 || c == '\n') << "byte " << int{u} << " in\n" << r.output;
    }
  }
}

// Writes a two-disk set: A.DAT on disk 1, BIG.DAT continued on disk 2.
void MakeSet(const fs::path& d1, const fs::path& d2, const std::string& lastLabel) {
  FormatImage(d1, FormatOptions{DiskFormat::k360K, "DISK1", std::nullopt});
  FormatImage(d2, FormatOptions{DiskFormat::k360K, lastLabel, std::nullopt});
  auto put = [](const fs::path& img, const std::string& name, uint32_t size) {
    FileDevice dev(img);
    Volume v(dev);
    FileHandle f;
    ASSERT_EQ(v.Create({}, N(name), attr::kArchive, 0, f), 0);
    const auto data = fattest::Pattern(size, size);
    uint32_t done = 0;
    ASSERT_EQ(v.Write(f, 0, data.data(), size, done), 0);
    v.WriteBack();
  };
  put(d1, "A.DAT", 1000);
  put(d1, "BIG.DAT", 300000);
  put(d2, "BIG.DAT", 50000);
  put(d2, "C.DAT", 7);
}

TEST(DiskTool, CheckReadsASetAsTheRestoreWould) {
  e2e::TempDir dir;
  const auto d1 = dir / "1.img", d2 = dir / "2.img";
  MakeSet(d1, d2, "LAST2");
  auto r = Tool("check " + Quote(d1) + " " + Quote(d2));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("BIG.DAT             350,000 bytes  disks 1-2"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("A.DAT                 1,000 bytes  disk 1"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Set complete: 2 disks, 3 files, 351,007 bytes"), std::string::npos)
      << r.output;

  struct Row {
    const char* name;
    std::string args;
    std::string problem;
  };
  const auto d3 = dir / "3.img";
  FormatImage(d3, FormatOptions{DiskFormat::k360K, "DISK3", std::nullopt});
  const Row rows[] = {
      {"disks out of order", Quote(d2) + " " + Quote(d1), "out of sequence"},
      {"no LAST disk", Quote(d1), "no disk is labelled LAST"},
      {"a missing image", Quote(d1) + " " + Quote(dir / "gone.img"), "no such image"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    r = Tool("check " + row.args);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(row.problem), std::string::npos) << r.output;
  }
  // A disk after the LAST disk is none of the set's.
  r = Tool("check " + Quote(d1) + " " + Quote(d2) + " " + Quote(d3));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Note: 3.img (DISK3) is not part of this set: it follows the LAST disk "
                          "2, and the restore never reads it"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Set complete: 2 disks"), std::string::npos) << r.output;
  // A lost cluster makes the disk unclean: FAT entry of a free cluster set.
  auto bytes = fattest::ReadBytes(d2);
  bytes[512 + 300] = 0xFF;
  bytes[512 + 301] = 0xFF;
  bytes[512 + 2 * 512 + 300] = 0xFF;
  bytes[512 + 2 * 512 + 301] = 0xFF;
  fattest::WriteBytes(d2, bytes);
  r = Tool("check " + Quote(d1) + " " + Quote(d2));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("lost clusters"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace pc::fat
