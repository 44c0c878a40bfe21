#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "platform/fat/volume.h"
#include "platform/fat/volume_dir.h"

namespace pc::fat {

void Volume::CheckDir(const Dir& dir, const std::string& path, int depth, std::vector<bool>& used,
                      std::vector<std::string>& problems) {
  for (size_t i = 0; i < dir.Count(); ++i) {
    const uint8_t* e = dir.Entry(i);
    if (IsEnd(e)) break;
    if (IsDeleted(e) || IsLongName(e) || IsLabel(e) || e[0] == '.') continue;
    const std::string name = path + dosname::ToText(EntryName(e));
    const uint32_t first = load_u16le(e + dirent::kCluster);
    const uint32_t size = load_u32le(e + dirent::kFileSize);
    const bool isDir = (e[dirent::kAttributes] & attr::kDirectory) != 0;
    std::vector<uint32_t> chain;
    try {
      chain = Chain(first, name, false);
    } catch (const CriticalError& err) {
      problems.push_back(err.cause);
      continue;
    }
    bool crossed = false;
    for (uint32_t c : chain) {
      if (used[c] && !crossed) {
        problems.push_back(name + " shares cluster " + std::to_string(c) + " with another chain");
        crossed = true;
      }
      used[c] = true;
    }
    if (isDir) {
      if (first == 0) {
        problems.push_back(name + " is a directory without clusters");
      } else if (depth >= 32) {
        problems.push_back(name + " lies too deep");
      } else if (!crossed) {
        Dir sub = ReadDir(first, false, false);
        CheckDir(sub, name + "\\", depth + 1, used, problems);
      }
      continue;
    }
    const uint64_t needed = (uint64_t{size} + ClusterBytes() - 1) / ClusterBytes();
    if (chain.size() != needed) {
      problems.push_back(name + " has " + std::to_string(chain.size()) + " clusters for " +
                         std::to_string(size) + " bytes");
    }
  }
}

std::vector<std::string> Volume::Check() {
  WriteBack();
  return Entered([&]() -> std::vector<std::string> {
    std::vector<std::string> problems;
    std::vector<bool> used(size_t{bpb_.clusters} + kFirstCluster, false);
    Dir root = ReadDir(0, true, false);
    CheckDir(root, "", 0, used, problems);
    uint32_t lost = 0;
    for (uint32_t c = kFirstCluster; c < bpb_.clusters + kFirstCluster; ++c) {
      const uint32_t v = fat_.Get(c);
      if (v != 0 && !fat_.IsBad(v) && !used[c]) ++lost;
    }
    if (lost > 0) problems.push_back(std::to_string(lost) + " lost clusters");
    // The other copies as the device has them (the held ones are mirrored
    // only at a write-back).
    std::vector<uint8_t> copy(fat_.size());
    for (uint32_t n = 1; n < bpb_.fatCount; ++n) {
      device_.Read(bpb_.fatStart + n * bpb_.sectorsPerFat, bpb_.sectorsPerFat, copy.data());
      if (std::memcmp(copy.data(), fat_.bytes(), copy.size()) != 0) {
        problems.push_back("the FAT copies differ");
      }
    }
    return problems;
  });
}

}  // namespace pc::fat
