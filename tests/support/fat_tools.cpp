#include "support/fat_tools.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace fattest {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

namespace {

// The root directory of a 1.44M disk: sector 19.
constexpr size_t kRootOffset = 19 * 512;
constexpr size_t kEntrySize = 32;

}  // namespace

std::string EntryName(const std::filesystem::path& img, size_t index) {
  std::ifstream f(img, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(kRootOffset + index * kEntrySize));
  std::string raw(11, '\0');
  f.read(raw.data(), 11);
  return raw;
}

void SetEntryName(const std::filesystem::path& img, size_t index, const std::string& raw) {
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(kRootOffset + index * kEntrySize));
  f.write(raw.data(), static_cast<std::streamsize>(std::min<size_t>(raw.size(), 11)));
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

pc::Name83 N(const std::string& text) {
  pc::Name83 n;
  n.fill(' ');
  const size_t dot = text.find('.');
  const std::string base = text.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : text.substr(dot + 1);
  for (size_t i = 0; i < base.size() && i < 8; ++i) n[i] = base[i];
  for (size_t i = 0; i < ext.size() && i < 3; ++i) n[8 + i] = ext[i];
  return n;
}

std::filesystem::path DiskTool() {
  return std::filesystem::path(FLOPPYSET_BUILD_DIR) / "floppyset-disk";
}

}  // namespace fattest
