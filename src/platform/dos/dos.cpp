#include "platform/dos.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos/dos_internal.h"
#include "platform/dos_names.h"
#include "platform/hostfs/hostfs.h"
#include "platform/machine.h"

namespace pc::dos {

using detail::Doing;

namespace {

using detail::OpenFile;
using detail::ParsedPath;

constexpr uint8_t kCriticalVector = 0x24;
// Where DOS's own critical-error handler stands.
constexpr uint16_t kDosHandlerSegment = 0x0253;
constexpr uint16_t kDosHandlerOffset = 0x0A6C;
// Retries a handler may ask for before the call fails.
constexpr int kMaxRetries = 3;
// Handles 0 to 4 are the standard devices; files get 5 to 19.
constexpr uint16_t kFirstHandle = 5;
constexpr uint16_t kHandleLimit = 20;
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kInvalidAccessCode = 12;
constexpr uint8_t kFcbFailure = 0xFF;
constexpr uint8_t kFileAttributes =
    attr::kReadOnly | attr::kHidden | attr::kSystem | attr::kArchive;
// The find record: bytes 0 to 20 keep the search.
constexpr int kStateDrive = 0, kStatePattern = 1, kStateAttributes = 12, kStateNext = 13,
              kStateDir = 15, kStateMark = 17;
constexpr int kFindAttribute = 21, kFindTime = 22, kFindDate = 24, kFindSize = 26, kFindName = 30;
constexpr std::array<uint8_t, 4> kSearchMark = {'F', 'S', 0x4E, 0x4F};
constexpr uint16_t kSearchDone = 0xFFFF;

// DOS's own handler: Abort. The dispatch ends the program before it would run.
uint8_t DosOwnHandler(uint16_t, uint16_t) {
  return 2;
}

struct DosState : Component {
  DosState() {
    handlers[kCriticalVector] = &DosOwnHandler;
    M().PokeWord(0, kCriticalVector * 4, kDosHandlerOffset);
    M().PokeWord(0, kCriticalVector * 4 + 2, kDosHandlerSegment);
  }
  std::array<CriticalHandler, 256> handlers{};
  uint8_t* dta = nullptr;
  std::array<uint8_t, 128> defaultDta{};
  ExtendedError lastError;
  std::string lastFault;
  std::vector<std::unique_ptr<OpenFile>> files =
      std::vector<std::unique_ptr<OpenFile>>(kHandleLimit - kFirstHandle);
  // The directories searched, so that a find record can name one in two bytes.
  std::vector<std::pair<char, DirPath>> searchDirs;
  // The listing of the latest search (on a drive that keeps listings,
  // Drive::KeepsListing), for the find next calls that follow it, so that
  // each of them need not read the directory again; any other call and
  // another disk in the drive drop it.
  struct Listing {
    bool valid = false;
    uint16_t key = 0;
    uint64_t disk = 0;  // the disk listed (Drive::DiskId)
    std::vector<DirEntry> entries;
  } listing;
  bool searching = false;
};

[[gnu::always_inline]] inline DosState& S() {
  return M().Part<DosState>();
}

// Marks a search call, which keeps the latest listing.
struct Searching {
  Searching() { S().searching = true; }
  ~Searching() { S().searching = false; }
  Searching(const Searching&) = delete;
  Searching& operator=(const Searching&) = delete;
};

void Store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Store32(uint8_t* p, uint32_t v) {
  Store16(p, static_cast<uint16_t>(v));
  Store16(p + 2, static_cast<uint16_t>(v >> 16));
}

uint16_t Load16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

ExtendedError Classify(uint16_t code) {
  ExtendedError e;
  e.code = code;
  switch (code) {
    case doserr::kFileNotFound:
    case doserr::kPathNotFound:
    case doserr::kInvalidDrive:
    case doserr::kNoMoreFiles:
      e.errorClass = 8, e.action = 3, e.locus = 2;
      break;
    case doserr::kTooManyFiles:
      e.errorClass = 1, e.action = 4, e.locus = 1;
      break;
    case doserr::kAccessDenied:
      e.errorClass = 3, e.action = 3, e.locus = 2;
      break;
    case doserr::kInvalidHandle:
    case kInvalidFunction:
    case kInvalidAccessCode:
      e.errorClass = 7, e.action = 4, e.locus = 1;
      break;
    case doserr::kSharingViolation:
    case doserr::kLockViolation:
      e.errorClass = 10, e.action = 2, e.locus = 2;
      break;
    default:
      if (code >= doserr::kWriteProtect && code <= 31) {
        e.errorClass = 11, e.action = 7, e.locus = 2;
      } else {
        e.errorClass = 13, e.action = 4, e.locus = 1;
      }
  }
  return e;
}

const char* FaultText(uint8_t code) {
  switch (code) {
    case crit::kWriteProtected:
      return "write-protected";
    case crit::kUnknownUnit:
      return "unknown unit";
    case crit::kNotReady:
      return "not ready";
    case 0x03:
      return "unknown command";
    case crit::kDataError:
      return "data error";
    case 0x05:
      return "bad request structure length";
    case crit::kSeekError:
      return "seek error";
    case crit::kUnknownMedia:
      return "unknown media type";
    case crit::kSectorNotFound:
      return "sector not found";
    case 0x09:
      return "out of paper";
    case crit::kWriteFault:
      return "write fault";
    case crit::kReadFault:
      return "read fault";
    case crit::kGeneralFailure:
      return "general failure";
    case crit::kInvalidDiskChange:
      return "invalid disk change";
    default:
      return "critical error";
  }
}

std::string DescribeFault(char letter, const CriticalError& e) {
  if (e.worded) return std::string("Drive ") + letter + ": " + e.cause;
  std::string text = std::string("Drive ") + letter + ": " + FaultText(e.code);
  if (!e.cause.empty()) text += " (" + e.cause + ")";
  return text;
}

// Answers the fatal report of a fault met while doing what.
std::string FaultWhile(const std::string& fault, const CriticalError& e, const Doing& what) {
  const std::string doing = cp437::Shown(what.Text());
  return e.worded ? fault + " (while " + doing + ")" : fault + " while " + doing;
}

uint16_t Run(char letter, Doing what, FunctionRef<uint16_t()> op, bool ownHandlerIsFatal) {
  letter = dosname::UpperAscii(letter);
  if (DosState& state = S(); !state.searching) state.listing.valid = false;
  for (int retries = 0;; ++retries) {
    try {
      uint16_t code = op();
      detail::SetLastError(code);
      return code;
    } catch (const CriticalError& e) {
      detail::SetLastError(e.extended ? e.extended : static_cast<uint16_t>(19 + e.code));
      std::string fault = DescribeFault(letter, e);
      S().lastFault = fault;
      CriticalHandler handler = GetVector(kCriticalVector).handler;
      if (!handler || handler == &DosOwnHandler) {
        if (ownHandlerIsFatal) Fatal(FaultWhile(fault, e, what));
        return doserr::kFailOnInt24;
      }
      // The handler asks the user; the note tells why beside its question.
      if (const Drive* drive = detail::DriveOf(letter)) {
        if (std::string note = drive->FaultNote(e); !note.empty()) M().SetNote(std::move(note));
      }
      uint16_t ax = static_cast<uint16_t>(letter - 'A');
      if (e.writing) ax |= 0x0100;
      if (MajorVersion() >= 3) ax |= 0x3800;  // fail, retry and ignore allowed
      uint8_t action = handler(ax, e.code);
      if (action == 1 && retries < kMaxRetries) continue;
      if (action == 2) Fatal(FaultWhile(fault, e, what));
      return doserr::kFailOnInt24;
    }
  }
}

Result Answer(uint16_t code) {
  if (code) detail::SetLastError(code);
  return Result{code == 0, code};
}

uint8_t* Dta() {
  DosState& state = S();
  return state.dta ? state.dta : state.defaultDta.data();
}

// Found by a search with these attributes: no label, and each hidden,
// system and directory bit of the entry also in the search attributes.
bool Found(const DirEntry& e, const Name83& pattern, uint16_t attributes) {
  if (e.attributes & attr::kVolume) return false;
  uint8_t special = e.attributes & (attr::kHidden | attr::kSystem | attr::kDirectory);
  if (special & ~attributes) return false;
  return dosname::Matches(pattern, e.name);
}

uint16_t SearchKey(char letter, const DirPath& dir) {
  auto& dirs = S().searchDirs;
  auto it = std::find(dirs.begin(), dirs.end(), std::make_pair(letter, dir));
  if (it == dirs.end()) it = dirs.insert(dirs.end(), {letter, dir});
  return static_cast<uint16_t>(it - dirs.begin());
}

// A zero byte in an entry's name (a crafted disk) stands in the find
// record as 7Fh, which no DOS name holds either: the zero-ended record
// would otherwise end the name there and give a shorter name, perhaps
// another file's. The name found is then one that no call opens and that
// the runs refuse.
constexpr char kZeroStandIn = 0x7F;

void WriteFindRecord(uint8_t* dta, const DirEntry& e) {
  dta[kFindAttribute] = e.attributes;
  Store16(dta + kFindTime, e.time);
  Store16(dta + kFindDate, e.date);
  Store32(dta + kFindSize, e.size);
  std::string name = dosname::ToText(e.name);
  std::replace(name.begin(), name.end(), '\0', kZeroStandIn);
  std::memset(dta + kFindName, 0, 13);
  std::memcpy(dta + kFindName, name.data(), std::min<size_t>(name.size(), 12));
}

// The first entry from index `from` that the search in the DTA finds goes
// into the find record; answers 0, or 18 (no more files) when none is left,
// for the first call of a search as for the next ones.
uint16_t FindFrom(uint8_t* dta, const std::vector<DirEntry>& entries, size_t from) {
  Name83 pattern;
  std::memcpy(pattern.data(), dta + kStatePattern, pattern.size());
  for (size_t i = from; i < entries.size() && i + 1 < kSearchDone; ++i) {
    if (Found(entries[i], pattern, dta[kStateAttributes])) {
      WriteFindRecord(dta, entries[i]);
      Store16(dta + kStateNext, static_cast<uint16_t>(i + 1));
      return doserr::kOk;
    }
  }
  Store16(dta + kStateNext, kSearchDone);
  return doserr::kNoMoreFiles;
}

// The drive of an FCB's drive byte (0 = current); 0 when none.
char FcbDriveLetter(uint8_t number) {
  if (number == 0) return 'C';
  if (number > 26) return 0;
  return static_cast<char>('A' + number - 1);
}

// An extended FCB that asks for the volume label: its name and drive.
struct LabelRequest {
  char letter = 0;
  Drive* drive = nullptr;
  Name83 name{};
};

bool ParseLabelFcb(const uint8_t* fcb, LabelRequest& out) {
  if (!fcb || fcb[0] != 0xFF || !(fcb[6] & attr::kVolume)) {
    detail::SetLastError(kInvalidFunction);
    return false;
  }
  out.letter = FcbDriveLetter(fcb[7]);
  out.drive = out.letter ? detail::DriveOf(out.letter) : nullptr;
  if (!out.drive) {
    detail::SetLastError(doserr::kInvalidDrive);
    return false;
  }
  std::memcpy(out.name.data(), fcb + 8, out.name.size());
  return true;
}

std::string DriveText(char letter) {
  return std::string(1, letter) + ":";
}

}  // namespace

namespace detail {

Drive* DriveOf(char letter) {
  letter = dosname::UpperAscii(letter);
  Drive* drive = UseDrive(letter);
  if (!drive && letter == 'C') {
    MountDrive('C', std::make_unique<HostDrive>(M().config().workDir));
    drive = GetDrive('C');
  }
  return drive;
}

uint16_t ParsePath(const char* path, NameUse use, ParsedPath& out) {
  out = ParsedPath{};
  if (!path) return doserr::kPathNotFound;
  std::string_view text(path);
  const size_t kept = text.find_last_not_of(' ');
  text = kept == std::string_view::npos ? std::string_view() : text.substr(0, kept + 1);
  // A drive that does not exist is a path that cannot be found, as DOS
  // answers it to every call that takes a path.
  if (text.size() >= 2 && text[1] == ':') {
    char letter = dosname::UpperAscii(text[0]);
    if (letter < 'A' || letter > 'Z') return doserr::kPathNotFound;
    out.letter = letter;
    text.remove_prefix(2);
  }
  out.drive = DriveOf(out.letter);
  if (!out.drive) return doserr::kPathNotFound;
  if (!text.empty() && (text[0] == '\\' || text[0] == '/')) text.remove_prefix(1);
  // The directories between separators, then the name (not "." or "..").
  std::string_view last = text;
  auto separator = [](std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\' || s[i] == '/') return i;
    }
    return std::string_view::npos;
  };
  for (size_t end; (end = separator(last)) != std::string_view::npos;) {
    const std::string_view part = last.substr(0, end);
    last.remove_prefix(end + 1);
    if (part == ".") continue;
    if (part == "..") {
      if (out.dir.empty()) return doserr::kPathNotFound;
      out.dir.pop_back();
      continue;
    }
    Name83 name;
    if (!dosname::PackName(part, false, name)) return doserr::kPathNotFound;
    out.dir.push_back(name);
  }
  if (last.empty() || last == "." || last == ".." ||
      !dosname::PackName(last, use == NameUse::kPattern, out.name)) {
    return doserr::kPathNotFound;
  }
  out.text.reserve(3 + 9 * out.dir.size() + 12);
  out.text += out.letter;
  out.text += ":\\";
  for (const Name83& d : out.dir) {
    dosname::AppendText(d, out.text);
    out.text += '\\';
  }
  dosname::AppendText(out.name, out.text);
  return doserr::kOk;
}

uint16_t Guarded(char letter, Doing what, FunctionRef<uint16_t()> op) {
  return Run(letter, what, op, true);
}

uint16_t GuardedNoDefaultFatal(char letter, Doing what, FunctionRef<uint16_t()> op) {
  return Run(letter, what, op, false);
}

void SetLastError(uint16_t code) {
  // A call that the handler failed keeps the fault's own extended error.
  if (code && code != doserr::kFailOnInt24) S().lastError = Classify(code);
}

std::string DescribeError(uint16_t code) {
  switch (code) {
    case doserr::kFileNotFound:
      return "file not found";
    case doserr::kPathNotFound:
      return "path not found";
    case doserr::kTooManyFiles:
      return "too many open files";
    case doserr::kAccessDenied:
      return "access denied";
    case doserr::kInvalidHandle:
      return "invalid handle";
    case kInvalidAccessCode:
      return "invalid access code";
    case doserr::kInvalidDrive:
      return "invalid drive";
    case doserr::kNoMoreFiles:
      return "no more files";
    case doserr::kSharingViolation:
      return "sharing violation";
    case doserr::kLockViolation:
      return "lock violation";
    case doserr::kFailOnInt24:
      return S().lastFault.empty() ? "fail on int 24h" : S().lastFault;
    default:
      return "DOS error " + std::to_string(code);
  }
}

OpenFile* FileOf(uint16_t handle) {
  if (handle < kFirstHandle || handle >= kHandleLimit) return nullptr;
  return S().files[handle - kFirstHandle].get();
}

std::vector<uint16_t> OpenHandles() {
  std::vector<uint16_t> out;
  for (uint16_t h = kFirstHandle; h < kHandleLimit; ++h) {
    if (FileOf(h)) out.push_back(h);
  }
  return out;
}

std::optional<SpelledEntry> EntryOf(const std::string& path) {
  ParsedPath p;
  if (ParsePath(path.c_str(), NameUse::kFile, p)) return std::nullopt;
  constexpr uint8_t kLower = caseflag::kLowerBase | caseflag::kLowerExt;
  // A file open under the name tells without a search.
  for (const auto& f : S().files) {
    if (f && f->letter == p.letter && f->path == p.text) {
      if (const auto flags = f->file->CaseFlags())
        return SpelledEntry{p.name, uint8_t(*flags & kLower)};
    }
  }
  std::optional<SpelledEntry> found;
  Guarded(p.letter, Doing("searching ", p.text), [&] {
    std::vector<DirEntry> entries;
    if (const std::optional<uint16_t> code = p.drive->LookUpName(p.dir, p.name, entries)) {
      if (*code == doserr::kOk && !entries.empty()) {
        found = SpelledEntry{entries.front().name, uint8_t(entries.front().caseFlags & kLower)};
      }
      return doserr::kOk;
    }
    if (p.drive->List(p.dir, entries)) return doserr::kOk;
    for (const DirEntry& e : entries) {
      if (!(e.attributes & attr::kVolume) && dosname::SameName(e.name, p.name)) {
        found = SpelledEntry{e.name, uint8_t(e.caseFlags & kLower)};
        break;
      }
    }
    return doserr::kOk;
  });
  return found;
}

uint8_t CaseFlagsOf(const std::string& path) {
  const std::optional<SpelledEntry> e = EntryOf(path);
  return e ? e->caseFlags : 0;
}

}  // namespace detail

