// A backup that is killed at any moment: every image stays clean for
// fsck.fat, and every disk that the backup had finished restores.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>

#include "platform/dos_names.h"
#include "platform/fat/block_device.h"
#include "platform/fat/format.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "platform/unique_fd.h"
#include "support/background_run.h"
#include "support/backup_set.h"
#include "support/e2e_run.h"
#include "support/fat_tools.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::FsckClean;

// A disk in memory that shows, at each write, every state a kill during
// it can leave: the write cut short at each 4 KiB boundary of the image
// (a signal ends a pwrite of many pages after any whole page), then the
// whole write. A write-back of several runs is one write whose runs go in
// order: a kill may cut it at any of those boundaries within a run, and
// between two runs.
class WatchedDevice : public pc::fat::MemoryDevice {
 public:
  explicit WatchedDevice(uint32_t sectors) : MemoryDevice(sectors) {}
  struct State {
    const std::vector<uint8_t>& image;
    bool cut = false;         // else the write is whole
    bool systemArea = false;  // the write reaches into the system area
  };
  void Write(uint32_t first, uint32_t count, const void* buf) override {
    const pc::fat::SectorRun run{first, count, buf};
    WriteRuns({&run, 1});
  }
  void WriteRuns(std::span<const pc::fat::SectorRun> runs) override {
    constexpr uint64_t kPage = 4096;
    const bool systemArea = !runs.empty() && runs.front().first < systemSectors;
    std::vector<uint8_t> image = bytes();
    for (size_t k = 0; k < runs.size(); ++k) {
      const pc::fat::SectorRun& r = runs[k];
      const uint64_t begin = uint64_t{r.first} * pc::fat::kSectorSize;
      const uint64_t end = begin + uint64_t{r.count} * pc::fat::kSectorSize;
      for (uint64_t cut = (begin / kPage + 1) * kPage; check && cut < end; cut += kPage) {
        std::vector<uint8_t> cutImage = image;
        std::memcpy(cutImage.data() + begin, r.buf, cut - begin);
        check(State{cutImage, true, systemArea});
      }
      std::memcpy(image.data() + begin, r.buf, end - begin);
      if (check && k + 1 < runs.size()) check(State{image, true, systemArea});
    }
    for (const pc::fat::SectorRun& r : runs) MemoryDevice::Write(r.first, r.count, r.buf);
    if (check) check(State{bytes(), false, systemArea});
  }
  std::function<void(const State&)> check;
  uint32_t systemSectors = 0;
};

pc::Name83 Name(const std::string& text) {
  return pc::dosname::ParseName(text)->name;
}

struct KillFormat {
  const char* name;
  pc::DiskFormat format;
};

// The contents a file may read back with; nullopt: no such file.
using Contents = std::vector<std::optional<std::string>>;

// The files of a volume as they are read back: by mtools and by the
// volume code the restore reads disks with. Answers what is wrong.
std::string ReadsBack(const fs::path& img, const std::vector<uint8_t>& image,
                      const std::map<std::string, Contents>& files) {
  std::string wrong;
  auto check = [&](const char* reader, const std::string& name,
                   const std::optional<std::string>& back) {
    const Contents& may = files.at(name);
    if (std::find(may.begin(), may.end(), back) == may.end()) {
      wrong += std::string(reader) + " reads " + name +
               (back ? " with " + std::to_string(back->size()) + " bytes" : " as missing") +
               ", not as it was closed\n";
    }
  };
  for (const auto& [name, may] : files) check("mtools", name, testing_support::Mget(img, name));
  try {
    pc::fat::MemoryDevice copy(image);
    pc::fat::Volume v(copy);
    for (const auto& [name, may] : files) {
      pc::fat::FileHandle h;
      std::optional<std::string> back;
      if (v.Open({}, Name(name), false, h) == 0) {
        back.emplace(pc::fat::Volume::Length(h), '\0');
        uint32_t done = 0;
        if (v.Read(h, 0, back->data(), static_cast<uint32_t>(back->size()), done) != 0) {
          back = "(a read failed)";
        }
      }
      check("the volume", name, back);
    }
  } catch (const pc::CriticalError& e) {
    wrong += "the volume fails: " + e.cause + "\n";
  }
  return wrong;
}

