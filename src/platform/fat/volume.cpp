#include "platform/fat/volume.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/dos_names.h"
#include "platform/fat/names.h"
#include "platform/fat/volume_dir.h"

namespace pc::fat {

struct FileNode {
  uint32_t sector = 0;  // where its directory entry stands
  uint16_t slot = 0;
  uint32_t first = 0;
  uint32_t size = 0;
  std::string name;
  // The file's clusters as the FAT of change `chainStamp` gave them: the
  // whole chain (chainWhole), or as many as a read of size needed. Right
  // while chainStamp equals the volume's fatStamp_; worked out again when
  // it does not (FileChain).
  std::vector<uint32_t> chain;
  uint64_t chainStamp = 0;
  bool chainWhole = false;
};

namespace {

// Sectors moved by one device call at most when a transfer is split.
constexpr uint64_t kChunkSectors = 2048;

constexpr uint8_t kAttributeMask =
    attr::kReadOnly | attr::kHidden | attr::kSystem | attr::kArchive | attr::kDirectory;

void StoreName(uint8_t* e, const Name83& name) {
  std::memcpy(e + dirent::kName, name.data(), dirent::kNameLength);
  if (e[dirent::kName] == dirent::kDeleted) e[dirent::kName] = dirent::kE5Stand;
}

// The entry's name is `upper` (upper case) but for the case of its letters
// (dosname::Upper); compares no further than the first character that
// differs.
bool NameIs(const uint8_t* e, const Name83& upper) {
  // First a test of eight bytes at once that most other names fail: ASCII
  // bytes equal but for letter case stay equal with bit 5 set in each. The
  // code page's letters (bytes from 80h) pair otherwise: they are left to
  // the test of each character.
  if (e[dirent::kName] != dirent::kE5Stand) {
    constexpr uint64_t kFold = 0x2020202020202020;
    constexpr uint64_t kHigh = 0x8080808080808080;
    uint64_t stored = 0, wanted = 0;
    std::memcpy(&stored, e + dirent::kName, sizeof stored);
    std::memcpy(&wanted, upper.data(), sizeof wanted);
    const uint64_t ascii = ~((((stored | wanted) & kHigh) >> 7) * 0xFF);
    if (((stored | kFold) & ascii) != ((wanted | kFold) & ascii)) return false;
  }
  for (size_t k = 0; k < dirent::kNameLength; ++k) {
    uint8_t c = e[dirent::kName + k];
    if (k == 0 && c == dirent::kE5Stand) c = dirent::kDeleted;
    if (dosname::Upper(c) != static_cast<uint8_t>(upper[k])) return false;
  }
  return true;
}

uint8_t ShortNameChecksum(const uint8_t* e) {
  uint8_t sum = 0;
  for (size_t i = 0; i < dirent::kNameLength; ++i) {
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[i]);
  }
  return sum;
}

void Stamp(uint8_t* e, bool created) {
  const DosStamp now = StampNow();
  store_u16le(e + dirent::kTime, now.time);
  store_u16le(e + dirent::kDate, now.date);
  store_u16le(e + dirent::kAccessDate, now.date);
  if (created) {
    e[dirent::kCreateTenths] = 0;
    store_u16le(e + dirent::kCreateTime, now.time);
    store_u16le(e + dirent::kCreateDate, now.date);
  }
}

bool ValidLabel(const Name83& label) {
  return LabelProblem(TrimmedLabel(label)).empty() && label[0] != ' ';
}

CriticalError Corrupt(const std::string& what, bool writing) {
  return CriticalError{crit::kDataError, writing, 0, what};
}

}  // namespace

template <typename Op>
uint16_t Volume::Changing(Op op) {
  area_.BeginCall();
  uint16_t code = doserr::kOk;
  try {
    hold_ = false;
    code = Entered(op);
    // A write-protected disk says so at once, not at the file's close.
    if (!hold_ || device_.ReadOnly()) area_.WriteBack();
  } catch (...) {
    area_.UndoCall();
    stale_ = true;
    throw;
  }
  area_.EndCall();
  return code;
}

void Volume::WriteBack() {
  area_.WriteBack();
}

bool Volume::FileClosed() {
  if (closeWriteBack_ == CloseWriteBack::kDrive && area_.DataSinceWriteBack() < kDriveHeldSectors) {
    return false;
  }
  area_.WriteBack();
  return true;
}