namespace {

// A free slot of the file table; -1 when every handle is taken.
int FreeSlot() {
  auto& files = S().files;
  auto it = std::find(files.begin(), files.end(), nullptr);
  return it == files.end() ? -1 : static_cast<int>(it - files.begin());
}

// The lower-case flags of the working directory's file of that name; 0
// when there is none.
uint8_t WorkingDirCaseFlags(const Name83& name) {
  return detail::CaseFlagsOf("C:\\" + dosname::ToText(name));
}

}  // namespace

Vector GetVector(uint8_t number) {
  Vector v;
  v.handler = S().handlers[number];
  v.offset = M().PeekWord(0, static_cast<uint16_t>(number * 4));
  v.segment = M().PeekWord(0, static_cast<uint16_t>(number * 4 + 2));
  return v;
}

void SetVector(uint8_t number, const Vector& vector) {
  S().handlers[number] = vector.handler;
  M().PokeWord(0, static_cast<uint16_t>(number * 4), vector.offset);
  M().PokeWord(0, static_cast<uint16_t>(number * 4 + 2), vector.segment);
}

uint8_t MajorVersion() {
  return static_cast<uint8_t>(std::clamp(M().config().dosVersion, 0, 255));
}

void SetDta(uint8_t* dta) {
  S().dta = dta;
}

