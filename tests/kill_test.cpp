// A backup that is killed at any moment: every image stays clean for
// fsck.fat, and every disk that the backup had finished restores.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "platform/fat/block_device.h"
#include "platform/fat/format.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "support/background_run.h"
#include "support/backup_set.h"
#include "support/e2e_run.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::FsckClean;

// A disk in memory that runs a check after every write reaches it: the
// state a kill right after that write would leave.
class WatchedDevice : public pc::fat::MemoryDevice {
 public:
  explicit WatchedDevice(uint32_t sectors) : MemoryDevice(sectors) {}
  void Write(uint32_t first, uint32_t count, const void* buf) override {
    MemoryDevice::Write(first, count, buf);
    if (afterWrite) afterWrite();
  }
  std::function<void()> afterWrite;
};

pc::Name83 Name(const std::string& text) {
  return *pc::fat::ParseName83(text);
}

struct KillFormat {
  const char* name;
  pc::DiskFormat format;
};

// Every change a backup, an erase and a restore make to a disk, with the
// image checked by fsck.fat after each single device write.
TEST(Kill, EveryDeviceWriteLeavesACleanVolume) {
  const KillFormat formats[] = {{"1.44M", pc::DiskFormat::k1440K}, {"720K", pc::DiskFormat::k720K}};
  e2e::TempDir t;
  const fs::path img = t.path() / "state.img";
  for (const KillFormat& f : formats) {
    SCOPED_TRACE(f.name);
    WatchedDevice device(pc::fat::GeometryOf(f.format).totalSectors);
    pc::fat::Format(device, pc::fat::FormatOptions{f.format, "", 1});
    std::string step = "mount";
    int writes = 0, unclean = 0;
    device.afterWrite = [&] {
      ++writes;
      std::ofstream(img, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(device.bytes().data()),
                 static_cast<std::streamsize>(device.bytes().size()));
      std::string report;
      if (!FsckClean(img, &report) && ++unclean <= 3) {
        ADD_FAILURE() << "a kill after write " << writes << " (" << step
                      << ") leaves an image that fsck.fat rejects:\n"
                      << report;
      }
    };
    pc::fat::Volume v(device);
    step = "label DISK1";
    ASSERT_EQ(v.CreateLabel(Name("DISK1")), 0);
    // Files in pieces of a backup until the disk is full.
    const std::string data = Bytes(3 * 1474560 / 4, 7);
    for (const char* file : {"SMALL.DAT", "BIG.DAT"}) {
      step = std::string("create ") + file;
      pc::fat::FileHandle h;
      ASSERT_EQ(v.Create({}, Name(file), pc::attr::kArchive, 0, h), 0);
      uint32_t at = 0;
      const uint32_t size = std::string(file) == "SMALL.DAT" ? 30000 : data.size();
      while (at < size) {
        step = std::string("write ") + file + " at " + std::to_string(at);
        uint32_t done = 0;
        const uint32_t piece = std::min<uint32_t>(20000, size - at);
        ASSERT_EQ(v.Write(h, at, data.data() + at, piece, done), 0);
        if (done == 0) break;
        at += done;
        // Every other piece is closed after, as a file's last piece is.
        if (at / 20000 % 2 == 1) v.WriteBack();
      }
    }
    step = "rename the label to LAST1";
    ASSERT_EQ(v.RenameLabel(Name("LAST1")), 0);
    // What a later backup does to a used disk, and a restore's cut.
    step = "cut BIG.DAT";
    pc::fat::FileHandle big;
    ASSERT_EQ(v.Open({}, Name("BIG.DAT"), true, big), 0);
    ASSERT_EQ(v.SetLength(big, 70000), 0);
    big = {};
    step = "empty SMALL.DAT by creating it again";
    pc::fat::FileHandle small;
    ASSERT_EQ(v.Create({}, Name("SMALL.DAT"), pc::attr::kArchive, 0, small), 0);
    small = {};
    step = "erase BIG.DAT";
    ASSERT_EQ(v.Delete({}, Name("BIG.DAT")), 0);
    EXPECT_GT(writes, 30);
    EXPECT_EQ(unclean, 0) << "of " << writes << " device writes";
  }
}

// The data files of the killed backups: five files of about 3.5 MB, so
// that the set takes three 1.44M disks and files cross disk boundaries.
std::vector<e2e::SourceFile> MakeSources(const fs::path& work) {
  return e2e::WriteSourceFiles(work, {400000, 1100000, 5000, 900000, 1100000}, 11);
}

using Clock = std::chrono::steady_clock;

