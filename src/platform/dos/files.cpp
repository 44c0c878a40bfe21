// File access by handle for the runs, on top of the int 21h handle calls.
#include <algorithm>
#include <optional>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/dos/records.h"
#include "platform/dos_names.h"
#include "platform/machine.h"

namespace pc::files {

namespace {

using dos::detail::DescribeError;
using dos::detail::OpenFile;

// Pieces of one handle call.
constexpr uint32_t kChunk = 0x8000;

OpenFile& FileFor(int handle) {
  OpenFile* f = handle >= 0 && handle <= 0xFFFF ? dos::detail::FileOf(static_cast<uint16_t>(handle))
                                                : nullptr;
  if (!f) Fatal("Bad file name or number (handle " + std::to_string(handle) + ")");
  return *f;
}

// What the host tells of the file at path, when it stands on the host.
std::optional<Drive::HostNote> NoteOf(const std::string& path) {
  dos::detail::ParsedPath p;
  if (dos::detail::ParsePath(path.c_str(), dos::detail::NameUse::kFile, p) || !p.drive) {
    return std::nullopt;
  }
  return p.drive->NoteOf(p.dir, p.name);
}

// The path as messages show it: "C:\NAME.DAT" (code page letters in UTF-8,
// control bytes as \xNN), a file of the working directory followed by its
// host path, "C:\NAME.DAT (/home/al/work/NAME.DAT)"; as given when it does
// not parse.
std::string Shown(const std::string& path) {
  dos::detail::ParsedPath p;
  if (dos::detail::ParsePath(path.c_str(), dos::detail::NameUse::kFile, p)) {
    return cp437::Shown(path);
  }
  std::string out = cp437::Shown(p.text);
  if (const auto note = NoteOf(path)) out += " (" + cp437::ShownHost(note->path) + ")";
  return out;
}

// Why the drive refused path, in words, for a refusal (code 5) whose cause
// it knows; else otherwise (empty: the DOS error's words).
std::string Why(const std::string& path, uint16_t code, const std::string& otherwise = {}) {
  if (code == doserr::kAccessDenied) {
    if (const auto note = NoteOf(path); note && !note->cause.empty()) return note->cause;
  }
  return otherwise.empty() ? DescribeError(code) : otherwise;
}

[[noreturn]] void Fail(const std::string& verb, const std::string& path, uint16_t code) {
  Fatal("Cannot " + verb + " " + Shown(path) + ": " + Why(path, code));
}

// Opens read-write, or read-only when writing is refused; creates the file
// when it is missing. -1 and the DOS error on failure; `created` tells
// whether the failure came from the create.
int OpenOrCreate(const std::string& path, const std::string* caseModel, uint16_t& error,
                 bool& created) {
  created = false;
  uint16_t handle = 0;
  dos::Result r = dos::Open(path.c_str(), 2, handle);
  if (r.ok) return handle;
  if (r.error == doserr::kAccessDenied && dos::Open(path.c_str(), 0, handle).ok) return handle;
  if (r.error != doserr::kFileNotFound) {
    error = r.error;
    return -1;
  }
  created = true;
  uint8_t flags = 0;
  if (caseModel) flags = dos::detail::CaseFlagsOf(*caseModel);
  dos::Result c = dos::detail::CreateWithCase(path.c_str(), attr::kArchive,
                                              caseModel ? &flags : nullptr, handle);
  if (c.ok) return handle;
  error = c.error;
  return -1;
}

int OpenOrFail(const std::string& path, const std::string* caseModel) {
  uint16_t error = 0;
  bool created = false;
  int handle = OpenOrCreate(path, caseModel, error, created);
  if (handle >= 0) return handle;
  if (created && error == doserr::kAccessDenied) {
    Fatal("Cannot create " + Shown(path) + ": " +
          Why(path, error, "access denied (the directory is full or does not take the name)"));
  }
  Fail(created ? "create" : "open", path, error);
}

}  // namespace

int OpenByte(const std::string& path) {
  return OpenOrFail(path, nullptr);
}

int OpenRead(const std::string& path) {
  uint16_t handle = 0;
  dos::Result r = dos::Open(path.c_str(), 0, handle);
  if (r.ok) return handle;
  if (r.error == doserr::kFileNotFound) {
    Fatal("Cannot open " + Shown(path) + ": it is not there (deleted, or another disk put in)");
  }
  Fail("open", path, r.error);
}

int TryOpenByte(const std::string& path, uint16_t& error) {
  bool created = false;
  error = 0;
  return OpenOrCreate(path, nullptr, error, created);
}

int OpenByteLike(const std::string& path, const std::string& caseModel) {
  return OpenOrFail(path, &caseModel);
}

std::string SpelledName(const std::string& path) {
  if (const auto e = dos::detail::EntryOf(path)) return dosname::ToText(e->name, e->caseFlags);
  return path.substr(path.find_last_of(":\\") + 1);
}

int CreateReplacement(const std::string& path, const std::string& caseModel) {
  uint16_t handle = 0;
  dos::Result r =
      dos::detail::CreateReplacement(path.c_str(), dos::detail::CaseFlagsOf(caseModel), handle);
  if (r.ok) return handle;
  if (r.error == doserr::kAccessDenied) {
    Fatal("Cannot create " + Shown(path) + ": " +
          Why(path, r.error,
              "access denied (a read-only file, a link or a folder of that name is not "
              "replaced, or the working directory does not take the file)"));
  }
  Fail("create", path, r.error);
}

int OpenReplacement(const std::string& path) {
  uint16_t handle = 0;
  dos::Result r = dos::detail::OpenReplacement(path.c_str(), handle);
  if (r.ok) return handle;
  if (r.error == doserr::kFileNotFound) return -1;
  Fail("open", path, r.error);
}

void FinishReplacement(const std::string& path) {
  dos::detail::ParsedPath p;
  if (uint16_t code = dos::detail::ParsePath(path.c_str(), dos::detail::NameUse::kFile, p)) {
    Fatal("Cannot put " + Shown(path) + " in place: " + DescribeError(code));
  }
  uint16_t code = dos::detail::Guarded(p.letter, dos::detail::Doing("writing ", p.text),
                                       [&] { return p.drive->FinishReplacement(p.name); });
  if (code == doserr::kFileNotFound) {
    Fatal("Cannot put " + Shown(path) + " in place: its new copy is gone");
  }
  if (code) Fatal("Cannot put " + Shown(path) + " in place: " + Why(path, code));
}

void PlaceReplacements() {
  dos::detail::ParsedPath p;
  if (dos::detail::ParsePath("*.*", dos::detail::NameUse::kPattern, p) || !p.drive) return;
  Name83 failed{};
  const uint16_t code =
      dos::detail::Guarded(p.letter, dos::detail::Doing("writing the restored files"),
                           [&] { return p.drive->PlaceReplacements(failed); });
  if (code == doserr::kOk) return;
  const std::string path = std::string(1, p.letter) + ":\\" + dosname::ToText(failed);
  Fatal("Cannot put " + Shown(path) + " in place: " + Why(path, code));
}

void MarkIncomplete(const std::string& path) {
  dos::detail::ParsedPath p;
  uint16_t code = dos::detail::ParsePath(path.c_str(), dos::detail::NameUse::kFile, p);
  if (code == 0) code = p.drive->MarkIncomplete(p.name);
  if (code) Fatal("Cannot mark " + Shown(path) + " incomplete: " + DescribeError(code));
}

uint32_t Read(int handle, void* buffer, uint32_t n) {
  std::string path = FileFor(handle).path;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  while (total < n) {
    auto chunk = static_cast<uint16_t>(std::min(n - total, kChunk));
    uint16_t done = 0;
    dos::Result r = dos::Read(static_cast<uint16_t>(handle), out + total, chunk, done);
    if (!r.ok) Fail("read", path, r.error);
    total += done;
    if (done < chunk) break;
  }
  return total;
}

void Write(int handle, const void* buffer, uint32_t n) {
  std::string path = FileFor(handle).path;
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t total = 0;
  while (total < n) {
    auto chunk = static_cast<uint16_t>(std::min(n - total, kChunk));
    uint16_t done = 0;
    dos::Result r = dos::Write(static_cast<uint16_t>(handle), in + total, chunk, done);
    if (!r.ok) Fail("write", path, r.error);
    total += done;
    if (done < chunk) {
      // A host file also stops at a file size limit, and a run that
      // breaks off leaves it cut short.
      Drive* drive = dos::detail::DriveOf(FileFor(handle).letter);
      if (drive == nullptr || !drive->IsHost())
        Fatal("Cannot write " + Shown(path) + ": disk full");
      // The new copy of a file that stood there goes, and the old one stays.
      dos::detail::ParsedPath p;
      const bool kept = dos::detail::ParsePath(path.c_str(), dos::detail::NameUse::kFile, p) == 0 &&
                        p.drive->DropReplacement(p.name);
      Fatal("Cannot write " + Shown(path) +
            ": no room (the disk is full, or a file size limit such as ulimit -f is reached); " +
            (kept ? "the file there was kept as it was" : "the file is incomplete"));
    }
  }
}

void Seek(int handle, uint32_t position) {
  FileFor(handle).position = position;
}

uint32_t Position(int handle) {
  return FileFor(handle).position;
}

uint32_t Length(int handle) {
  OpenFile& f = FileFor(handle);
  uint32_t length = 0;
  uint16_t code = dos::detail::Guarded(f.letter, dos::detail::Doing("reading ", f.path), [&] {
    length = f.file->Length();
    return doserr::kOk;
  });
  if (code) Fail("read the length of", f.path, code);
  return length;
}

std::optional<std::pair<uint64_t, int64_t>> HostStamp(int handle) {
  return FileFor(handle).file->HostStamp();
}

std::optional<std::pair<uint64_t, int64_t>> OpenedStamp(int handle) {
  return FileFor(handle).file->OpenedStamp();
}

void SetLength(int handle, uint32_t length) {
  OpenFile& f = FileFor(handle);
  uint16_t code = dos::detail::Guarded(f.letter, dos::detail::Doing("writing ", f.path),
                                       [&] { return f.file->SetLength(length); });
  if (code) Fail("set the length of", f.path, code);
}

void Close(int handle) {
  std::string path = FileFor(handle).path;
  dos::Result r = dos::Close(static_cast<uint16_t>(handle));
  if (!r.ok) Fail("close", path, r.error);
}

void CloseAll() {
  std::optional<FatalError> first;
  for (uint16_t handle : dos::detail::OpenHandles()) {
    try {
      Close(handle);
    } catch (const FatalError& e) {
      if (!first) first = e;
    }
  }
  records::CloseAll();
  if (first) throw *first;
}

bool DeleteByPattern(const std::string& pattern) {
  dos::detail::ParsedPath p;
  if (dos::detail::ParsePath(pattern.c_str(), dos::detail::NameUse::kPattern, p)) return false;
  uint16_t code = dos::detail::GuardedNoDefaultFatal(p.letter, "deleting " + pattern, [&] {
    std::vector<DirEntry> entries;
    if (uint16_t e = p.drive->List(p.dir, entries)) return e;
    constexpr uint8_t kNotOrdinary =
        attr::kHidden | attr::kSystem | attr::kDirectory | attr::kVolume;
    bool any = false, failed = false;
    for (const DirEntry& e : entries) {
      if ((e.attributes & kNotOrdinary) || !dosname::Matches(p.name, e.name)) continue;
      any = true;
      if (p.drive->Delete(p.dir, e.name)) failed = true;
    }
    if (!any) return doserr::kFileNotFound;
    return failed ? doserr::kAccessDenied : doserr::kOk;
  });
  return code == doserr::kOk;
}

void FlushDrive(char letter) {
  letter = dosname::UpperAscii(letter);
  Drive* drive = dos::detail::DriveOf(letter);
  std::string name = std::string(1, letter) + ":";
  if (!drive)
    Fatal("Cannot flush drive " + name + " (" + DescribeError(doserr::kInvalidDrive) + ")");
  uint16_t code = dos::detail::Guarded(letter, "writing to drive " + name, [&] {
    for (uint16_t handle : dos::detail::OpenHandles()) {
      OpenFile* f = dos::detail::FileOf(handle);
      if (f->letter != letter) continue;
      if (uint16_t e = f->file->Commit()) return e;
    }
    return drive->Flush();
  });
  if (code) Fatal("Cannot flush drive " + name + " (" + DescribeError(code) + ")");
}

uint64_t DiskId(char letter) {
  Drive* drive = dos::detail::DriveOf(dosname::UpperAscii(letter));
  return drive ? drive->DiskId() : 0;
}

bool RootFull(char letter) {
  letter = dosname::UpperAscii(letter);
  Drive* drive = dos::detail::DriveOf(letter);
  bool full = false;
  if (drive) {
    dos::detail::Guarded(letter,
                         "reading the root directory of drive " + std::string(1, letter) + ":",
                         [&] { return drive->RootFull(full); });
  }
  return full;
}

uint32_t FreeMemory() {
  return M().config().freeMemory;
}

}  // namespace pc::files