namespace {

bool HasWildcards(const Name83& name) {
  return std::find(name.begin(), name.end(), '?') != name.end();
}

}  // namespace

Result FindFirst(const char* pattern, uint16_t attributes) {
  ParsedPath p;
  if (uint16_t code = detail::ParsePath(pattern, detail::NameUse::kPattern, p)) return Answer(code);
  uint8_t* dta = Dta();
  dta[kStateDrive] = static_cast<uint8_t>(p.letter - 'A' + 1);
  std::memcpy(dta + kStatePattern, p.name.data(), p.name.size());
  dta[kStateAttributes] = static_cast<uint8_t>(attributes);
  Store16(dta + kStateNext, kSearchDone);
  Store16(dta + kStateDir, SearchKey(p.letter, p.dir));
  std::memcpy(dta + kStateMark, kSearchMark.data(), kSearchMark.size());
  uint16_t key = Load16(dta + kStateDir);
  Searching searching;
  return Answer(detail::Guarded(p.letter, Doing("searching ", pattern), [&] {
    DosState::Listing& listing = S().listing;
    listing.valid = false;
    std::vector<DirEntry> named;
    std::optional<uint16_t> looked;
    if (!HasWildcards(p.name) && (looked = p.drive->LookUpName(p.dir, p.name, named))) {
      // A name without wildcards is looked up alone; when it finds one entry
      // at most (a directory holds a name once), the search ends with it.
      if (*looked) return *looked;
      Name83 pattern;
      std::memcpy(pattern.data(), dta + kStatePattern, pattern.size());
      std::erase_if(named,
                    [&](const DirEntry& e) { return !Found(e, pattern, dta[kStateAttributes]); });
      if (named.size() <= 1) {
        const uint16_t code = FindFrom(dta, named, 0);
        Store16(dta + kStateNext, kSearchDone);
        return code;
      }
    }
    if (uint16_t e = p.drive->List(p.dir, listing.entries)) return e;
    listing.valid = p.drive->KeepsListing();
    listing.key = key;
    listing.disk = p.drive->DiskId();
    return FindFrom(dta, listing.entries, 0);
  }));
}