// What is wrong with a state that fsck.fat -n rejects: only a cut inside
// the write of the system area may leave one, the first FAT copy ahead of
// the second and the root, and fsck.fat -a must mend that from the first
// copy with every file whole.
std::string Unmended(const fs::path& mended, const WatchedDevice::State& state,
                     const std::map<std::string, Contents>& files, const std::string& report) {
  if (!state.cut || !state.systemArea) return "fsck.fat -n rejects it:\n" + report;
  fattest::WriteBytes(mended, state.image);
  fattest::Shell("fsck.fat -a " + fattest::Quote(mended));
  std::string wrong, after;
  if (!FsckClean(mended, &after)) wrong += "fsck.fat -a leaves it unclean:\n" + after;
  return wrong + ReadsBack(mended, fattest::ReadBytes(mended), files);
}

// Every change a backup, an erase and a restore make to a disk, with the
// image checked in every state that a kill during a device write leaves.
//
// After a whole write the image is clean for fsck.fat -n, and every file
// closed before the write began reads back whole. A write cut short leaves
// a prefix of it. A cut in file data changes no file closed, and fsck.fat
// -n finds the image clean. A cut in the system area's write-back leaves
// it in the order of the disk: the boot sector, then the first FAT copy,
// then the second, then the root directory. So the files closed before
// read back whole (with mtools, and with the volume code, which follows a
// chain no further than a file's size), but fsck.fat -n may find the
// image unclean: the FAT copies differ (where the second copy lags, or
// the root too), clusters are taken that no entry leads to yet, or the
// boot sector's label is ahead of the root's. fsck.fat -a mends each such
// image from the first FAT copy and the root, and then fsck.fat -n finds
// it clean with those files whole. The file that the cut write itself cuts,
// empties or deletes is left out of the files checked: it may be left
// with an entry on clusters the first FAT copy has freed, which fsck.fat
// -a cuts.
TEST(Kill, EveryDeviceWriteLeavesACleanVolume) {
  const KillFormat formats[] = {{"1.44M", pc::DiskFormat::k1440K}, {"720K", pc::DiskFormat::k720K}};
  e2e::TempDir t;
  const fs::path img = t.path() / "state.img";
  const fs::path mended = t.path() / "mended.img";
  int allSystemCuts = 0;
  for (const KillFormat& f : formats) {
    SCOPED_TRACE(f.name);
    WatchedDevice device(pc::fat::GeometryOf(f.format).totalSectors);
    pc::fat::Format(device, pc::fat::FormatOptions{f.format, "", 1});
    std::string step = "mount";
    // The files closed, as they read; what the step under way makes of
    // one of them (a kill after its last write leaves that).
    std::map<std::string, std::string> closed;
    std::string changing;
    std::optional<std::string> becomes;
    // The step under way changes `name` to `to` (nullopt: deletes it).
    auto Changes = [&](const std::string& name, std::optional<std::string> to) {
      changing = name;
      becomes = std::move(to);
    };
    // The step has ended: `changing` is as it made it.
    auto Closed = [&] {
      if (becomes) {
        closed[changing] = *becomes;
      } else {
        closed.erase(changing);
      }
      changing.clear();
    };
    int writes = 0, cuts = 0, systemCuts = 0, mendedCuts = 0, failures = 0;
    device.check = [&](const WatchedDevice::State& state) {
      state.cut ? ++cuts : ++writes;
      if (state.cut && state.systemArea) ++systemCuts;
      fattest::WriteBytes(img, state.image);
      std::map<std::string, Contents> files;
      for (const auto& [name, bytes] : closed) files[name] = {bytes};
      if (!changing.empty()) {
        files[changing].push_back(becomes);
        // A file made by the step may not be there yet.
        if (closed.count(changing) == 0) files[changing].push_back(std::nullopt);
      }
      // A cut write may leave the file it changes half-way.
      if (state.cut &&
          (!becomes || closed.count(changing) == 0 || closed[changing].size() > becomes->size())) {
        files.erase(changing);
      }
      std::string wrong = ReadsBack(img, state.image, files);
      std::string report;
      if (!FsckClean(img, &report)) {
        if (state.cut && state.systemArea) ++mendedCuts;
        wrong += Unmended(mended, state, files, report);
      }
      if (!wrong.empty() && ++failures <= 3) {
        ADD_FAILURE() << "a kill " << (state.cut ? "cutting write " : "after write ") << writes + 1
                      << " (" << step << ") leaves an image where " << wrong;
      }
    };
    pc::fat::Volume v(device);
    device.systemSectors = v.bpb().dataStart;
    step = "label DISK1";
    ASSERT_EQ(v.CreateLabel(Name("DISK1")), 0);
    // Files in pieces of a backup until the disk is full.
    const std::string data = Bytes(3 * 1474560 / 4, 7);
    uint32_t at = 0;
    for (const char* file : {"SMALL.DAT", "BIG.DAT"}) {
      step = std::string("create ") + file;
      pc::fat::FileHandle h;
      ASSERT_EQ(v.Create({}, Name(file), pc::attr::kArchive, 0, h), 0);
      at = 0;
      const uint32_t size = std::string(file) == "SMALL.DAT" ? 30000 : data.size();
      while (at < size) {
        step = std::string("write ") + file + " at " + std::to_string(at);
        uint32_t done = 0;
        const uint32_t piece = std::min<uint32_t>(20000, size - at);
        // A write that takes nothing (the disk is full) writes back what
        // the pieces before hold.
        Changes(file, data.substr(0, at));
        ASSERT_EQ(v.Write(h, at, data.data() + at, piece, done), 0);
        if (done == 0) {
          Closed();
          break;
        }
        changing.clear();
        at += done;
        // Every other piece is closed after, as a file's last piece is.
        if (at / 20000 % 2 == 1) {
          Changes(file, data.substr(0, at));
          v.WriteBack();
          Closed();
        }
      }
    }
    // The next change writes back what the last pieces of BIG.DAT hold
    // (where the disk is full before its end and it was not closed).
    step = "rename the label to LAST1";
    Changes("BIG.DAT", data.substr(0, at));
    ASSERT_EQ(v.RenameLabel(Name("LAST1")), 0);
    Closed();
    // What a later backup does to a used disk, and a restore's cut.
    step = "cut BIG.DAT";
    Changes("BIG.DAT", data.substr(0, 70000));
    pc::fat::FileHandle big;
    ASSERT_EQ(v.Open({}, Name("BIG.DAT"), true, big), 0);
    ASSERT_EQ(v.SetLength(big, 70000), 0);
    big = {};
    Closed();
    step = "empty SMALL.DAT by creating it again";
    Changes("SMALL.DAT", "");
    pc::fat::FileHandle small;
    ASSERT_EQ(v.Create({}, Name("SMALL.DAT"), pc::attr::kArchive, 0, small), 0);
    small = {};
    Closed();
    step = "erase BIG.DAT";
    Changes("BIG.DAT", std::nullopt);
    ASSERT_EQ(v.Delete({}, Name("BIG.DAT")), 0);
    Closed();
    EXPECT_GT(writes, 30);
    EXPECT_EQ(failures, 0) << "of " << writes << " device writes and " << cuts << " cuts";
    std::printf("%s: %d device writes, %d cuts, %d of them in the system area, %d mended\n", f.name,
                writes, cuts, systemCuts, mendedCuts);
    allSystemCuts += systemCuts;
  }
  // 1.44M's root begins in the third page: every write-back there is cut.
  EXPECT_GT(allSystemCuts, 10) << "the system area's write-backs were never cut";
}

