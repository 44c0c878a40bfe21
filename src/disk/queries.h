// File queries and name lists: existence, counts, sizes and names of the
// files matching a specification, and the sort of a run of names.
#pragma once

#include <cstdint>
#include <vector>

#include "control/types.h"

// Search attributes of the file searches and of the directory count.
constexpr uint16_t kFileSearch = 0x27;       // read-only, hidden, system, archive
constexpr uint16_t kDirectorySearch = 0x13;  // read-only, hidden, directory

// The largest count CountFiles and CountDirectories give.
constexpr int16_t kCountLimit = 32767;

// Answers -1 when at least one file matches specification, else 0.
int16_t FileExists(const Text& specification);
// Answers the number of matching files (hidden and system ones included), 0 on failure.
int16_t CountFiles(const Text& specification);
// Answers the number of matching subdirectories without "." and "..", 0 on failure.
int16_t CountDirectories(const Text& specification);
// True when the last CountFiles or CountDirectories stopped at the limit
// with more entries left: its count is not the whole number.
bool CountLimitReached();
// Answers the size of the first matching file (0 to 4,294,967,295, the
// unsigned 32-bit size of its entry), -1 on failure.
int64_t FileSize(const Text& specification);
// Searches with the specification in names[0] and overwrites elements 1,
// 2, ... with the names found (12 characters, blank-filled), never past the
// list's last element; stops with error number 83 at an element shorter
// than 12 characters.
void ReadFileNames(std::vector<Text>& names);
// Sorts the run of number strings from list[first] in place, by unsigned
// byte value, a shorter string before a longer one that it begins;
// descending 0 ascending, else descending. A run reaching past the list's
// end is cut at the end.
void SortStrings(std::vector<Text>& list, const int16_t& first, const int16_t& number,
                 const int16_t& descending);

// Lowers the count limit (1 to kCountLimit) so that tests reach it with a
// few files; ResetQueries puts kCountLimit back.
void SetCountLimitForTests(const int16_t& limit);
// Puts the query module data back as at program start.
void ResetQueries();
