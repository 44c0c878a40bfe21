// Test support for the screen tests: a fresh emulated PC per test with a
// working directory of its own, message files written record by record,
// and screen memory rendered as small text pictures.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/records.h"
#include "platform/machine.h"
#include "screen/video.h"
#include "support/temp_dir.h"

namespace screen_testing {

// A front end that runs a hook at every blocking key wait, then types the
// next of its keys (none left: the key script ran out).
class HookFrontEnd : public pc::FrontEnd {
 public:
  std::function<void()> atWait;
  std::vector<pc::Key> keys;
  int waits = 0;

  void Poll(pc::Machine&) override {}
  void WaitForKey(pc::Machine& m) override {
    ++waits;
    if (atWait) atWait();
    if (keys.empty()) throw pc::KeysExhausted{};
    m.PushKey(keys.front());
    keys.erase(keys.begin());
  }
  void TimedWait(pc::Machine&, int) override {}
};

// One message file record: a length field and the text, zero-filled.
inline std::string Record(const std::string& text) {
  std::string r(82, '\0');
  r[0] = static_cast<char>(text.size() & 0xFF);
  r[1] = static_cast<char>(text.size() >> 8);
  r.replace(2, text.size(), text);
  return r;
}

// A message file laid out as: one header per message (record m for message
// m), then every body in turn.
struct TestMessage {
  std::string colour;  // the first body record
  std::vector<std::string> lines;
};

inline std::string HeaderText(int lineCount, int firstRecord) {
  char header[16];
  snprintf(header, sizeof header, "%3d%3d", lineCount, firstRecord);
  return header;
}

// An expected picture written as a raw string: every row ends with a "|"
// that marks where it ends (so that trailing blanks stay visible); lines
// without one are left out. The result has the form Picture() gives.
inline std::string Expected(const std::string& raw) {
  std::string out;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    std::string line = raw.substr(start, end - start);
    size_t bar = line.rfind('|');
    if (bar != std::string::npos) out += line.substr(0, bar) + '\n';
    start = end + 1;
  }
  return out;
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(work());
    Boot({});
  }

  void TearDown() override { machine_.reset(); }

  // A new machine with this configuration (the working directory is the
  // test's own unless the configuration names one).
  void Boot(pc::MachineConfig config) {
    machine_.reset();
    if (config.workDir.empty()) config.workDir = work();
    machine_ = std::make_unique<pc::Machine>(config);
    machine_->SetFrontEnd(&frontEnd_);
    ResetVideoState();
  }

  pc::Machine& machine() { return *machine_; }
  std::filesystem::path work() const { return root_ / "work"; }
  std::filesystem::path root() const { return root_.path(); }

  void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }

  // Writes raw records as the message file of the working directory.
  void WriteRecords(const std::vector<std::string>& texts, const std::string& name = "Warn.mes") {
    std::string bytes;
    for (const std::string& t : texts) bytes += Record(t);
    WriteBytes(work() / name, bytes);
  }

  // Writes messages 1, 2, ... with their bodies after the headers.
  void WriteMessages(const std::vector<TestMessage>& messages) {
    std::vector<std::string> headers, bodies;
    int next = static_cast<int>(messages.size()) + 1;
    for (const TestMessage& m : messages) {
      headers.push_back(HeaderText(static_cast<int>(m.lines.size()), next));
      bodies.push_back(m.colour);
      bodies.insert(bodies.end(), m.lines.begin(), m.lines.end());
      next += 1 + static_cast<int>(m.lines.size());
    }
    headers.insert(headers.end(), bodies.begin(), bodies.end());
    WriteRecords(headers);
  }

  void Type(pc::Key key) { frontEnd_.keys.push_back(key); }
  void Type(char ch) { Type(pc::Key{static_cast<uint8_t>(ch), 0}); }

  // Fills the displayed page with a pattern of characters and colours that
  // differs from cell to cell.
  void FillScreen() {
    for (int i = 0; i < pc::Machine::kRows * machine().Columns(); ++i) {
      uint8_t ch = static_cast<uint8_t>('A' + i % 26);
      uint8_t attr = static_cast<uint8_t>(1 + i % 0x7F);
      machine().PokeWord(machine().DisplaySegment(), static_cast<uint16_t>(2 * i),
                         static_cast<uint16_t>(ch | (attr << 8)));
    }
  }

  // Every cell word of the displayed page.
  std::vector<uint16_t> ScreenWords() {
    std::vector<uint16_t> words;
    for (int r = 1; r <= pc::Machine::kRows; ++r) {
      for (int c = 1; c <= machine().Columns(); ++c) words.push_back(machine().Cell(r, c));
    }
    return words;
  }

  uint8_t Char(int row, int col) { return machine().Cell(row, col) & 0xFF; }
  uint8_t Attr(int row, int col) { return machine().Cell(row, col) >> 8; }

  // The characters of rows top..bottom, columns left..right of the
  // displayed page, one line per row, code page 437 shown as Unicode.
  std::string Picture(int top, int left, int bottom, int right) {
    std::string out;
    for (int r = top; r <= bottom; ++r) {
      for (int c = left; c <= right; ++c) out += pc::Cp437ToUtf8(Char(r, c));
      out += '\n';
    }
    return out;
  }

  // The attributes of the same cells, two hex digits each, blank-separated.
  std::string AttrPicture(int top, int left, int bottom, int right) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (int r = top; r <= bottom; ++r) {
      for (int c = left; c <= right; ++c) {
        uint8_t a = Attr(r, c);
        if (c > left) out += ' ';
        out += hex[a >> 4];
        out += hex[a & 15];
      }
      out += '\n';
    }
    return out;
  }

  // One letter per cell for the attributes of the cells: legend maps an
  // attribute to its letter, every other attribute shows as '?'.
  std::string AttrMap(int top, int left, int bottom, int right,
                      const std::vector<std::pair<uint8_t, char>>& legend) {
    std::string out;
    for (int r = top; r <= bottom; ++r) {
      for (int c = left; c <= right; ++c) {
        char letter = '?';
        for (const auto& [attr, l] : legend) {
          if (attr == Attr(r, c)) letter = l;
        }
        out += letter;
      }
      out += '\n';
    }
    return out;
  }

  // The characters of one row, trailing blanks removed.
  std::string RowText(int row) {
    std::string s;
    for (int c = 1; c <= machine().Columns(); ++c) s += static_cast<char>(Char(row, c));
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  HookFrontEnd frontEnd_;

 private:
  e2e::TempDir root_;
  std::unique_ptr<pc::Machine> machine_;
};

}  // namespace screen_testing
