#include "platform/hostfs/host_name.h"

#include "platform/cp437.h"
#include "platform/dos_names.h"

namespace pc {

std::optional<HostName83> HostNameTo83(std::string_view host) {
  const std::optional<std::string> text = cp437::FromUtf8(host);
  if (!text) return std::nullopt;
  const std::optional<dosname::ParsedName> parsed = dosname::ParseName(*text);
  if (!parsed) return std::nullopt;
  return HostName83{parsed->name, parsed->caseFlags};
}

std::string HostNameFrom83(const Name83& name, uint8_t caseFlags) {
  return cp437::ToUtf8(dosname::ToText(dosname::Upper(name), caseFlags));
}

}  // namespace pc
