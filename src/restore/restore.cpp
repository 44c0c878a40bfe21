#include "restore/restore.h"

#include "platform/machine.h"

void RestoreRun(ArgumentList&, DisplayProfile&) { pc::EndProgram(0); }
