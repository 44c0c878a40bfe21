// Record access for the message file: fixed-length records by number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/function_ref.h"

namespace pc::records {

// Opens `name` for record access with records of recordLength bytes: in the
// working directory first, then in the machine's data directories. The open
// asks for read-write access and falls back to write-only and read-only.
// Never creates the file: a fatal error names where it looked.
// Answers the file number.
int Open(const std::string& name, int recordLength);

// The shape a record file of one kind has: `fits` answers whether a first
// record (recordLength bytes as stored, bytes past the end of the file 0)
// can be one of that kind; `what` names the kind ("floppyset's message
// file").
struct Shape {
  std::string_view what;
  FunctionRef<bool(const std::vector<uint8_t>&)> fits;
};
// Opens as above, but a file found whose first record does not fit the
// shape is not taken: a fatal error names the file and says that it is not
// `shape.what`; for the working directory's file, that removing or renaming
// it lets the installed one be used. Answers the file number.
int Open(const std::string& name, int recordLength, const Shape& shape);
// Reads record k (from 1) into out (recordLength bytes). Bytes past the end
// of the file read as 0. k below 1 is the fatal error "Bad record number".
void Read(int file, int32_t k, std::vector<uint8_t>& out);
void Close(int file);
// Closes every record file.
void CloseAll();
// The host path of a file that an open of this run took from the working
// directory while the installed file of its name is missing or holds other
// bytes (a message file restored there, say); empty when there is none.
std::filesystem::path WorkingDirectoryCopy();

}  // namespace pc::records
