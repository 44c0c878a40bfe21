// Drive and volume services: free space, volume label, and whether a file
// can be created on a drive. A drive argument is a text whose first
// character is the drive letter (either case); an empty text is the
// current drive.
#pragma once

#include <cstdint>

#include "control/types.h"

// The probe file that DriveReady creates and deletes.
constexpr const char* kProbeName = "LIKE-WOW.MAN";

// Offsets in LabelRecord.
constexpr int kLabelAttribute = 6;
constexpr int kLabelDrive = 7;
constexpr int kLabelName = 8;
constexpr int kLabelNewName = 24;

// Answers the free bytes on the drive, 0 on failure.
int32_t DiskFree(const Text& drive);
// Answers the 11-character label of the drive, an empty text when it has
// none or on failure.
Text GetVolumeLabel(const Text& drive);
// Answers the date and time of the label that the last GetVolumeLabel
// found, as pc::dos::StampOrder orders them; 0 when it found none.
uint32_t LastLabelStamp();
// Renames the drive's label to the first 11 characters of label
// (blank-filled), or creates it when the drive has none. DOS stores it in
// upper case.
void SetVolumeLabel(const Text& drive, const Text& label);
// Answers -1 when a file can be created in the drive's current directory
// (the probe is created and deleted), else 0.
int16_t DriveReady(const Text& drive);

// Answers -1 when the drive takes removable disks (a floppy drive), else 0:
// a fixed drive (the working directory), or, with DiskErrorCode 77, a
// letter that names no drive. DOS is asked by IOCTL; no disk is touched.
int16_t DriveRemovable(const Text& drive);

// Fills LabelRecord for a search of any name: marker FFh, the attribute,
// drive 0, eleven "?", zeros elsewhere.
void PrepareLabelRecord(const uint8_t& attribute);
// Answers the DOS drive number of a drive argument: 0 for an empty text,
// else the letter's code (a to z as A to Z) less 64.
uint8_t DriveNumber(const Text& drive);
