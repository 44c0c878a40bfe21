#include "support/backup_set.h"

#include <algorithm>
#include <fstream>

#include "disk/drive_services.h"
#include "support/run_fixture.h"

namespace e2e {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::FsckClean;
using testing_support::Mget;
using testing_support::Mlabel;
using testing_support::Mnames;

std::vector<SourceFile> WriteSourceFiles(const fs::path& dir, const std::vector<size_t>& sizes,
                                         uint32_t seed) {
  std::vector<SourceFile> out;
  for (size_t size : sizes) {
    SourceFile f{std::string(1, static_cast<char>('A' + out.size())) + ".DAT", Bytes(size, seed++)};
    std::ofstream(dir / f.name, std::ios::binary) << f.bytes;
    out.push_back(std::move(f));
  }
  return out;
}

std::string SourceBytes(const std::vector<SourceFile>& sources, const std::string& name) {
  for (const SourceFile& s : sources) {
    if (s.name == name) return s.bytes;
  }
  return {};
}

MadeSet MakeSet(const fs::path& dir, const std::vector<size_t>& sizes, uint32_t seed,
                const std::string& diskSize, int disks) {
  const fs::path work = dir / "sources", tray = dir / "tray";
  fs::create_directories(work);
  fs::create_directories(tray);
  MadeSet made;
  made.sources = WriteSourceFiles(work, sizes, seed);
  std::string keys = "--keys={Enter}";
  for (int k = 0; k < disks; ++k) keys += "{next A}{Enter}";
  made.backup = RunFloppysetBeside({"--headless", "--drive=A:" + tray.string(),
                                    "--disk-size=" + diskSize, keys, "A", "B", "*.DAT"},
                                   work, dir);
  made.images = TrayImages(tray);
  return made;
}

std::vector<fs::path> TrayImages(const fs::path& tray) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tray, ec)) {
    if (e.path().extension() == ".img") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TrayState CheckTray(const fs::path& tray, const std::vector<SourceFile>& sources, bool killed) {
  TrayState st;
  auto images = TrayImages(tray);
  st.images = static_cast<int>(images.size());
  size_t file = 0;  // the source file the next disk continues
  size_t offset = 0;
  for (size_t k = 0; k < images.size(); ++k) {
    const std::string disk = images[k].filename().string();
    std::string report;
    if (killed && k + 1 == images.size() && !FsckClean(images[k], &report)) {
      const fs::path mended = tray.parent_path() / (disk + ".mended");
      fs::copy_file(images[k], mended, fs::copy_options::overwrite_existing);
      fattest::Shell("fsck.fat -a " + fattest::Quote(mended));
      images[k] = mended;
      st.mended = true;
    }
    if (!FsckClean(images[k], &report)) st.problems.push_back(disk + ": fsck.fat: " + report);
    const std::string number = std::to_string(k + 1);
    const std::string label = Mlabel(images[k]);
    const bool last = k + 1 == images.size();
    const bool finished = label == "LAST" + number || (!last && label == "DISK" + number);
    if (label == "LAST" + number) {
      st.complete = true;
      if (!last) st.problems.push_back(disk + ": a LAST disk that another disk follows");
    } else if (label != "DISK" + number && !(last && label.empty())) {
      st.problems.push_back(disk + ": label '" + label + "' on disk " + number);
    }
    auto names = Mnames(images[k]);
    // A kill between the two steps of the drive check leaves its probe
    // file on the disk being taken into the set.
    if (last) std::erase(names, std::string(kProbeName));
    // fsck.fat -a keeps the clusters no entry led to yet in FSCKnnnn.REC.
    if (last && st.mended) {
      std::erase_if(names, [](const std::string& n) {
        return n.size() == 12 && n.starts_with("FSCK") && n.ends_with(".REC");
      });
    }
    for (size_t j = 0; j < names.size(); ++j) {
      const size_t index = file + j;
      if (index >= sources.size() || names[j] != sources[index].name) {
        st.problems.push_back(disk + ": " + names[j] + " is not the file that comes next");
        return st;
      }
      const size_t from = j == 0 ? offset : 0;
      const auto part = Mget(images[k], names[j]);
      const std::string& whole = sources[index].bytes;
      if (!part || from + part->size() > whole.size() ||
          whole.compare(from, part->size(), *part) != 0) {
        st.problems.push_back(disk + ": " + names[j] + " is not the source's bytes from " +
                              std::to_string(from));
        return st;
      }
      const bool ends = from + part->size() == whole.size();
      if (finished && j + 1 < names.size() && !ends) {
        st.problems.push_back(disk + ": " + names[j] + " stops short on a finished disk");
      }
      if (j + 1 == names.size()) {
        file = index;
        offset = from + part->size();
      }
    }
    if (label == "LAST" + number &&
        (file + 1 != sources.size() || offset != sources[file].bytes.size())) {
      st.problems.push_back(disk + ": the LAST disk does not end the last file");
    }
  }
  return st;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace e2e