Result FindNext() {
  uint8_t* dta = Dta();
  uint16_t key = Load16(dta + kStateDir);
  const auto& dirs = S().searchDirs;
  char letter = static_cast<char>('A' + dta[kStateDrive] - 1);
  if (std::memcmp(dta + kStateMark, kSearchMark.data(), kSearchMark.size()) != 0 ||
      key >= dirs.size() || dirs[key].first != letter || Load16(dta + kStateNext) == kSearchDone) {
    return Answer(doserr::kNoMoreFiles);
  }
  const DirPath dir = dirs[key].second;
  Drive* drive = detail::DriveOf(letter);
  if (!drive) return Answer(doserr::kNoMoreFiles);
  std::string where{letter, ':', '\\'};
  for (const Name83& d : dir) {
    dosname::AppendText(d, where);
    where += '\\';
  }
  Searching searching;
  return Answer(detail::Guarded(letter, Doing("searching ", where), [&] {
    DosState::Listing& listing = S().listing;
    const uint64_t disk = drive->DiskId();
    if (!listing.valid || listing.key != key || listing.disk != disk || !drive->KeepsListing()) {
      listing.valid = false;
      if (uint16_t e = drive->List(dir, listing.entries)) return e;
      listing.valid = drive->KeepsListing();
      listing.key = key;
      listing.disk = disk;
    }
    return FindFrom(dta, listing.entries, Load16(dta + kStateNext));
  }));
}

