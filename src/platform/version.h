// The version of floppyset and floppyset-disk: the project version that
// the build gives (CMake's), the one the package bears.
#pragma once

namespace pc {

// Answers the version, as --version shows it ("1.0.0").
const char* Version();

}  // namespace pc
