// What the disk service tests share: a machine whose drive C: is a fresh
// temporary working directory, floppy images made with mtools, a fake drive
// for answers no real drive gives, and a stand-in for the int 24h handler
// that is in force between services.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/guard.h"
#include "disk/queries.h"
#include "platform/dos.h"
#include "platform/drive.h"
#include "platform/drives/floppy.h"
#include "platform/machine.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace disktest {

namespace fs = std::filesystem;
using fattest::Quote;
using fattest::Shell;

// The handler that stands in vector 24h between services; it must never run.
inline int OuterHandlerCalls = 0;
inline uint8_t OuterHandler(uint16_t, uint16_t) {
  ++OuterHandlerCalls;
  return 3;
}
inline const pc::dos::Vector kOuterVector{0x2345, 0x0067, &OuterHandler};

inline pc::dos::Vector CriticalVector() {
  return pc::dos::GetVector(0x24);
}

// A device fault; extended: the extended error DOS records for it (0: 19 + code).
inline pc::CriticalError Fault(uint8_t code, uint16_t extended = 0, bool writing = false) {
  return pc::CriticalError{code, writing, extended, "injected by the test"};
}

// A 12-character blank-filled list name.
inline Text ListName(const std::string& name) {
  Text text = name;
  text.resize(12, ' ');
  return text;
}

// A drive that answers what a test tells it.
class FakeDrive : public pc::Drive {
 public:
  uint16_t listAnswer = 0;
  uint16_t createAnswer = pc::doserr::kAccessDenied;
  std::vector<pc::DirEntry> entries;
  std::optional<pc::CriticalError> fault;

  uint16_t List(const pc::DirPath&, std::vector<pc::DirEntry>& out) override {
    if (fault) throw *fault;
    if (listAnswer != 0) return listAnswer;
    out = entries;
    return 0;
  }
  uint16_t Create(const pc::DirPath&, const pc::Name83&, uint8_t, uint8_t,
                  std::unique_ptr<pc::DriveFile>&) override {
    if (fault) throw *fault;
    return createAnswer;
  }
  uint16_t Open(const pc::DirPath&, const pc::Name83&, bool,
                std::unique_ptr<pc::DriveFile>&) override {
    return pc::doserr::kFileNotFound;
  }
  uint16_t Delete(const pc::DirPath&, const pc::Name83&) override {
    return pc::doserr::kFileNotFound;
  }
  uint16_t SetAttributes(const pc::DirPath&, const pc::Name83&, uint8_t) override {
    return pc::doserr::kFileNotFound;
  }
  uint16_t FreeSpace(pc::DriveFreeSpace& out) override {
    if (fault) throw *fault;
    out = {1, 512, 10, 20};
    return 0;
  }
  uint16_t GetLabel(std::optional<pc::Name83>& label) override {
    if (fault) throw *fault;
    label.reset();
    return 0;
  }
  uint16_t CreateLabel(const pc::Name83&) override { return pc::doserr::kAccessDenied; }
  uint16_t RenameLabel(const pc::Name83&) override { return pc::doserr::kAccessDenied; }
  uint16_t Flush() override { return 0; }
};

inline pc::DirEntry Entry(const std::string& name83, uint8_t attributes, uint32_t size = 0) {
  pc::DirEntry e;
  e.name.fill(' ');
  for (size_t k = 0; k < name83.size() && k < 11; ++k) e.name[k] = name83[k];
  e.attributes = attributes;
  e.size = size;
  return e;
}

