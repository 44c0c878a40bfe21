// The labels of the disks of a backup set, shared by the backup and the
// restore: "DISK" and the number on every disk but the last, "LAST" and the
// number on the last one, 11 characters blank-filled.
#pragma once

#include <cstdint>

#include "control/types.h"

constexpr const char* kDiskWord = "DISK";
constexpr const char* kLastWord = "LAST";
// The word of the recovery disks that floppyset-disk makes beside a set:
// RECOVERY1, RECOVERY2, ...; a restore never asks for them.
constexpr const char* kRecoveryWord = "RECOVERY";
// The word the backup hands to SetVolumeLabel for every disk it takes into
// the set; DOS stores labels in capitals, so it reads back as kDiskWord.
constexpr const char* kBackupDiskWord = "Disk";

// Answers word followed by n in decimal (no blanks or leading zeros),
// blank-filled to 11 characters: the label as GetVolumeLabel reads it.
Text SetLabelText(const Text& word, const int16_t& n);
// Answers n when the 11 characters of label are exactly word followed by n
// (SetLabelText's form, n from 1 to 32767); 0 otherwise.
int16_t LabelNumber(const Text& label, const Text& word);
// Answers the text the backup labels disk n with: "Disk" followed by n.
Text DiskLabelRequest(const int16_t& n);
// Answers the text the backup relabels the last disk n with: "LAST" followed by n.
Text LastLabelRequest(const int16_t& n);
