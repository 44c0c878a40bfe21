// The sectors of a disk image that could not be read from the disk it was
// read from: filled with a mark that says so, and listed in a map beside
// the image (IMAGE.bad), so that what holds the mark is never taken for the
// disk's data. The map is text, one line a range of 512-byte sectors
// counted from 0: "40-47" or "900"; blank lines and lines from '#' on are
// notes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc::unreadable {

// Ranges of sector numbers, first..last inclusive.
using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// Answers the path of the map of an image: the image's path + ".bad".
std::filesystem::path MapPath(const std::filesystem::path& image);

// Fills the 512 bytes at out with the mark of unreadable sector `sector`:
// a line of text naming it, repeated.
void Mark(uint32_t sector, uint8_t* out);

// Answers ascending sector numbers as the ranges they make.
Ranges RangesOf(const std::vector<uint32_t>& sectors);

// Answers the text of a map of the ranges, with a note naming what the
// image was read from.
std::string MapText(const Ranges& ranges, std::string_view source);

// Reads the text of a map into ranges (those before a fault included).
// Answers an empty text when every line is good, else what is wrong with
// the first line that is not: "line 3: \"4O\" is no sector or range".
std::string ParseMap(std::string_view text, Ranges& ranges);

// Reads the map beside the image, if there is one. Answers false when
// there is none; true when there is, with problem set (ranges as
// ParseMap leaves them) when it cannot be read or a line is wrong.
bool ReadMap(const std::filesystem::path& image, Ranges& ranges, std::string& problem);

}  // namespace pc::unreadable
