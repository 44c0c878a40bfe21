#include "platform/fat/system_area.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace pc::fat {

SystemArea::SystemArea(BlockDevice& device, const Layout& layout, const uint8_t* boot)
    : device_(device), layout_(layout) {
  if (layout_.sectors > device_.SectorCount()) {
    throw CriticalError{crit::kSectorNotFound, false, 0,
                        "the disk has " + std::to_string(device_.SectorCount()) +
                            " sectors, its boot sector describes a system area of " +
                            std::to_string(layout_.sectors)};
  }
  bytes_.resize(size_t{layout_.sectors} * kSectorSize);
  const uint32_t from = boot != nullptr && layout_.sectors > 0 ? 1 : 0;
  if (from == 1) std::memcpy(bytes_.data(), boot, kSectorSize);
  if (layout_.sectors > from) {
    device_.Read(from, layout_.sectors - from, bytes_.data() + size_t{from} * kSectorSize);
  }
  dirty_.assign(layout_.sectors, 0);
  saved_.assign(layout_.sectors, 0);
}

void SystemArea::Save(uint32_t n) {
  saved_[n] = 1;
  Saved& s = undo_.emplace_back();
  s.sector = n;
  s.dirty = dirty_[n] != 0;
  std::memcpy(s.bytes.data(), Held(n), kSectorSize);
}

void SystemArea::Read(uint32_t first, uint32_t count, uint8_t* buf) {
  if (first < layout_.sectors) {
    const uint32_t held = std::min(count, layout_.sectors - first);
    std::memcpy(buf, Held(first), size_t{held} * kSectorSize);
    first += held;
    count -= held;
    buf += size_t{held} * kSectorSize;
  }
  if (count == 0) return;
  const uint64_t runEnd = uint64_t{run_.first} + run_.count;
  if (run_.count > 0 && first >= run_.first && uint64_t{first} + count <= runEnd) {
    std::memcpy(buf, run_.bytes.data() + size_t{first - run_.first} * kSectorSize,
                size_t{count} * kSectorSize);
    return;
  }
  if (run_.count > 0 && first < runEnd && run_.first < uint64_t{first} + count) WriteRun();
  if (lastRead_.valid && lastRead_.sector == first) {
    std::memcpy(buf, lastRead_.bytes.data(), kSectorSize);
    if (--count == 0) return;
    ++first;
    buf += kSectorSize;
  }
  device_.Read(first, count, buf);
  lastRead_.valid = true;
  lastRead_.sector = first + count - 1;
  std::memcpy(lastRead_.bytes.data(), buf + size_t{count - 1} * kSectorSize, kSectorSize);
}

void SystemArea::Write(uint32_t first, uint32_t count, const uint8_t* data) {
  for (; count > 0 && first < layout_.sectors; ++first, --count, data += kSectorSize) {
    std::memcpy(Change(first), data, kSectorSize);
  }
  if (count == 0) return;
  dataSince_ += count;
  if (lastRead_.valid && lastRead_.sector >= first && lastRead_.sector - first < count) {
    lastRead_.valid = false;
  }
  const size_t bytes = size_t{count} * kSectorSize;
  // Sectors that go on from the run, or lie in it, join it.
  const bool fromRun = run_.count > 0 && first >= run_.first && first <= run_.first + run_.count;
  if (fromRun && uint64_t{first} + count - run_.first <= kRunSectors) {
    std::memcpy(run_.bytes.data() + size_t{first - run_.first} * kSectorSize, data, bytes);
    run_.count = std::max(run_.count, first + count - run_.first);
    return;
  }
  // Sectors that cannot join it and begin inside it cover the rest of it
  // (it would grow past kRunSectors): only those before them go first.
  if (fromRun) run_.count = first - run_.first;
  WriteRun();
  if (count > kRunSectors) {
    dataOnDevice_ = true;
    device_.Write(first, count, data);
    KeepWritten(first + count - 1, data + size_t{count - 1} * kSectorSize);
    return;
  }
  if (run_.bytes.empty()) run_.bytes.resize(size_t{kRunSectors} * kSectorSize);
  run_.first = first;
  run_.count = count;
  std::memcpy(run_.bytes.data(), data, bytes);
}

