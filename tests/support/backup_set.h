// The sets that the backups of the reliability tests make: source files
// of known bytes, and a check of a tray against them that holds after any
// end of a backup, a kill included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e_run.h"

namespace e2e {

struct SourceFile {
  std::string name;
  std::string bytes;
};

// Writes files A.DAT, B.DAT, ... of the sizes into dir, of deterministic
// bytes (seed, seed + 1, ...); answers them.
std::vector<SourceFile> WriteSourceFiles(const std::filesystem::path& dir,
                                         const std::vector<size_t>& sizes, uint32_t seed);
// The bytes of the source file of that name; empty when there is none.
std::string SourceBytes(const std::vector<SourceFile>& sources, const std::string& name);

// A set that one headless backup of *.DAT made: files of the sizes
// (WriteSourceFiles with seed) in dir/sources, backed up onto disks of
// diskSize ("360K") in the tray dir/tray, `disks` of them, each put in with
// {next A}. The sources, the backup's result and the tray's images.
struct MadeSet {
  std::vector<SourceFile> sources;
  RunResult backup;
  std::vector<std::filesystem::path> images;
};
MadeSet MakeSet(const std::filesystem::path& dir, const std::vector<size_t>& sizes, uint32_t seed,
                const std::string& diskSize, int disks);

// The *.img of a tray in name order.
std::vector<std::filesystem::path> TrayImages(const std::filesystem::path& tray);

// What a tray holds after a backup that may have been stopped anywhere.
struct TrayState {
  int images = 0;
  bool complete = false;  // a LAST disk ends the set
  bool mended = false;    // the last image was read as fsck.fat -a mended it
  std::vector<std::string> problems;
};

// Checks every image of the tray: clean for fsck.fat, labelled with its
// place in the set (only the last may still lack its label, or hold the
// drive check's probe file), and holding
// parts that are exact runs of the source files, each starting where the
// part on the disk before ended. A disk the backup had finished (one
// labelled LAST, or one that another disk follows) holds every file but
// its last in full; a LAST disk ends the last file.
//
// killed: the backup was killed, which may have cut short the write-back
// of the last image's FAT and root (written in the order of the disk, the
// first FAT copy before the second and the root): fsck.fat -n may then
// find it unclean, and a copy mended by fsck.fat -a must be clean and is
// checked in its place (the files it salvages, FSCKnnnn.REC, left out).
TrayState CheckTray(const std::filesystem::path& tray, const std::vector<SourceFile>& sources,
                    bool killed = false);

// The lines, each ended by a line break.
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace e2e
