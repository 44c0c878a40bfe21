#include "screen/mesfile.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/dos/records.h"

bool HasMessageFileShape(const std::vector<uint8_t>& firstRecord) {
  if (firstRecord.size() != kMessageRecordLength) return false;
  size_t length = firstRecord[0] | (size_t{firstRecord[1]} << 8);
  if (length < 1 || length > kMessageRecordLength - 2) return false;
  return std::all_of(firstRecord.begin() + 2,
                     firstRecord.begin() + 2 + static_cast<std::ptrdiff_t>(length),
                     [](uint8_t c) { return c != 0; });
}

MessageFile::MessageFile()
    : number(pc::records::Open(
          kMessageFileName, kMessageRecordLength,
          pc::records::Shape{"floppyset's message file", [](const std::vector<uint8_t>& record) {
                               return HasMessageFileShape(record);
                             }})) {}

MessageFile::~MessageFile() {
  Close();
}

void MessageFile::Close() {
  if (number != 0) pc::records::Close(number);
  number = 0;
}

Text ReadRecordText(const MessageFile& file, const int32_t& k) {
  std::vector<uint8_t> record;
  pc::records::Read(file.number, k, record);
  size_t length = record[0] | (size_t{record[1]} << 8);
  return Text(record.begin() + 2, record.begin() + 2 + static_cast<std::ptrdiff_t>(length));
}

int32_t ReadDecimalNumber(const Text& text) {
  constexpr int64_t kCap = int64_t{1} << 40;
  bool negative = false;
  bool started = false;  // a sign, a digit or the point has been read
  bool inFraction = false;
  bool anyDigit = false;
  int64_t whole = 0;
  int firstFractionDigit = -1;
  bool laterFractionNonzero = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (!started && (c == '+' || c == '-')) {
      negative = c == '-';
      started = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      int digit = c - '0';
      anyDigit = true;
      started = true;
      if (!inFraction) {
        whole = std::min(whole * 10 + digit, kCap);
      } else if (firstFractionDigit < 0) {
        firstFractionDigit = digit;
      } else if (digit != 0) {
        laterFractionNonzero = true;
      }
      continue;
    }
    if (c == '.' && !inFraction) {
      inFraction = true;
      started = true;
      continue;
    }
    break;
  }
  if (!anyDigit) return 0;
  bool roundUp = firstFractionDigit > 5 ||
                 (firstFractionDigit == 5 && (laterFractionNonzero || whole % 2 == 1));
  if (roundUp) ++whole;
  int64_t value = negative ? -whole : whole;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

MessageHeader ParseMessageHeader(const Text& header) {
  MessageHeader h;
  h.lineCount = ReadDecimalNumber(header.substr(0, 3));
  h.firstRecord = ReadDecimalNumber(header.size() < 3 ? header : header.substr(header.size() - 3));
  return h;
}
