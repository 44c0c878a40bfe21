// The program entry: start-up, dispatch, and the ends of the program.
#include "control/startup.h"

#include <array>

#include "backup/backup.h"
#include "control/cmd_ex.h"
#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "restore/restore.h"
#include "screen/video.h"

StartUpState StartUp;

namespace {

// Attributes 1 to 7 of the two colour sets.
constexpr std::array<int16_t, 7> kColourSet = {48, 49, 48, 52, 31, 64, 30};
constexpr std::array<int16_t, 7> kMonochromeSet = {112, 112, 112, 112, 15, 112, 7};

// The hidden notice: the program's name, its version and a line of credit,
// blank-padded to the full table.
constexpr std::array<int16_t, 124> kHiddenNotice = {
    102, 108, 111, 112, 112, 121, 115, 101, 116, 32,  49,  46,  48,  46,  48,  32,  45,  32,
    98,  97,  99,  107, 115, 32,  117, 112, 32,  97,  32,  119, 111, 114, 107, 105, 110, 103,
    32,  100, 105, 114, 101, 99,  116, 111, 114, 121, 32,  111, 110, 116, 111, 32,  97,  32,
    110, 117, 109, 98,  101, 114, 101, 100, 32,  115, 101, 116, 32,  111, 102, 32,  102, 108,
    111, 112, 112, 121, 32,  100, 105, 115, 107, 115, 46,  32,  32,  87,  114, 105, 116, 116,
    101, 110, 32,  98,  121, 32,  116, 104, 101, 32,  102, 108, 111, 112, 112, 121, 115, 101,
    116, 32,  100, 101, 118, 101, 108, 111, 112, 101, 114, 115, 46,  32,  32,  32,
};

// True for the adapter codes that get the colour set.
bool IsColourAdapter(int16_t code) {
  switch (code) {
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
      return true;
    default:
      return false;
  }
}

}  // namespace

void ResetStartUp() {
  Profile = DisplayProfile{};
  StartUp = StartUpState{};
  RunIncomplete.clear();
}

void ProgramEntry() {
  ResetPointer(StartUp.pointerPresent);
  Profile.adapterCode = DetectAdapter();
  bool colour = IsColourAdapter(Profile.adapterCode);
  if (NormalisedCommandTail().find("/B") != Text::npos) colour = false;
  StartUp.colour = colour;
  const std::array<int16_t, 7>& set = colour ? kColourSet : kMonochromeSet;
  Profile.attr1 = set[0];
  Profile.attr2 = set[1];
  Profile.attr3 = set[2];
  Profile.attr4 = set[3];
  Profile.attr5 = set[4];
  Profile.attr6 = set[5];
  Profile.attr7 = set[6];
  Profile.cursorValue = (Profile.adapterCode >= 3 && Profile.adapterCode <= 5) ? 7 : 12;

  pc::M().ClearScreen();
  pc::M().Locate(1, 1);

  ArgumentList words{};
  int16_t count = 0;
  const int16_t maxWords = 3;
  SplitArguments(count, words, maxWords);

  if (words[1] == "3826") ShowHiddenNotice();
  if (count < 3) ReportMissingParameter();
  if (words[2] == "R") {
    StartUp.run = 'R';
    RestoreRun(words, Profile);
  }
  if (words[2] == "B") {
    StartUp.run = 'B';
    BackupRun(words, Profile);
  }
  pc::EndProgram(kExitRefused, "the operation " + pc::cp437::Shown(words[2]) +
                                   " is neither B (back up) nor R (restore)");
}

void ReportMissingParameter() {
  pc::M().ClearScreen();
  const Text message = "Missing or in correct parameter.";
  const int16_t row = 1;
  const int16_t column = 1;
  const int16_t attribute = 7;
  PrintAt(message, row, column, attribute);
  pc::EndProgram(kExitRefused,
                 "missing or incorrect parameter: give the drive, B or R, and the file pattern");
}

void ShowHiddenNotice() {
  for (int16_t code : kHiddenNotice) {
    pc::M().Print(Text(1, static_cast<char>(code)), false);
  }
  pc::EndProgram(kExitDone);
}
