#include "platform/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace {

TEST(WriteAll, WritesEveryByteOrAnswersWhyNot) {
  e2e::TempDir dir;
  const std::string data(200000, 'x');
  struct Row {
    const char* name;
    std::string path;  // opened for writing; empty: a descriptor that is closed
    int error;
  };
  const Row rows[] = {
      {"a file", (dir / "out.bin").string(), 0},
      {"a full device", "/dev/full", ENOSPC},
      {"no descriptor", "", EBADF},
  };
  for (const Row& row : rows) {
    pc::UniqueFd fd(row.path.empty() ? -1
                                     : ::open(row.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC,
                                              0600));
    ASSERT_TRUE(row.path.empty() || fd.get() >= 0) << row.name;
    EXPECT_EQ(pc::WriteAll(fd.get(), data.data(), data.size()), row.error) << row.name;
  }
  EXPECT_EQ(dir.Read("out.bin"), data);
}

}  // namespace