uint8_t FcbFindFirst(uint8_t* fcb) {
  LabelRequest r;
  if (!ParseLabelFcb(fcb, r)) return kFcbFailure;
  std::optional<Name83> label;
  uint16_t time = 0, date = 0;
  uint16_t code = detail::Guarded(r.letter, "reading the label of " + DriveText(r.letter), [&] {
    if (uint16_t e = r.drive->GetLabel(label)) return e;
    if (!label || !dosname::Matches(r.name, *label)) return doserr::kNoMoreFiles;
    std::vector<DirEntry> root;
    if (r.drive->List({}, root) == doserr::kOk) {
      for (const DirEntry& e : root) {
        if ((e.attributes & attr::kVolume) && e.attributes != 0x0F && e.name == *label) {
          time = e.time, date = e.date;
          break;
        }
      }
    }
    return doserr::kOk;
  });
  if (code) {
    detail::SetLastError(code);
    return kFcbFailure;
  }
  uint8_t* dta = Dta();
  std::memset(dta, 0, 40);
  dta[0] = 0xFF;
  dta[6] = attr::kVolume;
  dta[7] = static_cast<uint8_t>(r.letter - 'A' + 1);
  std::memcpy(dta + 8, label->data(), label->size());
  dta[8 + 11] = attr::kVolume;
  Store16(dta + 8 + 22, time);
  Store16(dta + 8 + 24, date);
  return 0;
}