// A backup onto a real drive's disk, whose volume writes a file's FAT and
// directory entry back at its close only once a few seconds' work of the
// drive is held (and at the wait for the next disk): a kill at any device
// write, or cutting one, leaves an image that fsck.fat -n finds clean (a
// cut write-back of the system area once fsck.fat -a has mended it, as
// above) and that holds every file closed before the last write-back
// whole; a file closed since, or being written, is whole or not there.
TEST(Kill, EveryDeviceWriteOfABackupOnADriveKeepsTheFilesClosedBeforeTheLastWriteBack) {
  e2e::TempDir t;
  const fs::path img = t.path() / "state.img";
  const fs::path mended = t.path() / "mended.img";
  WatchedDevice device(pc::fat::GeometryOf(pc::DiskFormat::k1440K).totalSectors);
  pc::fat::Format(device, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "", 1});
  // Files closed before the last write-back; those closed since and the
  // one being written, with their whole contents.
  std::map<std::string, std::string> writtenBack, since;
  std::string step = "mount";
  int writes = 0, cuts = 0, failures = 0;
  device.check = [&](const WatchedDevice::State& state) {
    state.cut ? ++cuts : ++writes;
    std::map<std::string, Contents> files;
    for (const auto& [name, bytes] : writtenBack) files[name] = {bytes};
    for (const auto& [name, bytes] : since) files[name] = {bytes, std::nullopt};
    fattest::WriteBytes(img, state.image);
    std::string wrong;
    std::string report;
    if (FsckClean(img, &report)) {
      // A cut in file data changes no file: mtools reads them after
      // whole writes and cut write-backs only (the volume code after all).
      wrong += state.cut && !state.systemArea ? "" : ReadsBack(img, state.image, files);
    } else {
      wrong += Unmended(mended, state, files, report);
    }
    if (!wrong.empty() && ++failures <= 3) {
      ADD_FAILURE() << "a kill " << (state.cut ? "cutting write " : "after write ") << writes + 1
                    << " (" << step << ") leaves an image where " << wrong;
    }
  };
  pc::fat::Volume v(device);
  v.SetCloseWriteBack(pc::fat::Volume::CloseWriteBack::kDrive);
  device.systemSectors = v.bpb().dataStart;
  step = "label DISK1";
  ASSERT_EQ(v.CreateLabel(Name("DISK1")), 0);
  // Files of a backup, small and large, in its pieces (the last of a
  // file ends inside a sector): about 1.1 MB.
  const uint32_t sizes[] = {3000, 150000, 700,   90000, 20000,  260000,
                            5000, 120000, 40000, 1500,  300000, 100000};
  int closes = 0, writeBacks = 0;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string name = "F" + std::to_string(i) + ".DAT";
    const std::string data = Bytes(sizes[i], static_cast<uint32_t>(i) + 1);
    since[name] = data;
    step = "create " + name;
    pc::fat::FileHandle h;
    ASSERT_EQ(v.Create({}, Name(name), pc::attr::kArchive, 0, h), 0);
    for (uint32_t at = 0; at < data.size();) {
      step = "write " + name + " at " + std::to_string(at);
      const uint32_t piece = std::min<uint32_t>(20000, static_cast<uint32_t>(data.size()) - at);
      uint32_t done = 0;
      ASSERT_EQ(v.Write(h, at, data.data() + at, piece, done), 0);
      ASSERT_EQ(done, piece);
      at += done;
    }
    step = "close " + name;
    ++closes;
    if (v.FileClosed()) {
      ++writeBacks;
      writtenBack.merge(since);
      since.clear();
    }
  }
  // The wait for the next disk writes back what is held.
  step = "the write-back before the next disk";
  v.WriteBack();
  writtenBack.merge(since);
  since.clear();
  EXPECT_EQ(failures, 0) << "of " << writes << " device writes and " << cuts << " cuts";
  EXPECT_GE(writeBacks, 1) << "the closes never wrote back";
  EXPECT_LE(writeBacks, closes / 2) << "the closes did not hold what they wrote";
  std::printf("%d closes, %d of them writing back, %d device writes, %d cuts\n", closes, writeBacks,
              writes, cuts);
  fattest::WriteBytes(img, device.bytes());
  EXPECT_TRUE(FsckClean(img));
  EXPECT_EQ(ReadsBack(img, device.bytes(),
                      [&] {
                        std::map<std::string, Contents> all;
                        for (const auto& [name, bytes] : writtenBack) all[name] = {bytes};
                        return all;
                      }()),
            "");
}