namespace {

SystemArea::Layout LayoutOf(const Bpb& b) {
  return {b.dataStart, b.fatStart, b.sectorsPerFat, b.fatCount};
}

}  // namespace

Volume::Volume(BlockDevice& device) : Volume(device, ReadBootSector(device)) {}

Volume::Volume(BlockDevice& device, const std::array<uint8_t, kSectorSize>& boot)
    : device_(device),
      bpb_(MountedBpb(boot)),
      area_(device, LayoutOf(bpb_), boot.data()),
      fat_(bpb_.type, area_, bpb_.fatStart, bpb_.sectorsPerFat) {
  CountFree();
}

Volume::~Volume() = default;

std::optional<DiskFormat> Volume::StandardFormat() const {
  return FormatOfBpb(bpb_.totalSectors, bpb_.sectorsPerCluster, bpb_.rootEntries);
}

void Volume::CountFree() {
  freeClusters_ = 0;
  for (uint32_t c = kFirstCluster; c < bpb_.clusters + kFirstCluster; ++c) {
    if (fat_.Get(c) == 0) ++freeClusters_;
  }
}

void Volume::Prepare() {
  if (!stale_) return;
  // The FAT and the root are as before the failed call; so are the free
  // count, the chains known and the open files' entries, read again.
  CountFree();
  lastAllocated_ = kFirstCluster - 1;
  ++fatStamp_;
  std::array<uint8_t, kSectorSize> sector{};
  for (const auto& [where, weak] : nodes_) {
    const auto node = weak.lock();
    if (!node) continue;
    area_.Read(node->sector, 1, sector.data());
    const uint8_t* e = sector.data() + size_t{node->slot} * dirent::kSize;
    node->first = load_u16le(e + dirent::kCluster);
    node->size = load_u32le(e + dirent::kFileSize);
  }
  stale_ = false;
}

std::vector<uint32_t> Volume::Chain(uint32_t first, const std::string& what, bool writing,
                                    size_t enough) const {
  std::vector<uint32_t> out;
  if (first == 0) return out;
  const uint32_t limit = bpb_.clusters + kFirstCluster;
  if (walked_.size() < limit) walked_.resize(limit, 0);
  if (++walk_ == 0) {
    std::fill(walked_.begin(), walked_.end(), 0);
    walk_ = 1;
  }
  uint32_t c = first;
  for (;;) {
    if (c < kFirstCluster || c >= limit) {
      throw Corrupt("the FAT chain of " + what + " leads to cluster " + std::to_string(c) +
                        ", outside the disk's clusters",
                    writing);
    }
    if (walked_[c] == walk_) throw Corrupt("the FAT chain of " + what + " loops", writing);
    walked_[c] = walk_;
    out.push_back(c);
    if (out.size() >= enough) break;
    const uint32_t next = fat_.Get(c);
    if (fat_.IsEnd(next)) break;
    if (next == 0 || fat_.IsBad(next)) {
      throw Corrupt("the FAT chain of " + what + " runs into a " + (next == 0 ? "free" : "bad") +
                        " cluster after cluster " + std::to_string(c),
                    writing);
    }
    c = next;
  }
  return out;
}

const std::vector<uint32_t>& Volume::FileChain(FileNode& node, bool writing) const {
  if (node.chainStamp == fatStamp_ && (node.chainWhole || !writing)) return node.chain;
  const uint64_t needed = (uint64_t{node.size} + ClusterBytes() - 1) / ClusterBytes();
  // A read follows the chain no further than the size leads, as DOS does:
  // what lies beyond (say, clusters a write-back cut short had begun to
  // link) does not keep the file from being read.
  auto chain = Chain(node.first, node.name, writing, writing ? SIZE_MAX : needed);
  if (chain.size() < needed) {
    throw Corrupt("the FAT chain of " + node.name + " is shorter than its size of " +
                      std::to_string(node.size) + " bytes",
                  writing);
  }
  node.chain = std::move(chain);
  node.chainStamp = fatStamp_;
  node.chainWhole = writing;
  return node.chain;
}

void Volume::Allocate(uint32_t count, std::vector<uint32_t>& into) {
  const size_t had = into.size();
  const uint32_t limit = bpb_.clusters + kFirstCluster;
  uint32_t c = lastAllocated_;
  uint32_t found = 0;
  for (uint32_t step = 0; step < bpb_.clusters && found < count; ++step) {
    ++c;
    if (c >= limit || c < kFirstCluster) c = kFirstCluster;
    if (fat_.Get(c) == 0) {
      into.push_back(c);
      ++found;
    }
  }
  if (found < count) {
    into.resize(had);
    throw CriticalError{crit::kGeneralFailure, true, 0, "the free-cluster count is wrong"};
  }
}

