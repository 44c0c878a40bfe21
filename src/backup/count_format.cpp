/*
 * Writes a number with commas into a star-filled field; one too wide for it comes out whole behind
 * a '%'.
 */
#include "backup/count_format.h"

#include <array>
#include <string>

Text FormatCount(const int64_t& value, const int16_t& width) {
  // The grouped digits, written from the right end of the buffer.
  std::array<char, 32> buf;
  size_t at = buf.size();
  // Negated as unsigned, since the lowest int64_t has no positive counterpart.
  uint64_t rest = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int n = 0;
  do {
    if (n > 0 && n % 3 == 0) buf[--at] = ',';
    buf[--at] = static_cast<char>('0' + rest % 10);
    rest /= 10;
    ++n;
  } while (rest != 0);
  if (value < 0) buf[--at] = '-';
  const size_t length = buf.size() - at;
  Text field;
  if (static_cast<int>(length) > width) {
    field.reserve(length + 2);
    field += '%';
  } else {
    field.reserve(static_cast<size_t>(width) + 1);
    field.append(static_cast<size_t>(width) - length, '*');
  }
  field.append(buf.data() + at, length);
  // This blank is not counted in width: width 11 gives 12 characters.
  field += ' ';
  return field;
}
