#include "platform/drives/worn.h"

#include <algorithm>

#include "platform/drive.h"
#include "platform/fat/verify_device.h"

namespace pc {

void WornSectors::Add(uint32_t first, uint32_t last) {
  ranges_.emplace_back(first, last);
}

uint32_t WornSectors::FirstIn(uint32_t first, uint32_t count) const {
  if (count == 0) return UINT32_MAX;
  const uint64_t last = uint64_t{first} + count - 1;
  uint32_t found = UINT32_MAX;
  for (const auto& [from, to] : ranges_) {
    if (from <= last && to >= first) found = std::min(found, std::max(from, first));
  }
  return found;
}

WornDevice::WornDevice(fat::BlockDevice& inner, std::shared_ptr<const WornSectors> worn,
                       std::string name)
    : inner_(inner), worn_(std::move(worn)), name_(std::move(name)) {}

void WornDevice::Read(uint32_t first, uint32_t count, void* buf) {
  if (const uint32_t s = worn_->FirstIn(first, count); s != UINT32_MAX) {
    throw CriticalError{crit::kDataError, false, 0,
                        "sector " + std::to_string(s) + " of " + name_ +
                            " cannot be read: the disk is worn there; floppyset-disk image "
                            "copies what can still be read of it",
                        true};
  }
  inner_.Read(first, count, buf);
}

void WornDevice::RefuseWorn(uint32_t first, uint32_t count) const {
  if (const uint32_t s = worn_->FirstIn(first, count); s != UINT32_MAX) {
    throw CriticalError{crit::kSectorNotFound, true, 0,
                        "sector " + std::to_string(s) + " of " + name_ +
                            " cannot be written: the disk is worn there; use another disk",
                        true};
  }
}

void WornDevice::Write(uint32_t first, uint32_t count, const void* buf) {
  RefuseWorn(first, count);
  inner_.Write(first, count, buf);
}

void WornDevice::WriteRuns(std::span<const fat::SectorRun> runs) {
  for (const fat::SectorRun& r : runs) RefuseWorn(r.first, r.count);
  inner_.WriteRuns(runs);
}

namespace {

// Worn sectors over the device, and verify over that, owned together.
class FloppyLayers : public fat::BlockDevice {
 public:
  FloppyLayers(fat::BlockDevice& device, bool verify, std::shared_ptr<const WornSectors> worn,
               std::string name) {
    fat::BlockDevice* top = &device;
    if (verify) {
      verify_ = std::make_unique<fat::VerifyDevice>(*top);
      top = verify_.get();
    }
    if (worn) {
      worn_ = std::make_unique<WornDevice>(*top, std::move(worn), std::move(name));
      top = worn_.get();
    }
    top_ = top;
  }

  uint32_t SectorCount() const override { return top_->SectorCount(); }
  bool ReadOnly() const override { return top_->ReadOnly(); }
  void Read(uint32_t first, uint32_t count, void* buf) override { top_->Read(first, count, buf); }
  void Write(uint32_t first, uint32_t count, const void* buf) override {
    top_->Write(first, count, buf);
  }
  void WriteRuns(std::span<const fat::SectorRun> runs) override { top_->WriteRuns(runs); }
  void Flush() override { top_->Flush(); }
  void CheckPresent() override { top_->CheckPresent(); }

 private:
  std::unique_ptr<fat::VerifyDevice> verify_;
  std::unique_ptr<WornDevice> worn_;
  fat::BlockDevice* top_ = nullptr;
};

}  // namespace

std::unique_ptr<fat::BlockDevice> FloppyIo(fat::BlockDevice& device, bool verify,
                                           std::shared_ptr<const WornSectors> worn,
                                           std::string name) {
  return std::make_unique<FloppyLayers>(device, verify, std::move(worn), std::move(name));
}

}  // namespace pc
