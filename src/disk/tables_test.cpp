// The error tables, the path buffer, the error-code queries, drive numbers
// and the label record: no DOS needed.
#include <gtest/gtest.h>

#include <string>

#include "disk/drive_services.h"
#include "disk/guard.h"

namespace {

class DiskTables : public ::testing::Test {
 protected:
  // These tests write program-wide state such as DiskErrorCode, PathBuffer and LabelRecord, so a
  // reset on both sides keeps one test's values out of the next. ErrorCodeQueries depends on it,
  // as it expects no error at its start.
  void SetUp() override { ResetDiskServices(); }
  void TearDown() override { ResetDiskServices(); }
};

TEST_F(DiskTables, DosErrorsMapToTheirNumbers) {
  struct Row {
    uint16_t code;
    uint16_t number;
  };
  // Codes 0 to 33 cover the 34 table entries; 34, 83, 255 and 65535 lie past the end and must give
  // 127.
  const Row rows[] = {
      {0, 0},   {1, 127},  {2, 53},   {3, 76},   {4, 78},    {5, 75},      {6, 52},   {7, 127},
      {8, 127}, {9, 127},  {10, 127}, {11, 127}, {12, 127},  {13, 127},    {14, 127}, {15, 77},
      {16, 75}, {17, 74},  {18, 53},  {19, 64},  {20, 58},   {21, 61},     {22, 67},  {23, 62},
      {24, 80}, {25, 81},  {26, 82},  {27, 83},  {28, 84},   {29, 73},     {30, 85},  {31, 86},
      {32, 87}, {33, 127}, {34, 127}, {83, 127}, {255, 127}, {65535, 127},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("DOS code " + std::to_string(row.code));
    // No row expects 999, so a mapping that stores nothing fails, even for code 0 with its
    // expected 0.
    DiskErrorCode = 999;
    MapDosError(row.code);
    EXPECT_EQ(DiskErrorCode, row.number);
  }
  EXPECT_EQ(DosErrorTable.size(), 34u);
}

TEST_F(DiskTables, CriticalErrorsMapToTheirNumbers) {
  struct Row {
    uint16_t code;
    uint16_t number;
  };
  // Codes 0 to 13 are in the table; 14, 15 and 255 are past its end.
  const Row rows[] = {
      {0, 70}, {1, 68},  {2, 71},  {3, 57},  {4, 57},   {5, 57},   {6, 57},   {7, 72},    {8, 57},
      {9, 27}, {10, 25}, {11, 57}, {12, 57}, {13, 127}, {14, 127}, {15, 127}, {255, 127},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("critical code " + std::to_string(row.code));
    DiskErrorCode = 999;
    MapCriticalError(row.code);
    EXPECT_EQ(DiskErrorCode, row.number);
  }
  EXPECT_EQ(CriticalErrorTable.size(), 14u);
}

TEST_F(DiskTables, PathBufferTakesOneToSixtyFourCharactersUnchanged) {
  struct Row {
    const char* name;
    Text text;
    uint16_t reason;
  };
  // The limit falls between 60 + 4 = 64 characters and 61 + 4 = 65.
  const Row rows[] = {
      {"empty", "", 19},
      {"one character", "A", 0},
      {"64 characters", Text(60, 'x') + ".dAt", 0},
      {"65 characters", Text(61, 'x') + ".dAt", 19},
      {"blanks and case kept", "a:\\ReadMe      ", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The filler shows that the closing zero was really written, and that a refusal left the
    // buffer alone.
    PathBuffer.fill(0xAA);
    EXPECT_EQ(ToPathBuffer(row.text), row.reason);
    if (row.reason == 0) {
      EXPECT_EQ(Text(PathBufferText()), row.text);
      EXPECT_EQ(PathBuffer[row.text.size()], 0);
    } else {
      EXPECT_EQ(PathBuffer[0], 0xAA) << "a refused text copies nothing";
    }
  }
}

TEST_F(DiskTables, ErrorCodeQueries) {
  EXPECT_EQ(DiskErrorOccurred(), 0);
  int16_t n = 71;
  SetDiskError(n);
  EXPECT_EQ(DiskErrorCode, 71);
  EXPECT_EQ(GetDiskError(), 71);
  EXPECT_EQ(DiskErrorOccurred(), -1);
  n = 0;
  SetDiskError(n);
  EXPECT_EQ(DiskErrorOccurred(), 0);
}

TEST_F(DiskTables, DriveNumbers) {
  struct Row {
    Text drive;
    uint8_t number;
  };
  // The first character decides. '1' is 49, and 49 - 64 = -15 wraps to 241 in a byte; '{' is 123
  // and gives 27, which is 123 - 32 - 64, the same folding as for lower-case letters.
  const Row rows[] = {
      {"", 0},   {"A", 1},    {"a", 1},
      {"B:", 2}, {"b:\\", 2}, {"Z", 26},
      {"z", 26}, {"@", 0},    {"1", static_cast<uint8_t>('1' - 64)},
      {"{", 27},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("drive \"" + row.drive + "\"");
    EXPECT_EQ(DriveNumber(row.drive), row.number);
  }
}

TEST_F(DiskTables, LabelRecordIsPreparedForAnyLabel) {
  // Starting from 0x55 proves that the zero bytes are written, not left over.
  LabelRecord.fill(0x55);
  PrepareLabelRecord(0x08);
  EXPECT_EQ(LabelRecord[0], 0xFF);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(LabelRecord[k], 0) << "byte " << k;
  EXPECT_EQ(LabelRecord[6], 0x08);
  EXPECT_EQ(LabelRecord[7], 0);
  // Bytes 8 to 18 are eleven wildcards, the length of a DOS name plus extension.
  for (int k = 8; k <= 18; ++k) EXPECT_EQ(LabelRecord[k], '?') << "byte " << k;
  for (int k = 19; k < 44; ++k) EXPECT_EQ(LabelRecord[k], 0) << "byte " << k;
}

}  // namespace
