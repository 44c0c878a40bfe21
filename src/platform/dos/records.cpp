#include "platform/dos/records.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/dos/dos_internal.h"
#include "platform/dos_names.h"
#include "platform/drive.h"
#include "platform/machine.h"
#include "platform/unique_fd.h"

namespace pc::records {

namespace {

namespace fs = std::filesystem;

struct RecordFile {
  // Owns the descriptor, so dropping the entry closes the file.
  UniqueFd fd;
  fs::path path;
  int recordLength = 0;
};

// The record files of one machine, by file number - 1.
struct RecordTable : Component {
  std::vector<std::unique_ptr<RecordFile>> slots;
  fs::path workingCopy;  // WorkingDirectoryCopy
};

RecordTable& Table() {
  return M().Part<RecordTable>();
}

bool IsRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The file of that name in dir, the name matched without regard to case;
// the exact spelling wins, else the first match in name order.
std::optional<fs::path> FindInDirectory(const fs::path& dir, const std::string& name) {
  if (IsRegularFile(dir / name)) return dir / name;
  // The working directory's drive knows the spellings of its names.
  const Drive* working = dir == M().config().workDir ? dos::detail::DriveOf('C') : GetDrive('C');
  if (working) {
    if (const auto spellings = working->HostSpellings(dir, name)) {
      for (const std::string& spelling : *spellings) {
        if (IsRegularFile(dir / spelling)) return dir / spelling;
      }
      return std::nullopt;
    }
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  const std::string wanted = dosname::FoldedUtf8(name);
  std::vector<fs::path> matches;
  for (const fs::directory_entry& e : it) {
    if (dosname::FoldedUtf8(e.path().filename().string()) == wanted && IsRegularFile(e.path())) {
      matches.push_back(e.path());
    }
  }
  if (matches.empty()) return std::nullopt;
  std::sort(matches.begin(), matches.end());
  return matches.front();
}

int OpenFlags(int access) {
  return access | O_CLOEXEC | O_NOCTTY;
}

// Read-write first, then write-only, then read-only. A write-only handle
// cannot read records, so that answer counts as "not readable".
UniqueFd OpenReadable(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), OpenFlags(O_RDWR)));
  if (fd.valid()) return fd;
  UniqueFd writeOnly(::open(path.c_str(), OpenFlags(O_WRONLY)));
  writeOnly.Reset();
  // This open comes last, so on failure errno holds its cause, which OpenShaped reports.
  return UniqueFd(::open(path.c_str(), OpenFlags(O_RDONLY)));
}

RecordFile& FileFor(int file) {
  auto& slots = Table().slots;
  if (file < 1 || file > static_cast<int>(slots.size()) || !slots[file - 1]) {
    Fatal("Bad file name or number (record file " + std::to_string(file) + ")");
  }
  return *slots[file - 1];
}

