// Writing all of a buffer to a host file descriptor.
#pragma once

#include <cstddef>

namespace pc {

// Writes the size bytes at data to fd, again after an interrupted or short
// write; answers 0 when all are written, else the errno of the failure
// (ENOSPC for a write that takes nothing).
int WriteAll(int fd, const void* data, size_t size);

}  // namespace pc
