// Record access for the message file: fixed-length records by number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc::records {

// Opens `name` for record access with records of recordLength bytes: in the
// working directory first, then in the machine's data directories. The open
// asks for read-write access and falls back to write-only and read-only.
// Never creates the file: a fatal error names where it looked.
// Answers the file number.
int Open(const std::string& name, int recordLength);
// Reads record k (from 1) into out (recordLength bytes). Bytes past the end
// of the file read as 0. k below 1 is the fatal error "Bad record number".
void Read(int file, int32_t k, std::vector<uint8_t>& out);
void Close(int file);
// Closes every record file.
void CloseAll();

}  // namespace pc::records
