#include "control/abort.h"

#include "platform/dos.h"
#include "platform/machine.h"

Text RunIncomplete;

void AbortRun() {
  pc::files::CloseAll();
  pc::M().SetColor(7, 0);
  pc::M().ClearScreen();
  pc::EndProgram(kExitIncomplete, RunIncomplete.empty() ? "stopped with Ctrl-C" : RunIncomplete);
}
