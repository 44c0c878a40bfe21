#include "platform/drives/floppy_status.h"

#include "platform/drives/floppy.h"
#include "platform/drives/floppy_state.h"
#include "platform/fat/names.h"

namespace pc {

FloppyStatus FloppyDrive::Status() const {
  State& s = *state_;
  FloppyStatus status;
  status.letter = s.letter;
  if (!s.disk) return status;
  status.name = s.disk->image.filename().string();
  status.realDrive = s.disk->blockDevice;
  if (s.disk->removable && !s.MediumIn()) {
    status.holds = FloppyStatus::Holds::kNoMedium;
    return status;
  }
  status.holds = FloppyStatus::Holds::kDisk;
  const auto images = s.Images();
  for (size_t i = 0; i < images.size(); ++i) {
    if (floppy::SamePath(images[i], s.disk->image)) {
      status.place = i + 1;
      status.images = images.size();
      status.inTray = s.tray;
      break;
    }
  }
  try {
    s.disk->device->CheckPresent();
    fat::Volume& v = s.Mount();
    status.format = v.StandardFormat();
    status.kilobytes = v.bpb().totalSectors / 2;
    std::optional<Name83> label;
    v.GetLabel(label);
    if (label) status.label = fat::TrimmedLabel(*label);
  } catch (const CriticalError& e) {
    status.unreadable = e.cause;
    status.unknownMedia = e.code == crit::kUnknownMedia;
  }
  status.writeProtected = s.Protected();
  return status;
}

}  // namespace pc