void Volume::FreeChain(const std::vector<uint32_t>& chain, size_t from) {
  if (from >= chain.size()) return;
  if (from > 0) fat_.Set(chain[from - 1], fat_.EndValue());
  for (size_t i = from; i < chain.size(); ++i) fat_.Set(chain[i], 0);
  ++fatStamp_;
  freeClusters_ += static_cast<uint32_t>(chain.size() - from);
}

uint32_t Volume::ClusterSector(uint32_t cluster) const {
  return bpb_.dataStart + (cluster - kFirstCluster) * bpb_.sectorsPerCluster;
}

const std::vector<uint32_t>& Volume::FileSectors(const std::vector<uint32_t>& chain, uint64_t first,
                                                 uint64_t count) {
  std::vector<uint32_t>& out = fileSectors_;
  out.resize(count);
  for (uint64_t k = 0; k < count; ++k) {
    out[k] = ClusterSector(chain[(first + k) / bpb_.sectorsPerCluster]) +
             static_cast<uint32_t>((first + k) % bpb_.sectorsPerCluster);
  }
  return out;
}

void Volume::ReadSectors(const std::vector<uint32_t>& sectors, uint8_t* buf) {
  for (size_t i = 0; i < sectors.size();) {
    size_t j = i + 1;
    while (j < sectors.size() && sectors[j] == sectors[j - 1] + 1) ++j;
    area_.Read(sectors[i], static_cast<uint32_t>(j - i), buf + i * kSectorSize);
    i = j;
  }
}

void Volume::WriteSectors(std::span<const uint32_t> sectors, const uint8_t* data) {
  for (size_t i = 0; i < sectors.size();) {
    size_t j = i + 1;
    while (j < sectors.size() && sectors[j] == sectors[j - 1] + 1) ++j;
    area_.Write(sectors[i], static_cast<uint32_t>(j - i), data + i * kSectorSize);
    i = j;
  }
}

Volume::Dir Volume::ReadDir(uint32_t first, bool root, bool writing) {
  Dir d;
  d.root = root;
  d.rootEntries = root ? bpb_.rootEntries : 0;
  if (root) {
    d.firstSector = bpb_.rootStart;
    d.shown = area_.Held(bpb_.rootStart);
    return d;
  }
  d.chain = Chain(first, "a directory", writing);
  d.sectors.reserve(d.chain.size() * bpb_.sectorsPerCluster);
  for (uint32_t c : d.chain) {
    for (uint32_t i = 0; i < bpb_.sectorsPerCluster; ++i) d.sectors.push_back(ClusterSector(c) + i);
  }
  // Whole sectors, so that an entry's sector is written back whole.
  d.bytes.resize(d.sectors.size() * kSectorSize);
  ReadSectors(d.sectors, d.bytes.data());
  return d;
}

std::optional<Volume::Dir> Volume::Resolve(const DirPath& dir, bool writing) {
  Dir cur = ReadDir(0, true, writing);
  for (const Name83& part : dir) {
    const auto i = Find(cur, part);
    if (!i) return std::nullopt;
    const uint8_t* e = cur.Entry(*i);
    if ((e[dirent::kAttributes] & attr::kDirectory) == 0) return std::nullopt;
    const uint32_t first = load_u16le(e + dirent::kCluster);
    cur = ReadDir(first, first == 0, writing);
  }
  return cur;
}

std::optional<size_t> Volume::Find(const Dir& dir, const Name83& name, size_t* firstFree) const {
  const Name83 wanted = dosname::Upper(name);
  const size_t count = dir.Count();
  size_t deleted = count;  // the first deleted entry
  size_t end = count;
  const uint8_t* const entries = count > 0 ? dir.Entry(0) : nullptr;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = entries + i * dirent::kSize;
    if (IsEnd(e)) {
      end = i;
      break;
    }
    if (IsDeleted(e)) {
      deleted = std::min(deleted, i);
      continue;
    }
    if (NameIs(e, wanted) && !IsLongName(e) && !IsLabel(e)) {
      if (firstFree) *firstFree = std::min(deleted, i);
      return i;
    }
  }
  if (firstFree) *firstFree = std::min(deleted, end);
  return std::nullopt;
}

