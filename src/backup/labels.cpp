#include "backup/labels.h"

#include <algorithm>
#include <charconv>
#include <string>

Text SetLabelText(const Text& word, const int16_t& n) {
  Text label = word + std::to_string(n);
  if (label.size() < 11) label.resize(11, ' ');
  return label;
}

int16_t LabelNumber(const Text& label, const Text& word) {
  if (label.rfind(word, 0) != 0) return 0;
  const size_t end = std::min(label.find(' ', word.size()), label.size());
  int n = 0;
  auto [ptr, ec] = std::from_chars(label.data() + word.size(), label.data() + end, n);
  if (ec != std::errc{} || ptr != label.data() + end || n < 1 || n > 32767)
    return 0;  // the runs count disks in 16 bits
  if (label != SetLabelText(word, static_cast<int16_t>(n))) return 0;
  return static_cast<int16_t>(n);
}

Text DiskLabelRequest(const int16_t& n) {
  return Text(kBackupDiskWord) + std::to_string(n);
}

Text LastLabelRequest(const int16_t& n) {
  return Text(kLastWord) + std::to_string(n);
}
