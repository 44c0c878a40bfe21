// The compare of a backup set with its sources: every file of the set read
// from its disks (its parts joined as the restore joins them) and compared
// byte for byte with the file of that name in a directory, as tar's --diff.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace setcompare {

// Runs "floppyset-disk compare" on the arguments that follow the word
// compare: SET... [--dir DIR] [--pattern PATTERN]. SET is a tray, image
// files, or one block device (a real drive: the disks are asked for in
// turn, on err, and each answered by a line of in). Writes what differs to
// out. Answers the exit status: 0 when every file is equal, 1 when a file
// differs or is missing or incomplete or the set cannot be read, 2 for a
// wrong command line.
int CompareMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err);

}  // namespace setcompare