uint8_t FcbCreate(uint8_t* fcb) {
  LabelRequest r;
  if (!ParseLabelFcb(fcb, r)) return kFcbFailure;
  Name83 name = dosname::Upper(r.name);
  if (std::find(name.begin(), name.end(), '?') != name.end() ||
      std::all_of(name.begin(), name.end(), [](char c) { return c == ' '; })) {
    detail::SetLastError(doserr::kAccessDenied);
    return kFcbFailure;
  }
  uint16_t code = detail::Guarded(r.letter, "writing the label of " + DriveText(r.letter), [&] {
    std::optional<Name83> existing;
    if (uint16_t e = r.drive->GetLabel(existing)) return e;
    if (existing) return doserr::kAccessDenied;
    return r.drive->CreateLabel(name);
  });
  return code ? kFcbFailure : 0;
}

uint8_t FcbRename(uint8_t* fcb) {
  LabelRequest r;
  if (!ParseLabelFcb(fcb, r)) return kFcbFailure;
  Name83 wanted;
  std::memcpy(wanted.data(), fcb + 24, wanted.size());
  uint16_t code = detail::Guarded(r.letter, "writing the label of " + DriveText(r.letter), [&] {
    std::optional<Name83> label;
    if (uint16_t e = r.drive->GetLabel(label)) return e;
    if (!label || !dosname::Matches(r.name, *label)) return doserr::kFileNotFound;
    Name83 name;
    for (size_t i = 0; i < name.size(); ++i) {
      name[i] = wanted[i] == '?'
                    ? (*label)[i]
                    : static_cast<char>(dosname::Upper(static_cast<uint8_t>(wanted[i])));
    }
    return r.drive->RenameLabel(name);
  });
  return code ? kFcbFailure : 0;
}

uint8_t FcbClose(uint8_t* fcb) {
  return fcb ? 0 : kFcbFailure;
}

FreeSpace GetFreeSpace(uint8_t drive) {
  FreeSpace answer;
  char letter = FcbDriveLetter(drive);
  Drive* d = letter ? detail::DriveOf(letter) : nullptr;
  if (!d) {
    detail::SetLastError(doserr::kInvalidDrive);
    return answer;
  }
  DriveFreeSpace space;
  uint16_t code = detail::Guarded(letter, Doing("reading the free space of ", DriveText(letter)),
                                  [&] { return d->FreeSpace(space); });
  if (code) return answer;
  answer.sectorsPerCluster = space.sectorsPerCluster;
  answer.freeClusters = space.freeClusters;
  answer.bytesPerSector = space.bytesPerSector;
  answer.totalClusters = space.totalClusters;
  return answer;
}

Result GetCurrentDirectory(uint8_t drive, char* answer) {
  char letter = FcbDriveLetter(drive);
  if (!letter || !detail::DriveOf(letter)) return Answer(doserr::kInvalidDrive);
  if (answer) answer[0] = '\0';
  return Answer(doserr::kOk);
}

