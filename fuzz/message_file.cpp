// Fuzz target: an arbitrary message file "Warn.mes", shown as a message box
// and as a notice page.
//
// Input: box message (1 to 12), page message (1 to 12), the number that
// fills "^" (2 bytes), the drive letter, the notice attribute, a key count
// (0 to 7) and that many keys (character, scan code); the rest is the file.
// The file is written into a working directory made once per process. The
// program's end (Ctrl-C), a fatal error for a bad file and keys running out
// are expected answers; a crash, a hang, or a box that does not put the
// screen back is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/startup.h"
#include "control/types.h"
#include "fuzz_support.h"
#include "platform/machine.h"
#include "screen/notice.h"
#include "screen/textbox.h"
#include "screen/video.h"

namespace {

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "message_file: %s\n", what.c_str());
  std::abort();
}

// Every cell of the displayed page.
std::vector<uint16_t> Screen(const pc::Machine& m) {
  std::vector<uint16_t> cells;
  for (int r = 1; r <= pc::Machine::kRows; ++r) {
    for (int c = 1; c <= m.Columns(); ++c) cells.push_back(m.Cell(r, c));
  }
  return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const auto box = static_cast<int16_t>(in.Byte() % 12 + 1);
  const auto page = static_cast<int16_t>(in.Byte() % 12 + 1);
  const auto number = static_cast<int16_t>(in.Word());
  const Text drive(1, static_cast<char>(in.Byte()));
  const uint8_t attribute = in.Byte();
  std::vector<pc::Key> keys(in.Byte() % 8);
  for (pc::Key& k : keys) {
    k.ch = in.Byte();
    k.scan = in.Byte();
  }

  const std::filesystem::path& work = fuzz::ProcessTempDir("message-file");
  if (!fuzz::WriteFile(work / "Warn.mes", in.Rest())) Finding("cannot write Warn.mes");

  pc::MachineConfig config;
  config.workDir = work;
  pc::Machine machine(config);
  ResetVideoState();
  ResetStartUp();
  Profile.attr5 = attribute;
  for (const pc::Key& k : keys) machine.PushKey(k);

  try {
    // Something on the screen for the box to cover and give back.
    machine.SetColor(3, 1);
    for (int i = 0; i < 25; ++i)
      machine.Print("0123456789abcdefghijklmnopqrstuvwxyz" + drive, true);
    const std::vector<uint16_t> before = Screen(machine);
    Text answer, hotKey;
    ShowMessage(box, answer, drive, number, hotKey);
    if (Screen(machine) != before) Finding("the message box did not put the screen back");
    if (answer.empty()) Finding("the message box answered no key");
    ShowNoticePage(page);
  } catch (const pc::ProgramEnd&) {
  } catch (const pc::FatalError&) {
  } catch (const pc::KeysExhausted&) {
  }
  return 0;
}
