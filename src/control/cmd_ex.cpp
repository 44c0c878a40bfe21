// CMD_EX: the argument splitter.
#include "control/cmd_ex.h"

#include "platform/machine.h"

namespace {

constexpr uint16_t kTailLength = 0x80;
constexpr uint16_t kTailText = 0x81;
// The tail area runs from 81h to the end of the prefix at FFh.
constexpr int kTailRoom = 0x100 - kTailText;
constexpr char kBlank = ' ';
constexpr char kTab = '\t';

}  // namespace

Text NormalisedCommandTail() {
  pc::Machine& m = pc::M();
  int length = m.Peek(pc::Machine::kPspSegment, kTailLength);
  if (length > kTailRoom) length = kTailRoom;
  Text raw;
  for (int i = 0; i < length; ++i) {
    char c =
        static_cast<char>(m.Peek(pc::Machine::kPspSegment, static_cast<uint16_t>(kTailText + i)));
    if (c == '\r' || c == '\0') break;
    raw += c;
  }
  size_t first = 0;
  while (first < raw.size() && raw[first] == kBlank) ++first;
  Text tail = raw.substr(first);
  for (char& c : tail) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return tail;
}

void SplitArguments(int16_t& count, ArgumentList& words, const int16_t& maxWords) {
  count = 0;
  bool inWord = false;
  // Slots 1 to 3 exist; a larger or negative maximum is held to what the
  // list can take.
  int16_t limit = maxWords;
  if (limit < 0) limit = 0;
  if (limit > static_cast<int16_t>(words.size() - 1))
    limit = static_cast<int16_t>(words.size() - 1);
  Text tail = NormalisedCommandTail();
  for (char c : tail) {
    if (c != kBlank && c != kTab) {
      if (!inWord) {
        if (count == limit) return;
        ++count;
        inWord = true;
      }
      words[count] += c;
    } else {
      inWord = false;
    }
  }
}
