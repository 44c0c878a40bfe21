// Images made by mtools read the same through our volume code as mtools
// shows them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "platform/dos_names.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "support/fat_tools.h"

namespace pc::fat {
namespace {

using fattest::N;
using fattest::Quote;
using fattest::Shell;

std::string Trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

struct MdirListing {
  std::map<std::string, std::string> entries;  // NAME.EXT -> size or <DIR>
  uint64_t bytesFree = 0;
};

// Reads `mdir -a` output: "BASE     EXT   size date time [long name]".
MdirListing ParseMdir(const std::string& text) {
  MdirListing out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("bytes free") != std::string::npos) {
      std::string digits;
      for (char c : line) {
        if (c >= '0' && c <= '9') digits += c;
      }
      out.bytesFree = std::stoull(digits);
      continue;
    }
    if (line.size() < 13 || line[0] == ' ' || line.rfind("Directory", 0) == 0) continue;
    std::string name = Trim(line.substr(0, 8));
    const std::string ext = Trim(line.substr(9, 3));
    if (!ext.empty()) name += "." + ext;
    std::istringstream rest(line.substr(12));
    std::string size;
    rest >> size;
    for (char& c : name) c = dosname::UpperAscii(c);
    out.entries[name] = size;
  }
  return out;
}

TEST(MtoolsPeer, AnImageMadeByMtoolsListsAsMdirShowsIt) {
  e2e::TempDir dir;
  const auto img = dir / "set.img";
  const std::string i = " -i " + Quote(img) + " ";
  ASSERT_EQ(Shell("mformat -C -f 1440 -v FIRST" + i + "::").status, 0);
  struct File {
    const char* host;
    size_t size;
  };
  const File files[] = {{"DATA1.DAT", 20000}, {"readme.txt", 6},    {"EMPTY", 0},
                        {"BIG.BIN", 300001},  {"MixedCase.Txt", 3}, {"GONE.TMP", 999},
                        {"HIDDEN.SYS", 1234}};
  for (const auto& f : files) {
    fattest::WriteBytes(dir / f.host, fattest::Pattern(f.size, static_cast<uint32_t>(f.size)));
    ASSERT_EQ(Shell("mcopy" + i + Quote(dir / f.host) + " ::").status, 0) << f.host;
  }
  ASSERT_EQ(Shell("mdel" + i + "::GONE.TMP").status, 0);
  ASSERT_EQ(Shell("mattrib +h +s" + i + "::HIDDEN.SYS").status, 0);
  ASSERT_EQ(Shell("mmd" + i + "::SUBDIR").status, 0);
  ASSERT_EQ(Shell("mlabel" + i + "::DISK7").status, 0);

  const auto mdir = Shell("mdir -a" + i + "::");
  ASSERT_EQ(mdir.status, 0) << mdir.output;
  const MdirListing expected = ParseMdir(mdir.output);
  ASSERT_EQ(expected.entries.size(), 7u) << mdir.output;

  FileDevice dev(img);
  Volume v(dev);
  std::vector<DirEntry> list;
  ASSERT_EQ(v.List({}, list), 0);
  MdirListing ours;
  for (const auto& e : list) {
    if (e.attributes & attr::kVolume) continue;
    ours.entries[dosname::ToText(e.name)] =
        (e.attributes & attr::kDirectory) ? "<DIR>" : std::to_string(e.size);
  }
  ours.bytesFree = uint64_t{v.FreeClusters()} * v.ClusterBytes();
  EXPECT_EQ(ours.entries, expected.entries) << mdir.output;
  EXPECT_EQ(ours.bytesFree, expected.bytesFree) << mdir.output;

  std::optional<Name83> label;
  ASSERT_EQ(v.GetLabel(label), 0);
  ASSERT_TRUE(label.has_value());
  EXPECT_EQ(NameText(*label), "DISK7      ");
  const auto mlabel = Shell("mlabel -s" + i + "::");
  EXPECT_NE(mlabel.output.find(TrimmedLabel(*label)), std::string::npos) << mlabel.output;

  // The files' bytes, the lower-case flags mtools set, and a file with a
  // long name deleted with its long-name pieces.
  for (const auto& f : files) {
    if (std::string(f.host) == "GONE.TMP" || std::string(f.host) == "MixedCase.Txt") continue;
    SCOPED_TRACE(f.host);
    FileHandle h;
    ASSERT_EQ(v.Open({}, dosname::ParseName(f.host)->name, false, h), 0);
    std::vector<uint8_t> back(v.Length(h));
    uint32_t done = 0;
    ASSERT_EQ(v.Read(h, 0, back.data(), static_cast<uint32_t>(back.size()), done), 0);
    EXPECT_EQ(back, fattest::Pattern(f.size, static_cast<uint32_t>(f.size)));
  }
  for (const auto& e : list) {
    if (e.name == N("README.TXT")) {
      EXPECT_EQ(e.caseFlags, caseflag::kLowerBase | caseflag::kLowerExt);
    }
  }
  ASSERT_EQ(v.Delete({}, N("MIXEDC~1.TXT")), 0);
  const auto fsck = Shell("fsck.fat -n " + Quote(img));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(Shell("mdir -a" + i + "::").output.find("MixedCase"), std::string::npos);
}

}  // namespace
}  // namespace pc::fat