Result IoctlRemovable(uint8_t drive, uint16_t& answer) {
  const char letter = FcbDriveLetter(drive);
  const Drive* d = letter ? detail::DriveOf(letter) : nullptr;
  if (!d) return Answer(doserr::kInvalidDrive);
  // The working directory stands for the fixed disk; every other drive
  // takes diskettes.
  answer = d->IsHost() ? 1 : 0;
  return Answer(doserr::kOk);
}

namespace {

// Answers a handle in slot for a file a drive made or opened under path p
// (3Ch and 3Dh do the same), with the access it was opened for.
Result Opened(const detail::ParsedPath& p, int slot, std::unique_ptr<DriveFile> file, bool canRead,
              bool canWrite, uint16_t& handle) {
  auto open = std::make_unique<OpenFile>();
  open->file = std::move(file);
  open->letter = p.letter;
  open->path = p.text;
  open->canRead = canRead;
  open->canWrite = canWrite;
  S().files[slot] = std::move(open);
  handle = static_cast<uint16_t>(kFirstHandle + slot);
  return Answer(doserr::kOk);
}

}  // namespace

Result Create(const char* path, uint16_t attributes, uint16_t& handle) {
  return detail::CreateWithCase(path, attributes, nullptr, handle);
}

Result detail::CreateWithCase(const char* path, uint16_t attributes, const uint8_t* caseFlags,
                              uint16_t& handle) {
  ParsedPath p;
  if (uint16_t code = ParsePath(path, NameUse::kFile, p)) return Answer(code);
  if (attributes & ~kFileAttributes) return Answer(doserr::kAccessDenied);
  int slot = FreeSlot();
  if (slot < 0) return Answer(doserr::kTooManyFiles);
  uint8_t flags = 0;
  if (caseFlags) {
    flags = *caseFlags;
  } else if (p.drive != DriveOf('C')) {
    flags = WorkingDirCaseFlags(p.name);
  }
  std::unique_ptr<DriveFile> file;
  uint16_t code = Guarded(p.letter, Doing("creating ", p.text), [&] {
    return p.drive->Create(p.dir, p.name, static_cast<uint8_t>(attributes), flags, file);
  });
  if (code) return Answer(code);
  return Opened(p, slot, std::move(file), true, true, handle);
}

Result detail::CreateReplacement(const char* path, uint8_t caseFlags, uint16_t& handle) {
  ParsedPath p;
  if (uint16_t code = ParsePath(path, NameUse::kFile, p)) return Answer(code);
  if (!p.dir.empty()) return Answer(doserr::kAccessDenied);
  int slot = FreeSlot();
  if (slot < 0) return Answer(doserr::kTooManyFiles);
  std::unique_ptr<DriveFile> file;
  uint16_t code = Guarded(p.letter, Doing("creating ", p.text),
                          [&] { return p.drive->CreateReplacement(p.name, caseFlags, file); });
  if (code) return Answer(code);
  return Opened(p, slot, std::move(file), true, true, handle);
}

Result detail::OpenReplacement(const char* path, uint16_t& handle) {
  ParsedPath p;
  if (uint16_t code = ParsePath(path, NameUse::kFile, p)) return Answer(code);
  int slot = FreeSlot();
  if (slot < 0) return Answer(doserr::kTooManyFiles);
  std::unique_ptr<DriveFile> file;
  uint16_t code = Guarded(p.letter, Doing("opening ", p.text),
                          [&] { return p.drive->OpenReplacement(p.name, file); });
  if (code) return Answer(code);
  return Opened(p, slot, std::move(file), true, true, handle);
}

Result Open(const char* path, uint8_t mode, uint16_t& handle) {
  ParsedPath p;
  if (uint16_t code = detail::ParsePath(path, detail::NameUse::kFile, p)) return Answer(code);
  uint8_t access = mode & 0x07;
  if (access > 2) return Answer(kInvalidAccessCode);
  int slot = FreeSlot();
  if (slot < 0) return Answer(doserr::kTooManyFiles);
  std::unique_ptr<DriveFile> file;
  uint16_t code = detail::Guarded(p.letter, Doing("opening ", p.text),
                                  [&] { return p.drive->Open(p.dir, p.name, access != 0, file); });
  if (code) return Answer(code);
  return Opened(p, slot, std::move(file), access != 1, access != 0, handle);
}

