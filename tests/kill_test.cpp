// A backup that is killed at any moment: every image stays clean for
// fsck.fat, and every disk that the backup had finished restores.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "platform/fat/block_device.h"
#include "platform/fat/format.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "support/background_run.h"
#include "support/e2e_run.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::FsckClean;
using testing_support::Mget;
using testing_support::Mlabel;
using testing_support::Mnames;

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
    EXPECT_GT(writes, 60);
    EXPECT_EQ(unclean, 0) << "of " << writes << " device writes";
  }
}

// The data files of the killed backups: five files of about 3.5 MB, so
// that the set takes three 1.44M disks and files cross disk boundaries.
struct SourceFile {
  std::string name;
  std::string bytes;
};

std::vector<SourceFile> MakeSources(const fs::path& work) {
  const size_t sizes[] = {400000, 1100000, 5000, 900000, 1100000};
  std::vector<SourceFile> out;
  uint32_t seed = 11;
  for (size_t size : sizes) {
    SourceFile f{std::string(1, static_cast<char>('A' + out.size())) + ".DAT", Bytes(size, seed++)};
    std::ofstream(work / f.name, std::ios::binary) << f.bytes;
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<fs::path> TrayImages(const fs::path& tray) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tray, ec)) {
    if (e.path().extension() == ".img") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What a tray holds after a run that may have been killed.
struct TrayState {
  int images = 0;
  bool complete = false;  // a LAST disk ends the set
  std::vector<std::string> problems;
};

// Checks every image of the tray: clean for fsck.fat, labelled with its
// place in the set (only the last may still lack its label), and holding
// parts that are exact runs of the source files, each starting where the
// part on the disk before ended. A disk the backup had finished (one
// labelled LAST, or one that another disk follows) holds every file but
// its last in full; a LAST disk ends the last file.
TrayState CheckTray(const fs::path& tray, const std::vector<SourceFile>& sources) {
  TrayState st;
  const auto images = TrayImages(tray);
  st.images = static_cast<int>(images.size());
  size_t file = 0;  // the source file the next disk continues
  size_t offset = 0;
  for (size_t k = 0; k < images.size(); ++k) {
    const std::string disk = images[k].filename().string();
    std::string report;
    if (!FsckClean(images[k], &report)) st.problems.push_back(disk + ": fsck.fat: " + report);
    const std::string number = std::to_string(k + 1);
    const std::string label = Mlabel(images[k]);
    const bool last = k + 1 == images.size();
    const bool finished = label == "LAST" + number || (!last && label == "DISK" + number);
    if (label == "LAST" + number) {
      st.complete = true;
      if (!last) st.problems.push_back(disk + ": a LAST disk that another disk follows");
    } else if (label != "DISK" + number && !(last && label.empty())) {
      st.problems.push_back(disk + ": label '" + label + "' on disk " + number);
    }
    const auto names = Mnames(images[k]);
    for (size_t j = 0; j < names.size(); ++j) {
      const size_t index = file + j;
      if (index >= sources.size() || names[j] != sources[index].name) {
        st.problems.push_back(disk + ": " + names[j] + " is not the file that comes next");
        return st;
      }
      const size_t from = j == 0 ? offset : 0;
      const auto part = Mget(images[k], names[j]);
      const std::string& whole = sources[index].bytes;
      if (!part || from + part->size() > whole.size() ||
          whole.compare(from, part->size(), *part) != 0) {
        st.problems.push_back(disk + ": " + names[j] + " is not the source's bytes from " +
                              std::to_string(from));
        return st;
      }
      const bool ends = from + part->size() == whole.size();
      if (finished && j + 1 < names.size() && !ends) {
        st.problems.push_back(disk + ": " + names[j] + " stops short on a finished disk");
      }
      if (j + 1 == names.size()) {
        file = index;
        offset = from + part->size();
      }
    }
    if (label == "LAST" + number &&
        (file + 1 != sources.size() || offset != sources[file].bytes.size())) {
      st.problems.push_back(disk + ": the LAST disk does not end the last file");
    }
  }
  return st;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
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
      TrayState full = CheckTray(b.own / "tray", sources);
      ASSERT_TRUE(full.complete);
      ASSERT_EQ(full.images, 3);
      ASSERT_TRUE(full.problems.empty()) << Join(full.problems);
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
      TrayState st = CheckTray(b.own / "tray", sources);
      EXPECT_TRUE(st.problems.empty()) << Join(st.problems);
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
