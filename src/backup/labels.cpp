#include "backup/labels.h"

#include <string>

Text SetLabelText(const Text& word, const int16_t& n) {
  Text label = word + std::to_string(n);
  if (label.size() < 11) label.resize(11, ' ');
  return label;
}

Text DiskLabelRequest(const int16_t& n) {
  return Text(kBackupDiskWord) + std::to_string(n);
}

Text LastLabelRequest(const int16_t& n) {
  return Text(kLastWord) + std::to_string(n);
}
