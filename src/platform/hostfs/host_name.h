// What DOS sees of a host name: the working directory shows a host name
// (UTF-8) as the 8.3 name it spells in code page 437, and only such names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_names.h"
#include "platform/drive.h"

namespace pc {

// What DOS sees of one host name (UTF-8): the upper-cased 8.3 name in code
// page 437 (dosname::Upper) and its lower-case flags. nullopt when the name
// is no valid 8.3 name (too long, two points, a character no DOS name has,
// a character the code page lacks, no UTF-8).
using HostName83 = dosname::ParsedName;
std::optional<HostName83> HostNameTo83(std::string_view host);
// The host spelling (UTF-8) of a DOS name: upper case, a part lower-cased
// where its flag is set; no point without an extension.
std::string HostNameFrom83(const Name83& name, uint8_t caseFlags);

}  // namespace pc