// The data files of the killed backups: five files of about 3.5 MB, so
// that the set takes three 1.44M disks and files cross disk boundaries.
std::vector<e2e::SourceFile> MakeSources(const fs::path& work) {
  return e2e::WriteSourceFiles(work, {400000, 1100000, 5000, 900000, 1100000}, 11);
}

// Backups run side by side in the working directory, each onto a tray of
// its own under root/<name><i>. Each logs its transfers into a pipe that the
// test reads; a run with a count is killed (SIGKILL) once the test has read
// that many transfers. The pipe holds one page and every line of the log
// names the image by a path of kPadding bytes or more, so a run is never
// more than kLogSlack transfers ahead of the test, however busy the
// machine: a kill counted before the last kLogSlack transfers always lands
// inside the run.
struct BatchRun {
  fs::path own;
  std::optional<size_t> killAfter;
  e2e::RunResult result;
  size_t transfers = 0;  // read from the run's log
};

constexpr size_t kPipeBytes = 4096;
constexpr size_t kPadding = 1400;
constexpr size_t kLogSlack = kPipeBytes / kPadding + 1;

// Answers the folder of one run: name, deep enough under root that its
// tray's path has kPadding bytes or more.
fs::path RunFolder(const fs::path& root, const std::string& name) {
  fs::path own = root / name;
  while (own.native().size() < kPadding) own /= std::string(200, 'p');
  return own;
}