std::optional<size_t> Volume::FindLabel(const Dir& root) const {
  for (size_t i = 0; i < root.Count(); ++i) {
    const uint8_t* e = root.Entry(i);
    if (IsEnd(e)) break;
    if (!IsDeleted(e) && IsLabel(e)) return i;
  }
  return std::nullopt;
}

std::optional<size_t> Volume::FreeSlot(Dir& dir, size_t from) {
  for (size_t i = from; i < dir.Count(); ++i) {
    const uint8_t* e = dir.Entry(i);
    if (IsDeleted(e)) return i;
    if (IsEnd(e)) {
      // Whatever stands after the end marker must stay unused once this
      // slot is taken.
      if (i + 1 < dir.Count() && !IsEnd(dir.Entry(i + 1))) {
        std::array<uint8_t, dirent::kSize> raw{};
        WriteEntry(dir, i + 1, raw.data());
      }
      return i;
    }
  }
  if (dir.root || freeClusters_ == 0) return std::nullopt;
  // A full subdirectory grows by one zeroed cluster.
  std::vector<uint32_t> fresh;
  Allocate(1, fresh);
  const uint32_t c = fresh[0];
  std::vector<uint8_t> zeros(ClusterBytes(), 0);
  area_.Write(ClusterSector(c), bpb_.sectorsPerCluster, zeros.data());
  fat_.Set(c, fat_.EndValue());
  fat_.Set(dir.chain.back(), c);
  ++fatStamp_;
  --freeClusters_;
  lastAllocated_ = c;
  const size_t index = dir.Count();
  dir.chain.push_back(c);
  for (uint32_t i = 0; i < bpb_.sectorsPerCluster; ++i) dir.sectors.push_back(ClusterSector(c) + i);
  dir.bytes.resize(dir.bytes.size() + zeros.size(), 0);
  return index;
}

template <typename Change>
void Volume::ChangeEntry(uint32_t sector, uint16_t slot, Change change) {
  const size_t at = size_t{slot} * dirent::kSize;
  if (sector < bpb_.dataStart) {
    // The root changes where the system area holds it.
    change(area_.Change(sector) + at);
    return;
  }
  std::array<uint8_t, kSectorSize> copy;
  area_.Read(sector, 1, copy.data());
  change(copy.data() + at);
  // A subdirectory's entry: the FAT it leads into goes first.
  area_.WriteBack();
  area_.Write(sector, 1, copy.data());
}

void Volume::WriteEntry(Dir& dir, size_t index, const uint8_t* raw) {
  if (!dir.root) std::memcpy(dir.bytes.data() + index * dirent::kSize, raw, dirent::kSize);
  ChangeEntry(dir.Sector(index / dirent::kPerSector),
              static_cast<uint16_t>(index % dirent::kPerSector),
              [&](uint8_t* e) { std::memcpy(e, raw, dirent::kSize); });
}

void Volume::WriteBootLabel(const Name83& label) {
  if (!bpb_.extended) return;
  std::memcpy(area_.Change(0) + boot::kLabel, label.data(), boot::kLabelLength);
  bpb_.bootLabel = label;
}

std::shared_ptr<FileNode> Volume::OpenNode(uint32_t sector, uint16_t slot) const {
  const auto it = nodes_.find({sector, slot});
  return it == nodes_.end() ? nullptr : it->second.lock();
}

std::shared_ptr<FileNode> Volume::NodeFor(const Dir& dir, size_t index, const Name83& name) {
  const uint32_t sector = dir.Sector(index / dirent::kPerSector);
  const auto slot = static_cast<uint16_t>(index % dirent::kPerSector);
  if (auto live = OpenNode(sector, slot)) return live;
  std::erase_if(nodes_, [](const auto& kv) { return kv.second.expired(); });
  auto node = std::make_shared<FileNode>();
  const uint8_t* e = dir.Entry(index);
  node->sector = sector;
  node->slot = slot;
  node->first = load_u16le(e + dirent::kCluster);
  node->size = load_u32le(e + dirent::kFileSize);
  node->name = dosname::ToText(name);
  nodes_[{sector, slot}] = node;
  return node;
}

void Volume::UpdateEntry(FileNode& node, uint32_t first, uint32_t size) {
  auto change = [&](uint8_t* e) {
    store_u16le(e + dirent::kCluster, static_cast<uint16_t>(first));
    store_u16le(e + dirent::kClusterHigh, 0);
    store_u32le(e + dirent::kFileSize, size);
    e[dirent::kAttributes] |= attr::kArchive;
    Stamp(e, false);
  };
  ChangeEntry(node.sector, node.slot, change);
  node.first = first;
  node.size = size;
}

