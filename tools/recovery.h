// Recovery disks: PAR2 recovery data (made and used by par2cmdline) over
// the whole images of a backup set, as files on FAT floppies of the set's
// format labelled RECOVERY1, RECOVERY2, ...; with them any damaged or lost
// disks of the set, up to what the redundancy allows, are rebuilt byte for
// byte. A restore never asks for a recovery disk.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace recovery {

// How much recovery data a make asks for.
struct Redundancy {
  double percent = 10;  // of the set's blocks
  int lostDisks = 0;    // when above 0: enough for any that many lost disks
};

// Answers the PAR2 block size for a set of disks images of imageBytes each:
// the smallest power of two from 512 bytes that keeps the set within 2,048
// blocks, so that the block checksums copied into every recovery file stay
// small beside a floppy and a damaged sector costs one block of them.
uint32_t BlockSizeFor(uint64_t imageBytes, int disks);
// Answers the recovery blocks that the redundancy asks for, at least 1:
// percent of sourceBlocks rounded up, or lostDisks times blocksPerDisk.
uint64_t RecoveryBlocksFor(uint64_t sourceBlocks, uint64_t blocksPerDisk, const Redundancy& r);
// Answers what recovery blocks of blockSize repair: "any 180 damaged 8 KB
// blocks of the set, or 1 whole lost disk" ("... or no whole lost disk").
std::string RepairsText(uint64_t recoveryBlocks, uint32_t blockSize, uint64_t blocksPerDisk);
// Answers sector numbers (ascending) as ranges, the first limit of them:
// "sectors 40-47, 900 and 2 more ranges".
std::string SectorRanges(const std::vector<uint32_t>& sectors, size_t limit = 6);

// Runs "floppyset-disk recovery" on the arguments that follow the word
// recovery: make SET... [--redundancy PERCENT | --lost-disks K] [--out DIR],
// check DISK..., repair DISK... --out DIR. Writes its report to out and
// failures to err. Answers the exit status: 0 for success (check: every
// disk whole), 1 for a failure (par2 missing, a disk or folder that cannot
// be read or written, no recovery data), 2 for a wrong command line, 3
// (check) for damage that the recovery data repairs, 4 (check, repair) for
// damage beyond it (repair writes nothing then).
int RecoveryMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace recovery
