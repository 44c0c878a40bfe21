/*
 * Turns raw fuzz input into what the targets consume: numbers and strings, keyboard steps, a fresh
 * working directory, and a disk image. ImageSectors fixes the size of that image, and both
 * OverlayDevice and WriteImage take it from there, so the in-memory disk and the image file agree
 * on their length. OverlayDevice serves reads from its map of written sectors first, then from the
 * input, then as zeros. Temporary directories are created once per name and reused by later calls.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "frontend/shared/keys.h"
#include "platform/fat/definitions.h"

namespace fuzz {

namespace fs = std::filesystem;

uint8_t InputReader::Byte() {
  return pos_ < size_ ? data_[pos_++] : 0;
}

uint16_t InputReader::Word() {
  // Read in its own statement because the operands of | have no fixed order of evaluation. Bytes
  // 34h 12h give 1234h; a lone 34h gives 0034h.
  const uint8_t low = Byte();
  return static_cast<uint16_t>(low | (Byte() << 8));
}

std::string_view InputReader::Bytes(size_t n) {
  // Clamping keeps pos_ from passing size_, so Left() cannot wrap. The view points into the input
  // itself.
  n = std::min(n, size_ - pos_);
  std::string_view out(reinterpret_cast<const char*>(data_) + pos_, n);
  pos_ += n;
  return out;
}

std::string_view InputReader::Rest() {
  return Bytes(size_ - pos_);
}

namespace {

// Keys F0h to FEh of an input.
constexpr std::array<pc::Key, 15> kSpecialKeys = {{
    {0x03, 0x2E},  // Ctrl-C
    {0x0D, pc::scan::kEnter},
    {0x1B, pc::scan::kEsc},
    {0, pc::scan::kUp},
    {0, pc::scan::kDown},
    {0, pc::scan::kLeft},
    {0, pc::scan::kRight},
    {0, pc::scan::kPgUp},
    {0, pc::scan::kPgDn},
    {0, 0x3B},  // F1
    {0, 0x3C},  // F2
    {0, 0x44},  // F10
    {0, 0x6B},  // Alt-F4
    {0, 0x15},  // Alt-Y
    {0x08, pc::scan::kBackspace},
}};

}  // namespace

std::vector<pc::ScriptStep> KeySteps(InputReader& in, size_t count) {
  std::vector<pc::ScriptStep> steps;
  int polls = 0;
  for (size_t taken = 0; taken < count && in.Left() > 0; ++taken) {
    const uint8_t b = in.Byte();
    if (b == 0xFF) {
      // The count byte is spent from the same budget, hence the extra ++taken. FFh 0Ah 41h gives
      // one step for 41h with polls 10 % 8 + 1 = 3. A second FFh pair replaces the first, and one
      // with no key after it is dropped.
      polls = in.Byte() % 8 + 1;
      ++taken;
      continue;
    }
    pc::ScriptStep step;
    step.polls = polls;
    // FFh was handled above, so the index stays within 0 to 14, the bounds of the table.
    step.what = b >= 0xF0 ? kSpecialKeys[b - 0xF0] : pc::KeyForCharacter(b);
    steps.push_back(step);
    polls = 0;
  }
  return steps;
}

void FillWorkDir(const fs::path& dir) {
  EmptyDirectory(dir);
  WriteFile(dir / "A.DAT", "alpha\r\n");
  WriteFile(dir / "BIG.DAT", std::string(23000, 'b'));
  WriteFile(dir / "notes.txt", "lower-case name\r\n");
  WriteFile(dir / "not an 8.3 name.dat", "invisible to DOS");
  std::error_code ec;
  fs::create_directory(dir / "SUB", ec);
  WriteFile(dir / "SUB" / "INNER.DAT", "inner");
}

namespace {

// The directories made for the process, removed at its end.
struct TempDirs {
  std::vector<fs::path> made;
  // Runs at a normal exit only; std::abort skips static destructors, so the directories stay
  // behind after a finding.
  ~TempDirs() {
    for (const fs::path& p : made) {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  }
};

TempDirs& Made() {
  static TempDirs dirs;
  return dirs;
}

}  // namespace

const fs::path& ProcessTempDir(const std::string& name) {
  static std::vector<std::pair<std::string, fs::path>> dirs;
  for (const auto& [n, p] : dirs) {
    if (n == name) return p;
  }
  // Memory (tmpfs) where there is one: the targets rewrite files per input.
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
  std::string pattern = (base / ("floppyset-fuzz-" + name + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place, so pattern holds the real path from here on.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  Made().made.push_back(pattern);
  dirs.emplace_back(name, pattern);
  return dirs.back().second;
}

void EmptyDirectory(const fs::path& dir) {
  std::error_code ec;
  // Paths are collected first so that nothing is deleted while the iterator is still walking the
  // directory.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  for (const fs::path& p : entries) {
    // Whatever a run left (read-only modes included) must go.
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(p, ec);
  }
}

bool WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

uint32_t ImageSectors(const uint8_t* data, size_t size) {
  using namespace pc::fat;
  size_t sectors = (size + kSectorSize - 1) / kSectorSize;
  // The size test keeps the four-byte load inside the input.
  if (size % kSectorSize != 0 && size >= boot::kTotalSectors32 + 4) {
    const uint16_t total16 = load_u16le(data + boot::kTotalSectors16);
    const uint32_t total = total16 != 0 ? total16 : load_u32le(data + boot::kTotalSectors32);
    // The cap applies to the boot sector's claim alone, and the input's own bytes are never cut: 3
    // sectors of input with a claim of 1 stay 3, while a claim of 100000 gives 8192.
    sectors = std::max<size_t>(sectors, std::min(total, kMaxImageSectors));
  }
  return static_cast<uint32_t>(std::min<size_t>(sectors, UINT32_MAX));
}

OverlayDevice::OverlayDevice(const uint8_t* data, size_t size, bool readOnly)
    : data_(data), size_(size), sectors_(ImageSectors(data, size)), readOnly_(readOnly) {}

void OverlayDevice::Read(uint32_t first, uint32_t count, void* buf) {
  using pc::fat::kSectorSize;
  // The sum is taken in 64 bits so that a large first cannot wrap past the check.
  if (uint64_t{first} + count > sectors_) {
    throw pc::CriticalError{pc::crit::kSectorNotFound, false, 0, "past the end of the disk"};
  }
  auto* out = static_cast<uint8_t*>(buf);
  for (uint32_t s = first; s < first + count; ++s, out += kSectorSize) {
    if (const auto it = written_.find(s); it != written_.end()) {
      std::memcpy(out, it->second.data(), kSectorSize);
      continue;
    }
    const size_t at = size_t{s} * kSectorSize;
    // Testing at first keeps size_ - at from wrapping. With 512-byte sectors and 1300 input bytes,
    // sector 2 copies 276 bytes and zeroes 236.
    const size_t n = at >= size_ ? 0 : std::min<size_t>(kSectorSize, size_ - at);
    if (n > 0) std::memcpy(out, data_ + at, n);
    std::memset(out + n, 0, kSectorSize - n);
  }
}

void OverlayDevice::Write(uint32_t first, uint32_t count, const void* buf) {
  using pc::fat::kSectorSize;
  // Tested before the range, so a read-only disk answers write-protected even for a sector past
  // its end.
  if (readOnly_) {
    throw pc::CriticalError{pc::crit::kWriteProtected, true, 0, "the disk is write-protected"};
  }
  if (uint64_t{first} + count > sectors_) {
    throw pc::CriticalError{pc::crit::kSectorNotFound, true, 0, "past the end of the disk"};
  }
  const auto* in = static_cast<const uint8_t*>(buf);
  for (uint32_t s = first; s < first + count; ++s, in += kSectorSize) {
    std::memcpy(written_[s].data(), in, kSectorSize);
  }
}

bool WriteImage(const fs::path& file, const uint8_t* data, size_t size) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The mode given to open is subject to the umask and ignored for an existing file, so it is set
  // again here.
  bool ok = ::fchmod(fd, 0644) == 0;
  // write may take fewer bytes than asked, so the loop continues from where it stopped.
  for (size_t done = 0; ok && done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) ok = false;
    done += n > 0 ? static_cast<size_t>(n) : 0;
  }
  const off_t length = static_cast<off_t>(ImageSectors(data, size)) * pc::fat::kSectorSize;
  ok = ok && ::ftruncate(fd, std::max<off_t>(length, static_cast<off_t>(size))) == 0;
  // close comes first in the expression so that the descriptor is released even after an earlier
  // failure.
  return ::close(fd) == 0 && ok;
}

}  // namespace fuzz
