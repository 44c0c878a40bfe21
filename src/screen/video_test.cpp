// Adapter detection, the pointer and PrintAt on the emulated PC.
#include "screen/video.h"

#include <gtest/gtest.h>

#include "screen/screen_testing.h"

namespace {

using screen_testing::ScreenTest;

class VideoTest : public ScreenTest {
 protected:
  void BootAdapter(int code, pc::PointerKind pointer = pc::PointerKind::Driver) {
    pc::MachineConfig c;
    c.adapter = code;
    c.pointer = pointer;
    Boot(c);
  }
};

TEST_F(VideoTest, EveryAdapterIsDetectedWithItsSegmentAndRetracePort) {
  for (const pc::AdapterHardware& hw : pc::Adapters()) {
    SCOPED_TRACE(hw.name);
    BootAdapter(hw.code);
    EXPECT_EQ(DetectAdapter(), hw.code);
    EXPECT_EQ(Video.cachedAdapter, hw.code);
    EXPECT_EQ(Video.videoSegment, hw.monoController ? 0xB000 : 0xB800);
    // Only the branch of step 5 where AL comes back 0 stores 3DAh; with the other codes the port
    // stays 0 and PrintAt does not wait.
    EXPECT_EQ(Video.retracePort, hw.code == 3 ? 0x3DA : 0);
    // Only a mono controller is tested for a Hercules card.
    if (!hw.monoController) {
      EXPECT_EQ(machine().counters.statusReads3BA, 0u);
    }
  }
}

TEST_F(VideoTest, SecondDetectionAnswersTheCachedCodeWithoutTouchingTheHardware) {
  for (int code : {1, 3, 7}) {
    SCOPED_TRACE(code);
    BootAdapter(code);
    ASSERT_EQ(DetectAdapter(), code);
    VideoState before = Video;
    pc::Machine::Counters counted = machine().counters;
    // Swaps the controller kind behind the cache: a detection that really ran again would pick the
    // other segment, so the unchanged values below prove the early return.
    machine().SetCrtcBase(code == 1 ? 0xD4 : 0xB4);
    EXPECT_EQ(DetectAdapter(), code);
    EXPECT_EQ(Video.videoSegment, before.videoSegment);
    EXPECT_EQ(Video.retracePort, before.retracePort);
    EXPECT_EQ(machine().counters.statusReads3BA, counted.statusReads3BA);
    EXPECT_EQ(machine().counters.statusReads3DA, counted.statusReads3DA);
    EXPECT_EQ(machine().counters.videoBiosCalls, counted.videoBiosCalls);
  }
}

TEST_F(VideoTest, MonochromeCardWhoseStatusBitNeverChangesIsNotHercules) {
  BootAdapter(1);
  EXPECT_EQ(DetectAdapter(), 1);
  // One read takes the first value and the loop adds 32768 that never differ from it, which makes
  // 32769.
  EXPECT_EQ(machine().counters.statusReads3BA, 32769u);

  BootAdapter(2);
  EXPECT_EQ(DetectAdapter(), 2);
  EXPECT_LT(machine().counters.statusReads3BA, 10u);
  // A Hercules card is settled in step 1, and each later step is skipped once result is not 0, so
  // the BIOS is never asked.
  EXPECT_EQ(machine().counters.videoBiosCalls, 0u);
}

TEST_F(VideoTest, VgaColourRunningAMonochromeModeIsCode6AtB000) {
  BootAdapter(7);
  // The card still reports a colour display, and it is the mono controller byte that turns code 7
  // into 6 and moves the segment.
  machine().SetCrtcBase(0xB4);
  EXPECT_EQ(DetectAdapter(), 6);
  EXPECT_EQ(Video.videoSegment, 0xB000);
}

TEST_F(VideoTest, WithoutRetracePortNoStatusPortIsRead) {
  BootAdapter(9);
  ASSERT_EQ(DetectAdapter(), 9);
  ASSERT_EQ(Video.retracePort, 0);
  PrintAt("hello", 3, 4, 0x1E);
  EXPECT_EQ(machine().counters.statusReads3DA, 0u);
  EXPECT_EQ(machine().counters.statusReads3BA, 0u);
  EXPECT_EQ(RowText(3), "   hello");
}

TEST_F(VideoTest, PrintAtOnCgaWaitsForTheRetraceAtEveryCell) {
  BootAdapter(3);
  PrintAt("abcd", 1, 1, 0x1F);
  // At least the read that sees the retrace begin, for each of four cells.
  EXPECT_GE(machine().counters.statusReads3DA, 4u * 2);
  // PrintAt disables interrupts for each cell, so this fails if the last cell is left without its
  // EndRetraceWrite.
  EXPECT_TRUE(machine().InterruptsEnabled());
  EXPECT_EQ(RowText(1), "abcd");
  EXPECT_EQ(Attr(1, 4), 0x1F);
}

TEST_F(VideoTest, PointerResetAndBracketingFollowTheDriver) {
  struct Row {
    const char* name;
    pc::PointerKind kind;
    int16_t present;
    uint64_t callsAfterReset;
    uint64_t callsAfterHideShow;
  } rows[] = {
      {"none", pc::PointerKind::None, 0, 0, 0},
      {"mute", pc::PointerKind::Mute, 0, 1, 1},
      {"driver", pc::PointerKind::Driver, -1, 1, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BootAdapter(7, row.kind);
    // 123 is neither possible answer, so a path through ResetPointer that forgot to store one
    // would show.
    int16_t present = 123;
    ResetPointer(present);
    EXPECT_EQ(present, row.present);
    // The flag keeps only the low byte: -1 becomes 255 and 0 stays 0, which is enough for the test
    // against zero in HidePointer and ShowPointer.
    EXPECT_EQ(Video.pointerFlag, static_cast<uint8_t>(row.present & 0xFF));
    EXPECT_EQ(machine().counters.pointerCalls, row.callsAfterReset);
    HidePointer();
    ShowPointer();
    EXPECT_EQ(machine().counters.pointerCalls, row.callsAfterHideShow);
    if (row.kind == pc::PointerKind::Driver) {
      EXPECT_EQ(machine().counters.pointerHides, 1u);
      EXPECT_EQ(machine().counters.pointerShows, 1u);
      EXPECT_EQ(machine().counters.pointerLevel, -1);  // hidden again, as after the reset
    }
  }
}

TEST_F(VideoTest, PrintAtWrapsPastTheLastColumnIntoTheNextRow) {
  // The start offset is 2 * (4 * 80 + 78) = 796, so Y lands at 800, the first cell of row 6;
  // nothing stops at the row's end.
  PrintAt("WXYZ", 5, 79, 0x2A);
  EXPECT_EQ(Picture(5, 77, 5, 80), "  WX\n");
  EXPECT_EQ(Picture(6, 1, 6, 4), "YZ  \n");
  EXPECT_EQ(AttrPicture(5, 79, 5, 80), "2A 2A\n");
  // The third cell still has 07, so the write ended after Z.
  EXPECT_EQ(AttrPicture(6, 1, 6, 3), "2A 2A 07\n");
}

TEST_F(VideoTest, PrintAtWithAttribute255KeepsEveryCellsColours) {
  FillScreen();
  std::vector<uint16_t> before = ScreenWords();
  PrintAt("keep", 10, 20, 255);
  for (int c = 20; c < 24; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(Char(10, c), static_cast<uint8_t>("keep"[c - 20]));
    // The words count from 0, so row 10 starts at 9 * 80, and the attribute is the high byte of
    // each word.
    EXPECT_EQ(Attr(10, c), before[9 * 80 + c - 1] >> 8);
  }
  // Only the low byte of the attribute counts.
  PrintAt("x", 11, 1, static_cast<int16_t>(0x1234));
  EXPECT_EQ(Attr(11, 1), 0x34);
}

TEST_F(VideoTest, PrintAtWithAnEmptyTextWritesNothing) {
  FillScreen();
  std::vector<uint16_t> before = ScreenWords();
  PrintAt("", 1, 1, 0x70);
  EXPECT_EQ(ScreenWords(), before);
}

TEST_F(VideoTest, PrintAtUsesA40ColumnStrideIn40ColumnMode) {
  pc::MachineConfig c;
  c.columns = 40;
  Boot(c);
  // With 40 columns the start offset is 2 * (40 + 38) = 156, which puts c at 160, row 3, column 1.
  // A fixed stride of 80 would miss it.
  PrintAt("abc", 2, 39, 0x4F);
  EXPECT_EQ(Picture(2, 38, 2, 40), " ab\n");
  EXPECT_EQ(Char(3, 1), 'c');
  EXPECT_EQ(Attr(3, 1), 0x4F);
}

TEST_F(VideoTest, PrintAtWritesTheFirstPageWhateverPageIsActive) {
  // PrintAt adds its offset to Video.videoSegment and not to ActivePageSegment, so the active page
  // has no influence on where it writes.
  machine().SetActivePage(1);
  PrintAt("P", 1, 1, 0x1F);
  EXPECT_EQ(machine().Peek(0xB800, 0), 'P');
  EXPECT_EQ(machine().Peek(0xB800, 1), 0x1F);
  EXPECT_EQ(Char(1, 1), ' ');  // the displayed (active) page is untouched
}

TEST_F(VideoTest, PrintAtDetectsTheAdapterWhenNotYetDone) {
  pc::MachineConfig c;
  c.adapter = 1;
  Boot(c);
  // A segment of 0 is what makes PrintAt call DetectAdapter; without that the character would go
  // to segment 0 instead of B000h.
  PrintAt("m", 1, 1, 7);
  EXPECT_EQ(Video.cachedAdapter, 1);
  EXPECT_EQ(machine().Peek(0xB000, 0), 'm');
}

}  // namespace
