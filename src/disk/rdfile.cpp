/*
 * Counts the matches to size the list, searches again to fill it, then sorts from element 1 so the
 * specification stays in front.
 */
#include "disk/rdfile.h"

#include "disk/queries.h"

void LoadFileList(const Text& specification, int16_t& count, std::vector<Text>& names) {
  count = CountFiles(specification);
  if (count == 0) return;
  names.assign(static_cast<size_t>(count) + 1, Text());
  for (int16_t k = 1; k <= count; ++k) names[k] = Text(12, ' ');
  names[0] = specification;
  ReadFileNames(names);
  const int16_t first = 1;
  const int16_t ascending = 0;
  SortStrings(names, first, count, ascending);
}
