#include "backup/backup.h"

#include "platform/machine.h"

void BackupRun(ArgumentList&, DisplayProfile&) { pc::EndProgram(0); }
