#include "platform/drives/tray.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/temporary.h"

namespace pc {

namespace fs = std::filesystem;

namespace {

// The most names of files not taken that a tray's note lists.
constexpr size_t kMaxNotTaken = 8;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// -1, 0 or 1 as the decimal numbers compare (leading zeros ignored).
int CompareNumbers(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a == b ? 0 : (a < b ? -1 : 1);
}

// The decimal number plus one: "999" gives "1000".
std::string Increment(std::string n) {
  for (size_t i = n.size(); i-- > 0;) {
    if (n[i] != '9') {
      ++n[i];
      return n;
    }
    n[i] = '0';
  }
  return "1" + n;
}

// The number padded with zeros to width digits.
std::string Padded(const std::string& n, size_t width) {
  return n.size() >= width ? n : std::string(width - n.size(), '0') + n;
}

// Where the last run of digits of the stem starts and its length; npos
// when it has none.
std::pair<size_t, size_t> LastNumber(const std::string& stem) {
  size_t end = stem.size();
  while (end > 0 && !IsDigit(stem[end - 1])) --end;
  if (end == 0) return {std::string::npos, 0};
  size_t start = end;
  while (start > 0 && IsDigit(stem[start - 1])) --start;
  return {start, end - start};
}

}  // namespace

bool IsDiskImageName(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = dosname::UpperAscii(c);
  return ext == ".IMG" || ext == ".IMA" || ext == ".VFD" || ext == ".FLP";
}

Result<std::vector<fs::path>> TrayImages(const fs::path& dir, std::vector<std::string>* notTaken) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    const bool folder = it->is_directory(fec);
    if (IsDiskImageName(it->path()) && !folder) {
      out.push_back(it->path());
      continue;
    }
    const std::string name = it->path().filename().string();
    if (notTaken && name.front() != '.') notTaken->push_back(name + (folder ? "/" : ""));
  }
  if (ec) {
    return Fail("the tray " + cp437::ShownHost(dir.string()) + " cannot be read: " + ec.message());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return NaturalLess(a.filename().string(), b.filename().string());
  });
  return out;
}

bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && IsDigit(a[ie])) ++ie;
      while (je < b.size() && IsDigit(b[je])) ++je;
      const int c = CompareNumbers(std::string_view(a).substr(i, ie - i),
                                   std::string_view(b).substr(j, je - j));
      if (c != 0) return c < 0;
      i = ie;
      j = je;
      continue;
    }
    const auto x = static_cast<uint8_t>(dosname::UpperAscii(a[i]));
    const auto y = static_cast<uint8_t>(dosname::UpperAscii(b[j]));
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  return a < b;
}

bool IsTray(const std::vector<fs::path>& paths) {
  std::error_code ec;
  return paths.size() == 1 && (fs::is_directory(paths[0], ec) ||
                               (!fs::exists(paths[0], ec) && !IsDiskImageName(paths[0])));
}

std::string TrayNote(const fs::path& dir, std::vector<std::string> notTaken) {
  if (notTaken.empty()) return {};
  std::sort(notTaken.begin(), notTaken.end(), NaturalLess);
  std::string note = "tray " + cp437::ShownHost(dir.string()) +
                     ": not taken (a tray takes *.img, *.ima, *.vfd and *.flp): ";
  for (size_t i = 0; i < notTaken.size() && i < kMaxNotTaken; ++i) {
    note += (i == 0 ? "" : ", ") + cp437::ShownHost(notTaken[i]);
  }
  if (notTaken.size() > kMaxNotTaken) {
    note += " and " + std::to_string(notTaken.size() - kMaxNotTaken) + " more";
  }
  return note;
}

std::string BlankDiskName(const std::vector<std::string>& images,
                          const std::function<bool(const std::string&)>& taken) {
  std::string highest = "0";
  for (const std::string& image : images) {
    const std::string stem = fs::path(image).stem().string();
    const auto [at, length] = LastNumber(stem);
    if (at == std::string::npos) continue;
    const std::string n = stem.substr(at, length);
    if (CompareNumbers(highest, n) < 0) highest = n;
  }
  const std::string last = images.empty() ? "" : images.back();
  auto nameFor = [&](const std::string& number, bool plain) {
    if (plain) return "disk-" + Padded(number, 3) + ".img";
    const fs::path lastPath(last);
    const std::string stem = lastPath.stem().string();
    const auto [at, length] = LastNumber(stem);
    if (at == std::string::npos)
      return stem + "_" + Padded(number, 3) + lastPath.extension().string();
    return stem.substr(0, at) + Padded(number, length) + stem.substr(at + length) +
           lastPath.extension().string();
  };
  std::string number = Increment(highest);
  const bool plain = last.empty() || NaturalLess(last, nameFor(number, true));
  std::string blank = nameFor(number, plain);
  while (taken(blank)) {
    number = Increment(number);
    blank = nameFor(number, plain);
  }
  return blank;
}

void RemoveTrayLeftovers(const fs::path& dir) {
  temporary::RemoveLeftovers(dir, [](const std::string& name) { return IsDiskImageName(name); });
}

}  // namespace pc
