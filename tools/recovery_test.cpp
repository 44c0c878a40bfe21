// The sizes recovery make chooses, its words, and par2's verify output as
// it is read back.
#include "recovery.h"

#include <gtest/gtest.h>

#include "par2_run.h"

namespace {

TEST(RecoveryPlanTest, BlockSizeKeepsTheSetWithinTwoThousandBlocks) {
  struct Row {
    const char* name;
    uint64_t imageBytes;
    int disks;
    uint32_t blockSize;
  };
  const Row rows[] = {
      {"one 160K disk", 163840, 1, 512},     {"three 1.44M disks", 1474560, 3, 4096},
      {"six 1.44M disks", 1474560, 6, 8192}, {"twenty 1.44M disks", 1474560, 20, 16384},
      {"two 2.88M disks", 2949120, 2, 4096},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(recovery::BlockSizeFor(row.imageBytes, row.disks), row.blockSize) << row.name;
  }
}

TEST(RecoveryPlanTest, RecoveryBlocksForAPercentageOrLostDisks) {
  struct Row {
    const char* name;
    recovery::Redundancy r;
    uint64_t blocks;
  };
  const Row rows[] = {
      {"10 % of 1080", {10, 0}, 108},
      {"a tiny percentage is one block", {0.01, 0}, 1},
      {"one lost disk of 180 blocks", {10, 1}, 180},
      {"two lost disks", {10, 2}, 360},
  };
  for (const Row& row : rows)
    EXPECT_EQ(recovery::RecoveryBlocksFor(1080, 180, row.r), row.blocks) << row.name;
  EXPECT_EQ(recovery::RecoveryBlocksFor(1075, 180, {10, 0}), 108u) << "107.5 rounds up";
}

TEST(RecoveryPlanTest, WordsForWhatItRepairsAndForSectors) {
  EXPECT_EQ(recovery::RepairsText(180, 8192, 180),
            "any 180 damaged 8 KB blocks of the set, or 1 whole lost disk");
  EXPECT_EQ(recovery::RepairsText(108, 8192, 180),
            "any 108 damaged 8 KB blocks of the set, or no whole lost disk");
  EXPECT_EQ(recovery::RepairsText(1, 512, 320),
            "any 1 damaged 512-byte block of the set, or no whole lost disk");
  EXPECT_EQ(recovery::RepairsText(2000, 4096, 360),
            "any 2,000 damaged 4 KB blocks of the set, or 5 whole lost disks");
  EXPECT_EQ(recovery::SectorRanges({7}), "sector 7");
  EXPECT_EQ(recovery::SectorRanges({1, 2, 3, 9, 11, 12}), "sectors 1-3, 9, 11-12");
  EXPECT_EQ(recovery::SectorRanges({1, 3, 5, 7}, 2), "sectors 1, 3 and 2 more ranges");
}

TEST(Par2OutputTest, VerifyOutputReadBackWithProgressBetweenIt) {
  const std::string output =
      "Loading \"x.par2\".\nLoading: 1.4%\rLoading: 99.9%\rLoaded 68 new packets including 54 "
      "recovery blocks\n"
      "The block size used was 8192 bytes.\nThere are a total of 1080 data blocks.\n"
      "Target: \"disk-001.img\" - missing.\nTarget: \"disk-002.img\" - missing.\n"
      "Target: \"disk-003.img\" - missing.\n"
      "Scanning: 3%\rFile: \"given/1\" - is a match for \"disk-001.img\".\n"
      "File: \"given/2\" - found 179 of 180 data blocks from \"disk-002.img\".\n"
      "File: \"given/3\" - no data found.\n"
      "File: \"given/4\" - found 50 data blocks from several target files.\n"
      "Repair is required.\nYou have 709 out of 1080 data blocks available.\n"
      "You have 108 recovery blocks available.\nRepair is not possible.\n"
      "You need 263 more recovery blocks to be able to repair.\n"
      "Target: \"disk-002.img\" - found.\n";
  const par2run::Verified v = par2run::ParseVerify(output);
  EXPECT_EQ(v.blockSize, 8192u);
  EXPECT_EQ(v.dataBlocks, 1080u);
  EXPECT_EQ(v.availableBlocks, 709u);
  EXPECT_EQ(v.recoveryBlocks, 108u);
  EXPECT_EQ(v.moreNeeded, 263u);
  EXPECT_FALSE(v.possible);
  EXPECT_EQ(v.targets, (std::vector<std::string>{"disk-001.img", "disk-002.img", "disk-003.img"}));
  using Kind = par2run::Scanned::Kind;
  ASSERT_EQ(v.scanned.size(), 4u);
  EXPECT_EQ(v.scanned.at("given/1").kind, Kind::kMatch);
  EXPECT_EQ(v.scanned.at("given/1").target, "disk-001.img");
  EXPECT_EQ(v.scanned.at("given/2").kind, Kind::kPart);
  EXPECT_EQ(v.scanned.at("given/2").target, "disk-002.img");
  EXPECT_EQ(v.scanned.at("given/2").found, 179u);
  EXPECT_EQ(v.scanned.at("given/2").blocks, 180u);
  EXPECT_EQ(v.scanned.at("given/3").kind, Kind::kNothing);
  EXPECT_EQ(v.scanned.at("given/4").kind, Kind::kSeveral);
  EXPECT_TRUE(par2run::ParseVerify("Repair is possible.\n").possible);
}

TEST(Par2RunTest, AProgramThatIsNotThereIsSaidToBeMissing) {
  const char* path = getenv("PATH");
  const std::string saved = path ? path : "";
  setenv("PATH", "/nonexistent", 1);
  const par2run::Ran ran = par2run::RunPar2({"verify", "x.par2"}, ".");
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(ran.started);
  EXPECT_EQ(ran.output, "par2 is not installed: apt install par2");
}

}  // namespace
