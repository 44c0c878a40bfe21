#include "frontend/terminal/status_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frontend/terminal/key_decode.h"

namespace {

using pc::ComposeStatusLine;
using pc::DiskFormat;
using pc::DriveActionResult;
using pc::FloppyStatus;
using pc::StatusLineInput;
using pc::TextColumns;

const std::string kDot = " \xC2\xB7 ";
const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kFullHint = "Ctrl-F4 next disk" + kDot + "Ctrl-] disk keys";
const std::string kDisk =
    "A: disk 2 of 5" + kDot + "disk-002.img" + kDot + "1.44M" + kDot + "DISK2";
const std::string kRealDisk = "A: sdb" + kDot + "1.44M" + kDot + "DISK1";
const std::string kLongName = "A: disk 1 of 1" + kDot +
                              "a-rather-long-name-for-the-weekly-backup-of-the-books.img" + kDot +
                              "1.44M";
const std::string kLongNote =
    "A: cannot open /home/somebody/backups/weekly/2024/the-books/disk-001.img: No such file or "
    "directory";

// The first n characters of text.
std::string Head(const std::string& text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    pos += (static_cast<unsigned char>(text[pos]) == 0xC2) ? 2 : 1;
  }
  return text.substr(0, pos);
}

TEST(StatusLine, ComposedForEachWidthAndDriveState) {
  struct Row {
    const char* name;
    StatusLineInput in;
    int width;
    std::string line;
  };
  const std::string insert = "Insert into B: image file: ";
  const std::string path = "/srv/images/floppies/set-2024/disk-017.img";
  const Row rows[] = {
      {"80 columns, both drives empty",
       {'A', {"A: empty", "B: empty"}, "", "", ""},
       78,
       "A: empty   B: empty   " + kFullHint},
      {"80 columns, a labelled disk: the run's drive and a shorter hint, B: left out",
       {'A', {kDisk, "B: empty"}, "", "", ""},
       78,
       kDisk + "   Ctrl-F4 next" + kDot + "Ctrl-] keys"},
      {"100 columns, a labelled disk: everything",
       {'A', {kDisk, "B: empty"}, "", "", ""},
       98,
       kDisk + "   B: empty   " + kFullHint},
      {"the run's drive B: comes first",
       {'B', {"A: empty", "B: disk 1 of 1" + kDot + "disk-001.img" + kDot + "720K"}, "", "", ""},
       78,
       "B: disk 1 of 1" + kDot + "disk-001.img" + kDot + "720K   " + kFullHint},
      {"the run's drive B: first, then A:",
       {'B', {"A: empty", "B: disk 1 of 1" + kDot + "disk-001.img" + kDot + "720K"}, "", "", ""},
       98,
       "B: disk 1 of 1" + kDot + "disk-001.img" + kDot + "720K   A: empty   " + kFullHint},
      {"a protected disk at 80 columns: the shortest hint",
       {'A', {kDisk + kDot + "protected", "B: empty"}, "", "", ""},
       78,
       kDisk + kDot + "protected   Ctrl-] disk keys"},
      {"a long image name is cut for the shortest hint",
       {'A', {kLongName}, "", "", ""},
       78,
       Head(kLongName, 58) + kEllipsis + "   Ctrl-] disk keys"},
      {"40 columns: the run's drive cut, and the shortest hint",
       {'A', {kDisk, "B: empty"}, "", "", ""},
       40,
       Head(kDisk, 20) + kEllipsis + "   Ctrl-] disk keys"},
      {"30 columns: the run's drive alone",
       {'A', {kDisk, "B: empty"}, "", "", ""},
       30,
       Head(kDisk, 29) + kEllipsis},
      {"no room at all", {'A', {kDisk}, "", "", ""}, 0, ""},
      {"a real drive: its disk is changed by hand, and Ctrl-F4 is not offered",
       {'A', {kRealDisk, "B: empty"}, "", "", "", true},
       98,
       kRealDisk + "   B: empty   change the disk by hand, then press a key" + kDot +
           "Ctrl-] disk keys"},
      {"a real drive at 80 columns: a shorter hint",
       {'A', {kRealDisk, "B: empty"}, "", "", "", true},
       78,
       kRealDisk + "   B: empty   change the disk by hand" + kDot + "Ctrl-] disk keys"},
      {"a real drive at 50 columns: the shortest hint",
       {'A', {kRealDisk + kDot + "protected"}, "", "", "", true},
       50,
       Head(kRealDisk + kDot + "protected", 30) + kEllipsis + "   Ctrl-] disk keys"},
      {"a note in place of the hint",
       {'A', {"A: empty", "B: empty"}, "A: disk-001.img taken out", "", ""},
       78,
       "A: empty   B: empty   A: disk-001.img taken out"},
      {"a note that does not fit beside the run's drive stands alone, cut",
       {'A', {kDisk, "B: empty"}, kLongNote, "", ""},
       78,
       Head(kLongNote, 77) + kEllipsis},
      {"a note that repeats a drive's status gives the hint",
       {'A', {kDisk, "B: empty"}, kDisk, "", ""},
       78,
       kDisk + "   Ctrl-F4 next" + kDot + "Ctrl-] keys"},
      {"a prompt stands alone",
       {'A',
        {kDisk, "B: empty"},
        "A: empty",
        "Eject: drive letter (Enter for A:, Esc cancels)",
        ""},
       78,
       "Eject: drive letter (Enter for A:, Esc cancels)"},
      {"a path typed at the prompt keeps its end",
       {'A', {kDisk}, "", insert + path, path},
       50,
       insert + kEllipsis + path.substr(path.size() - 22)},
      {"a short path typed at the prompt is whole",
       {'A', {kDisk}, "", insert + "/t", "/t"},
       50,
       insert + "/t"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string line = ComposeStatusLine(row.in, row.width);
    EXPECT_EQ(line, row.line);
    EXPECT_LE(TextColumns(line), static_cast<size_t>(row.width));
  }
}

// At every width the line fits, and the run's drive leads it unless a note
// stands in the way.
TEST(StatusLine, FitsEveryWidth) {
  const StatusLineInput inputs[] = {
      {'A', {kDisk, "B: empty"}, "", "", ""},
      {'B', {"A: empty", "B" + kLongName.substr(1)}, "", "", ""},
      {'A', {kDisk, "B: empty"}, kLongNote, "", ""},
      {'A', {}, "", "", ""},
  };
  for (const StatusLineInput& in : inputs) {
    for (int width = 0; width <= 130; ++width) {
      SCOPED_TRACE(std::string(1, in.runDrive) + " at " + std::to_string(width));
      const std::string line = ComposeStatusLine(in, width);
      EXPECT_LE(TextColumns(line), static_cast<size_t>(width)) << line;
      if (in.note.empty() && !in.drives.empty() && width >= 3) {
        EXPECT_EQ(line.rfind(std::string(1, in.runDrive) + ":", 0), 0u) << line;
      }
    }
  }
}

// The machine key's prompts fit an 80-column terminal (78 characters
// between the line's leading blank and the last cell, left alone).
TEST(StatusLine, TheMachineKeyPromptsFitEightyColumns) {
  pc::MachineKeyPrompt prompt('A');
  prompt.Begin();
  std::vector<std::string> shown = {prompt.Prompt()};
  prompt.Feed(pc::TermEvent{pc::TermEventKind::kKey, pc::Key{'i', 0x17}, U'i'});
  shown.push_back(prompt.Prompt());
  ASSERT_EQ(shown.back().rfind("Insert: drive letter", 0), 0u) << shown.back();
  for (const std::string& text : shown) {
    SCOPED_TRACE(text);
    EXPECT_LE(TextColumns(text), 78u);
    EXPECT_EQ(ComposeStatusLine({'A', {kDisk}, "", text, ""}, 78), text);
  }
}

// A status of the drive holding the image name at place of images (0: none
// of them), of that format and label.
FloppyStatus Holding(char letter, const std::string& name, size_t place, size_t images, bool inTray,
                     std::optional<DiskFormat> format,
                     std::optional<std::string> label = std::nullopt) {
  FloppyStatus s;
  s.letter = letter;
  s.holds = FloppyStatus::Holds::kDisk;
  s.name = name;
  s.place = place;
  s.images = images;
  s.inTray = inTray;
  s.format = format;
  s.kilobytes = 1440;
  s.label = std::move(label);
  return s;
}

TEST(StatusLine, WhatADriveHoldsInWords) {
  struct Row {
    const char* name;
    FloppyStatus status;
    std::string words;
  };
  FloppyStatus noMedium;
  noMedium.holds = FloppyStatus::Holds::kNoMedium;
  noMedium.name = "sdb";
  FloppyStatus noMediumEscaped = noMedium;
  noMediumEscaped.name = "\x1b[2Jsdb";
  FloppyStatus odd = Holding('A', "odd.img", 0, 0, false, std::nullopt);
  odd.kilobytes = 800;
  FloppyStatus unknown = Holding('A', "blank.img", 3, 3, true, std::nullopt);
  unknown.kilobytes.reset();
  unknown.unreadable = "bad boot sector";
  unknown.unknownMedia = true;
  FloppyStatus realUnknown = Holding('A', "sdb", 1, 1, false, std::nullopt);
  realUnknown.kilobytes.reset();
  realUnknown.unreadable = "bad boot sector";
  realUnknown.unknownMedia = true;
  realUnknown.realDrive = true;
  FloppyStatus gone = unknown;
  gone.unknownMedia = false;
  gone.unreadable = "the image file is gone";
  FloppyStatus labelGone = Holding('A', "a.img", 0, 0, false, DiskFormat::k720K);
  labelGone.unreadable = "read error";
  FloppyStatus tab = Holding('A', "disk-002.img", 2, 5, true, DiskFormat::k1440K, "DISK2");
  tab.writeProtected = true;
  FloppyStatus onB = Holding('B', "x.img", 1, 1, false, DiskFormat::k360K);
  const Row rows[] = {
      {"empty", FloppyStatus{}, "A: empty"},
      {"a block device without a medium", noMedium, "A: sdb" + kDot + "no disk"},
      {"a device name with an escape", noMediumEscaped, "A: \\x1b[2Jsdb" + kDot + "no disk"},
      {"image 2 of 5 in tray, labelled, protected", tab,
       "A: image 2 of 5 in tray" + kDot + "disk-002.img" + kDot + "1.44M" + kDot + "DISK2" + kDot +
           "protected"},
      {"one of a list on B:", onB, "B: image 1 of 1 in list" + kDot + "x.img" + kDot + "360K"},
      {"from elsewhere, of no standard size", odd, "A: odd.img" + kDot + "800K"},
      {"no FAT volume", unknown,
       "A: image 3 of 3 in tray" + kDot + "blank.img" + kDot + "unknown media"},
      {"a real drive's medium of no FAT volume, with the way out", realUnknown,
       "A: image 1 of 1 in list" + kDot + "sdb" + kDot +
           "unknown media: not a FAT floppy; floppyset-disk format can make one"},
      {"the image gone", gone,
       "A: image 3 of 3 in tray" + kDot + "blank.img" + kDot + "the image file is gone"},
      {"sized, then the label unreadable", labelGone,
       "A: a.img" + kDot + "720K" + kDot + "read error"},
      {"a crafted name and label shown as text",
       Holding('A', "\x1b]0;owned\x07.img", 1, 1, false, DiskFormat::k720K, "\x1b[31mRED\x8e"),
       "A: image 1 of 1 in list" + kDot + "\\x1b]0;owned\\x07.img" + kDot + "720K" + kDot +
           "\\x1b[31mRED\xC3\x84"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(pc::DriveStatusWords(row.status), row.words) << row.name;
  }
}

TEST(StatusLine, WhatADiskActionDidInWords) {
  struct Row {
    const char* name;
    DriveActionResult result;
    std::string words;
  };
  using Round = DriveActionResult::Round;
  const FloppyStatus first = Holding('A', "disk-1.img", 1, 2, true, DiskFormat::k1440K, "DISK1");
  const std::string firstWords =
      "image 1 of 2 in tray" + kDot + "disk-1.img" + kDot + "1.44M" + kDot + "DISK1";
  const std::string unfinished = "A: could not finish writing disk-2.img: write error; ";
  const Row rows[] = {
      {"a text alone", pc::ActionDone("A: disk-001.img taken out"), "A: disk-001.img taken out"},
      {"a refusal", pc::ActionNotDone("A: empty: no disk to wear"), "A: empty: no disk to wear"},
      {"a disk put in", {true, "", first, Round::kNo}, "A: " + firstWords},
      {"round to the first",
       {true, "", first, Round::kToFirst},
       "A: past the last image, round to the first: " + firstWords},
      {"round to the last",
       {true, "", first, Round::kToLast},
       "A: before the first image, round to the last: " + firstWords},
      {"the disk taken out unfinished, round to the first",
       {false, unfinished, first, Round::kToFirst},
       unfinished + "A: past the last image, round to the first: " + firstWords},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(pc::DriveActionWords(row.result), row.words) << row.name;
  }
}

}  // namespace