// Answers the record of recordLength bytes at position of the file at path
// open as fd, as stored: bytes past the end of the file read as 0.
std::vector<uint8_t> ReadStored(int fd, const fs::path& path, off_t position, int recordLength) {
  std::vector<uint8_t> record(static_cast<size_t>(recordLength), 0);
  size_t done = 0;
  while (done < record.size()) {
    ssize_t n = ::pread(fd, record.data() + done, record.size() - done,
                        position + static_cast<off_t>(done));
    // A read interrupted by a signal is tried again at the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fatal("Cannot read " + path.string() + ": " + std::strerror(errno));
    // The rest stays 0. In a 100-byte file with 82-byte records, record 2 gets 18 stored bytes and
    // 64 zeros.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return record;
}

// The bytes of the file at path; nullopt when it cannot be read.
std::optional<std::string> Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Notes the file found at path in the working directory (places[0]) when
// the installed file of the name (the first in the data directories) is
// missing or differs from it.
void NoteWorkingCopy(const fs::path& path, const std::string& name,
                     const std::vector<fs::path>& places) {
  for (size_t i = 1; i < places.size(); ++i) {
    const std::optional<fs::path> installed = FindInDirectory(places[i], name);
    if (!installed) continue;
    const std::optional<std::string> mine = Contents(path), theirs = Contents(*installed);
    if (mine && theirs && *mine == *theirs) return;
    break;
  }
  Table().workingCopy = path;
}

int OpenShaped(const std::string& name, int recordLength, const Shape* shape) {
  if (recordLength < 2) Fatal("Bad record length (" + std::to_string(recordLength) + ")");
  const MachineConfig& config = M().config();
  std::vector<fs::path> places;
  places.push_back(config.workDir);
  places.insert(places.end(), config.dataDirs.begin(), config.dataDirs.end());

  std::string looked;
  for (const fs::path& dir : places) {
    if (!looked.empty()) looked += ", ";
    looked += dir.string();
    std::optional<fs::path> path = FindInDirectory(dir, name);
    if (!path) continue;
    UniqueFd fd = OpenReadable(*path);
    if (!fd.valid()) {
      std::string cause = std::strerror(errno);
      looked += " (" + path->filename().string() + " there is not readable: " + cause + ")";
      continue;
    }
    if (shape && !shape->fits(ReadStored(fd.get(), *path, 0, recordLength))) {
      std::string what(shape->what);
      if (dir == places.front()) {
        Fatal("The file " + path->filename().string() + " in the working directory (" +
              path->string() + ") is not " + what + ": remove or rename it, so that the " +
              "installed one is used");
      }
      Fatal("The file " + path->string() + " is not " + what +
            ": it is damaged or was replaced; install floppyset again");
    }
    if (dir == places.front()) NoteWorkingCopy(*path, name, places);
    auto& slots = Table().slots;
    auto freeSlot = std::find(slots.begin(), slots.end(), nullptr);
    auto entry = std::make_unique<RecordFile>(RecordFile{std::move(fd), *path, recordLength});
    if (freeSlot == slots.end()) {
      slots.push_back(std::move(entry));
      return static_cast<int>(slots.size());
    }
    *freeSlot = std::move(entry);
    return static_cast<int>(freeSlot - slots.begin()) + 1;
  }
  Fatal("Cannot find the file " + name + "; looked in: " + looked);
}

}  // namespace

int Open(const std::string& name, int recordLength) {
  return OpenShaped(name, recordLength, nullptr);
}

int Open(const std::string& name, int recordLength, const Shape& shape) {
  return OpenShaped(name, recordLength, &shape);
}

void Read(int file, int32_t k, std::vector<uint8_t>& out) {
  RecordFile& f = FileFor(file);
  if (k < 1)
    Fatal("Bad record number (record " + std::to_string(k) + " of " + f.path.string() + ")");
  // Widened before multiplying, so large record numbers do not overflow an int. Record 3 of 82
  // bytes starts at 164.
  out = ReadStored(f.fd.get(), f.path, static_cast<off_t>(k - 1) * f.recordLength, f.recordLength);
  // The record starts with its data length, low byte first, which may be at most recordLength - 2,
  // so 80 of 82. A record wholly past the end reads as length 0 and passes.
  unsigned length = out[0] | (unsigned{out[1]} << 8);
  if (length > static_cast<unsigned>(f.recordLength - 2)) {
    Fatal("Bad record length (record " + std::to_string(k) + " of " + f.path.string() + " says " +
          std::to_string(length) + ")");
  }
}

void Close(int file) {
  auto& slots = Table().slots;
  // Unlike Read, an unknown or already closed number is ignored.
  if (file >= 1 && file <= static_cast<int>(slots.size())) slots[file - 1].reset();
}

void CloseAll() {
  // Drops the slots themselves, so the next file opened is number 1 again.
  Table().slots.clear();
}

std::filesystem::path WorkingDirectoryCopy() {
  if (!Machine::HasCurrent()) return {};
  return Table().workingCopy;
}

}  // namespace pc::records
