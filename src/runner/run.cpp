#include "runner/run.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "control/cmd_ex.h"
#include "control/startup.h"
#include "frontend/headless/headless.h"
#include "frontend/picture/picture.h"
#include "frontend/shared/key_script.h"
#include "frontend/shared/screen_dump.h"
#include "frontend/shared/signals.h"
#include "frontend/terminal/terminal.h"
#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/dos/records.h"
#include "platform/dos_names.h"
#include "runner/machine_setup.h"
#include "runner/options.h"
#include "runner/report.h"
#include "screen/mesfile.h"

namespace pc::runner {

namespace fs = std::filesystem;

RunEnd RunProgram(FunctionRef<void()> entry) {
  RunEnd end;
  try {
    entry();
  } catch (const ProgramEnd& e) {
    end.status = e.code;
    end.failure = e.incomplete;
  } catch (const UsageError& e) {
    // A drive that the run's words refuse, found when the run reached it.
    end.status = kExitRefused;
    end.failure = e.what();
  } catch (const KeysExhausted&) {
    end.status = kExitKeysRanOut;
    end.failure = "the key script ran out while the program waited for a key";
  } catch (const FatalError& e) {
    end.status = kExitFatal;
    end.failure = e.what();
  } catch (const CriticalError& e) {
    end.status = kExitFatal;
    end.failure = "device fault on a drive: " +
                  (e.cause.empty() ? "critical error " + std::to_string(e.code) : e.cause);
  } catch (const std::exception& e) {
    end.status = kExitFatal;
    end.failure = e.what();
  } catch (...) {
    end.status = kExitFatal;
    end.failure = "an unexpected failure";
  }
  return end;
}

void CloseFiles(RunEnd& end) {
  try {
    files::CloseAll();
  } catch (const std::exception& e) {
    if (end.failure.empty()) end.failure = std::string("closing the files: ") + e.what();
    if (end.status == 0) end.status = kExitFatal;
  } catch (...) {
    if (end.failure.empty()) end.failure = "closing the files failed";
    if (end.status == 0) end.status = kExitFatal;
  }
}

namespace {

// Tells a note of the program (why it asks what it asks) on stderr.
void TellNote(const std::string& note) {
  Tell("note: " + note);
}

// Answers the words of the machine's command tail as the program's own
// splitter takes them (drive, operation, pattern), in UTF-8: the words the
// user gave may hold blanks.
std::vector<std::string> ProgramWords() {
  const int16_t most = 3;
  int16_t count = 0;
  ArgumentList slots;
  SplitArguments(count, slots, most);
  std::vector<std::string> words;
  for (int16_t k = 1; k <= count; ++k)
    words.push_back(cp437::ToUtf8(slots[static_cast<size_t>(k)]));
  return words;
}

// The run of Main, under its signal guard.
int Run(const std::vector<std::string>& args) {
  RunOptions options;
  if (std::optional<int> status = ReadOptions(args, options)) return *status;
  const CommandLine& cl = options.cl;

  std::error_code ec;
  fs::path workDir = fs::current_path(ec);
  if (ec) {
    Tell("cannot read the working directory: " + ec.message());
    return kExitFatal;
  }
  // The warning about the words is told once: before a headless run, and
  // after a run in the terminal, whose screen would cover it.
  bool warned = false;
  auto warnOnce = [&] {
    if (!warned) std::cerr << cp437::ShownLines(options.warning);
    warned = true;
  };
  if (options.headless) warnOnce();

  // The machine: its front end, its settings and its drives.
  std::unique_ptr<TerminalFrontEnd> terminal;
  int adapter = cl.adapter;
  if (!options.headless) {
    try {
      terminal = std::make_unique<TerminalFrontEnd>(
          TerminalOptions{RunDrive(cl.words), std::move(options.screens)});
    } catch (const FatalError& e) {
      warnOnce();
      Tell(e.what());
      return kExitFatal;
    }
    if (adapter == 0) adapter = terminal->colours() ? 7 : 1;
  }
  if (adapter == 0) adapter = 7;

  RunEnd end;
  std::string finalScreen;
  std::vector<std::string> unshownNotes;
  LeftOut leftOut;
  std::string disks;
  std::string settled;
  MountedDrives drives;
  {
    Machine machine(MachineSettings(cl, adapter, workDir));
    machine.SetCommandTail(options.tail);
    CommandLine split = cl;
    split.words = ProgramWords();
    if (terminal) terminal->SetRunDrive(RunDrive(split.words));
    try {
      // The floppy drives are made when the run that start-up enters
      // first reaches one.
      MountDrives(
          split, workDir, [] { return StartUp.run; }, drives);
    } catch (const UsageError& e) {
      if (terminal) terminal->Close();
      warnOnce();
      return UsageFailure(e.what());
    } catch (const std::exception& e) {
      if (terminal) terminal->Close();
      warnOnce();
      return UsageFailure(std::string("the drives: ") + e.what());
    }
    if (Result<void> bad = CheckScriptActions(options.script, drives.floppyLetters); !bad) {
      if (terminal) terminal->Close();
      warnOnce();
      return UsageFailure(bad.reason());
    }
    HeadlessFrontEnd headlessFront(std::move(options.script),
                                   options.headless ? std::move(options.screens) : ScreenSeries{},
                                   {}, TellNote);
    FrontEnd& front =
        terminal ? static_cast<FrontEnd&>(*terminal) : static_cast<FrontEnd&>(headlessFront);
    PictureSeries pictures(front, cl.screenshots);
    machine.SetFrontEnd(cl.screenshots.empty() ? &front : &pictures);

    // The run.
    end = RunProgram([] { ProgramEntry(); });
    machine.SetFrontEnd(nullptr);
    // A note set after the last wait for a key has had no front end to show it.
    if (std::string note = machine.TakeNote(); !note.empty()) {
      if (terminal) {
        unshownNotes.push_back(std::move(note));
      } else {
        TellNote(note);
      }
    }
    CloseFiles(end);
    // The working files that a stopped restore left unfinished.
    for (const std::string& line : drives.host->SettleReplacements()) settled += line + "\n";
    if (const int sig = SignalHandedOver(); sig != 0 && end.status == kExitIncomplete)
      end.failure += std::string(" (") + SignalName(sig) + " stopped the run)";

    // A message file in the working directory: the one the run took its
    // texts from, and one that a restore put there.
    if (const fs::path copy = records::WorkingDirectoryCopy(); !copy.empty()) {
      settled += "the run took its texts from " + cp437::ShownHost(copy.string()) +
                 " in the working directory, not from the installed message file\n";
    }
    if (const auto mes = dosname::ParseName(kMessageFileName);
        StartUp.run == 'R' && mes && drives.host->Replaced(mes->name)) {
      settled += "the working directory now holds the message file " +
                 cp437::ShownHost(dosname::ToText(mes->name)) +
                 " from the set: later runs there take their texts from it; remove it to use "
                 "the installed one\n";
    }
    // What the run leaves, gathered while the machine stands.
    leftOut = LeftOutReport(split.words, StartUp.run, *drives.host);
    if (leftOut.files && end.status == 0) end.status = kExitIncomplete;
    // The run has done with the working directory: the kernel lets go of
    // its watch while the rest is written.
    drives.host->StopWatching();

    try {
      if (!cl.screen.empty()) WriteTextFile(cl.screen, ScreenText(machine));
      if (!cl.screenAttrs.empty()) WriteTextFile(cl.screenAttrs, ScreenAttributes(machine));
      if (!cl.screenshot.empty()) {
        if (Result<void> written = picture::WriteScreenshot(machine, cl.screenshot); !written)
          throw FatalError(written.reason());
      }
    } catch (const FatalError& e) {
      if (end.failure.empty()) end.failure = e.what();
      if (end.status == 0) end.status = kExitFatal;
    }
    if (terminal) finalScreen = FinalScreen(machine);
    if (auto floppy = drives.floppies.find(drives.runDrive);
        StartUp.run != 0 && floppy != drives.floppies.end())
      disks =
          DisksReport(drives.runDrive, *floppy->second, drives.trays) +
          (StartUp.run == 'B' ? LeftFromAnotherSet(drives.runDrive, *floppy->second, drives.trays)
                              : "");
  }

  // The report: what is incomplete comes first, then what the drives hold.
  if (terminal) {
    terminal->Close();
    std::cout << finalScreen << std::flush;
    warnOnce();
    std::vector<std::string> notes = terminal->TakeUnshownNotes();
    notes.insert(notes.end(), unshownNotes.begin(), unshownNotes.end());
    for (const std::string& note : notes) TellNote(note);
  }
  if (!end.failure.empty()) Tell(end.failure);
  if (end.status == kExitRefused) std::cerr << UsageLines();
  for (size_t at = 0; at < settled.size();) {
    const size_t eol = settled.find('\n', at);
    Tell(settled.substr(at, eol - at));
    at = eol + 1;
  }
  std::cerr << cp437::ShownLines(leftOut.text);
  std::cerr << cp437::ShownLines(drives.notes + disks);
  return end.status;
}

}  // namespace

int Main(const std::vector<std::string>& args) {
  // From the first word to the last report: a signal stops the run as
  // Ctrl-C does, and a report into a closed pipe neither ends the process
  // nor changes its status (what waits in the buffers is written here).
  SignalGuard signals;
  const int status = Run(args);
  std::cout.flush();
  std::fflush(nullptr);
  return status;
}

}  // namespace pc::runner
