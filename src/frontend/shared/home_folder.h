// The user's home folder, and a path typed with a leading ~/ read in it:
// one rule for a --drive path and an image named at Ctrl-F4.
#pragma once

#include <filesystem>
#include <string>

namespace pc {

// Answers the user's home folder: $HOME, else the password database's,
// else ".".
std::filesystem::path HomeFolder();
// Answers the path with a leading "~" or "~/" read as the home folder;
// any other path (~other/x, /x/~/y) as it is.
std::string InHomeFolder(const std::string& path);

}  // namespace pc
