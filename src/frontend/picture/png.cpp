#include "frontend/picture/png.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace pc::picture {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kColourTypePalette = 3;
constexpr int kMaxSide = 1 << 14;

void store_u32be(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Appends one chunk: length, type, data and the CRC-32 of type and data.
void AppendChunk(std::vector<uint8_t>& out, const char (&type)[5],
                 const std::vector<uint8_t>& data) {
  store_u32be(out, static_cast<uint32_t>(data.size()));
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + typeAt, static_cast<uInt>(4 + data.size()));
  store_u32be(out, static_cast<uint32_t>(crc));
}

bool WellFormed(const Picture& p) {
  if (p.width <= 0 || p.height <= 0 || p.width > kMaxSide || p.height > kMaxSide) return false;
  if (p.palette.empty() || p.palette.size() > 256) return false;
  if (p.pixels.size() != static_cast<size_t>(p.width) * static_cast<size_t>(p.height)) {
    return false;
  }
  return std::all_of(p.pixels.begin(), p.pixels.end(),
                     [&](uint8_t i) { return i < p.palette.size(); });
}

}  // namespace

std::vector<uint8_t> EncodePng(const Picture& picture) {
  if (!WellFormed(picture)) return {};
  const size_t width = static_cast<size_t>(picture.width);

  std::vector<uint8_t> header;
  store_u32be(header, static_cast<uint32_t>(picture.width));
  store_u32be(header, static_cast<uint32_t>(picture.height));
  header.insert(header.end(), {8, kColourTypePalette, 0, 0, 0});

  std::vector<uint8_t> palette;
  for (const Rgb& c : picture.palette) palette.insert(palette.end(), {c.r, c.g, c.b});

  // Every row starts with filter type 0 (none).
  std::vector<uint8_t> raw;
  raw.reserve((width + 1) * static_cast<size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) {
    raw.push_back(0);
    auto row = picture.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * width);
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(width));
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return {};
  }
  packed.resize(packedSize);

  std::vector<uint8_t> out(kSignature, kSignature + sizeof kSignature);
  AppendChunk(out, "IHDR", header);
  AppendChunk(out, "PLTE", palette);
  AppendChunk(out, "IDAT", packed);
  AppendChunk(out, "IEND", {});
  return out;
}

std::string WritePng(const Picture& picture, const std::filesystem::path& file) {
  const std::vector<uint8_t> png = EncodePng(picture);
  if (png.empty()) return "cannot make a PNG picture of " + file.string() + ": bad picture";
  std::filesystem::path temporary = file;
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out)
      out.write(reinterpret_cast<const char*>(png.data()),
                static_cast<std::streamsize>(png.size()));
    if (out) out.close();
    if (!out) {
      const int e = errno;
      std::string error =
          "cannot write " + file.string() + ": " + (e ? std::strerror(e) : "write failed");
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return error;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return "cannot write " + file.string() + ": " + ec.message();
  }
  return "";
}

}  // namespace pc::picture
