#include "platform/hostfs/readiness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds.data(), O_NONBLOCK | O_CLOEXEC), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void Put() { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
  // Reads the pipe empty.
  void Drain() {
    char buf[256];
    while (::read(fds[0], buf, sizeof buf) > 0) {
    }
  }
  std::array<int, 2> fds{-1, -1};
};

TEST(Readiness, TellsEveryWakeUpAndNothingElse) {
  Pipe p;
  pc::Readiness r(p.fds[0]);
  EXPECT_TRUE(r.Changed()) << "the first look knows nothing of the past";
  if (!r.usable()) {
    // Without io_uring every look says "maybe".
    EXPECT_TRUE(r.Changed());
    GTEST_SKIP() << "io_uring is not available here";
  }
  EXPECT_FALSE(r.Changed());
  p.Put();
  EXPECT_TRUE(r.Changed());
  p.Drain();
  EXPECT_FALSE(r.Changed());
  // More wake-ups than the ring holds between two looks: the change is
  // told, and so are the ones after it.
  for (int i = 0; i < 100; ++i) {
    p.Put();
    p.Drain();
  }
  EXPECT_TRUE(r.Changed());
  EXPECT_FALSE(r.Changed());
  p.Put();
  EXPECT_TRUE(r.Changed());
  EXPECT_FALSE(r.Changed()) << "data left unread wakes nothing again";
  p.Drain();
  // A wake-up by another process is told once that process is seen done.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const ssize_t put = ::write(p.fds[1], "y", 1);
    ::_exit(put == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(r.Changed());
}

}  // namespace
