// Fuzz target: an arbitrary command tail through the argument splitter and
// the whole program, on a headless PC whose only drive is its working
// directory (C:).
//
// Input: the machine (adapter, pointer; DOS version and columns), the tail's
// length (0 to 126) and its bytes, then the keys typed: a byte below F0h is
// the key of that code page 437 character, F0h to FEh a key without one
// (cursor and function keys, Ctrl-C), FFh n hands the next key to the
// (n % 8 + 1)-th keyboard poll. The working directory is made afresh for
// every input with a few files. The program's end, a fatal error and keys
// running out are expected answers; a crash, a hang or any other escape is
// a finding.
#include "control/startup.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backup/prepare.h"
#include "control/cmd_ex.h"
#include "control/types.h"
#include "disk/guard.h"
#include "frontend/headless/headless.h"
#include "frontend/headless/keys.h"
#include "fuzz_support.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "screen/video.h"

namespace {

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "startup: %s\n", what.c_str());
  std::abort();
}

// Keys F0h to FEh of the input.
constexpr std::array<pc::Key, 15> kSpecialKeys = {{
    {0x03, 0x2E},  // Ctrl-C
    {0x0D, pc::scan::kEnter},
    {0x1B, pc::scan::kEsc},
    {0, pc::scan::kUp},
    {0, pc::scan::kDown},
    {0, pc::scan::kLeft},
    {0, pc::scan::kRight},
    {0, pc::scan::kPgUp},
    {0, pc::scan::kPgDn},
    {0, 0x3B},  // F1
    {0, 0x3C},  // F2
    {0, 0x44},  // F10
    {0, 0x6B},  // Alt-F4
    {0, 0x15},  // Alt-Y
    {0x08, pc::scan::kBackspace},
}};

std::vector<pc::ScriptStep> KeysOf(fuzz::InputReader& in) {
  std::vector<pc::ScriptStep> steps;
  int polls = 0;
  while (in.Left() > 0) {
    const uint8_t b = in.Byte();
    if (b == 0xFF) {
      polls = in.Byte() % 8 + 1;
      continue;
    }
    pc::ScriptStep step;
    step.polls = polls;
    step.what = b >= 0xF0 ? kSpecialKeys[b - 0xF0] : pc::KeyForCharacter(b);
    steps.push_back(step);
    polls = 0;
  }
  return steps;
}

// The working directory every run starts from.
void FillWorkDir(const std::filesystem::path& dir) {
  fuzz::EmptyDirectory(dir);
  fuzz::WriteFile(dir / "A.DAT", "alpha\r\n");
  fuzz::WriteFile(dir / "BIG.DAT", std::string(23000, 'b'));
  fuzz::WriteFile(dir / "notes.txt", "lower-case name\r\n");
  fuzz::WriteFile(dir / "not an 8.3 name.dat", "invisible to DOS");
  std::filesystem::create_directory(dir / "SUB");
  fuzz::WriteFile(dir / "SUB" / "INNER.DAT", "inner");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const uint8_t machineByte = in.Byte();
  const uint8_t dosByte = in.Byte();
  const size_t tailLength = in.Byte() % 127;
  const std::string tail(in.Bytes(tailLength));
  std::vector<pc::ScriptStep> steps = KeysOf(in);

  const std::filesystem::path& work = fuzz::ProcessTempDir("startup");
  FillWorkDir(work);

  pc::MachineConfig config;
  config.adapter = 1 + machineByte % 11;
  config.pointer = static_cast<pc::PointerKind>(machineByte / 11 % 3);
  config.dosVersion = 2 + dosByte % 6;
  config.columns = (dosByte & 0x80) != 0 ? 40 : 80;
  config.workDir = work;
  config.dataDirs = {FUZZ_DATA_DIR};
  pc::Machine machine(config);
  ResetVideoState();
  ResetStartUp();
  ResetDiskServices();
  ResetBackup();
  if (!machine.SetCommandTail(tail)) Finding("a tail of at most 126 bytes was refused");
  pc::HeadlessFrontEnd frontEnd(std::move(steps));
  machine.SetFrontEnd(&frontEnd);

  {
    int16_t count = 0;
    ArgumentList words{};
    const int16_t maxWords = 3;
    SplitArguments(count, words, maxWords);
    if (count < 0 || count > 3)
      Finding("the splitter answered " + std::to_string(count) + " words");
  }

  try {
    ProgramEntry();
  } catch (const pc::ProgramEnd&) {
  } catch (const pc::FatalError&) {
  } catch (const pc::KeysExhausted&) {
  }
  machine.SetFrontEnd(nullptr);
  try {
    pc::files::CloseAll();
  } catch (const pc::FatalError&) {
  }
  return 0;
}