void RunBatch(std::vector<BatchRun>& batch, const fs::path& work) {
  struct Watch {
    std::unique_ptr<e2e::BackgroundRun> run;
    pc::UniqueFd log;       // the pipe's reading end
    pc::UniqueFd keepOpen;  // a writing end, so the pipe never reads as ended
    pc::UniqueFd ended;     // readable once the program has ended
    bool done = false;
  };
  std::vector<Watch> watches(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    BatchRun& b = batch[i];
    Watch& w = watches[i];
    fs::create_directories(b.own);
    const fs::path fifo = b.own / "transfers";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    w.log = pc::UniqueFd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(w.log.valid()) << std::strerror(errno);
    w.keepOpen = pc::UniqueFd(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(w.keepOpen.valid()) << std::strerror(errno);
    ASSERT_EQ(::fcntl(w.log.get(), F_SETPIPE_SZ, kPipeBytes), static_cast<int>(kPipeBytes))
        << std::strerror(errno);
    w.run = std::make_unique<e2e::BackgroundRun>(
        std::vector<std::string>{
            "--headless", "--drive=A:" + (b.own / "tray").string(),
            "--keys={Enter}{next A}{Enter}{next A}{Enter}{next A}{Enter}{next A}{Enter}", "A", "B",
            "*.DAT"},
        work, b.own, std::vector<std::string>{"FLOPPYSET_TRANSFER_LOG=" + fifo.string()});
    ASSERT_TRUE(w.run->started()) << w.run->error();
    w.ended = pc::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, w.run->pid(), 0)));
    ASSERT_TRUE(w.ended.valid()) << std::strerror(errno);
  }
  // Reads what the log holds now; kills the run once its count is read.
  const auto drain = [&](size_t i) {
    char buf[4096];
    for (ssize_t n; (n = ::read(watches[i].log.get(), buf, sizeof buf)) > 0;) {
      const size_t before = batch[i].transfers;
      batch[i].transfers += static_cast<size_t>(std::count(buf, buf + n, '\n'));
      const std::optional<size_t>& at = batch[i].killAfter;
      if (at && before < *at && batch[i].transfers >= *at) watches[i].run->Signal(SIGKILL);
    }
  };
  for (size_t left = batch.size(); left > 0;) {
    std::vector<pollfd> fds;
    std::vector<size_t> of;
    for (size_t i = 0; i < batch.size(); ++i) {
      if (watches[i].done) continue;
      fds.push_back({watches[i].log.get(), POLLIN, 0});
      fds.push_back({watches[i].ended.get(), POLLIN, 0});
      of.push_back(i);
      of.push_back(i);
    }
    ASSERT_GT(::poll(fds.data(), fds.size(), -1), 0) << std::strerror(errno);
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      const size_t i = of[k];
      drain(i);
      if (fds[k].fd == watches[i].ended.get() && !watches[i].done) {
        batch[i].result = watches[i].run->Wait();
        watches[i].done = true;
        --left;
      }
    }
  }
}

