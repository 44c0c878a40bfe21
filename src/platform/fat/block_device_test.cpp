// The transfer log of image files, which the benchmark's drive model replays.
#include "platform/fat/block_device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fat/verify_device.h"
#include "support/fat_tools.h"

namespace pc::fat {
namespace {

std::vector<std::string> Lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Logs the transfers of the devices opened for the life of the object.
class TransferLog {
 public:
  explicit TransferLog(const std::filesystem::path& path) { LogTransfersTo(path); }
  ~TransferLog() { LogTransfersTo({}); }
  TransferLog(const TransferLog&) = delete;
  TransferLog& operator=(const TransferLog&) = delete;
};

TEST(TransferLog, RecordsEveryTransferThatReachesTheMediumInOrder) {
  e2e::TempDir dir;
  const auto a = dir / "a.img";
  const auto b = dir / "b.img";
  const auto ro = dir / "ro.img";
  const auto log = dir / "transfers.log";
  for (const auto& img : {a, b, ro}) fattest::WriteBytes(img, std::vector<uint8_t>(100 * 512));
  // FileDevice goes by the mode bits, so this image is write-protected even when the test runs as
  // root.
  ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
  FileDevice quiet(a);  // opened before the log was asked for
  std::vector<uint8_t> buf(18 * 512);
  {
    const TransferLog on(log);
    FileDevice da(a);
    FileDevice db(b);
    FileDevice dro(ro);
    da.Write(33, 18, buf.data());
    db.Read(0, 1, buf.data());
    // Reaches the image but must leave no line, since the log is chosen at the open.
    quiet.Write(1, 1, buf.data());
    da.Read(1, 9, buf.data());
    // Sectors run from 0 to 99, and 99 + 2 = 101 exceeds 100; the whole write is refused,
    // including its valid first sector.
    EXPECT_THROW(da.Write(99, 2, buf.data()), CriticalError);  // past the end
    EXPECT_THROW(dro.Write(0, 1, buf.data()), CriticalError);  // write-protected
    // The last valid sector: 99 + 1 = 100 just passes, and reads of a write-protected image are
    // logged.
    dro.Read(99, 1, buf.data());
    db.Write(0, 1, buf.data());
  }
  // Eight transfers were asked for; the quiet one and the two refused ones are absent, which
  // leaves five, interleaved across devices in call order.
  const std::vector<std::string> want = {
      "W 33 18 " + a.string(), "R 0 1 " + b.string(), "R 1 9 " + a.string(),
      "R 99 1 " + ro.string(), "W 0 1 " + b.string(),
  };
  EXPECT_EQ(Lines(log), want);
}

TEST(TransferLog, RecordsTheReadBacksOfAVerifyFromTheMediumToo) {
  e2e::TempDir dir;
  const auto a = dir / "a.img";
  const auto log = dir / "transfers.log";
  fattest::WriteBytes(a, fattest::Pattern(100 * 512, 3));
  std::vector<uint8_t> buf(18 * 512);
  {
    const TransferLog on(log);
    // The second, direct descriptor a verify on a real drive reads back by.
    MediumReader medium(a);
    FileDevice device(a);
    device.Write(40, 2, buf.data());
    medium.Read(40, 2, buf.data());
    medium.Read(7, 18, buf.data());
  }
  const std::vector<std::string> want = {"W 40 2 " + a.string(), "R 40 2 " + a.string(),
                                         "R 7 18 " + a.string()};
  EXPECT_EQ(Lines(log), want);
}

}  // namespace
}  // namespace pc::fat
