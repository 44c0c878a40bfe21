// Fuzz target: the key-script parser, the terminal key decoder and the
// command line.
//
// The whole input is read as a key script. A script that parses is played
// on a headless PC without floppy drives: its actions must be refused by
// the action check, and a script of keys alone must hand the program
// exactly its keys, in order, through waits and polls. The same input, 4
// bytes per event (a code of 3 bytes, then flags: bit 0 a curses key code,
// bit 1 Alt, bit 2 a negative code), goes through the terminal decoder and
// the machine-key prompt. Split at zero bytes, it is the command line of
// floppyset, whose words must make a command tail the machine takes. A
// KeyScriptError or a UsageError is the expected answer to bad input; a
// crash, a hang or a lost key is a finding.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frontend/headless/headless.h"
#include "frontend/shared/key_script.h"
#include "frontend/terminal/key_decode.h"
#include "fuzz_support.h"
#include "platform/machine.h"
#include "runner/options.h"

namespace {

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "keys: %s\n", what.c_str());
  std::abort();
}

// Plays the steps: a few polls, then a wait, until the script runs out.
// Answers the keys the program got.
std::vector<pc::Key> Play(pc::Machine& m, const pc::KeyScript& steps) {
  pc::HeadlessFrontEnd frontEnd(steps);
  m.SetFrontEnd(&frontEnd);
  std::vector<pc::Key> got;
  try {
    for (size_t round = 0; round <= steps.size(); ++round) {
      for (size_t i = 0; i < round % 5; ++i) {
        pc::Key k;
        if (m.PollKey(k)) got.push_back(k);
      }
      got.push_back(m.WaitKey());
    }
  } catch (const pc::KeysExhausted&) {
  }
  m.SetFrontEnd(nullptr);
  return got;
}

void Script(std::string_view text) {
  pc::KeyScript steps;
  try {
    steps = pc::ParseKeyScript(text);
  } catch (const pc::KeyScriptError& e) {
    if (std::string_view(e.what()).empty()) Finding("a script error without a message");
    return;
  }
  pc::MachineConfig config;
  config.workDir = fuzz::ProcessTempDir("keys");
  pc::Machine machine(config);
  std::vector<pc::Key> keys;
  bool actions = false;
  if (steps.BytesHeld() > steps.size() * pc::KeyScript::kStepBytes + text.size() * 4)
    Finding("a script holds much more than a record a step");
  for (size_t i = 0; i < steps.size(); ++i) {
    const pc::ScriptStep s = steps[i];
    if (s.polls < 0) Finding("a step waits for a negative count of polls");
    if (const pc::Key* k = std::get_if<pc::Key>(&s.what)) {
      keys.push_back(*k);
    } else {
      actions = true;
    }
  }
  const pc::Result<void> refused = pc::CheckScriptActions(steps, "");
  if (actions == refused.ok()) {
    Finding(actions ? "an action was accepted on a PC without floppy drives"
                    : "a script of keys alone was refused: " + refused.reason());
  }
  if (actions) return;
  if (Play(machine, steps) != keys) Finding("the program did not get the script's keys in order");
}

void Terminal(fuzz::InputReader in) {
  pc::MachineKeyPrompt prompt('B');
  while (in.Left() >= 4) {
    int code = in.Byte();
    code |= in.Byte() << 8;
    code |= in.Byte() << 16;
    const uint8_t flags = in.Byte();
    const bool keyCode = (flags & 1) != 0;
    if (keyCode) code %= 0x300;
    if ((flags & 4) != 0) code = -code;
    const pc::TermEvent event = pc::DecodeTerminalInput(code, keyCode, (flags & 2) != 0);
    if (event.kind == pc::TermEventKind::kKey) (void)pc::AsciiFallback(event.key.ch);
    if (!prompt.active()) {
      if (event.kind == pc::TermEventKind::kMachineKey) prompt.Begin();
      (void)prompt.Prompt();
      continue;
    }
    const pc::MachineKeyPrompt::Outcome out = prompt.Feed(event);
    if (out.action && out.key) Finding("the prompt gave an action and a key at once");
    (void)prompt.Prompt();
  }
}

// The arguments of the floppyset command, split at zero bytes: machine
// options, then the words of the DOS command tail, which must fit it.
void CommandLine(std::string_view text) {
  std::vector<std::string> args;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\0', start), text.size());
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  pc::CommandLine cl;
  std::string tail;
  try {
    cl = pc::ParseCommandLine(args);
    tail = pc::CommandTail(cl.words);
  } catch (const pc::UsageError& e) {
    if (std::string_view(e.what()).empty()) Finding("a usage error without a message");
    return;
  }
  if (tail.size() > pc::kMaxCommandTail) Finding("a command tail longer than DOS takes");
  (void)pc::RunDrive(cl.words);
  (void)pc::ExpansionWarning(cl.words, fuzz::ProcessTempDir("keys"));
  pc::MachineConfig config;
  config.workDir = fuzz::ProcessTempDir("keys");
  pc::Machine machine(config);
  if (!machine.SetCommandTail(tail)) Finding("the machine refused a command tail");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Script(text);
  Terminal(fuzz::InputReader(data, size));
  CommandLine(text);
  return 0;
}