// Backups killed at moments spread over a whole run: every image is clean
// for fsck.fat (the one being written when a kill cut its write-back of FAT
// and root short, once fsck.fat -a has mended it) and holds the files in
// order, each a prefix of its source, and the disks that the backup had
// finished whole.
void KillBackupsAtAnyMoment() {
  e2e::TempDir t;
  const fs::path work = t.path() / "work";
  fs::create_directories(work);
  const auto sources = MakeSources(work);
  constexpr int kAtOnce = 4;
  constexpr int kKills = 60;

  // Whole runs, as many side by side as the killed ones below, give the
  // transfers over which the kills are spread.
  size_t transfers = 0;
  {
    std::vector<BatchRun> batch;
    for (int i = 0; i < kAtOnce; ++i)
      batch.push_back({RunFolder(t.path(), "whole" + std::to_string(i)), {}, {}, 0});
    RunBatch(batch, work);
    for (const BatchRun& b : batch) {
      ASSERT_EQ(b.result.status, 0) << b.result.err;
      e2e::TrayState full = e2e::CheckTray(b.own / "tray", sources);
      ASSERT_TRUE(full.complete);
      ASSERT_EQ(full.images, 3);
      ASSERT_TRUE(full.problems.empty()) << e2e::JoinLines(full.problems);
      transfers = std::max(transfers, b.transfers);
    }
  }
  ASSERT_GT(transfers, 4 * kLogSlack) << "too few transfers to spread the kills over";

  // Kill points spread evenly over the run, each at a seeded place in its
  // share of the transfers.
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  int killed = 0, killedAfterTheFirstDisk = 0, killedInAWriteBack = 0, meantToLand = 0;
  for (int first = 0; first < kKills; first += kAtOnce) {
    std::vector<BatchRun> batch;
    for (int n = first; n < std::min(kKills, first + kAtOnce); ++n) {
      const double fraction = (n + within(random)) / kKills;
      const size_t at = std::max<size_t>(1, static_cast<size_t>(transfers * fraction));
      if (at + kLogSlack < transfers) ++meantToLand;
      batch.push_back({RunFolder(t.path(), "kill" + std::to_string(n)), at, {}, 0});
    }
    RunBatch(batch, work);
    for (size_t i = 0; i < batch.size(); ++i) {
      const BatchRun& b = batch[i];
      SCOPED_TRACE("kill " + std::to_string(first + static_cast<int>(i)) + " after transfer " +
                   std::to_string(*b.killAfter) + " of " + std::to_string(transfers));
      const int status = b.result.status;
      EXPECT_TRUE(status == 128 + SIGKILL || status == 0) << status << "\n" << b.result.err;
      e2e::TrayState st = e2e::CheckTray(b.own / "tray", sources, status != 0);
      EXPECT_TRUE(st.problems.empty()) << e2e::JoinLines(st.problems);
      if (status == 0) {
        EXPECT_TRUE(st.complete) << "a run that ended by itself left no LAST disk";
      } else {
        ++killed;
        if (st.images >= 2) ++killedAfterTheFirstDisk;
        if (st.mended) ++killedInAWriteBack;
      }
      std::error_code ec;
      fs::remove_all(b.own, ec);
    }
  }
  // The kills landed all over the run, not only before it began or after it ended.
  EXPECT_GE(killed, meantToLand);
  EXPECT_GT(killedAfterTheFirstDisk, 0) << "no kill came after the first disk change";
  std::printf(
      "%d of %d kills landed inside the run (%d meant to), %d after the first disk, %d inside a "
      "write-back of FAT and root; %zu transfers a run\n",
      killed, kKills, meantToLand, killedAfterTheFirstDisk, killedInAWriteBack, transfers);
}

TEST(Kill, ABackupKilledAtAnyMomentLeavesCleanImagesAndFinishedDisksWhole) {
  KillBackupsAtAnyMoment();
}

// Sets FLOPPYSET_DRIVE_WRITE_BACK=1 for the life of the object: the runs
// write their images back as a real drive's disks.
struct DriveWriteBack {
  DriveWriteBack() { ::setenv("FLOPPYSET_DRIVE_WRITE_BACK", "1", 1); }
  ~DriveWriteBack() { ::unsetenv("FLOPPYSET_DRIVE_WRITE_BACK"); }
  DriveWriteBack(const DriveWriteBack&) = delete;
  DriveWriteBack& operator=(const DriveWriteBack&) = delete;
};

TEST(Kill, ABackupOnADriveKilledAtAnyMomentLeavesCleanImagesAndFinishedDisksWhole) {
  DriveWriteBack drive;
  KillBackupsAtAnyMoment();
}

}  // namespace
