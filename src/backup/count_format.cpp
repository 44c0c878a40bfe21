#include "backup/count_format.h"

#include <string>

Text FormatCount(const int64_t& value, const int16_t& width) {
  bool negative = value < 0;
  std::string digits = std::to_string(negative ? -value : value);
  std::string grouped;
  int n = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (n > 0 && n % 3 == 0) grouped.insert(grouped.begin(), ',');
    grouped.insert(grouped.begin(), *it);
    ++n;
  }
  if (negative) grouped.insert(grouped.begin(), '-');
  Text field;
  if (static_cast<int>(grouped.size()) > width) {
    field = "%" + grouped;
  } else {
    field = std::string(static_cast<size_t>(width) - grouped.size(), '*') + grouped;
  }
  return field + " ";
}
