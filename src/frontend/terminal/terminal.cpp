#include "frontend/terminal/terminal.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frontend/shared/drive_action.h"
#include "frontend/shared/keys.h"
#include "frontend/shared/signals.h"
#include "frontend/terminal/key_decode.h"
#include "frontend/terminal/status_line.h"
#include "platform/dos/records.h"

namespace pc {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrame = std::chrono::milliseconds(33);
constexpr int kWaitSlice = 200;  // ms a blocking read waits before it looks at the signal flag
constexpr int kEscDelay = 25;

// PC colour numbers to curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Ctrl-F4 as terminals send it when their description has no entry for it.
constexpr const char* kCtrlF4Sequences[] = {"\033[1;5S", "\033O5S", "\033[14^"};

// Sets how long a read waits, and puts the previous wait back after.
class ScopedTimeout {
 public:
  explicit ScopedTimeout(int ms) : previous_(wgetdelay(stdscr)) { timeout(ms); }
  ~ScopedTimeout() { timeout(previous_); }
  ScopedTimeout(const ScopedTimeout&) = delete;
  ScopedTimeout& operator=(const ScopedTimeout&) = delete;

 private:
  int previous_;
};

// UTF-8 text as wide characters (a malformed byte shows as '?').
std::wstring Wide(const std::string& text) {
  std::wstring out;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t u = 0;
    if (NextUtf8(text, pos, u)) {
      out += static_cast<wchar_t>(u);
    } else {
      out += L'?';
      ++pos;
    }
  }
  return out;
}

}  // namespace

struct TerminalFrontEnd::Impl {
  TerminalOptions options;
  SCREEN* screen = nullptr;
  FILE* output = nullptr;  // the terminal opened for the screen, when standard output is not it
  bool open = false;
  bool colour = false;    // colours shown
  bool brightFg = false;  // 16 foreground colours
  bool brightBg = false;  // 16 background colours (the blink bit)
  bool unicode = false;   // the locale takes UTF-8
  std::vector<bool> pairMade;

  // What the terminal shows now.
  std::vector<uint16_t> shown;
  int shownLines = -1, shownCols = -1, shownColumns = -1;
  bool tooSmallShown = false;
  int keysNotGiven = 0;  // keys typed while the screen could not be seen
  bool cursorShown = true;
  std::string statusShown;
  bool statusValid = false;

  std::vector<std::string> driveStatus;
  bool runDriveReal = false;  // the run's drive is a real drive
  std::string note;
  std::vector<std::string> unshownNotes;  // the program's, with no status row to show them
  MachineKeyPrompt prompt;
  Clock::time_point lastFrame{};

  explicit Impl(TerminalOptions o)
      : options(std::move(o)), prompt(options.defaultDrive, FloppyDriveStatusOf) {}

