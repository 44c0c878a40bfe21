#include "runner/report.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>

#include "backup/labels.h"
#include "frontend/shared/screen_dump.h"
#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/drives/tray.h"
#include "platform/fat/disk_open.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "runner/options.h"

namespace pc::runner {

namespace fs = std::filesystem;

std::string TryHelp() {
  return "Try 'floppyset --help' for more information.\n";
}

void Tell(const std::string& message) {
  std::cerr << cp437::ShownHost("floppyset: " + message) << "\n";
}

int UsageFailure(const std::string& message) {
  Tell(message);
  std::cerr << TryHelp();
  return kExitRefused;
}

std::string UsageLines() {
  const std::string help = HelpText();
  return help.substr(0, help.find('\n') + 1) + TryHelp();
}

std::string FinalScreen(const Machine& m) {
  std::istringstream in(ScreenText(m));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

std::string ShownLabel(const std::optional<Name83>& label) {
  if (!label) return "(no label)";
  return cp437::Shown(fat::TrimmedLabel(*label));
}

namespace {

// The label of an image, read once: its 11 characters (empty: none, or
// the image cannot be read) and as ImageLabel shows it.
struct ReadLabel {
  std::string field;
  std::string shown;
};
ReadLabel LabelOf(const fs::path& image) {
  try {
    // A real drive's device is still held by its drive.
    const fat::MountedDisk disk = fat::MountDisk(image, fat::DiskUse::kLook);
    std::optional<Name83> label;
    disk.volume->GetLabel(label);
    return {label ? fat::NameText(*label) : "", ShownLabel(label)};
  } catch (const CriticalError& e) {
    return {"", e.code == crit::kUnknownMedia ? "(not a FAT disk)" : "(unreadable)"};
  }
}

}  // namespace

std::string ImageLabel(const fs::path& image) {
  return LabelOf(image).shown;
}

std::string DisksReport(char letter, const FloppyDrive& drive,
                        const std::map<char, fs::path>& trays) {
  std::string out = "Drive " + std::string(1, letter) + ":";
  auto tray = trays.find(letter);
  if (tray != trays.end()) out += " tray " + cp437::ShownHost(tray->second.string()) + ":";
  const std::vector<UsedDisk> used = drive.UsedDisks();
  if (used.empty()) out += " no disk used";
  for (size_t i = 0; i < used.size(); ++i) {
    const fs::path& image = used[i].image;
    std::error_code ec;
    const bool inTray = tray != trays.end() &&
                        fs::equivalent(image.parent_path(), tray->second, ec) &&
                        IsDiskImageName(image);
    // Each disk is told by the label the run last read or wrote; nothing is
    // read again (a real drive's device holds another medium by now).
    const std::string label = !used[i].labelKnown ? "(not read)"
                              : used[i].label     ? cp437::Shown(*used[i].label)
                                                  : "(no label)";
    out += i == 0 ? " " : ", ";
    out += cp437::ShownHost((inTray ? image.filename() : image).string()) + " " + label;
  }
  return out + "\n";
}

std::string LeftFromAnotherSet(char letter, const FloppyDrive& drive,
                               const std::map<char, fs::path>& trays) {
  const auto tray = trays.find(letter);
  if (tray == trays.end()) return "";
  const Result<std::vector<fs::path>> listed = TrayImages(tray->second);
  if (!listed) return "";
  const std::vector<fs::path>& images = *listed;
  std::error_code ec;
  const std::vector<UsedDisk> used = drive.UsedDisks();
  // The image of the tray that the run used last in the tray's order, with
  // its label as the run last read or wrote it (nothing is read again).
  size_t last = images.size();
  const UsedDisk* lastUsed = nullptr;
  for (size_t i = 0; i < images.size(); ++i) {
    for (const UsedDisk& u : used) {
      if (fs::equivalent(images[i], u.image, ec)) {
        last = i;
        lastUsed = &u;
      }
    }
  }
  if (!lastUsed || !lastUsed->labelKnown || !lastUsed->label) return "";
  std::string lastField = *lastUsed->label;
  lastField.resize(11, ' ');
  if (LabelNumber(lastField, kLastWord) == 0) return "";
  std::vector<std::string> left;
  std::string remove;
  for (size_t i = last + 1; i < images.size(); ++i) {
    const ReadLabel label = LabelOf(images[i]);
    std::string what;
    if (LabelNumber(label.field, kDiskWord) > 0 || LabelNumber(label.field, kLastWord) > 0) {
      what = label.shown;
    } else if (LabelNumber(label.field, kRecoveryWord) > 0) {
      what = label.shown + " (a recovery disk)";
    } else {
      continue;
    }
    left.push_back(cp437::ShownHost(images[i].filename().string()) + " " + what);
    remove += " " + ShellQuote(images[i].string());
  }
  if (left.empty()) return "";
  std::string list;
  for (size_t i = 0; i < left.size(); ++i) list += (i == 0 ? "" : ", ") + left[i];
  return "Drive " + std::string(1, letter) + ": tray " + cp437::ShownHost(tray->second.string()) +
         " holds, after the LAST disk of this set (" +
         cp437::ShownHost(images[last].filename().string()) + " " + cp437::Shown(*lastUsed->label) +
         "), " + (left.size() == 1 ? "a disk" : "disks") + " left from another set: " + list +
         "; they are not part of this set and a restore never reads them; remove them with: rm" +
         remove + "\n";
}

std::string LeftOutReason(const fs::path& root, const std::string& name) {
  struct stat st {};
  if (lstat((root / name).c_str(), &st) != 0) return "gone";
  if (S_ISLNK(st.st_mode)) return "a link that leads outside the working directory or nowhere";
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= (uint64_t{1} << 32))
    return "4 GiB or more: larger than a FAT file can hold";
  if (!S_ISREG(st.st_mode)) return "not a plain file";
  if (HostNameTo83(name)) return "another spelling of a name DOS sees";
  if (name.front() == '.') return "a leading point, which no DOS name has";
  return "not a valid 8.3 name";
}

namespace {

// "1 file matches" or "3 files match".
std::string Matching(size_t n, const char* one, const char* many) {
  return std::to_string(n) +
         (n == 1 ? std::string(" ") + one + " matches " : std::string(" ") + many + " match ");
}

}  // namespace

LeftOut LeftOutReport(const std::vector<std::string>& words, char run, HostDrive& host) {
  if (words.size() < 3 || run != 'B') return {};
  const std::string& pattern = words[2];
  const std::optional<std::string> dosPattern = cp437::FromUtf8(pattern);
  Name83 packed;
  if (!dosPattern || !dosname::PackName(*dosPattern, true, packed)) return {};
  auto takes = [&](const std::string& name) {
    return dosname::Matches(packed, dosname::HostMatchName(name));
  };

  const std::vector<std::string> invisible = host.InvisibleNames({});
  // The folder's names with their types as the listing gives them (a stat
  // only where it gives none, or for a link).
  std::vector<std::pair<std::string, unsigned char>> all;
  if (DIR* dir = ::opendir(host.root().c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") all.emplace_back(name, e->d_type);
    }
    ::closedir(dir);
  }
  std::sort(all.begin(), all.end());
  std::string files, folders;
  size_t fileCount = 0, folderCount = 0;
  for (const auto& [name, type] : all) {
    if (!takes(name)) continue;
    const bool seen = !std::binary_search(invisible.begin(), invisible.end(), name);
    // A link DOS sees leads to a file or folder inside: that one counts.
    bool folder = type == DT_DIR;
    if (type == DT_UNKNOWN || (type == DT_LNK && seen)) {
      struct stat st {};
      const std::string path = (host.root() / name).string();
      folder =
          (seen ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) {
      folders += "  " + cp437::ShownHost(name) + "\n";
      ++folderCount;
    } else if (!seen) {
      files += "  " + cp437::ShownHost(name) + " (" + LeftOutReason(host.root(), name) + ")\n";
      ++fileCount;
    }
  }
  LeftOut out;
  out.files = fileCount > 0;
  if (fileCount > 0) {
    out.text = "floppyset: " + Matching(fileCount, "file", "files") + cp437::ShownHost(pattern) +
               (fileCount == 1 ? " but DOS cannot see it, so the backup left it out:\n"
                               : " but DOS cannot see them, so the backup left them out:\n") +
               files;
  }
  if (folderCount > 0) {
    out.text +=
        "floppyset: " + Matching(folderCount, "folder", "folders") + cp437::ShownHost(pattern) +
        (folderCount == 1 ? "; the backup takes files only, so it was not backed up:\n"
                          : "; the backup takes files only, so they were not backed up:\n") +
        folders;
  }
  return out;
}

}  // namespace pc::runner
