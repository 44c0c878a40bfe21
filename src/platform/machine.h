// The emulated PC: memory (interrupt vectors, BIOS data area, text screen
// memory), the video BIOS and status ports, the pointer driver, the keyboard
// and console text. The system calls it as it would call the BIOS and DOS.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc {

// Registers of a BIOS call.
struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint8_t al() const { return ax & 0xFF; }
  uint8_t ah() const { return ax >> 8; }
  uint8_t bl() const { return bx & 0xFF; }
  uint8_t bh() const { return bx >> 8; }
  uint8_t cl() const { return cx & 0xFF; }
  void set_al(uint8_t v) { ax = (ax & 0xFF00) | v; }
  void set_ah(uint8_t v) { ax = (ax & 0x00FF) | (v << 8); }
  void set_bl(uint8_t v) { bx = (bx & 0xFF00) | v; }
  void set_bh(uint8_t v) { bx = (bx & 0x00FF) | (v << 8); }
  void set_cl(uint8_t v) { cx = (cx & 0xFF00) | v; }
};

enum class PointerKind { None, Driver, Mute };

// The hardware answers of one display adapter kind, from which adapter
// detection arrives at its code.
struct AdapterHardware {
  int code;          // the code detection must arrive at (1 to 11)
  const char* name;  // the --adapter name
  const char* description;
  bool monoController;  // 0040:0063 holds B4h
  bool herculesToggle;  // bit 7 of port 3BAh changes
  bool dccSupported;    // int 10h 1Ah/00h answers AL = 1Ah
  uint8_t dccActive;    // BL of that answer
  bool egaBios;         // int 10h 12h/BL=10h answers
  uint8_t egaBH, egaCL;
};

// The table of the eleven adapters, indexed by code - 1.
const std::array<AdapterHardware, 11>& Adapters();
// Adapter code for a name or a number ("vga", "7"); 0 when unknown.
int AdapterByName(std::string_view name);

struct MachineConfig {
  int adapter = 7;   // adapter code, 1 to 11
  int columns = 80;  // 80 or 40
  PointerKind pointer = PointerKind::Driver;
  int dosVersion = 6;
  uint32_t freeMemory = 400000;   // bytes free for a copy buffer
  int16_t firstDisk = 1;          // the disk at which a restore's disk check starts
  bool skipUnmatched = false;     // a restore passes over the disks without a file of the pattern
  std::filesystem::path workDir;  // drive C:; empty means the current directory
  // Where the message file is looked for after the working directory.
  std::vector<std::filesystem::path> dataDirs;
};

// One key as the BIOS gives it: character code and scan code. Keys without a
// character (function and cursor keys) have ch 0.
struct Key {
  uint8_t ch = 0;
  uint8_t scan = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

// The program ends with this exit code (thrown; caught by the runner).
// incomplete: for an end before the run did all that was asked, what is
// left undone, in one line for the user ("no file matches *.DAT"), as host
// text: code page names in it through cp437::Shown; for a success, a line
// that says what the run covered when it was not all (a restore from a
// later disk than 1); empty otherwise.
struct ProgramEnd {
  int code = 0;
  std::string incomplete;
};

// A failure that no part of the system handles; the runner reports it on
// stderr after the screen is closed and exits with status 1. Its text is
// host text, code page names in it through cp437::Shown.
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A blocking key wait found no key left (headless key script ran out).
struct KeysExhausted {};

class Machine;

// What a person or a test sees and types. The machine calls it at every
// keyboard access; it may push keys and do machine actions (disk changes).
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // A keyboard poll that does not wait.
  virtual void Poll(Machine& m) = 0;
  // The program blocks for a key: return once the key queue holds one.
  // Throws KeysExhausted when none will ever come.
  virtual void WaitForKey(Machine& m) = 0;
  // A timed wait of ms milliseconds that a key ends early.
  virtual void TimedWait(Machine& m, int ms) = 0;
};

// Platform state that a part of the platform keeps per machine.
class Component {
 public:
  virtual ~Component() = default;
};