  void Open() {
    const char* codeset = nl_langinfo(CODESET);
    unicode = codeset && std::strcmp(codeset, "UTF-8") == 0;
    // The screen goes to the terminal even when standard output is piped.
    FILE* out = stdout;
    if (!isatty(fileno(stdout))) {
      output = std::fopen("/dev/tty", "we");
      const char* input = isatty(STDIN_FILENO) ? ttyname(STDIN_FILENO) : nullptr;
      if (!output && input) output = std::fopen(input, "we");
      if (!output) {
        throw FatalError(
            "standard output is not a terminal, and the terminal cannot be opened for the "
            "screen: run with --headless and the keys in --keys=SCRIPT");
      }
      out = output;
    }
    const char* term = std::getenv("TERM");
    const std::string named = std::string("the terminal (TERM=") + (term ? term : "") + ")";
    screen = newterm(nullptr, out, stdin);
    if (!screen) {
      CloseOutput();
      throw FatalError(named +
                       " is not one the terminal database knows: set TERM to your terminal's "
                       "type, or run with --headless and the keys in --keys=SCRIPT");
    }
    set_term(screen);
    // The screen is drawn by placing the cursor: a terminal that cannot
    // would show a broken screen and take the keys blind.
    const char* cup = tigetstr("cup");
    if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
      endwin();
      delscreen(screen);
      screen = nullptr;
      CloseOutput();
      throw FatalError(named +
                       " cannot place the cursor, which the screen needs: set TERM to your "
                       "terminal's type, or run with --headless and the keys in --keys=SCRIPT");
    }
    open = true;
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    set_escdelay(kEscDelay);
    curs_set(1);
    for (const char* seq : kCtrlF4Sequences) {
      if (key_defined(seq) == 0) define_key(seq, KEY_F(28));
    }
    const char* noColor = std::getenv("NO_COLOR");
    colour = has_colors() && !(noColor && *noColor);
    if (colour) {
      start_color();
      brightFg = COLORS >= 16;
      brightBg = brightFg && COLOR_PAIRS > 256;
      pairMade.assign(static_cast<size_t>(std::min(COLOR_PAIRS, 257)), false);
    }
  }

  void Close() {
    if (!open) return;
    open = false;
    curs_set(1);
    endwin();
    delscreen(screen);
    screen = nullptr;
    CloseOutput();
  }

  void CloseOutput() {
    if (output) std::fclose(output);
    output = nullptr;
  }

  short Pair(uint8_t attr) {
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & (brightBg ? 0x0F : 0x07);
    short fgColour = static_cast<short>(kCursesColour[fg & 7] + ((brightFg && (fg & 8)) ? 8 : 0));
    short bgColour = static_cast<short>(kCursesColour[bg & 7] + ((bg & 8) ? 8 : 0));
    int pair;
    if (brightFg) {
      pair = 1 + bg * 16 + fg;
    } else {
      // Eight colours: pair 0 is light grey on black already.
      pair = bg * 8 + (7 - (fg & 7));
    }
    if (pair <= 0 || pair >= static_cast<int>(pairMade.size())) return 0;
    if (!pairMade[static_cast<size_t>(pair)]) {
      init_pair(static_cast<short>(pair), fgColour, bgColour);
      pairMade[static_cast<size_t>(pair)] = true;
    }
    return static_cast<short>(pair);
  }

  void DrawCell(int y, int x, uint16_t cell) {
    uint8_t ch = static_cast<uint8_t>(cell & 0xFF);
    uint8_t attr = static_cast<uint8_t>(cell >> 8);
    attr_t attrs = A_NORMAL;
    short pair = 0;
    if (colour) {
      pair = Pair(attr);
      if (!brightFg && (attr & 0x08)) attrs |= A_BOLD;
    } else {
      int fg = attr & 7, bg = (attr >> 4) & 7;
      if (fg == bg) {
        ch = ' ';  // invisible
      } else if ((bg != 0 && fg == 0) || (bg == 7 && fg != 7)) {
        attrs |= A_REVERSE;
      } else if (fg == 1 && bg == 0) {
        attrs |= A_UNDERLINE;
      }
      if (attr & 0x08) attrs |= A_BOLD;
    }
    wchar_t text[2] = {0, 0};
    text[0] = unicode ? static_cast<wchar_t>(Cp437ToUnicode(ch))
                      : static_cast<wchar_t>(AsciiFallback(ch));
    cchar_t cc;
    setcchar(&cc, text, attrs, pair, nullptr);
    mvadd_wch(y, x, &cc);
  }

  std::string StatusText(int width) const {
    StatusLineInput in;
    in.runDrive = options.defaultDrive;
    in.drives = driveStatus;
    in.realDrive = runDriveReal;
    in.note = note;
    // Texts that are not the installed ones are told while nothing else is.
    if (const std::filesystem::path copy = records::WorkingDirectoryCopy();
        in.note.empty() && !copy.empty()) {
      in.note = "texts from ./" + copy.filename().string();
    }
    if (prompt.active()) {
      in.prompt = prompt.Prompt();
      in.typed = prompt.typed();
    }
    return ComposeStatusLine(in, width);
  }

  void RefreshDriveStatus() {
    try {
      driveStatus.clear();
      runDriveReal = false;
      for (const FloppyStatus& drive : FloppyDriveStatus()) {
        driveStatus.push_back(DriveStatusWords(drive));
        if (drive.letter == options.defaultDrive) runDriveReal = drive.realDrive;
      }
    } catch (...) {
      driveStatus.clear();
      runDriveReal = false;
    }
  }

  void Render(const Machine& m) {
    if (!open) return;
    lastFrame = Clock::now();
    int columns = m.Columns();
    int lines = LINES, cols = COLS;
    bool relayout = lines != shownLines || cols != shownCols || columns != shownColumns;
    if (relayout) {
      shownLines = lines;
      shownCols = cols;
      shownColumns = columns;
      shown.assign(static_cast<size_t>(Machine::kRows * columns), 0xFFFF);
      statusValid = false;
      tooSmallShown = false;
      erase();
    }
    if (TooSmall(m)) {
      if (!tooSmallShown) {
        // No cursor: the screen it stands on cannot be seen.
        ShowCursor(false);
        erase();
        std::string a = "floppyset needs a terminal of at least " + std::to_string(columns) +
                        " x " + std::to_string(Machine::kRows) + ";";
        std::string b = "this one is " + std::to_string(cols) + " x " + std::to_string(lines) +
                        ". Please make it larger.";
        std::string c = "At " + std::to_string(columns) + " x " +
                        std::to_string(Machine::kRows + 1) +
                        " or more, a status line shows the disks too.";
        const char* d = "Until then, the keys you type are not given to the program;";
        const char* e = "Ctrl-C still stops it.";
        mvaddnstr(0, 0, a.c_str(), cols);
        if (lines > 1) mvaddnstr(1, 0, b.c_str(), cols);
        if (lines > 2) mvaddnstr(2, 0, c.c_str(), cols);
        if (lines > 4) mvaddnstr(4, 0, d, cols);
        if (lines > 5) mvaddnstr(5, 0, e, cols);
        if (keysNotGiven > 0 && lines > 7) {
          std::string f = std::to_string(keysNotGiven) +
                          (keysNotGiven == 1 ? " key was" : " keys were") + " not given.";
          mvaddnstr(7, 0, f.c_str(), cols);
        }
        tooSmallShown = true;
        shown.assign(shown.size(), 0xFFFF);
        refresh();
      }
      return;
    }
    ShowCursor(true);
    tooSmallShown = false;
    keysNotGiven = 0;
    // The status line, with the prompts and notes of the machine keys, has
    // a row of its own under the screen when there is one. Without (at
    // exactly 25 rows) it is not shown at all: over the screen's last row
    // it would hide what the program shows there. The machine keys work
    // the same; their notes wait for a terminal with a row to spare.
    const bool statusRow = lines > Machine::kRows;
    int height = Machine::kRows + (statusRow ? 1 : 0);
    int top = (lines - height) / 2;
    int left = (cols - columns) / 2;
    for (int row = 1; row <= Machine::kRows; ++row) {
      for (int col = 1; col <= columns; ++col) {
        uint16_t cell = m.Cell(row, col);
        uint16_t& was = shown[static_cast<size_t>((row - 1) * columns + (col - 1))];
        if (cell == was) continue;
        was = cell;
        DrawCell(top + row - 1, left + col - 1, cell);
      }
    }
    if (statusRow) {
      int row = top + Machine::kRows;
      // The last cell of the terminal is left alone: writing it may scroll.
      int width = row == lines - 1 ? cols - 1 : cols;
      std::string status = " " + StatusText(width - 1);
      if (!statusValid || status != statusShown) {
        statusShown = status;
        statusValid = true;
        std::wstring line = Wide(status);
        if (static_cast<int>(line.size()) > width) line.resize(static_cast<size_t>(width));
        line.append(static_cast<size_t>(width) - line.size(), L' ');
        attron(A_REVERSE);
        mvaddnwstr(row, 0, line.c_str(), width);
        attroff(A_REVERSE);
      }
    }
    // The terminal's cursor stands where the emulated one is.
    int cursorRow = std::clamp(m.CursorRow(), 1, Machine::kRows);
    int cursorCol = std::clamp(m.CursorCol(), 1, columns);
    move(top + cursorRow - 1, left + cursorCol - 1);
    refresh();
  }

  void ShowCursor(bool shown) {
    if (shown != cursorShown) curs_set(shown ? 1 : 0);
    cursorShown = shown;
  }

  // True when the terminal cannot show the whole screen.
  bool TooSmall(const Machine& m) const { return LINES < Machine::kRows || COLS < m.Columns(); }
  // True when the status line has a row of its own under the screen.
  bool HasStatusRow(const Machine& m) const { return LINES > Machine::kRows && !TooSmall(m); }

  void DoAction(Machine& m, const DriveAction& action) {
    try {
      note = DriveActionWords(DoDriveAction(action));
    } catch (const std::exception& e) {
      note = Describe(action) + ": " + e.what();
    }
    RefreshDriveStatus();
    Render(m);
  }

  // Handles one decoded input.
  void Handle(Machine& m, const TermEvent& event) {
    if (event.kind != TermEventKind::kResize && TooSmall(m)) {
      // Typed blind: only Ctrl-C, which stops the program, is taken (any
      // machine-key prompt is dropped with it); other keys are not given.
      if (event.kind == TermEventKind::kKey && event.key.ch == 0x03) {
        if (prompt.active()) prompt = MachineKeyPrompt(options.defaultDrive, FloppyDriveStatusOf);
        m.PushKey(event.key);
      } else if (event.kind != TermEventKind::kNone) {
        ++keysNotGiven;
        tooSmallShown = false;  // the note tells the count
        Render(m);
      }
      return;
    }
    if (prompt.active()) {
      MachineKeyPrompt::Outcome out = prompt.Feed(event);
      if (event.kind == TermEventKind::kResize) shownLines = -1;
      if (!out.note.empty()) note = out.note;
      if (out.key) m.PushKey(*out.key);
      if (out.action) {
        DoAction(m, *out.action);
      } else {
        Render(m);
      }
      return;
    }
    switch (event.kind) {
      case TermEventKind::kKey:
        note.clear();
        m.PushKey(event.key);
        break;
      case TermEventKind::kNextDisk:
        DoAction(m, DriveAction{DriveActionKind::kNext, options.defaultDrive, {}});
        break;
      case TermEventKind::kMachineKey:
        prompt.Begin();
        Render(m);
        break;
      case TermEventKind::kResize:
        shownLines = -1;
        Render(m);
        break;
      case TermEventKind::kNone:
        break;
    }
  }

  // Reads one input with the timeout set; answers false when none came.
  bool ReadOne(Machine& m) {
    wint_t wch = 0;
    int got = get_wch(&wch);
    if (got == ERR) return false;
    bool keyCode = got == KEY_CODE_YES;
    if (!keyCode && wch == 0x1B) {
      // Esc alone, Alt with a key, or a sequence the terminal description
      // does not know, which is dropped whole.
      ScopedTimeout now(0);
      wint_t next = 0;
      int more = get_wch(&next);
      if (more == ERR) {
        Handle(m, DecodeTerminalInput(0x1B, false, false));
      } else if (more == KEY_CODE_YES) {
        Handle(m, DecodeTerminalInput(static_cast<int>(next), true, false));
      } else if (next == '[' || next == 'O') {
        wint_t rest = 0;
        int n = 0;
        while (get_wch(&rest) == OK && ++n < 16) {
          if (rest >= 0x40 && rest <= 0x7E) break;
        }
      } else {
        Handle(m, DecodeTerminalInput(static_cast<int>(next), false, true));
      }
      return true;
    }
    Handle(m, DecodeTerminalInput(static_cast<int>(wch), keyCode, false));
    return true;
  }
};

