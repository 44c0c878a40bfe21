#include "platform/drives/unreadable_map.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <system_error>

namespace pc::unreadable {

namespace fs = std::filesystem;

namespace {

constexpr size_t kSector = 512;

// One sector number of a map line; false when the text is none.
bool SectorNumber(std::string_view text, uint32_t& n) {
  if (text.empty()) return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc{} && ptr == text.data() + text.size();
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

fs::path MapPath(const fs::path& image) {
  fs::path map = image;
  map += ".bad";
  return map;
}

void Mark(uint32_t sector, uint8_t* out) {
  const std::string line = "[floppyset-disk: sector " + std::to_string(sector) +
                           " could not be read from the disk; no data]\r\n";
  for (size_t at = 0; at < kSector; at += line.size()) {
    std::memcpy(out + at, line.data(), std::min(line.size(), kSector - at));
  }
}

Ranges RangesOf(const std::vector<uint32_t>& sectors) {
  Ranges ranges;
  for (uint32_t s : sectors) {
    if (!ranges.empty() && ranges.back().second + 1 == s) {
      ranges.back().second = s;
    } else {
      ranges.emplace_back(s, s);
    }
  }
  return ranges;
}

std::string MapText(const Ranges& ranges, std::string_view source) {
  std::string text = "# Sectors (512 bytes, from 0) of " + std::string(source) +
                     " that could not be read; the image holds a mark in their place.\n";
  for (const auto& [first, last] : ranges) {
    text += std::to_string(first);
    if (last != first) text += "-" + std::to_string(last);
    text += "\n";
  }
  return text;
}

std::string ParseMap(std::string_view text, Ranges& ranges) {
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    line = Trimmed(line);
    if (line.empty()) continue;
    const size_t dash = line.find('-');
    uint32_t first = 0, last = 0;
    const bool good = dash == std::string_view::npos
                          ? SectorNumber(line, first) && SectorNumber(line, last)
                          : SectorNumber(Trimmed(line.substr(0, dash)), first) &&
                                SectorNumber(Trimmed(line.substr(dash + 1)), last) && first <= last;
    if (!good) {
      return "line " + std::to_string(number) + ": \"" + std::string(line) +
             "\" is no sector or range";
    }
    ranges.emplace_back(first, last);
  }
  return {};
}

bool ReadMap(const fs::path& image, Ranges& ranges, std::string& problem) {
  const fs::path map = MapPath(image);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(map, ec))) return false;
  std::ifstream in(map, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    problem = map.string() + " cannot be read";
    return true;
  }
  if (std::string wrong = ParseMap(text, ranges); !wrong.empty()) {
    problem = map.string() + ", " + wrong;
  }
  return true;
}

}  // namespace pc::unreadable
