// Fuzz target: an arbitrary command tail through the argument splitter and
// the whole program, on a headless PC whose only drive is its working
// directory (C:).
//
// Input: the machine (adapter, pointer; DOS version and columns), the tail's
// length (0 to 126) and its bytes, then the keys typed (fuzz::KeySteps). The
// working directory is made afresh for every input with a few files. The program's end, a fatal
// error and keys running out are expected answers; a crash, a hang or any other escape is a
// finding.
#include "control/startup.h"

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
#include "fuzz_support.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "screen/video.h"

namespace {

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "startup: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const uint8_t machineByte = in.Byte();
  const uint8_t dosByte = in.Byte();
  const size_t tailLength = in.Byte() % 127;
  const std::string tail(in.Bytes(tailLength));
  std::vector<pc::ScriptStep> steps = fuzz::KeySteps(in);

  const std::filesystem::path& work = fuzz::ProcessTempDir("startup");
  fuzz::FillWorkDir(work);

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