TerminalFrontEnd::TerminalFrontEnd(TerminalOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->Open();
}

TerminalFrontEnd::~TerminalFrontEnd() {
  impl_->Close();
}

bool TerminalFrontEnd::colours() const {
  return impl_->colour;
}

void TerminalFrontEnd::Close() {
  impl_->Close();
}

void TerminalFrontEnd::SetRunDrive(char letter) {
  impl_->options.defaultDrive = letter;
  impl_->prompt = MachineKeyPrompt(letter, FloppyDriveStatusOf);
}

std::vector<std::string> TerminalFrontEnd::TakeUnshownNotes() {
  return std::exchange(impl_->unshownNotes, {});
}

void TerminalFrontEnd::Poll(Machine& m) {
  if (SignalStopsRun(m)) return;
  if (!impl_->open) return;
  if (Clock::now() - impl_->lastFrame < kFrame) return;
  {
    ScopedTimeout now(0);
    while (impl_->ReadOne(m)) {
    }
  }
  impl_->Render(m);
}

void TerminalFrontEnd::WaitForKey(Machine& m) {
  if (SignalStopsRun(m)) return;
  impl_->options.screens.Write(m);
  if (!impl_->open) throw FatalError("the terminal is closed");
  impl_->RefreshDriveStatus();
  if (std::string note = m.TakeNote(); !note.empty()) {
    // Without a status row the note would be lost with the next key.
    if (!impl_->HasStatusRow(m)) impl_->unshownNotes.push_back(note);
    impl_->note = std::move(note);
  }
  impl_->Render(m);
  ScopedTimeout slice(kWaitSlice);
  while (!m.KeyWaiting()) {
    if (SignalStopsRun(m)) break;
    impl_->ReadOne(m);
  }
  impl_->Render(m);
}

void TerminalFrontEnd::TimedWait(Machine& m, int ms) {
  // A signal ends the wait; the program stops at its next key.
  if (PendingSignal() != 0 || !impl_->open) return;
  impl_->RefreshDriveStatus();
  impl_->Render(m);
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  while (!m.KeyWaiting() && PendingSignal() == 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    ScopedTimeout slice(static_cast<int>(std::min<long long>(left, kWaitSlice)));
    impl_->ReadOne(m);
  }
  impl_->Render(m);
}

}  // namespace pc