namespace {

// The listing's record of one directory entry.
DirEntry ListedEntry(const uint8_t* e) {
  DirEntry entry;
  entry.name = EntryName(e);
  entry.attributes = e[dirent::kAttributes];
  entry.caseFlags = e[dirent::kCaseFlags] & (caseflag::kLowerBase | caseflag::kLowerExt);
  entry.time = load_u16le(e + dirent::kTime);
  entry.date = load_u16le(e + dirent::kDate);
  entry.size = IsLabel(e) ? 0 : load_u32le(e + dirent::kFileSize);
  return entry;
}

}  // namespace

uint16_t Volume::List(const DirPath& dir, std::vector<DirEntry>& out) {
  out.clear();
  return Entered([&]() -> uint16_t {
    const auto d = Resolve(dir, false);
    if (!d) return doserr::kPathNotFound;
    for (size_t i = 0; i < d->Count(); ++i) {
      const uint8_t* e = d->Entry(i);
      if (IsEnd(e)) break;
      if (IsDeleted(e) || IsLongName(e)) continue;
      out.push_back(ListedEntry(e));
    }
    return doserr::kOk;
  });
}

bool Volume::RootFull() {
  return Entered([&] {
    const Dir root = ReadDir(0, true, false);
    for (size_t i = 0; i < root.Count(); ++i) {
      const uint8_t* e = root.Entry(i);
      if (IsEnd(e) || IsDeleted(e)) return false;
    }
    return true;
  });
}

uint16_t Volume::Lookup(const DirPath& dir, const Name83& name, std::vector<DirEntry>& out) {
  out.clear();
  return Entered([&]() -> uint16_t {
    const Name83 wanted = dosname::Upper(name);
    auto look = [&](const uint8_t* entries, size_t count) {
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = entries + i * dirent::kSize;
        if (IsEnd(e)) break;
        if (IsDeleted(e) || IsLongName(e) || IsLabel(e) || !NameIs(e, wanted)) continue;
        out.push_back(ListedEntry(e));
      }
    };
    const auto d = Resolve(dir, false);
    if (!d) return doserr::kPathNotFound;
    if (d->Count() > 0) look(d->Entry(0), d->Count());
    return doserr::kOk;
  });
}

uint16_t Volume::Create(const DirPath& dir, const Name83& name, uint8_t attributes,
                        uint8_t caseFlags, FileHandle& out) {
  return Changing([&]() -> uint16_t {
    auto d = Resolve(dir, true);
    if (!d) return doserr::kPathNotFound;
    const Name83 upper = dosname::Upper(name);
    if (!dosname::IsValidName(upper)) return doserr::kPathNotFound;
    const uint8_t flags =
        (caseFlags | dosname::LowerCaseFlags(name)) & (caseflag::kLowerBase | caseflag::kLowerExt);
    const uint8_t attributesToStore =
        attributes & (attr::kReadOnly | attr::kHidden | attr::kSystem | attr::kArchive);

    size_t firstFree = 0;
    if (const auto i = Find(*d, upper, &firstFree)) {
      const uint8_t* e = d->Entry(*i);
      if (!CreateMayEmpty(e[dirent::kAttributes], attributes)) return doserr::kAccessDenied;
      auto node = NodeFor(*d, *i, upper);
      const auto chain = Chain(node->first, node->name, true);
      std::array<uint8_t, dirent::kSize> raw{};
      std::memcpy(raw.data(), e, dirent::kSize);
      StoreName(raw.data(), upper);
      raw[dirent::kAttributes] = attributesToStore;
      raw[dirent::kCaseFlags] = flags;
      store_u16le(raw.data() + dirent::kCluster, 0);
      store_u16le(raw.data() + dirent::kClusterHigh, 0);
      store_u32le(raw.data() + dirent::kFileSize, 0);
      Stamp(raw.data(), true);
      WriteEntry(*d, *i, raw.data());
      node->first = 0;
      node->size = 0;
      FreeChain(chain, 0);
      out = FileHandle{node, true};
      return doserr::kOk;
    }

    const auto slot = FreeSlot(*d, firstFree);
    if (!slot) return doserr::kAccessDenied;
    std::array<uint8_t, dirent::kSize> raw{};
    StoreName(raw.data(), upper);
    raw[dirent::kAttributes] = attributesToStore;
    raw[dirent::kCaseFlags] = flags;
    Stamp(raw.data(), true);
    WriteEntry(*d, *slot, raw.data());
    out = FileHandle{NodeFor(*d, *slot, upper), true};
    // A new entry of the root frees nothing: it may wait with the file's writes.
    hold_ = d->root;
    return doserr::kOk;
  });
}