// Backups run side by side in the working directory, each onto a tray of
// its own under root/<name><i>; a run with a delay is killed (SIGKILL)
// once that long has passed since its start.
struct BatchRun {
  fs::path own;
  std::optional<Clock::duration> killAfter;
  e2e::RunResult result;
  Clock::duration took{};  // from the start to the end seen
};

void RunBatch(std::vector<BatchRun>& batch, const fs::path& work) {
  std::vector<std::unique_ptr<e2e::BackgroundRun>> runs;
  std::vector<Clock::time_point> started;
  for (BatchRun& b : batch) {
    started.push_back(Clock::now());
    runs.push_back(std::make_unique<e2e::BackgroundRun>(
        std::vector<std::string>{
            "--headless", "--drive=A:" + (b.own / "tray").string(),
            "--keys={Enter}{next A}{Enter}{next A}{Enter}{next A}{Enter}{next A}{Enter}", "A", "B",
            "*.DAT"},
        work, b.own));
    ASSERT_TRUE(runs.back()->started()) << runs.back()->error();
  }
  std::vector<bool> done(batch.size(), false);
  for (size_t left = batch.size(); left > 0;) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    for (size_t i = 0; i < batch.size(); ++i) {
      if (done[i]) continue;
      const auto now = Clock::now();
      if (batch[i].killAfter && now - started[i] >= *batch[i].killAfter) runs[i]->Signal(SIGKILL);
      if (runs[i]->Ended()) {
        batch[i].took = now - started[i];
        batch[i].result = runs[i]->Wait();
        done[i] = true;
        --left;
      }
    }
  }
}

TEST(Kill, ABackupKilledAtAnyMomentLeavesCleanImagesAndFinishedDisksWhole) {
  e2e::TempDir t;
  const fs::path work = t.path() / "work";
  fs::create_directories(work);
  const auto sources = MakeSources(work);
  constexpr int kAtOnce = 4;
  constexpr int kKills = 60;

  // Whole runs, as many side by side as the killed ones below, give the
  // time over which the kills are spread (after a first batch that warms
  // the caches up).
  Clock::duration duration{};
  for (int round = 0; round < 2; ++round) {
    std::vector<BatchRun> batch;
    for (int i = 0; i < kAtOnce; ++i) {
      batch.push_back({t.path() / ("whole" + std::to_string(round * kAtOnce + i)), {}, {}, {}});
    }
    RunBatch(batch, work);
    for (const BatchRun& b : batch) {
      ASSERT_EQ(b.result.status, 0) << b.result.err;
      e2e::TrayState full = e2e::CheckTray(b.own / "tray", sources);
      ASSERT_TRUE(full.complete);
      ASSERT_EQ(full.images, 3);
      ASSERT_TRUE(full.problems.empty()) << e2e::JoinLines(full.problems);
      if (round == 1) duration += b.took / kAtOnce;
    }
  }

  // Kill points spread evenly over the run, each at a seeded place in its
  // share of the time.
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  int killed = 0, killedAfterTheFirstDisk = 0;
  for (int first = 0; first < kKills; first += kAtOnce) {
    std::vector<BatchRun> batch;
    for (int n = first; n < std::min(kKills, first + kAtOnce); ++n) {
      const double fraction = (n + within(random)) / kKills;
      batch.push_back({t.path() / ("kill" + std::to_string(n)),
                       std::chrono::duration_cast<Clock::duration>(duration * fraction),
                       {},
                       {}});
    }
    RunBatch(batch, work);
    for (size_t i = 0; i < batch.size(); ++i) {
      const BatchRun& b = batch[i];
      SCOPED_TRACE("kill " + std::to_string(first + static_cast<int>(i)) + " after " +
                   std::to_string(std::chrono::duration<double>(*b.killAfter).count()) + " s");
      const int status = b.result.status;
      EXPECT_TRUE(status == 128 + SIGKILL || status == 0) << status << "\n" << b.result.err;
      e2e::TrayState st = e2e::CheckTray(b.own / "tray", sources);
      EXPECT_TRUE(st.problems.empty()) << e2e::JoinLines(st.problems);
      if (status == 0) {
        EXPECT_TRUE(st.complete) << "a run that ended by itself left no LAST disk";
      } else {
        ++killed;
        if (st.images >= 2) ++killedAfterTheFirstDisk;
      }
      std::error_code ec;
      fs::remove_all(b.own, ec);
    }
  }
  // The kills landed all over the run, not only before it began or after it ended.
  EXPECT_GE(killed, kKills / 4);
  EXPECT_GT(killedAfterTheFirstDisk, 0) << "no kill came after the first disk change";
}

}  // namespace
