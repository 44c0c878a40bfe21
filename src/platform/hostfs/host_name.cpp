#include "platform/hostfs/host_name.h"

#include "platform/cp437.h"
#include "platform/dos_names.h"

namespace pc {

std::optional<HostName83> HostNameTo83(std::string_view host) {
  return dosname::ParseHostName(host);
}

std::string HostNameFrom83(const Name83& name, uint8_t caseFlags) {
  return cp437::ToUtf8(dosname::ToText(dosname::Upper(name), caseFlags));
}

}  // namespace pc