uint16_t Volume::Open(const DirPath& dir, const Name83& name, bool write, FileHandle& out) {
  return Entered([&]() -> uint16_t {
    const auto d = Resolve(dir, false);
    if (!d) return doserr::kPathNotFound;
    const auto i = Find(*d, name);
    if (!i) return doserr::kFileNotFound;
    const uint8_t a = d->Entry(*i)[dirent::kAttributes];
    if (a & attr::kDirectory) return doserr::kAccessDenied;
    if (write && (a & attr::kReadOnly)) return doserr::kAccessDenied;
    out = FileHandle{NodeFor(*d, *i, dosname::Upper(name)), write};
    return doserr::kOk;
  });
}

uint16_t Volume::Delete(const DirPath& dir, const Name83& name) {
  return Changing([&]() -> uint16_t {
    auto d = Resolve(dir, true);
    if (!d) return doserr::kPathNotFound;
    const auto i = Find(*d, name);
    if (!i) return doserr::kFileNotFound;
    const uint8_t* e = d->Entry(*i);
    if (e[dirent::kAttributes] & (attr::kDirectory | attr::kReadOnly)) return doserr::kAccessDenied;
    const uint32_t sector = d->Sector(*i / dirent::kPerSector);
    if (OpenNode(sector, static_cast<uint16_t>(*i % dirent::kPerSector))) {
      return doserr::kAccessDenied;
    }
    const auto chain =
        Chain(load_u16le(e + dirent::kCluster), dosname::ToText(dosname::Upper(name)), true);
    std::array<uint8_t, dirent::kSize> raw{};
    std::memcpy(raw.data(), e, dirent::kSize);
    raw[dirent::kName] = dirent::kDeleted;
    const uint8_t sum = ShortNameChecksum(e);
    WriteEntry(*d, *i, raw.data());
    // The long-name pieces of the entry go with it.
    for (size_t k = *i; k-- > 0;) {
      const uint8_t* piece = d->Entry(k);
      if (IsDeleted(piece) || !IsLongName(piece) || piece[13] != sum) break;
      std::memcpy(raw.data(), piece, dirent::kSize);
      raw[dirent::kName] = dirent::kDeleted;
      WriteEntry(*d, k, raw.data());
    }
    FreeChain(chain, 0);
    return doserr::kOk;
  });
}

uint16_t Volume::SetAttributes(const DirPath& dir, const Name83& name, uint8_t attributes) {
  return Changing([&]() -> uint16_t {
    auto d = Resolve(dir, true);
    if (!d) return doserr::kPathNotFound;
    const auto i = Find(*d, name);
    if (!i) return doserr::kFileNotFound;
    const uint8_t* e = d->Entry(*i);
    if (attributes & attr::kVolume) return doserr::kAccessDenied;
    if ((attributes & attr::kDirectory) != (e[dirent::kAttributes] & attr::kDirectory)) {
      return doserr::kAccessDenied;
    }
    std::array<uint8_t, dirent::kSize> raw{};
    std::memcpy(raw.data(), e, dirent::kSize);
    raw[dirent::kAttributes] = attributes & kAttributeMask;
    WriteEntry(*d, *i, raw.data());
    return doserr::kOk;
  });
}

uint16_t Volume::GetLabel(std::optional<Name83>& label) {
  label.reset();
  return Entered([&]() -> uint16_t {
    const Dir root = ReadDir(0, true, false);
    if (const auto i = FindLabel(root)) label = EntryName(root.Entry(*i));
    return doserr::kOk;
  });
}

uint16_t Volume::CreateLabel(const Name83& label) {
  return Changing([&]() -> uint16_t {
    const Name83 upper = dosname::Upper(label);
    if (!ValidLabel(upper)) return doserr::kAccessDenied;
    Dir root = ReadDir(0, true, true);
    if (FindLabel(root)) return doserr::kAccessDenied;
    const auto slot = FreeSlot(root);
    if (!slot) return doserr::kAccessDenied;
    std::array<uint8_t, dirent::kSize> raw{};
    StoreName(raw.data(), upper);
    raw[dirent::kAttributes] = attr::kVolume;
    Stamp(raw.data(), true);
    WriteEntry(root, *slot, raw.data());
    WriteBootLabel(upper);
    return doserr::kOk;
  });
}

