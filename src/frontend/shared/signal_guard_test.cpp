/*
 * Raises real signals in the test process to check what SignalGuard does with them: the first is
 * noted and surfaces as FatalError at a keyboard call, a second ends the process, and the previous
 * handlers return when the guard goes. Each guard lives in a block of its own, so that its
 * destructor runs before the last checks.
 */
#include "frontend/shared/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "frontend/headless/headless.h"

namespace {

TEST(Signals, ATerminationSignalEndsTheRunAtTheNextKeyboardCall) {
  const int signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
  for (int sig : signals) {
    SCOPED_TRACE(sig);
    pc::Machine m;
    pc::HeadlessFrontEnd front({});
    m.SetFrontEnd(&front);
    {
      // The guard must stand before the signal is raised, or the default action would end the test
      // program.
      pc::SignalGuard guard;
      EXPECT_EQ(pc::PendingSignal(), 0);
      std::raise(sig);
      EXPECT_EQ(pc::PendingSignal(), sig) << "the process goes on after the first signal";
      pc::Key k;
      try {
        m.PollKey(k);
        ADD_FAILURE() << "the poll went on";
      } catch (const pc::FatalError& e) {
        EXPECT_NE(std::string(e.what()).find("terminated by signal SIG"), std::string::npos);
      }
      // Throwing does not clear the noted signal, so a later keyboard call fails as well.
      EXPECT_THROW(m.WaitKey(), pc::FatalError);
    }
    // The guard's end clears the flag; otherwise the next signal of the loop would count as a
    // second one.
    EXPECT_EQ(pc::PendingSignal(), 0);
    EXPECT_NO_THROW(pc::ThrowIfSignalled());
  }
}

TEST(Signals, TheGuardPutsThePreviousHandlersBack) {
  struct sigaction before {};
  // Without a new action, sigaction only reads the present one.
  sigaction(SIGTERM, nullptr, &before);
  {
    pc::SignalGuard guard;
    struct sigaction during {};
    sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(Signals, AFileSizeLimitFailsTheWriteInsteadOfKillingTheProcess) {
  struct sigaction before {};
  sigaction(SIGXFSZ, nullptr, &before);
  {
    pc::SignalGuard guard;
    struct sigaction during {};
    sigaction(SIGXFSZ, nullptr, &during);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
    std::raise(SIGXFSZ);  // ignored: the test goes on
  }
  struct sigaction after {};
  sigaction(SIGXFSZ, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(SignalsDeathTest, ASecondSignalEndsTheProcessAtOnce) {
  // The block runs in a child process. Its _Exit(0) is reached only if the second signal returns,
  // and status 0 then fails the test.
  EXPECT_EXIT(
      {
        pc::SignalGuard guard;
        std::raise(SIGHUP);
        std::raise(SIGHUP);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGHUP), "");
}

}  // namespace
