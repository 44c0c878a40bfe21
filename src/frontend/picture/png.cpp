#include "frontend/picture/png.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/write_all.h"

namespace pc::picture {

namespace {

constexpr int kMaxSide = 1 << 14;

bool WellFormed(const Picture& p) {
  if (p.width <= 0 || p.height <= 0 || p.width > kMaxSide || p.height > kMaxSide) return false;
  if (p.palette.empty() || p.palette.size() > 256) return false;
  if (p.pixels.size() != static_cast<size_t>(p.width) * static_cast<size_t>(p.height)) {
    return false;
  }
  return std::all_of(p.pixels.begin(), p.pixels.end(),
                     [&](uint8_t i) { return i < p.palette.size(); });
}

Failure CannotWrite(const std::filesystem::path& file, const std::string& why) {
  return Fail("cannot write " + file.string() + ": " + why);
}

}  // namespace

std::vector<uint8_t> EncodePng(const Picture& picture) {
  if (!WellFormed(picture)) return {};
  std::vector<uint8_t> colourMap;
  for (const Rgb& c : picture.palette) colourMap.insert(colourMap.end(), {c.r, c.g, c.b});

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = static_cast<png_uint_32>(picture.palette.size());
  png_alloc_size_t size = 0;
  // The first call measures, the second writes.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), 0,
                                 colourMap.data())) {
    png_image_free(&image);
    return {};
  }
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, picture.pixels.data(), 0,
                                 colourMap.data())) {
    png_image_free(&image);
    return {};
  }
  out.resize(size);
  return out;
}

Result<void> CheckPictureFile(const std::filesystem::path& file) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return CannotWrite(file, std::strerror(errno));
  }
  if (S_ISREG(st.st_mode)) return {};
  const char* what = S_ISLNK(st.st_mode)                          ? "a symbolic link"
                     : S_ISDIR(st.st_mode)                        ? "a folder"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                  : "not a regular file";
  return CannotWrite(file,
                     std::string("it is ") + what + "; pictures are written to regular files only");
}

Result<void> WritePng(const Picture& picture, const std::filesystem::path& file) {
  if (Result<void> refused = CheckPictureFile(file); !refused) return refused;
  const std::vector<uint8_t> png = EncodePng(picture);
  if (png.empty()) return Fail("cannot make a PNG picture of " + file.string() + ": bad picture");

  // A name of our own beside the file (O_EXCL: made new, never through a
  // link), renamed over the file once the whole picture is in it: the
  // rename replaces a directory entry and writes through nothing.
  const std::filesystem::path folder = file.parent_path();
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = (folder / ("." + file.filename().string() + "." + std::to_string(getpid()) + "-" +
                           std::to_string(attempt) + ".part"))
                    .string();
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return CannotWrite(file, std::strerror(errno));
  int error = WriteAll(fd, png.data(), png.size());
  bool ok = error == 0;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temporary.c_str(), file.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    return CannotWrite(file, std::strerror(error));
  }
  return {};
}

}  // namespace pc::picture
