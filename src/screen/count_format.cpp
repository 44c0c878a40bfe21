#include "screen/count_format.h"

#include <string>

Text GroupedDigits(const uint64_t& n) {
  const std::string digits = std::to_string(n);
  Text grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

Text FormatCount(const int64_t& value, const int16_t& width) {
  const uint64_t magnitude =
      value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const Text digits = (value < 0 ? "-" : "") + GroupedDigits(magnitude);
  if (static_cast<int>(digits.size()) > width) return "%" + digits + " ";
  // Filled with "*" up to the digits, then the blank.
  return Text(static_cast<size_t>(width) - digits.size(), '*') + digits + " ";
}