uint16_t Volume::RenameLabel(const Name83& label) {
  return Changing([&]() -> uint16_t {
    const Name83 upper = dosname::Upper(label);
    Dir root = ReadDir(0, true, true);
    const auto i = FindLabel(root);
    if (!i) return doserr::kFileNotFound;
    if (!ValidLabel(upper)) return doserr::kAccessDenied;
    std::array<uint8_t, dirent::kSize> raw{};
    std::memcpy(raw.data(), root.Entry(*i), dirent::kSize);
    StoreName(raw.data(), upper);
    Stamp(raw.data(), false);
    WriteEntry(root, *i, raw.data());
    WriteBootLabel(upper);
    return doserr::kOk;
  });
}

uint16_t Volume::Read(const FileHandle& f, uint32_t pos, void* buf, uint32_t n, uint32_t& done) {
  done = 0;
  return Entered([&]() -> uint16_t {
    FileNode& node = *f.node;
    if (n == 0 || pos >= node.size) return doserr::kOk;
    const uint64_t end = std::min<uint64_t>(uint64_t{pos} + n, node.size);
    const auto& chain = FileChain(node, false);
    auto* out = static_cast<uint8_t*>(buf);
    uint64_t at = pos;
    while (at < end) {
      const uint64_t s0 = at / kSectorSize;
      const uint64_t s1 = std::min((end + kSectorSize - 1) / kSectorSize, s0 + kChunkSectors);
      // The buffer only grows: its bytes are all read over.
      if (scratch_.size() < (s1 - s0) * kSectorSize) scratch_.resize((s1 - s0) * kSectorSize);
      ReadSectors(FileSectors(chain, s0, s1 - s0), scratch_.data());
      const uint64_t chunkEnd = std::min(end, s1 * kSectorSize);
      std::memcpy(out, scratch_.data() + (at - s0 * kSectorSize), chunkEnd - at);
      out += chunkEnd - at;
      at = chunkEnd;
    }
    done = static_cast<uint32_t>(end - pos);
    return doserr::kOk;
  });
}