Result Close(uint16_t handle) {
  if (!detail::FileOf(handle)) return Answer(doserr::kInvalidHandle);
  std::unique_ptr<OpenFile> f = std::move(S().files[handle - kFirstHandle]);
  return Answer(
      detail::Guarded(f->letter, Doing("closing ", f->path), [&] { return f->file->Commit(); }));
}

Result Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* f = detail::FileOf(handle);
  if (!f) return Answer(doserr::kInvalidHandle);
  if (!f->canRead) return Answer(doserr::kAccessDenied);
  uint32_t got = 0;
  uint16_t code = detail::Guarded(f->letter, Doing("reading ", f->path), [&] {
    got = 0;
    return f->file->Read(f->position, buffer, count, got);
  });
  if (code) return Answer(code);
  done = static_cast<uint16_t>(std::min<uint32_t>(got, count));
  f->position += done;
  return Answer(doserr::kOk);
}

Result Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* f = detail::FileOf(handle);
  if (!f) return Answer(doserr::kInvalidHandle);
  if (!f->canWrite) return Answer(doserr::kAccessDenied);
  if (count == 0) {
    return Answer(detail::Guarded(f->letter, Doing("writing ", f->path),
                                  [&] { return f->file->SetLength(f->position); }));
  }
  uint32_t put = 0;
  uint16_t code = detail::Guarded(f->letter, Doing("writing ", f->path), [&] {
    put = 0;
    return f->file->Write(f->position, buffer, count, put);
  });
  if (code) return Answer(code);
  done = static_cast<uint16_t>(std::min<uint32_t>(put, count));
  f->position += done;
  return Answer(doserr::kOk);
}

Result Delete(const char* path) {
  ParsedPath p;
  if (uint16_t code = detail::ParsePath(path, detail::NameUse::kFile, p)) return Answer(code);
  return Answer(detail::Guarded(p.letter, Doing("deleting ", p.text),
                                [&] { return p.drive->Delete(p.dir, p.name); }));
}

Result Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position) {
  OpenFile* f = detail::FileOf(handle);
  if (!f) return Answer(doserr::kInvalidHandle);
  int64_t base = 0;
  if (origin == 0) {
    f->position = static_cast<uint32_t>(offset);
    position = f->position;
    return Answer(doserr::kOk);
  }
  if (origin == 1) {
    base = f->position;
  } else if (origin == 2) {
    uint32_t length = 0;
    if (uint16_t code = detail::Guarded(f->letter, Doing("reading ", f->path), [&] {
          length = f->file->Length();
          return doserr::kOk;
        })) {
      return Answer(code);
    }
    base = length;
  } else {
    return Answer(kInvalidFunction);
  }
  int64_t target = base + offset;
  if (target < 0 || target > int64_t{0xFFFFFFFF}) return Answer(kInvalidFunction);
  f->position = static_cast<uint32_t>(target);
  position = f->position;
  return Answer(doserr::kOk);
}

Result GetAttributes(const char* path, uint16_t& attributes) {
  ParsedPath p;
  if (uint16_t code = detail::ParsePath(path, detail::NameUse::kFile, p)) return Answer(code);
  return Answer(detail::Guarded(p.letter, Doing("reading the attributes of ", p.text), [&] {
    std::vector<DirEntry> entries;
    if (const std::optional<uint16_t> code = p.drive->LookUpName(p.dir, p.name, entries)) {
      if (*code) return *code;
      if (entries.empty()) return doserr::kFileNotFound;
      attributes = entries.front().attributes;
      return doserr::kOk;
    }
    if (uint16_t e = p.drive->List(p.dir, entries)) return e;
    for (const DirEntry& e : entries) {
      if (!(e.attributes & attr::kVolume) && dosname::SameName(e.name, p.name)) {
        attributes = e.attributes;
        return doserr::kOk;
      }
    }
    return doserr::kFileNotFound;
  }));
}

Result SetAttributes(const char* path, uint16_t attributes) {
  ParsedPath p;
  if (uint16_t code = detail::ParsePath(path, detail::NameUse::kFile, p)) return Answer(code);
  if (attributes & ~kFileAttributes) return Answer(doserr::kAccessDenied);
  return Answer(detail::Guarded(p.letter, Doing("writing the attributes of ", p.text), [&] {
    return p.drive->SetAttributes(p.dir, p.name, static_cast<uint8_t>(attributes));
  }));
}

ExtendedError GetExtendedError() {
  if (MajorVersion() < 3) return ExtendedError{};
  return S().lastError;
}

}  // namespace pc::dos
