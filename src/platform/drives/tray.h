// The rules of a tray, a folder of disk images that a floppy drive takes
// in natural order: which files are images, their order, the name of the
// next blank disk, what a tray holds that a drive does not take, and the
// blank disks that a killed run left half written. Plain functions over
// names and folders; no drive.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/result.h"

namespace pc {

// True for the names of disk images that a tray takes: *.img, *.ima, *.vfd
// and *.flp, in any letter case.
bool IsDiskImageName(const std::filesystem::path& path);
// True when a comes before b in natural order: runs of digits compare as
// numbers ("disk-999.img" before "disk-1000.img"), other characters by
// their ASCII value with the letter case ignored; names equal so compare
// byte by byte.
bool NaturalLess(const std::string& a, const std::string& b);
// True when the paths of a drive name a tray: one path that is a folder, or
// that does not exist and is not named as an image (a folder to be made).
bool IsTray(const std::vector<std::filesystem::path>& paths);
// The disk images of a tray folder in natural order, as a drive takes them;
// notTaken (when given) gets the names of the other entries (a folder with
// "/" after it), hidden ones left out; or the reason the folder cannot be
// read ("the tray /x/A cannot be read: ...", the folder shown by
// cp437::ShownHost).
Result<std::vector<std::filesystem::path>> TrayImages(const std::filesystem::path& dir,
                                                      std::vector<std::string>* notTaken = nullptr);
// What a tray holds that a drive does not take, in one line for stderr:
// "tray /x/A: not taken (...): notes.txt, old.img/" (in natural order, at
// most eight names then "and N more"; the folder and the names shown by
// cp437::ShownHost); empty when notTaken is.
std::string TrayNote(const std::filesystem::path& dir, std::vector<std::string> notTaken);
// The name of a new blank disk for a tray whose images are named images
// (in natural order): numbered one past the highest number among them, and
// named to sort after every one (disk-001.img, ..., disk-999.img,
// disk-1000.img; "set-09.img" gives "set-10.img"); the number goes on past
// every name for which taken answers true.
std::string BlankDiskName(const std::vector<std::string>& images,
                          const std::function<bool(const std::string&)>& taken);
// Removes the blank disks that a run killed while it wrote them left in
// the tray (their writer is gone); those being written are kept.
void RemoveTrayLeftovers(const std::filesystem::path& dir);

}  // namespace pc