class Machine {
 public:
  // Builds the machine and makes it the current one (Current()).
  explicit Machine(MachineConfig config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // True while a machine stands (Current() answers it).
  static bool HasCurrent() { return current_ != nullptr; }
  static Machine& Current() {
    if (!current_) [[unlikely]]
      NoMachine();
    return *current_;
  }
  const MachineConfig& config() const { return config_; }
  const AdapterHardware& adapter() const;

  // Memory: 1 MiB of real-mode address space.
  uint8_t Peek(uint16_t seg, uint16_t off) const;
  void Poke(uint16_t seg, uint16_t off, uint8_t v);
  uint16_t PeekWord(uint16_t seg, uint16_t off) const;
  void PokeWord(uint16_t seg, uint16_t off, uint16_t v);
  const uint8_t* Memory() const { return memory_.get(); }

  // Ports and the interrupt flag.
  uint8_t In(uint16_t port);
  void Cli() { interrupts_ = false; }
  void Sti() { interrupts_ = true; }
  bool InterruptsEnabled() const { return interrupts_; }

  // BIOS interrupts.
  void Int10h(Regs& r);
  void Int33h(Regs& r);

  // The displayed text page: its segment (of the active page) and geometry.
  uint16_t DisplaySegment() const;
  int Columns() const { return config_.columns; }
  static constexpr int kRows = 25;
  int ActivePage() const { return activePage_; }
  void SetActivePage(int page);  // for tests of the page-start rules
  // Cell (row, column from 1) of the displayed page: character and attribute.
  uint16_t Cell(int row, int col) const;

  // Keyboard.
  void PushKey(Key k) { keys_.push_back(k); }
  bool KeyWaiting() const { return !keys_.empty(); }
  // A read of one key without waiting: false when none waits.
  bool PollKey(Key& k);
  // A wait for one key without echo.
  Key WaitKey();
  std::deque<Key>& keyQueue() { return keys_; }

  // Console text, written at the cursor into the displayed page.
  void SetColor(int foreground, int background);
  uint8_t ConsoleAttribute() const { return consoleAttr_; }
  void ClearScreen();
  void Locate(int row, int col);
  void Print(std::string_view text, bool newline);
  // A wait that a key ends early (the key stays in the queue).
  void TimedWait(int ms);
  int CursorRow() const { return cursorRow_; }
  int CursorCol() const { return cursorCol_; }

  // Ends the program (throws ProgramEnd).
  [[noreturn]] void End(int code);

  // Why the program asks what it asks, for the front end's status line at
  // the next key wait (a screen of the system has no room for it).
  void SetNote(std::string note) { note_ = std::move(note); }
  // The note set since the last call, then none; empty when none.
  std::string TakeNote() { return std::exchange(note_, {}); }

  void SetFrontEnd(FrontEnd* f) { frontEnd_ = f; }
  FrontEnd* frontEnd() const { return frontEnd_; }

  // What the emulated hardware counted, for tests.
  struct Counters {
    uint64_t statusReads3BA = 0;
    uint64_t statusReads3DA = 0;
    uint64_t pointerCalls = 0;
    uint64_t pointerHides = 0;
    uint64_t pointerShows = 0;
    uint64_t videoBiosCalls = 0;
    int pointerLevel = -1;  // driver's cursor counter; visible at 0
  } counters;

  // The program segment prefix: the command tail at 80h (length byte, then
  // at most 126 bytes and a carriage return).
  static constexpr uint16_t kPspSegment = 0x0800;
  // Stores the command tail; false when it is longer than 126 bytes.
  bool SetCommandTail(std::string_view tail);

  // Changes the byte at 0040:0063 (tests of cached detection).
  void SetCrtcBase(uint8_t low) { Poke(0x40, 0x63, low); }

  // Platform state of type T, made on first use, kept for the machine's life.
  template <class T>
  T& Part() {
    static const size_t index = NewPartIndex();
    if (index < parts_.size() && parts_[index]) [[likely]] {
      return static_cast<T&>(*parts_[index]);
    }
    return MakePart<T>(index);
  }

 private:
  template <class T>
  [[gnu::noinline]] T& MakePart(size_t index) {
    if (parts_.size() <= index) parts_.resize(index + 1);
    auto& slot = parts_[index];
    if (!slot) slot = std::make_unique<T>();
    return static_cast<T&>(*slot);
  }
  // A number for one more type of part.
  static size_t NewPartIndex();
  [[noreturn]] static void NoMachine();
  static inline Machine* current_ = nullptr;
  void ScrollUp();
  void PutConsoleChar(uint8_t ch);

  MachineConfig config_;
  static constexpr size_t kMemorySize = size_t{1} << 20;
  struct FreeMemory {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], FreeMemory> memory_;
  bool interrupts_ = true;
  int activePage_ = 0;
  uint8_t status3BA_ = 0;
  uint8_t status3DA_ = 0;
  std::deque<Key> keys_;
  uint8_t consoleAttr_ = 0x07;
  int cursorRow_ = 1, cursorCol_ = 1;
  FrontEnd* frontEnd_ = nullptr;
  std::string note_;
  Machine* previous_ = nullptr;
  // Parts by the number of their type (NewPartIndex, one for each type).
  std::vector<std::unique_ptr<Component>> parts_;
};

// The current machine.
inline Machine& M() {
  return Machine::Current();
}

// Ends the program with an exit code.
[[noreturn]] void EndProgram(int code);
// Ends the program with an exit code and what the run left undone.
[[noreturn]] void EndProgram(int code, const std::string& incomplete);
// Ends the program with a fatal error report.
[[noreturn]] void Fatal(const std::string& what);

// Code page 437 to Unicode, for every byte (0 shown as a blank).
char32_t Cp437ToUnicode(uint8_t ch);
// Appends the UTF-8 form of code point u (up to U+10FFFF) to out.
void AppendUtf8(std::string& out, char32_t u);
// UTF-8 of one code page 437 character.
std::string Cp437ToUtf8(uint8_t ch);

}  // namespace pc
