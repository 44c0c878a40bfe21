// Helpers for the tests of FAT volumes and floppy drives: file bytes,
// names, the disk tool; scratch folders and shell lines for the mtools and
// dosfstools peers come with them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace fattest {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// n bytes of a repeatable pseudo-random pattern.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed);

// "README.TXT" as a blank-padded 8.3 name (as written, no case change).
pc::Name83 N(const std::string& text);

// The 11 name bytes of the root entry at index of a 1.44M disk image (the
// label first when mformat made it with one).
std::string EntryName(const std::filesystem::path& img, size_t index);
// Writes the 11 bytes of raw over the name of that entry, as a disk that
// another system wrote would hold it.
void SetEntryName(const std::filesystem::path& img, size_t index, const std::string& raw);

// The floppyset-disk tool of this build.
std::filesystem::path DiskTool();

}  // namespace fattest
