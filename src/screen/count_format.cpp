#include "screen/count_format.h"

#include <array>
#include <cstring>
#include <string>

Text FormatCount(const int64_t& value, const int16_t& width) {
  // The grouped digits, written from the right end of the buffer.
  std::array<char, 32> buf;
  size_t at = buf.size();
  uint64_t rest = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  for (int n = 0;; ++n) {
    if (n > 0 && n % 3 == 0) buf[--at] = ',';
    buf[--at] = static_cast<char>('0' + rest % 10);
    rest /= 10;
    if (rest == 0) break;
  }
  if (value < 0) buf[--at] = '-';
  const size_t length = buf.size() - at;
  if (static_cast<int>(length) > width) return "%" + std::string(buf.data() + at, length) + " ";
  // Filled with "*" up to the digits, then the blank.
  Text field(static_cast<size_t>(width) + 1, '*');
  std::memcpy(field.data() + (static_cast<size_t>(width) - length), buf.data() + at, length);
  field.back() = ' ';
  return field;
}
