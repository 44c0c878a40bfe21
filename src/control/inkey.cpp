#include "control/inkey.h"

Text KeyText(const pc::Key& key) {
  if (key.ch == 0) return Text{'\0', static_cast<char>(key.scan)};
  return Text(1, static_cast<char>(key.ch));
}

Text InKey() {
  pc::Key key;
  if (!pc::M().PollKey(key)) return Text();
  return KeyText(key);
}
