#include "platform/version.h"

namespace pc {

const char* Version() {
  return FLOPPYSET_VERSION;
}

}  // namespace pc
