// The message file reader that the message box and the notice page share.
// "Warn.mes" holds records of 82 bytes: a 16-bit length (low byte first)
// and up to 80 characters of text. Message m has its header in record m:
// the line count N in its first three characters, the first body record S
// in its last three; the body is records S to S + N.
#pragma once

#include <cstdint>
#include <vector>

#include "control/types.h"

inline constexpr const char* kMessageFileName = "Warn.mes";
inline constexpr int kMessageRecordLength = 82;

// Answers whether a first record (82 bytes as stored) has the shape of a
// message file's: the header of message 1, a text of 1 to 80 characters
// ("  3 13" as mescomp writes it), each a character of the code page, so
// tabs and the characters 80h to FFh included; only code 0, which is what
// the missing part of a record cut short reads as, is none. An empty file,
// a text file (its first two characters make a length far above 80) or a
// file of any other kind does not have it; a message file cut short after
// its first record does.
bool HasMessageFileShape(const std::vector<uint8_t>& firstRecord);

// The message file, open for record access for as long as this lives; the
// constructor ends the program with a fatal error when it is not found or
// the file found does not have the message file's shape.
struct MessageFile {
  int number = 0;
  MessageFile();
  ~MessageFile();
  MessageFile(const MessageFile&) = delete;
  MessageFile& operator=(const MessageFile&) = delete;
  // Closes the file now; the destructor then does nothing. Returns nothing.
  void Close();
};

// Answers the text of record k (as many characters as its length field
// says); bad record numbers and lengths are fatal errors.
Text ReadRecordText(const MessageFile& file, const int32_t& k);

// Answers the decimal number that text starts with: blanks, tabs, line feeds
// and carriage returns are skipped wherever they stand, a sign may lead, a
// fraction may follow a point, reading stops at the first character that
// cannot belong to the number. The value is rounded to the nearest whole
// number, a half to the even neighbour; 0 without digits; values beyond
// the 32-bit range are held at its ends.
int32_t ReadDecimalNumber(const Text& text);

// The two fields of a header record.
struct MessageHeader {
  int32_t lineCount = 0;    // N
  int32_t firstRecord = 0;  // S
};
// Answers N (first three characters) and S (last three characters); a text
// shorter than three characters is read whole for both.
MessageHeader ParseMessageHeader(const Text& header);
