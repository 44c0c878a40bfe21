// What the volume's calls know of its directories: a directory as read
// (Volume::Dir) and the kinds of entry in it. Shared by the volume's files
// (volume.cpp, check.cpp); nothing outside the volume includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/fat/volume.h"

namespace pc::fat {

struct Volume::Dir {
  bool root = true;
  std::vector<uint32_t> chain;    // clusters of a subdirectory
  std::vector<uint32_t> sectors;  // device sectors, in directory order
  uint32_t firstSector = 0;       // else the first of its consecutive sectors
  std::vector<uint8_t> bytes;     // their contents
  // Else, for the root: its sectors where the system area holds them
  // (they change there, through WriteEntry).
  const uint8_t* shown = nullptr;
  // A root's entries (its last sector may hold fewer than it has room for).
  size_t rootEntries = 0;
  size_t Count() const { return root ? rootEntries : bytes.size() / dirent::kSize; }
  // The device sector of the directory's sector n.
  uint32_t Sector(size_t n) const {
    return sectors.empty() ? firstSector + static_cast<uint32_t>(n) : sectors[n];
  }
  const uint8_t* Entry(size_t i) const {
    return (shown ? shown : bytes.data()) + i * dirent::kSize;
  }
};

inline Name83 EntryName(const uint8_t* e) {
  Name83 n;
  std::memcpy(n.data(), e + dirent::kName, dirent::kNameLength);
  if (static_cast<uint8_t>(n[0]) == dirent::kE5Stand) n[0] = static_cast<char>(dirent::kDeleted);
  return n;
}
inline bool IsEnd(const uint8_t* e) {
  return e[0] == dirent::kEndMarker;
}
inline bool IsDeleted(const uint8_t* e) {
  return e[0] == dirent::kDeleted;
}
inline bool IsLongName(const uint8_t* e) {
  return e[dirent::kAttributes] == dirent::kLongNameAttributes;
}
inline bool IsLabel(const uint8_t* e) {
  return !IsLongName(e) && (e[dirent::kAttributes] & attr::kVolume) != 0;
}

}  // namespace pc::fat
