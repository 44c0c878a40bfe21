#include "platform/hostfs/host_name.h"

#include <gtest/gtest.h>

#include "platform/dos_names.h"
#include "support/dos_memory_drive.h"

namespace {

using testsupport::ToName83;

TEST(HostNameTo83, MapsValidNamesAndTheirCase) {
  struct Row {
    const char* host;
    const char* dos;  // nullptr: invisible
    uint8_t flags;
  } rows[] = {
      {"readme.txt", "README.TXT", pc::caseflag::kLowerBase | pc::caseflag::kLowerExt},
      {"README.txt", "README.TXT", pc::caseflag::kLowerExt},
      {"readme.TXT", "README.TXT", pc::caseflag::kLowerBase},
      {"ReadMe.txt", "README.TXT", pc::caseflag::kLowerExt},
      {"DATA.DAT", "DATA.DAT", 0},
      {"123.dat", "123.DAT", pc::caseflag::kLowerExt},
      {"makefile", "MAKEFILE", pc::caseflag::kLowerBase},
      {"A_B-C~1.$$$", "A_B-C~1.$$$", 0},
      {"longername.txt", nullptr, 0},
      {"name.text", nullptr, 0},
      {"two.dots.txt", nullptr, 0},
      {".profile", nullptr, 0},
      {"trail.", nullptr, 0},
      {"with space.txt", nullptr, 0},
      {"plus+.txt", nullptr, 0},
      {"café.txt", "CAF\x90.TXT", pc::caseflag::kLowerBase | pc::caseflag::kLowerExt},
      {"ÄRGER.dat", "\x8ERGER.DAT", pc::caseflag::kLowerExt},
      {"Ärger.dat", "\x8ERGER.DAT", pc::caseflag::kLowerExt},
      {"âme.txt", "\x83ME.TXT", pc::caseflag::kLowerBase | pc::caseflag::kLowerExt},
      {"ÖÖÖÖÖÖÖÖ.ÖÖÖ", "\x99\x99\x99\x99\x99\x99\x99\x99.\x99\x99\x99", 0},
      {"ÖÖÖÖÖÖÖÖÖ.txt", nullptr, 0},
      {"\xe2\x82\xacuro.txt", nullptr, 0},
      {"caf\xe9.txt", nullptr, 0},
      {"\xe2\x98\xba.txt", nullptr, 0},
      {"tab\t.txt", nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    std::optional<pc::HostName83> got = pc::HostNameTo83(row.host);
    if (!row.dos) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(pc::dosname::ToText(got->name), row.dos);
    EXPECT_EQ(got->caseFlags, row.flags);
  }
}

TEST(HostNameFrom83, SpellsEachPartByItsFlag) {
  pc::Name83 n = ToName83("README.TXT");
  EXPECT_EQ(pc::HostNameFrom83(n, 0), "README.TXT");
  EXPECT_EQ(pc::HostNameFrom83(n, pc::caseflag::kLowerBase), "readme.TXT");
  EXPECT_EQ(pc::HostNameFrom83(n, pc::caseflag::kLowerExt), "README.txt");
  EXPECT_EQ(pc::HostNameFrom83(ToName83("MAKEFILE"), pc::caseflag::kLowerBase), "makefile");
  const pc::Name83 letters = ToName83("\x8ERGER\xE1.\x9A\x83");
  EXPECT_EQ(pc::HostNameFrom83(letters, 0), "ÄRGERß.Üâ");
  EXPECT_EQ(pc::HostNameFrom83(letters, pc::caseflag::kLowerBase | pc::caseflag::kLowerExt),
            "ärgerß.üâ");
}

}  // namespace