// Little-endian fields of an image.
inline uint16_t LoadU16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// count bytes of a file from offset (fewer at its end).
inline std::vector<uint8_t> ReadBytes(const fs::path& p, size_t offset, size_t count) {
  std::vector<uint8_t> bytes(count);
  std::ifstream in(p, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

// The volume label entries of an image's root directory, and the boot
// sector's label field.
struct ImageLabels {
  std::vector<std::string> entries;
  std::string bootField;
};

inline ImageLabels ReadImageLabels(const fs::path& image) {
  const std::vector<uint8_t> boot = ReadBytes(image, 0, 512);
  ImageLabels labels;
  if (boot.size() < 512) return labels;
  const size_t bytesPerSector = LoadU16(boot, 11);
  const size_t reserved = LoadU16(boot, 14);
  const size_t fats = boot[16];
  const size_t rootEntries = LoadU16(boot, 17);
  const size_t sectorsPerFat = LoadU16(boot, 22);
  const std::vector<uint8_t> b =
      ReadBytes(image, (reserved + fats * sectorsPerFat) * bytesPerSector, rootEntries * 32);
  for (size_t k = 0; 32 * k + 32 <= b.size(); ++k) {
    const size_t at = 32 * k;
    if (b[at] == 0) break;
    if (b[at] == 0xE5) continue;
    const uint8_t attributes = b[at + 11];
    if ((attributes & 0x08) != 0 && attributes != 0x0F) {
      labels.entries.emplace_back(reinterpret_cast<const char*>(&b[at]), 11);
    }
  }
  if (boot[38] == 0x29) labels.bootField.assign(reinterpret_cast<const char*>(&boot[43]), 11);
  return labels;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = root_ / "work";
    fs::create_directory(work_);
    StartMachine(6);
  }

  void TearDown() override {
    if (machine_) {
      EXPECT_EQ(CriticalVector(), kOuterVector) << "vector 24h after the test";
      EXPECT_EQ(OuterHandlerCalls, 0) << "the outer int 24h handler ran";
    }
    machine_.reset();
    ResetDiskServices();
    ResetQueries();
  }

  // A new machine with the DOS version; the outer handler in vector 24h.
  void StartMachine(int dosVersion) {
    machine_.reset();
    pc::MachineConfig config;
    config.dosVersion = dosVersion;
    config.workDir = work_;
    machine_ = std::make_unique<pc::Machine>(config);
    ResetDiskServices();
    ResetQueries();
    OuterHandlerCalls = 0;
    dosVector_ = CriticalVector();
    pc::dos::SetVector(0x24, kOuterVector);
  }

  // A blank formatted image of the mformat size (1440, 720, ...).
  fs::path MakeImage(const std::string& name, const std::string& size = "1440") {
    const fs::path image = root_ / name;
    EXPECT_EQ(Shell("mformat -C -f " + size + " -i " + Quote(image) + " ::").status, 0);
    return image;
  }

  // Puts a floppy drive holding image under letter.
  pc::FloppyDrive& MountFloppy(char letter, const fs::path& image,
                               pc::DiskFormat format = pc::DiskFormat::k1440K) {
    auto drive = std::make_unique<pc::FloppyDrive>(letter, std::vector<fs::path>{image},
                                                   pc::FloppyOptions{.blankFormat = format});
    pc::FloppyDrive& ref = *drive;
    pc::MountDrive(letter, std::move(drive));
    return ref;
  }

  // A file of the working directory with size bytes.
  fs::path WorkFile(const std::string& name, size_t size = 0) {
    const fs::path p = work_ / name;
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p;
  }

  // Copies host files of the given sizes into an image under the given names.
  void PutOnImage(const fs::path& image, const std::string& name, size_t size = 0) {
    const fs::path source = root_ / ("src_" + std::to_string(sourceCount_++));
    std::ofstream(source, std::ios::binary) << std::string(size, 'y');
    EXPECT_EQ(Shell("mcopy -i " + Quote(image) + " " + Quote(source) + " ::" + name).status, 0)
        << name;
  }

  // Output of an mtools command.
  std::string MtoolsOutput(const std::string& tool, const fs::path& image,
                           const std::string& arguments) {
    return Shell(tool + " -i " + Quote(image) + " " + arguments + " 2>/dev/null").output;
  }

  void Mtools(const std::string& tool, const fs::path& image, const std::string& arguments) {
    EXPECT_EQ(Shell(tool + " -i " + Quote(image) + " " + arguments + " >/dev/null").status, 0)
        << tool << " " << arguments;
  }

  e2e::TempDir root_;
  fs::path work_;
  std::unique_ptr<pc::Machine> machine_;
  pc::dos::Vector dosVector_;  // DOS's own handler, in vector 24h at start
  int sourceCount_ = 0;
};

}  // namespace disktest