void Volume::WriteSpan(FileNode& node, uint32_t pos, const uint8_t* src, uint32_t len) {
  const uint32_t size = node.size;
  const uint64_t cb = ClusterBytes();
  const uint64_t start = std::min(pos, size);
  const uint64_t end = uint64_t{pos} + len;
  const uint64_t needed = (end + cb - 1) / cb;
  // The file's chain, grown in place by the new clusters (should the call
  // fail, the next call works the chain out again).
  std::vector<uint32_t>& all = node.chain;
  const size_t had = all.size();
  const uint32_t oldLast = had > 0 ? all.back() : 0;
  if (needed > had) {
    // Room for the file to go on growing, piece by piece.
    if (all.capacity() < needed) {
      all.reserve(std::max<size_t>({static_cast<size_t>(needed), 2 * all.capacity(), 16}));
    }
    Allocate(static_cast<uint32_t>(needed - had), all);
  }

  // Data.
  const uint64_t firstSector = start / kSectorSize;
  const uint64_t endSector = (end + kSectorSize - 1) / kSectorSize;
  const bool readHead = start % kSectorSize != 0;
  for (uint64_t sec = firstSector; sec < endSector;) {
    const uint64_t chunkEnd = std::min(endSector, sec + kChunkSectors);
    const uint64_t count = chunkEnd - sec;
    const uint64_t base = sec * kSectorSize;
    const uint64_t chunkTop = base + count * kSectorSize;
    // Sectors [whole0, whole1) of the chunk hold new bytes only: they are
    // written from src as they are. Every byte of the others is set in
    // scratch_ below: old data read back at the ends, zeros in a gap and
    // after the end, the new bytes.
    const uint64_t whole0 =
        std::min(count, (std::max<uint64_t>(pos, base) - base + kSectorSize - 1) / kSectorSize);
    const uint64_t whole1 = std::max(whole0, (std::min(end, chunkTop) - base) / kSectorSize);
    if (scratch_.size() < count * kSectorSize) scratch_.resize(count * kSectorSize);
    const auto& sectors = FileSectors(all, sec, count);
    if (sec == firstSector && readHead) area_.Read(sectors.front(), 1, scratch_.data());
    const bool tailHoldsOldData = end % kSectorSize != 0 && end < size;
    if (chunkEnd == endSector && tailHoldsOldData && !(readHead && endSector - 1 == firstSector)) {
      area_.Read(sectors.back(), 1, scratch_.data() + (count - 1) * kSectorSize);
    }
    if (chunkTop > end && !tailHoldsOldData) {
      std::memset(scratch_.data() + (std::max(end, base) - base), 0,
                  chunkTop - std::max(end, base));
    }
    const uint64_t gapFrom = std::max(start, base);
    const uint64_t gapTo = std::min<uint64_t>(pos, chunkTop);
    if (gapFrom < gapTo) std::memset(scratch_.data() + (gapFrom - base), 0, gapTo - gapFrom);
    const uint64_t copyFrom = std::max<uint64_t>(pos, base);
    const uint64_t copyTo = std::min(end, chunkTop);
    const uint64_t wholeFrom = base + whole0 * kSectorSize, wholeTo = base + whole1 * kSectorSize;
    for (const auto& [from, to] : {std::pair{copyFrom, std::min(copyTo, wholeFrom)},
                                   std::pair{std::max(copyFrom, wholeTo), copyTo}}) {
      if (from < to) std::memcpy(scratch_.data() + (from - base), src + (from - pos), to - from);
    }
    const std::span<const uint32_t> chunkSectors = sectors;
    WriteSectors(chunkSectors.first(whole0), scratch_.data());
    if (whole1 > whole0)
      WriteSectors(chunkSectors.subspan(whole0, whole1 - whole0), src + (wholeFrom - pos));
    WriteSectors(chunkSectors.subspan(whole1), scratch_.data() + whole1 * kSectorSize);
    sec = chunkEnd;
  }

  // FAT: the new clusters, then the link to them.
  uint32_t first = node.first;
  if (all.size() > had) {
    for (size_t i = had; i < all.size(); ++i) {
      fat_.Set(all[i], i + 1 < all.size() ? all[i + 1] : fat_.EndValue());
    }
    if (had == 0) {
      first = all.front();
    } else {
      fat_.Set(oldLast, all[had]);
    }
    ++fatStamp_;
    freeClusters_ -= static_cast<uint32_t>(all.size() - had);
    lastAllocated_ = all.back();
    // This file's chain is known without reading the FAT again.
    node.chainStamp = fatStamp_;
    node.chainWhole = true;
  }

  // Directory entry.
  UpdateEntry(node, first, static_cast<uint32_t>(std::max<uint64_t>(size, end)));
}

uint16_t Volume::Write(const FileHandle& f, uint32_t pos, const void* buf, uint32_t n,
                       uint32_t& done) {
  return Changing([&]() -> uint16_t {
    done = 0;
    if (!f.writable) return doserr::kAccessDenied;
    if (n == 0) return doserr::kOk;
    FileNode& node = *f.node;
    const auto& chain = FileChain(node, true);
    const uint64_t capacity =
        std::min<uint64_t>((chain.size() + uint64_t{freeClusters_}) * ClusterBytes(), 0xFFFFFFFFu);
    const uint64_t end = std::min<uint64_t>(uint64_t{pos} + n, capacity);
    if (end <= pos) return doserr::kOk;
    const auto len = static_cast<uint32_t>(end - pos);
    WriteSpan(node, pos, static_cast<const uint8_t*>(buf), len);
    done = len;
    // What the write changed in the system area waits for the next change.
    hold_ = true;
    return doserr::kOk;
  });
}

uint32_t Volume::Length(const FileHandle& f) {
  return f.node->size;
}

uint16_t Volume::SetLength(const FileHandle& f, uint32_t length) {
  return Changing([&]() -> uint16_t {
    if (!f.writable) return doserr::kAccessDenied;
    FileNode& node = *f.node;
    if (length == node.size) return doserr::kOk;
    const auto& chain = FileChain(node, true);
    const uint64_t cb = ClusterBytes();
    const uint64_t needed = (uint64_t{length} + cb - 1) / cb;
    if (length > node.size) {
      if (needed > chain.size() + freeClusters_) return doserr::kAccessDenied;
      WriteSpan(node, length, nullptr, 0);
      return doserr::kOk;
    }
    UpdateEntry(node, needed == 0 ? 0 : node.first, length);
    FreeChain(chain, needed);
    return doserr::kOk;
  });
}

void Volume::Flush() {
  WriteBack();
  device_.Flush();
}

}  // namespace pc::fat
