// The compare of a backup set with its sources: every file of the set read
// from its disks (its parts joined as the restore joins them, by the set's
// one reading) and compared byte for byte with the file of that name in a
// directory, as tar's --diff.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive.h"

namespace setcompare {

// What "floppyset-disk compare" is given.
struct CompareOptions {
  std::vector<std::string> set;  // a tray, image files, or one block device
  std::filesystem::path dir = ".";
  std::optional<std::string> pattern;  // --pattern as typed
};

// Runs the compare. SET is a tray, image files, or one block device (a
// real drive: the disks are asked for in turn, on err, and each answered by
// a line of in). Writes what differs to out. Answers the exit status:
// kExitDone when every file is equal, kExitFatal when a file differs or is
// missing or incomplete or the set cannot be read; throws pc::UsageError
// for a pattern that is no DOS name pattern.
int Compare(const CompareOptions& options, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace setcompare
