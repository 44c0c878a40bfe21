/*
 * Identifies the display adapter by probing the BIOS and a status port, drives the pointer through
 * interrupt 33h and writes text straight into video memory. DetectAdapter leaves the segment,
 * retrace port and adapter code in the shared Video state, and PrintAt runs it first when the
 * segment is still 0. ResetPointer stores the flag that lets HidePointer and ShowPointer call the
 * driver, so until it has found one those two return at once.
 */
#include "screen/video.h"

#include "platform/machine.h"

VideoState Video;

void ResetVideoState() {
  Video = VideoState{};
}

namespace {

constexpr uint8_t kMonoController = 0xB4;

uint8_t CrtcBaseLow() {
  return pc::M().Peek(0x40, 0x63);
}

}  // namespace

int16_t DetectAdapter() {
  if (Video.cachedAdapter != 0) return Video.cachedAdapter;
  pc::Machine& m = pc::M();
  int16_t result = 0;
  // Step 1: the segment follows the CRT controller; a mono controller may be
  // a Hercules card, whose status bit 7 changes.
  Video.videoSegment = 0xB800;
  if (CrtcBaseLow() == kMonoController) {
    Video.videoSegment = 0xB000;
    uint8_t first = m.In(0x3BA) & 0x80;
    // The bound ends the wait on a card whose bit stays put; result then remains 0 and the later
    // steps decide.
    for (int i = 0; i < 32768; ++i) {
      if ((m.In(0x3BA) & 0x80) != first) {
        result = 2;
        break;
      }
    }
  }
  // Step 2: display combination code.
  if (result == 0) {
    pc::Regs r;
    r.ax = 0x1A00;
    m.Int10h(r);
    if (r.al() == 0x1A) {
      if (r.bl() == 7)
        result = CrtcBaseLow() == kMonoController ? 6 : 11;
      else if (r.bl() == 8)
        result = CrtcBaseLow() != kMonoController ? 7 : 6;
    }
  }
  // Step 3: EGA information.
  if (result == 0) {
    pc::Regs r;
    r.ax = 0x1200;
    r.bx = 0x0010;
    m.Int10h(r);
    // BL went in as 10h, so finding 10h there afterwards means the call went unanswered and this
    // step decides nothing.
    if (r.bl() != 0x10) {
      bool bothSwitches = (r.cl() & 0x06) == 0x06;
      if (bothSwitches) {
        if (r.bh() == 0) result = 10;
      } else {
        result = r.bh() == 0 ? 5 : 4;
      }
    }
  }
  // Step 4: a plain monochrome adapter.
  if (result == 0 && CrtcBaseLow() == kMonoController) result = 1;
  // Step 5: CGA or MCGA.
  if (result == 0) {
    pc::Regs r;
    r.ax = 0x1A00;
    m.Int10h(r);
    if (r.al() == 0) {
      result = 3;
      Video.retracePort = 0x3DA;
    } else {
      Video.retracePort = 0;
      result = r.bl() == 0x0B ? 8 : 9;
    }
  }
  // Step 6.
  Video.cachedAdapter = result;
  return result;
}

void ResetPointer(int16_t& present) {
  pc::Machine& m = pc::M();
  if (m.PeekWord(0, 0xCE) == 0) {
    present = 0;
  } else {
    pc::Regs r;
    r.ax = 0;
    m.Int33h(r);
    present = static_cast<int16_t>(r.ax);
  }
  Video.pointerFlag = static_cast<uint8_t>(present & 0xFF);
}

void HidePointer() {
  if (Video.pointerFlag == 0) return;
  pc::Regs r;
  r.ax = 2;
  pc::M().Int33h(r);
}

void ShowPointer() {
  if (Video.pointerFlag == 0) return;
  pc::Regs r;
  r.ax = 1;
  pc::M().Int33h(r);
}

int VideoColumns() {
  pc::Regs r;
  r.ax = 0x0F00;
  pc::M().Int10h(r);
  return r.ah();
}

int VideoActivePage() {
  pc::Regs r;
  r.ax = 0x0F00;
  pc::M().Int10h(r);
  return r.bh();
}

uint16_t ActivePageSegment() {
  uint16_t pageSize = pc::M().PeekWord(0x40, 0x4C);
  // Dividing by 16 turns bytes into segment units: with 4096-byte pages, page 1 from B800h lies at
  // B900h.
  return static_cast<uint16_t>(Video.videoSegment + VideoActivePage() * (pageSize / 16));
}

void BeginRetraceWrite() {
  pc::Machine& m = pc::M();
  uint16_t port = Video.retracePort;
  // Lets a retrace already under way pass, so the second loop catches a fresh start; interrupts go
  // off before it so that no handler delays the caller's write.
  while (m.In(port) & 0x01) {
  }
  m.Cli();
  while (!(m.In(port) & 0x01)) {
  }
}

void EndRetraceWrite() {
  pc::M().Sti();
}

void PrintAt(const Text& text, const int16_t& row, const int16_t& column,
             const int16_t& attribute) {
  if (Video.videoSegment == 0) DetectAdapter();
  pc::Machine& m = pc::M();
  int columns = VideoColumns();
  uint16_t seg = Video.videoSegment;
  // Rows and columns count from 1 and a cell takes two bytes: row 2, column 3 on 80 columns gives
  // 2 * (80 + 2) = 164.
  uint32_t offset = 2u * static_cast<uint32_t>((row - 1) * columns + (column - 1));
  uint8_t attr = static_cast<uint8_t>(attribute & 0xFF);
  bool wait = (Video.retracePort & 0xFF) != 0;
  for (unsigned char ch : text) {
    if (wait) BeginRetraceWrite();
    m.Poke(seg, static_cast<uint16_t>(offset), ch);
    if (attr != 255) m.Poke(seg, static_cast<uint16_t>(offset + 1), attr);
    if (wait) EndRetraceWrite();
    offset += 2;
  }
}
