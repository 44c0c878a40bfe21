// mescomp: compiles the readable source of the message file into "Warn.mes".
//
//   mescomp SOURCE OUTPUT
//
// The source holds the twelve messages of floppyset:
//
//   # a comment
//   @box 2 79          message 2, a boxed prompt in attribute 79 (1 to 127)
//   |                  each "|" line is one line of text, taken as written
//   |Erase them? Press "Y" to erase.
//   |
//   @page 11           message 11, a full-screen notice page
//   |...
//
// Messages 1 to 10 are boxes, 11 and 12 notice pages; every one of them must
// be there. Blank lines and comments between the lines are ignored.
//
// A box holds 0 to 19 lines; each, trimmed of blanks as the box trims it and
// with its markers filled in ("~" keeps the length, the first double quote
// and the character after the hot key vanish, "^" takes up to six
// characters, as "-32768" does), must be at most 74 characters long. Its last
// line shares its row with "Press Ctrl-C to abort.", so a box with lines
// must end with an empty one. A page holds 1 to 22 lines of at most 77
// characters. Only printable ASCII characters are allowed.
//
// Output: records of 82 bytes (a 16-bit length, low byte first, then up to
// 80 characters, zero-filled). Record m is the header of message m: the
// line count in its first three characters and the number of its first
// body record in its last three. A box's body is its colour line and its
// lines; a page's body is its lines. Bodies follow the headers in message
// order. Exit status: 0 on success, 1 when the source is refused or a file
// cannot be read or written, 2 for a wrong command line.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kMessages = 12;
constexpr int kFirstPage = 11;
constexpr int kRecordLength = 82;
constexpr size_t kMaxText = 80;
constexpr int kMaxBoxLines = 19;
constexpr size_t kMaxBoxLine = 74;
constexpr int kMaxPageLines = 22;
constexpr size_t kMaxPageLine = 77;
constexpr int kMaxRecords = 999;  // the header holds the first body record in three digits
const std::string kWidestNumber = "-32768";

struct Message {
  bool page = false;
  int colour = 0;
  int sourceLine = 0;
  std::vector<std::string> lines;
  std::vector<int> lineNumbers;
};

struct Refusal {
  std::string text;
};

[[noreturn]] void Refuse(const std::string& source, int line, const std::string& what) {
  std::ostringstream s;
  s << source;
  if (line > 0) s << ':' << line;
  s << ": " << what;
  throw Refusal{s.str()};
}

