/*
 * Models a PC closely enough for text-mode programs: one flat megabyte of memory, with port reads
 * and interrupt calls answered from an adapter table. The constructor corrects the configuration,
 * seeds the BIOS data area and makes the new machine the current one; later calls work from that
 * state. Console output goes as character and attribute pairs into the active page, whose segment
 * is worked out anew from the adapter, the page number and the page size in memory. Keys come from
 * a queue that an optional front end fills. A program ends by exception, not by return.
 */
#include "platform/machine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/drive.h"

namespace pc {

namespace {

constexpr uint16_t kPointerSegment = 0xF000;

}  // namespace

// Keep the rows in code order without gaps: adapter() takes row code - 1 and does not search.
const std::array<AdapterHardware, 11>& Adapters() {
  // code, name, description, mono controller, Hercules toggle,
  // display combination call, active display code, EGA BIOS, BH, CL.
  static const std::array<AdapterHardware, 11> table = {{
      {1, "mda", "monochrome display adapter", true, false, false, 0, false, 0, 0},
      {2, "hercules", "Hercules monochrome graphics card", true, true, false, 0, false, 0, 0},
      {3, "cga", "colour graphics adapter", false, false, false, 0, false, 0, 0},
      {4, "ega-mono", "EGA in a monochrome mode", true, false, false, 0, true, 1, 0x0B},
      {5, "ega", "EGA in a colour mode", false, false, false, 0, true, 0, 0x09},
      {6, "vga-mono", "VGA in a monochrome mode", true, false, true, 0x07, true, 1, 0x09},
      {7, "vga", "VGA with a colour display", false, false, true, 0x08, true, 0, 0x09},
      {8, "mcga-mono", "MCGA with a monochrome display", false, false, true, 0x0B, false, 0, 0},
      {9, "mcga", "MCGA with a colour display", false, false, true, 0x0C, false, 0, 0},
      {10, "ega-std", "EGA with a standard colour display", false, false, false, 0, true, 0, 0x06},
      {11, "vga-mono-colour", "VGA with a monochrome display in a colour mode", false, false, true,
       0x07, true, 0, 0x09},
  }};
  return table;
}

int AdapterByName(std::string_view name) {
  // The match is exact: "7" and "vga" both give 7, but "07" and "VGA" give 0, which is no
  // adapter's code.
  for (const auto& a : Adapters()) {
    if (name == a.name || name == std::to_string(a.code)) return a.code;
  }
  return 0;
}

Machine::Machine(MachineConfig config)
    : config_(std::move(config)),
      // Zeroed by the system page by page as it is touched: most of the
      // megabyte never is.
      memory_(static_cast<uint8_t*>(std::calloc(kMemorySize, 1))) {
  if (!memory_) throw std::bad_alloc();
  // This must come before the first adapter() call, which uses the code as a table index
  // unchecked. A code outside 1 to 11 becomes 7, the colour VGA.
  if (config_.adapter < 1 || config_.adapter > 11) config_.adapter = 7;
  if (config_.columns != 40) config_.columns = 80;
  if (config_.workDir.empty()) config_.workDir = std::filesystem::current_path();
  const AdapterHardware& hw = adapter();
  // BIOS data area.
  Poke(0x40, 0x49, hw.monoController ? 7 : (config_.columns == 40 ? 1 : 3));
  PokeWord(0x40, 0x4A, static_cast<uint16_t>(config_.columns));
  // Bytes per text page, which DisplaySegment() reads back to find where a page starts.
  PokeWord(0x40, 0x4C, config_.columns == 40 ? 0x0800 : 0x1000);
  Poke(0x40, 0x63, hw.monoController ? 0xB4 : 0xD4);
  Poke(0x40, 0x64, 0x03);
  // Pointer driver vector 33h (offset at 0:CCh, segment at 0:CEh).
  if (config_.pointer != PointerKind::None) {
    // Both kinds of pointer get a non-zero segment; only the offset tells them apart, 0100h for
    // Driver and 0 for Mute.
    PokeWord(0, 0x33 * 4, config_.pointer == PointerKind::Driver ? 0x0100 : 0x0000);
    PokeWord(0, 0x33 * 4 + 2, kPointerSegment);
  }
  // Both text memories start blank, light grey on black.
  for (uint32_t a = 0xB0000; a < 0xC0000; a += 2) {
    memory_[a] = ' ';
    memory_[a + 1] = 0x07;
  }
  // Machines nest: each remembers the one it displaced, so they must be destroyed in the reverse
  // order of their making.
  previous_ = current_;
  current_ = this;
}

Machine::~Machine() {
  // This runs before the members are destroyed, so the destructor of a part already finds the
  // previous machine, or none, as the current one.
  current_ = previous_;
}

void Machine::NoMachine() {
  throw std::logic_error("no machine");
}

const AdapterHardware& Machine::adapter() const {
  return Adapters()[config_.adapter - 1];
}

uint8_t Machine::Peek(uint16_t seg, uint16_t off) const {
  // The mask keeps 20 address bits, so addresses past the megabyte wrap to its start: FFFF:0010 is
  // 100000h and reads byte 0.
  return memory_[((uint32_t{seg} << 4) + off) & 0xFFFFF];
}

void Machine::Poke(uint16_t seg, uint16_t off, uint8_t v) {
  memory_[((uint32_t{seg} << 4) + off) & 0xFFFFF] = v;
}

uint16_t Machine::PeekWord(uint16_t seg, uint16_t off) const {
  // Low byte first. The offset wraps within its segment, so a word at offset FFFFh takes its high
  // byte from offset 0 of the same segment.
  return static_cast<uint16_t>(Peek(seg, off) | (Peek(seg, static_cast<uint16_t>(off + 1)) << 8));
}

void Machine::PokeWord(uint16_t seg, uint16_t off, uint16_t v) {
  Poke(seg, off, v & 0xFF);
  Poke(seg, static_cast<uint16_t>(off + 1), v >> 8);
}

uint8_t Machine::In(uint16_t port) {
  if (port == 0x3BA) {
    ++counters.statusReads3BA;
    // With the toggle, reads give 80h, 00h, 80h and so on; without it the value stays 0, which is
    // how a detection loop tells the cards apart.
    if (adapter().herculesToggle) status3BA_ ^= 0x80;
    return status3BA_;
  }
  if (port == 0x3DA) {
    // The horizontal retrace bit changes at every read, so a wait for it
    // ends at once.
    ++counters.statusReads3DA;
    status3DA_ ^= 0x01;
    return status3DA_;
  }
  return 0xFF;
}

// A function the adapter lacks leaves the registers as they were. Detection relies on this: AL
// still 0 after 1Ah, or BL still 10h after 12h, means no answer.
void Machine::Int10h(Regs& r) {
  ++counters.videoBiosCalls;
  const AdapterHardware& hw = adapter();
  switch (r.ah()) {
    case 0x0F:
      r.set_al(Peek(0x40, 0x49));
      r.set_ah(static_cast<uint8_t>(config_.columns));
      r.set_bh(static_cast<uint8_t>(activePage_));
      break;
    case 0x12:
      if (r.bl() == 0x10 && hw.egaBios) {
        r.set_bh(hw.egaBH);
        r.set_bl(0x03);
        // The whole of CX is set, so CH becomes 0; the 1Ah answer likewise clears BH.
        r.cx = hw.egaCL;
      }
      break;
    case 0x1A:
      if (r.al() == 0x00 && hw.dccSupported) {
        r.set_al(0x1A);
        r.bx = hw.dccActive;
      }
      break;
    default:
      break;
  }
}

void Machine::Int33h(Regs& r) {
  ++counters.pointerCalls;
  if (config_.pointer != PointerKind::Driver) return;  // no driver, or one that leaves AX alone
  switch (r.ax) {
    case 0:
      r.ax = 0xFFFF;
      r.bx = 2;
      counters.pointerLevel = -1;
      break;
    case 1:
      ++counters.pointerShows;
      // Shows stop counting at 0 while hides go on down, so hides nest: two hides from 0 give -2,
      // and two shows are needed to get back.
      if (counters.pointerLevel < 0) ++counters.pointerLevel;
      break;
    case 2:
      ++counters.pointerHides;
      --counters.pointerLevel;
      break;
    default:
      break;
  }
}

uint16_t Machine::DisplaySegment() const {
  uint16_t base = adapter().monoController ? 0xB000 : 0xB800;
  // The page size is in bytes and a segment step is 16 bytes: 1000h / 16 = 100h, so page 1 of a
  // colour adapter in 80 columns is at B900h.
  return static_cast<uint16_t>(base + activePage_ * (PeekWord(0x40, 0x4C) / 16));
}

void Machine::SetActivePage(int page) {
  activePage_ = page;
}

uint16_t Machine::Cell(int row, int col) const {
  uint16_t off = static_cast<uint16_t>(2 * ((row - 1) * config_.columns + (col - 1)));
  return PeekWord(DisplaySegment(), off);
}

size_t Machine::NewPartIndex() {
  // One counter serves the whole process, so a given part type has the same slot number in every
  // machine.
  static size_t next = 0;
  return next++;
}

bool Machine::PollKey(Key& k) {
  // The front end goes first, so a key it pushes during this poll is returned by the same call.
  if (frontEnd_) frontEnd_->Poll(*this);
  if (keys_.empty()) return false;
  k = keys_.front();
  keys_.pop_front();
  return true;
}

Key Machine::WaitKey() {
  // A loop, since the wait may return with the queue still empty; the drives are then handled
  // again before the next wait. Without a front end nothing could fill the queue, so the wait
  // throws.
  while (keys_.empty()) {
    if (!frontEnd_) throw KeysExhausted{};
    // The user may change disks now: what was written reaches the media.
    DrivesAtKeyWait();
    frontEnd_->WaitForKey(*this);
  }
  Key k = keys_.front();
  keys_.pop_front();
  return k;
}

void Machine::SetColor(int foreground, int background) {
  // Background in the high four bits, foreground in the low: colours 15 on 3 give 3Fh.
  consoleAttr_ = static_cast<uint8_t>(((background & 0x0F) << 4) | (foreground & 0x0F));
}

void Machine::ClearScreen() {
  uint16_t seg = DisplaySegment();
  for (int i = 0; i < kRows * config_.columns; ++i) {
    PokeWord(seg, static_cast<uint16_t>(2 * i), static_cast<uint16_t>(' ' | (consoleAttr_ << 8)));
  }
  cursorRow_ = 1;
  cursorCol_ = 1;
}

void Machine::Locate(int row, int col) {
  cursorRow_ = std::clamp(row, 1, kRows);
  cursorCol_ = std::clamp(col, 1, config_.columns);
}

void Machine::ScrollUp() {
  uint16_t seg = DisplaySegment();
  int cols = config_.columns;
  // Cells are copied in ascending order, so each source cell, one row further on, is read before
  // it is overwritten.
  for (int i = 0; i < (kRows - 1) * cols; ++i) {
    PokeWord(seg, static_cast<uint16_t>(2 * i),
             PeekWord(seg, static_cast<uint16_t>(2 * (i + cols))));
  }
  // The freed bottom row takes the current console colours, not those of the row above.
  for (int i = (kRows - 1) * cols; i < kRows * cols; ++i) {
    PokeWord(seg, static_cast<uint16_t>(2 * i), static_cast<uint16_t>(' ' | (consoleAttr_ << 8)));
  }
}

void Machine::PutConsoleChar(uint8_t ch) {
  uint16_t off = static_cast<uint16_t>(2 * ((cursorRow_ - 1) * config_.columns + (cursorCol_ - 1)));
  PokeWord(DisplaySegment(), off, static_cast<uint16_t>(ch | (consoleAttr_ << 8)));
  // The wrap comes at once, not at the next character: writing the last cell of row 25 scrolls the
  // page and leaves the cursor at row 25, column 1.
  if (++cursorCol_ > config_.columns) {
    cursorCol_ = 1;
    if (++cursorRow_ > kRows) {
      ScrollUp();
      cursorRow_ = kRows;
    }
  }
}

void Machine::Print(std::string_view text, bool newline) {
  // The characters up to the end of the cursor's row go straight into the
  // page; the rest, which wraps and may scroll, one by one.
  const uint32_t page = uint32_t{DisplaySegment()} << 4;
  const size_t room = static_cast<size_t>(config_.columns - cursorCol_ + 1);
  // One cell less than the room, so the last column is left to PutConsoleChar, which wraps. From
  // column 75 of 80 the room is 6: at most 5 characters go direct and the cursor stops at column
  // 80.
  const size_t direct = std::min(text.size(), room - 1);
  const int cell = (cursorRow_ - 1) * config_.columns + cursorCol_ - 1;
  uint32_t at = page + 2 * static_cast<uint32_t>(cell);
  for (size_t i = 0; i < direct; ++i, at += 2) {
    memory_[at & 0xFFFFF] = static_cast<uint8_t>(text[i]);
    memory_[(at + 1) & 0xFFFFF] = consoleAttr_;
  }
  cursorCol_ += static_cast<int>(direct);
  for (char c : text.substr(direct)) PutConsoleChar(static_cast<uint8_t>(c));
  // Text that ended in the last column has wrapped already, so the newline moves down one more row
  // and leaves an empty one.
  if (newline) {
    cursorCol_ = 1;
    if (++cursorRow_ > kRows) {
      ScrollUp();
      cursorRow_ = kRows;
    }
  }
}

void Machine::TimedWait(int ms) {
  if (frontEnd_) frontEnd_->TimedWait(*this, ms);
}

bool Machine::SetCommandTail(std::string_view tail) {
  // The limit makes the tail fit: length byte at 80h, 126 characters from 81h, and the carriage
  // return at FFh, the last byte of the 256-byte prefix. The length does not count the carriage
  // return.
  if (tail.size() > 126) return false;
  Poke(kPspSegment, 0x80, static_cast<uint8_t>(tail.size()));
  for (size_t i = 0; i < tail.size(); ++i) {
    Poke(kPspSegment, static_cast<uint16_t>(0x81 + i), static_cast<uint8_t>(tail[i]));
  }
  Poke(kPspSegment, static_cast<uint16_t>(0x81 + tail.size()), 0x0D);
  return true;
}

void Machine::End(int code) {
  // ProgramEnd does not derive from std::exception, so a handler for that type lets it pass; the
  // FatalError thrown by Fatal() would be caught there.
  throw ProgramEnd{code, {}};
}

void EndProgram(int code) {
  throw ProgramEnd{code, {}};
}

void EndProgram(int code, const std::string& incomplete) {
  throw ProgramEnd{code, incomplete};
}

void Fatal(const std::string& what) {
  throw FatalError(what);
}

char32_t Cp437ToUnicode(uint8_t ch) {
  static const char32_t low[32] = {
      U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
      U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
      U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
      U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};
  static const char32_t high[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
      0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
      0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
      0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
      0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
      0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
      0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
      0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
      0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
      0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  // Control codes become their screen glyphs: 10 gives U+25D9, not a line feed. Bytes 32 to 126
  // are the same in Unicode, and the upper table starts at 80h, so E1h is its entry 97, U+00DF.
  if (ch < 32) return low[ch];
  if (ch == 127) return U'\u2302';
  if (ch < 128) return ch;
  return high[ch - 128];
}

void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    // The lead byte takes the top 4 bits and two more bytes take 6 each: U+2588 becomes E2 96 88.
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

std::string Cp437ToUtf8(uint8_t ch) {
  std::string out;
  AppendUtf8(out, Cp437ToUnicode(ch));
  return out;
}

}  // namespace pc