void SystemArea::WriteRun() {
  if (run_.count == 0) return;
  dataOnDevice_ = true;
  device_.Write(run_.first, run_.count, run_.bytes.data());
  KeepWritten(run_.first + run_.count - 1,
              run_.bytes.data() + size_t{run_.count - 1} * kSectorSize);
  run_.count = 0;
}

void SystemArea::KeepWritten(uint32_t sector, const uint8_t* bytes) {
  lastWritten_.valid = true;
  lastWritten_.sector = sector;
  std::memcpy(lastWritten_.bytes.data(), bytes, kSectorSize);
}

bool SystemArea::OnMedium(BlockDevice& medium) const {
  if (medium.SectorCount() < layout_.sectors) return false;
  std::vector<uint8_t> read(bytes_.size());
  if (layout_.sectors > 0) medium.Read(0, layout_.sectors, read.data());
  for (uint32_t n = 0; n < layout_.sectors; ++n) {
    if (dirty_[n]) continue;
    if (std::memcmp(read.data() + size_t{n} * kSectorSize, Held(n), kSectorSize) != 0) return false;
  }
  std::array<uint8_t, kSectorSize> sector{};
  for (const LastRead* kept : {&lastRead_, &lastWritten_}) {
    if (!kept->valid) continue;
    // Sectors of the run are not on the medium yet: the area holds them.
    if (run_.count > 0 && kept->sector >= run_.first && kept->sector - run_.first < run_.count) {
      continue;
    }
    if (kept->sector >= medium.SectorCount()) return false;
    medium.Read(kept->sector, 1, sector.data());
    if (sector != kept->bytes) return false;
  }
  return true;
}

void SystemArea::WriteBack() {
  WriteRun();
  if (std::find(dirty_.begin(), dirty_.end(), 1) == dirty_.end()) {
    dataSince_ = 0;
    return;
  }
  // The data before the FAT that leads to it, on the medium too.
  if (dataOnDevice_) device_.Flush();
  dataOnDevice_ = false;
  // The other FAT copies as the first: its dirty sectors are copied there
  // (through Change, so that a failed call puts the copies back too) and
  // written with it.
  for (uint32_t n = layout_.fatStart; n < layout_.fatStart + layout_.sectorsPerFat; ++n) {
    if (!dirty_[n]) continue;
    for (uint32_t copy = 1; copy < layout_.fatCount; ++copy) {
      std::memcpy(Change(n + copy * layout_.sectorsPerFat), Held(n), kSectorSize);
    }
  }
  // The dirty sectors in the order of the disk, each run of consecutive
  // ones in one transfer.
  std::vector<SectorRun> runs;
  for (uint32_t n = 0; n < layout_.sectors; ++n) {
    if (!dirty_[n]) continue;
    if (!runs.empty() && runs.back().first + runs.back().count == n) {
      ++runs.back().count;
    } else {
      runs.push_back({n, 1, Held(n)});
    }
  }
  try {
    device_.WriteRuns(runs);
  } catch (...) {
    // A device that refuses writes took none of it.
    if (!device_.ReadOnly()) unsure_ = true;
    throw;
  }
  std::fill(dirty_.begin(), dirty_.end(), 0);
  dataSince_ = 0;
  // What the call changed so far is on the device: it stays.
  ForgetUndo();
}

void SystemArea::BeginCall() {
  inCall_ = true;
  unsure_ = false;
}

void SystemArea::EndCall() {
  ForgetUndo();
  inCall_ = false;
}

void SystemArea::ForgetUndo() {
  for (const Saved& s : undo_) saved_[s.sector] = 0;
  undo_.clear();
}

void SystemArea::UndoCall() {
  for (const Saved& s : undo_) {
    std::memcpy(bytes_.data() + size_t{s.sector} * kSectorSize, s.bytes.data(), kSectorSize);
    dirty_[s.sector] = s.dirty || unsure_;
    saved_[s.sector] = 0;
  }
  undo_.clear();
  inCall_ = false;
}

}  // namespace pc::fat