std::optional<int> ParseInt(const std::string& word) {
  if (word.empty() || word.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string TrimBlanks(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The line as the box shows it with the widest number: "~" keeps the
// length; the first quote and the character after the hot key vanish; each
// "^" replaced passes over the character after it.
std::string FilledBoxLine(const std::string& raw) {
  std::string line = TrimBlanks(raw);
  size_t w = line.find('"');
  if (w != std::string::npos) {
    std::string key = line.substr(w + 1, 1);
    std::string rest = w + 3 < line.size() ? line.substr(w + 3) : "";
    line = line.substr(0, w) + key + rest;
  }
  for (size_t at = line.find('^'); at != std::string::npos;
       at = line.find('^', at + kWidestNumber.size() + 1)) {
    line.replace(at, 1, kWidestNumber);
  }
  return line;
}

std::map<int, Message> Parse(const std::string& source) {
  std::ifstream in(source, std::ios::binary);
  if (!in) Refuse(source, 0, "cannot read the source");
  std::map<int, Message> messages;
  Message* current = nullptr;
  int lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (unsigned char c : line) {
      if (c < 32 || c > 126) {
        Refuse(
            source, lineNumber,
            "only printable ASCII characters are allowed (found byte " + std::to_string(c) + ")");
      }
    }
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '|') {
      if (!current) Refuse(source, lineNumber, "a line of text before the first @box or @page");
      current->lines.push_back(line.substr(1));
      current->lineNumbers.push_back(lineNumber);
      continue;
    }
    std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    bool box = words[0] == "@box";
    if (!box && words[0] != "@page") {
      Refuse(source, lineNumber,
             "expected @box NUMBER COLOUR, @page NUMBER, a \"|\" line or a \"#\" comment");
    }
    if (words.size() != (box ? 3u : 2u)) {
      Refuse(source, lineNumber, box ? "usage: @box NUMBER COLOUR" : "usage: @page NUMBER");
    }
    std::optional<int> number = ParseInt(words[1]);
    if (!number || *number < 1 || *number > kMessages) {
      Refuse(source, lineNumber, "the message number must be 1 to " + std::to_string(kMessages));
    }
    if (messages.count(*number)) {
      Refuse(source, lineNumber, "message " + std::to_string(*number) + " is defined twice");
    }
    bool page = *number >= kFirstPage;
    if (page && box) {
      Refuse(source, lineNumber,
             "message " + std::to_string(*number) + " is a notice page: use @page");
    }
    if (!page && !box) {
      Refuse(source, lineNumber, "message " + std::to_string(*number) + " is a box: use @box");
    }
    Message& m = messages[*number];
    m.page = page;
    m.sourceLine = lineNumber;
    if (box) {
      std::optional<int> colour = ParseInt(words[2]);
      if (!colour || *colour < 1 || *colour > 127) {
        Refuse(source, lineNumber, "the colour of a box must be an attribute from 1 to 127");
      }
      m.colour = *colour;
    }
    current = &m;
  }
  if (in.bad()) Refuse(source, 0, "cannot read the source");
  for (int n = 1; n <= kMessages; ++n) {
    if (!messages.count(n)) {
      Refuse(source, 0,
             "message " + std::to_string(n) + " is missing (floppyset uses messages 1 to " +
                 std::to_string(kMessages) + ")");
    }
  }
  return messages;
}

void Check(const std::string& source, int number, const Message& m) {
  std::string name = "message " + std::to_string(number);
  int count = static_cast<int>(m.lines.size());
  if (m.page) {
    if (count < 1) Refuse(source, m.sourceLine, name + ": a notice page needs at least one line");
    if (count > kMaxPageLines) {
      Refuse(source, m.sourceLine,
             name + " has " + std::to_string(count) + " lines; a notice page holds at most " +
                 std::to_string(kMaxPageLines));
    }
    for (int i = 0; i < count; ++i) {
      if (m.lines[i].size() > kMaxPageLine) {
        Refuse(source, m.lineNumbers[i],
               name + ": the line is " + std::to_string(m.lines[i].size()) +
                   " characters long; a notice page line may have at most " +
                   std::to_string(kMaxPageLine));
      }
    }
    return;
  }
  if (count > kMaxBoxLines) {
    Refuse(source, m.sourceLine,
           name + " has " + std::to_string(count) + " lines; a box holds at most " +
               std::to_string(kMaxBoxLines));
  }
  for (int i = 0; i < count; ++i) {
    if (m.lines[i].size() > kMaxText) {
      Refuse(source, m.lineNumbers[i],
             name + ": the line is longer than " + std::to_string(kMaxText) + " characters");
    }
    size_t filled = FilledBoxLine(m.lines[i]).size();
    if (filled > kMaxBoxLine) {
      Refuse(source, m.lineNumbers[i],
             name + ": the line is " + std::to_string(filled) +
                 " characters long with its markers filled in; a box line may have at most " +
                 std::to_string(kMaxBoxLine));
    }
  }
  if (count > 0 && !TrimBlanks(m.lines.back()).empty()) {
    Refuse(source, m.lineNumbers.back(),
           name +
               ": the last line of a box shares its row with \"Press Ctrl-C to abort.\"; "
               "end the box with an empty \"|\" line");
  }
}

void PutRecord(std::string& out, const std::string& text) {
  std::string record(kRecordLength, '\0');
  record[0] = static_cast<char>(text.size() & 0xFF);
  record[1] = static_cast<char>(text.size() >> 8);
  record.replace(2, text.size(), text);
  out += record;
}

std::string Compile(const std::string& source, const std::map<int, Message>& messages) {
  std::vector<std::string> headers;
  std::vector<std::string> bodies;
  int next = kMessages + 1;
  for (const auto& [number, m] : messages) {
    Check(source, number, m);
    int lineCount = static_cast<int>(m.lines.size()) - (m.page ? 1 : 0);
    char header[16];
    std::snprintf(header, sizeof header, "%3d%3d", lineCount, next);
    headers.push_back(header);
    if (!m.page) bodies.push_back(std::to_string(m.colour));
    bodies.insert(bodies.end(), m.lines.begin(), m.lines.end());
    next = kMessages + 1 + static_cast<int>(bodies.size());
  }
  if (next - 1 > kMaxRecords) {
    Refuse(source, 0,
           "the messages need " + std::to_string(next - 1) + " records; at most " +
               std::to_string(kMaxRecords) + " can be addressed");
  }
  std::string out;
  for (const std::string& h : headers) PutRecord(out, h);
  for (const std::string& b : bodies) PutRecord(out, b);
  return out;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::filesystem::remove(temporary);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (!ec) return true;
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mescomp SOURCE OUTPUT\n";
    return 2;
  }
  try {
    std::string source = argv[1];
    std::string bytes = Compile(source, Parse(source));
    if (!WriteFile(argv[2], bytes)) {
      std::cerr << "mescomp: cannot write " << argv[2] << "\n";
      return 1;
    }
  } catch (const Refusal& r) {
    std::cerr << "mescomp: " << r.text << "\n";
    return 1;
  }
  return 0;
}
