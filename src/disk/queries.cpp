/*
 * Answers questions about files on disk by running DOS find-first and find-next searches, and
 * sorts lists of names in memory. Each search runs inside DosGuard: it points the transfer area at
 * FindBuffer, puts the specification in the path buffer, then calls FindFirst, which reads that
 * buffer, and FindNext where more matches matter. A new match overwrites FindBuffer, so attribute,
 * size or name must be taken before the next search call. When DosGuard returns false, the
 * existence, count and size functions replace any partial result with their failure value.
 */
#include "disk/queries.h"

#include <algorithm>
#include <utility>

#include "disk/guard.h"
#include "platform/dos.h"
#include "platform/drive.h"

namespace {

bool LimitReached = false;
int16_t CountLimit = kCountLimit;

uint8_t FoundAttribute() {
  return FindBuffer[kFindAttribute];
}

uint32_t FoundSize() {
  // Low byte first: D2 04 00 00 gives 0x04D2 = 1234. The casts keep a high byte of 0x80 or more
  // from being shifted into the sign bit of an int.
  return static_cast<uint32_t>(FindBuffer[kFindSize]) |
         static_cast<uint32_t>(FindBuffer[kFindSize + 1]) << 8 |
         static_cast<uint32_t>(FindBuffer[kFindSize + 2]) << 16 |
         static_cast<uint32_t>(FindBuffer[kFindSize + 3]) << 24;
}

// The found name: at most 12 characters up to the zero byte.
Text FoundName() {
  Text name;
  for (size_t k = kFindName; k < FindBuffer.size() && name.size() < 12 && FindBuffer[k] != 0; ++k) {
    name.push_back(static_cast<char>(FindBuffer[k]));
  }
  return name;
}

void FindBufferAsTransferArea() {
  GuardedDosCall([] { pc::dos::SetDta(FindBuffer.data()); });
}

pc::dos::Result FindFirst(uint16_t attributes) {
  return GuardedDosCall([&] { return pc::dos::FindFirst(PathBufferText(), attributes); });
}

pc::dos::Result FindNext() {
  return GuardedDosCall([] { return pc::dos::FindNext(); });
}

// a precedes b: the first differing byte of a is the smaller one, else the
// shorter string.
bool Precedes(const Text& a, const Text& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) {
    // Plain char may be signed, which would put 0x80 before 0x7F; the casts keep the order by
    // unsigned byte value.
    const auto x = static_cast<unsigned char>(a[k]);
    const auto y = static_cast<unsigned char>(b[k]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool Follows(const Text& a, const Text& b) {
  return Precedes(b, a);
}

struct SortRange {
  int16_t lo;
  int16_t hi;
};

}  // namespace

void ResetQueries() {
  LimitReached = false;
  CountLimit = kCountLimit;
}

void SetCountLimitForTests(const int16_t& limit) {
  CountLimit = std::clamp<int16_t>(limit, 1, kCountLimit);
}

bool CountLimitReached() {
  return LimitReached;
}

int16_t FileExists(const Text& specification) {
  int16_t result = 0;
  if (!DosGuard([&] {
        FindBufferAsTransferArea();
        if (uint16_t reason = ToPathBuffer(specification); reason != 0) {
          MapDosError(reason);
          return;
        }
        pc::dos::Result found = FindFirst(kFileSearch);
        if (found.ok) {
          // A missing file is an ordinary answer here, so only other errors reach MapDosError.
          result = -1;
        } else if (found.error != pc::doserr::kFileNotFound) {
          MapDosError(found.error);
        }
      })) {
    result = 0;
  }
  return result;
}

int16_t CountFiles(const Text& specification) {
  int16_t count = 0;
  LimitReached = false;
  if (!DosGuard([&] {
        FindBufferAsTransferArea();
        if (uint16_t reason = ToPathBuffer(specification); reason != 0) {
          MapDosError(reason);
          return;
        }
        pc::dos::Result found = FindFirst(kFileSearch);
        if (!found.ok) {
          if (found.error != pc::doserr::kFileNotFound && found.error != pc::doserr::kNoMoreFiles) {
            MapDosError(found.error);
          }
          return;
        }
        count = 1;
        while (FindNext().ok) {
          // Tested only after another match was found, so the flag means that something was left
          // out: with limit 2, two files give 2 and no flag, three give 2 and the flag.
          if (count >= CountLimit) {
            LimitReached = true;
            return;
          }
          ++count;
        }
      })) {
    count = 0;
  }
  return count;
}

int16_t CountDirectories(const Text& specification) {
  int16_t count = 0;
  LimitReached = false;
  if (!DosGuard([&] {
        FindBufferAsTransferArea();
        if (uint16_t reason = ToPathBuffer(specification); reason != 0) {
          MapDosError(reason);
          return;
        }
        pc::dos::Result found = FindFirst(kDirectorySearch);
        if (!found.ok) {
          if (found.error != pc::doserr::kFileNotFound) MapDosError(found.error);
          return;
        }
        do {
          // A DOS search with the directory bit also returns ordinary files, so the attribute has
          // to be tested for each match. The leading dot rules out "." and "..".
          if ((FoundAttribute() & pc::attr::kDirectory) != 0 && FindBuffer[kFindName] != '.') {
            if (count >= CountLimit) {
              LimitReached = true;
              return;
            }
            ++count;
          }
        } while (FindNext().ok);
      })) {
    count = 0;
  }
  return count;
}

int64_t FileSize(const Text& specification) {
  int64_t result = -1;
  if (!DosGuard([&] {
        FindBufferAsTransferArea();
        if (uint16_t reason = ToPathBuffer(specification); reason != 0) {
          MapDosError(reason);
          return;
        }
        pc::dos::Result found = FindFirst(kFileSearch);
        if (!found.ok) {
          MapDosError(found.error);
          return;
        }
        // Widening from unsigned 32 bits keeps sizes of 2 GB and more positive, so they can't be
        // mistaken for the failure value -1.
        result = FoundSize();
      })) {
    result = -1;
  }
  return result;
}

void ReadFileNames(std::vector<Text>& names) {
  DosGuard([&] {
    FindBufferAsTransferArea();
    const Text specification = names.empty() ? Text() : names[0];
    if (uint16_t reason = ToPathBuffer(specification); reason != 0) {
      MapDosError(reason);
      return;
    }
    pc::dos::Result found = FindFirst(kFileSearch);
    if (!found.ok) {
      MapDosError(found.error);
      return;
    }
    size_t element = 0;
    do {
      ++element;
      // Element 0 holds the specification, so names start at 1. Matches beyond the last element
      // are dropped without an error.
      if (element >= names.size()) return;
      Text& target = names[element];
      // Checked before writing, since the copy and the blank fill together write exactly 12
      // characters in place. Elements filled earlier keep their names.
      if (target.size() < 12) {
        MapDosError(kReasonShortElement);
        return;
      }
      const Text name = FoundName();
      std::copy(name.begin(), name.end(), target.begin());
      std::fill(target.begin() + static_cast<std::ptrdiff_t>(name.size()), target.begin() + 12,
                ' ');
    } while (FindNext().ok);
  });
}

void SortStrings(std::vector<Text>& list, const int16_t& first, const int16_t& number,
                 const int16_t& descending) {
  if (number <= 0 || first < 0 || static_cast<size_t>(first) >= list.size()) return;
  const size_t room = list.size() - static_cast<size_t>(first);
  // The minimum is taken before narrowing, so it fits: 4 strings, first 1 and number 30000 leave
  // room for 3, and count is 3.
  const auto count = static_cast<int16_t>(std::min<size_t>(static_cast<size_t>(number), room));
  Text* const run = list.data() + first;
  bool (*const inOrder)(const Text&, const Text&) = descending == 0 ? &Precedes : &Follows;

  // Upper parts still to be sorted; this stack takes the place of recursion.
  std::vector<SortRange> pending;
  int16_t lo = 0;
  int16_t hi = static_cast<int16_t>(count - 1);
  for (;;) {
    // Partition lo..hi around the string at p, following p as strings move.
    int16_t p = static_cast<int16_t>((lo + hi) / 2);
    // Example, ascending C A B: p is 1 (A), C and A change places and p becomes 0. Then i = 1 and
    // j = 0, so 1..2 (C B) is put on the stack and sorted next, giving A B C.
    int16_t i = lo;
    int16_t j = hi;
    for (;;) {
      while (inOrder(run[i], run[p])) ++i;
      while (inOrder(run[p], run[j])) --j;
      if (i > j) break;
      if (i < j) {
        // p is an index, so it must move along when its string is swapped; otherwise the scans
        // would go on comparing with a different string.
        if (p == i) {
          p = j;
        } else if (p == j) {
          p = i;
        }
        std::swap(run[i], run[j]);
      }
      ++i;
      --j;
      if (i > j) break;
    }
    // The upper part i..hi waits while the loop goes on with the lower part lo..j. Parts of fewer
    // than two strings are already in order and are skipped.
    if (i < hi) pending.push_back({i, hi});
    hi = j;
    if (lo < hi) continue;
    if (pending.empty()) return;
    lo = pending.back().lo;
    hi = pending.back().hi;
    pending.pop_back();
  }
}
