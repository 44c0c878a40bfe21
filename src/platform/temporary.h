// The names of files written under a name of their own and renamed into
// place once complete (".disk-002.img.1234.part": the final name, the pid
// of the writer), and the removal of those whose writer is gone.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/function_ref.h"

namespace pc::temporary {

// Answers the temporary name of a file to be named name, written by this
// process. It is no valid 8.3 name (it starts with a point and holds more
// than one), so DOS never sees it.
std::string NameFor(std::string_view name);

// Answers the pid in a temporary name, and its final name in *final (when
// given); 0 when the name is no temporary one.
long Owner(std::string_view temporary, std::string* final = nullptr);

// Removes the temporaries in dir (plain files, not links) whose writer is
// dead and whose final name takes says is one of the files it writes there.
// Answers nothing; what cannot be removed stays.
void RemoveLeftovers(const std::filesystem::path& dir, FunctionRef<bool(const std::string&)> takes);

}  // namespace pc::temporary
