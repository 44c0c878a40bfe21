/*
 * Reads a numbered message, shows it in a centred box with a shadow, takes one key as the answer
 * and puts the covered cells back. ShowMessage keeps a fixed order: header and body records first,
 * with the file closed before the screen is touched, then markers, geometry, drawing, key and
 * restore. The colour record travels in lines[1] ahead of the text, so its length counts for the
 * box width although it is not printed. The cells under box and shadow are saved before the first
 * drawing call, and the restore uses the same corners.
 */
#include "screen/textbox.h"

#include <algorithm>
#include <string>
#include <vector>

#include "control/inkey.h"
#include "platform/machine.h"
#include "screen/mesfile.h"
#include "screen/region.h"
#include "screen/video.h"

namespace {

// What fits a box and its shadow on the 25 x 80 screen. A message beyond
// these limits is shortened to them: the text lines after the 19th are not
// shown, a negative line count shows none, and a line is cut after its
// 74th character.
constexpr int32_t kMaxTextLines = 19;
// At 74 the box takes columns 1 to 78 and its shadow 79 and 80.
constexpr size_t kMaxLineLength = 74;
// The length of the prompt, which must fit even when the lines are shorter.
constexpr int kMinTextWidth = 22;

// n / 2 taken to the nearest whole number, a half to the even neighbour.
int HalfToEven(int n) {
  int q = n >= 0 ? n / 2 : -((-n + 1) / 2);  // floor(n / 2)
  // A remainder of 1 is a half: 57 gives q = 28, already even, while 55 gives 27 and moves up to
  // 28.
  if (n - 2 * q == 1 && q % 2 != 0) ++q;
  return q;
}

Text TrimBlanks(const Text& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == Text::npos) return Text();
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

void FillDriveText(Text& line, const Text& driveText) {
  for (size_t at = line.find('~'); at != Text::npos; at = line.find('~', at + 1)) {
    // The text overwrites the line and is cut at its end, so the length stays: "~ and ~" with
    // "XYZ" becomes "XYZnd X".
    size_t count = std::min(driveText.size(), line.size() - at);
    line.replace(at, count, driveText, 0, count);
  }
}

void TakeHotKey(Text& line, Text& hotKey) {
  size_t w = line.find('"');
  if (w == Text::npos) return;
  hotKey = line.substr(w + 1, 1);
  Text rest = w + 3 < line.size() ? line.substr(w + 3) : Text();
  line = line.substr(0, w) + hotKey + rest;
}

void FillNumber(Text& line, const Text& digits) {
  // The search resumes one character beyond the inserted digits, so "^^" with 5 becomes "5^".
  for (size_t at = line.find('^'); at != Text::npos; at = line.find('^', at + digits.size() + 1)) {
    line.replace(at, 1, digits);
  }
}

Text AnswerOf(const pc::Key& key) {
  Text answer = KeyText(key);
  if (answer[0] >= 'a' && answer[0] <= 'z') answer[0] = static_cast<char>(answer[0] - 'a' + 'A');
  return answer;
}

}  // namespace

void ShowMessage(const int16_t& messageNumber, Text& answer, const Text& driveText,
                 const int16_t& number, Text& hotKey) {
  // Reading the message and filling in its markers.
  TextArray lines;
  {
    MessageFile file;
    MessageHeader header = ParseMessageHeader(ReadRecordText(file, messageNumber));
    int32_t n = std::clamp(header.lineCount, int32_t{0}, kMaxTextLines);
    // Index 0 stays empty, 1 takes the colour record and 2 to n + 1 the text lines.
    lines.assign(static_cast<size_t>(n) + 2, Text());
    for (int32_t i = 0; i <= n; ++i) {
      lines[static_cast<size_t>(i) + 1] = TrimBlanks(ReadRecordText(file, header.firstRecord + i));
    }
    Text digits = std::to_string(number);
    for (size_t i = 1; i < lines.size(); ++i) {
      FillDriveText(lines[i], driveText);
      // Runs before FillNumber, so a quoted "^" gives the caret as hot key and the number in the
      // line.
      TakeHotKey(lines[i], hotKey);
      FillNumber(lines[i], digits);
      // The cut comes last because the digits can lengthen a line.
      if (lines[i].size() > kMaxLineLength) lines[i].resize(kMaxLineLength);
    }
  }

  // Box geometry.
  const int16_t lineCount = static_cast<int16_t>(lines.size() - 1);  // L
  const int16_t width = std::max<int16_t>(LongestString(lines), kMinTextWidth);
  const int32_t colour = ReadDecimalNumber(lines[1]);
  const int16_t attr = colour >= 1 && colour <= 127 ? static_cast<int16_t>(colour) : 7;
  // The 2 makes room for the frame and one blank: width 30 gives left 23 and text from column 25.
  const int16_t left = static_cast<int16_t>(HalfToEven(80 - width) - 2);
  const int16_t top = static_cast<int16_t>(HalfToEven(25 - lineCount));
  const int16_t bottom = static_cast<int16_t>(top + lineCount + 2);
  const int16_t right = static_cast<int16_t>(left + width + 3);
  const int16_t shadowBottom = static_cast<int16_t>(bottom + 1);
  const int16_t shadowRight = static_cast<int16_t>(right + 2);

  // Drawing.
  std::vector<uint16_t> saved(80 * static_cast<size_t>(bottom) + 68);
  SaveRegion(top, left, shadowBottom, shadowRight, saved.data() + 1);
  ClearRegion(static_cast<int16_t>(top + 1), static_cast<int16_t>(left + 1),
              static_cast<int16_t>(bottom - 1), static_cast<int16_t>(right - 1), attr);
  DrawFrame(top, left, bottom, right, 2, attr);
  PaintRegion(shadowBottom, static_cast<int16_t>(left + 1), shadowBottom,
              static_cast<int16_t>(right + 1), 8);
  PaintRegion(static_cast<int16_t>(top + 1), static_cast<int16_t>(right + 1), shadowBottom,
              shadowRight, 8);
  for (int16_t i = 2; i <= lineCount; ++i) {
    const Text& line = lines[static_cast<size_t>(i)];
    int16_t row = static_cast<int16_t>(top + i);
    int16_t column = static_cast<int16_t>(HalfToEven(80 - static_cast<int>(line.size())));
    PrintAt(line, row, column, attr);
  }
  const Text prompt = "Press Ctrl-C to abort.";
  // Shares the row of the last text line and is printed after it; 22 characters centre at column
  // 29.
  PrintAt(prompt, static_cast<int16_t>(top + lineCount), 29, attr);

  // The key wait: a key already waiting answers at once.
  pc::Machine& m = pc::M();
  pc::Key key;
  if (!m.PollKey(key)) key = m.WaitKey();
  answer = AnswerOf(key);

  RestoreRegion(top, left, shadowBottom, shadowRight, saved.data() + 1);
}
