#include "frontend/shared/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "frontend/headless/headless.h"
#include "frontend/shared/key_script.h"
#include "frontend/shared/keys.h"

namespace {

// Ctrl-C as the program reads it: the character of code 3.
bool IsCtrlC(const pc::Key& k) {
  return k.ch == 3;
}

TEST(Signals, ATerminationSignalIsCtrlCAtTheNextKeyboardCall) {
  struct Row {
    const char* name;
    int sig;
    bool wait;  // the program waits for a key (else it polls)
  };
  const Row rows[] = {{"SIGTERM at a poll", SIGTERM, false}, {"SIGTERM at a wait", SIGTERM, true},
                      {"SIGHUP at a poll", SIGHUP, false},   {"SIGHUP at a wait", SIGHUP, true},
                      {"SIGINT at a wait", SIGINT, true},    {"SIGQUIT at a poll", SIGQUIT, false},
                      {"SIGQUIT at a wait", SIGQUIT, true}};
  for (const Row& row : rows) {
    pc::Machine m;
    // Keys the script would type: none of them reaches the program.
    pc::HeadlessFrontEnd front(pc::ParseKeyScript("xy{Enter}"));
    m.SetFrontEnd(&front);
    // Typed ahead before a poll: dropped too. (A wait takes a key that
    // waits without asking the front end, as a typed-ahead Ctrl-C is.)
    if (!row.wait) m.PushKey(pc::KeyForCharacter('q'));
    {
      pc::SignalGuard guard;
      EXPECT_EQ(pc::PendingSignal(), 0) << row.name;
      std::raise(row.sig);
      EXPECT_EQ(pc::PendingSignal(), row.sig) << row.name << ": the process goes on";
      EXPECT_EQ(pc::SignalHandedOver(), 0) << row.name << ": nothing handed over yet";
      pc::Key k;
      if (row.wait) {
        k = m.WaitKey();
      } else {
        ASSERT_TRUE(m.PollKey(k)) << row.name << ": the poll found no key";
      }
      EXPECT_TRUE(IsCtrlC(k)) << row.name << ": the key was " << int(k.ch);
      EXPECT_EQ(pc::SignalHandedOver(), row.sig) << row.name;
      EXPECT_FALSE(m.KeyWaiting()) << row.name << ": Ctrl-C alone was in the queue";
      // A program that asks again after Ctrl-C ends at once.
      try {
        m.PollKey(k);
        ADD_FAILURE() << row.name << ": the poll after Ctrl-C went on";
      } catch (const pc::FatalError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("terminated by signal ") + pc::SignalName(row.sig))
            << row.name;
      }
      EXPECT_THROW(m.WaitKey(), pc::FatalError) << row.name;
    }
    EXPECT_EQ(pc::PendingSignal(), 0) << row.name;
    EXPECT_EQ(pc::SignalHandedOver(), 0) << row.name;
    pc::Key k;
    EXPECT_TRUE(m.PollKey(k) == false || !IsCtrlC(k)) << row.name << ": no signal, no Ctrl-C";
  }
}

TEST(Signals, WithoutASignalTheKeysComeAsTyped) {
  pc::Machine m;
  pc::HeadlessFrontEnd front(pc::ParseKeyScript("x"));
  m.SetFrontEnd(&front);
  pc::SignalGuard guard;
  EXPECT_EQ(m.WaitKey().ch, 'x');
  EXPECT_EQ(pc::SignalHandedOver(), 0);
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

TEST(Signals, AFileSizeLimitOrAClosedPipeFailsTheWriteInsteadOfKillingTheProcess) {
  for (int sig : {SIGXFSZ, SIGPIPE}) {
    struct sigaction before {};
    sigaction(sig, nullptr, &before);
    {
      pc::SignalGuard guard;
      struct sigaction during {};
      sigaction(sig, nullptr, &during);
      EXPECT_EQ(during.sa_handler, SIG_IGN) << sig;
      std::raise(sig);  // ignored: the test goes on
      EXPECT_EQ(pc::PendingSignal(), 0) << sig << " stops no run";
    }
    struct sigaction after {};
    sigaction(sig, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << sig;
  }
}

TEST(SignalsDeathTest, ASecondSignalEndsTheProcessAtOnce) {
  struct Row {
    const char* name;
    int first, second;
  } rows[] = {
      {"SIGTERM twice", SIGTERM, SIGTERM},
      {"SIGTERM after a hangup", SIGHUP, SIGTERM},
      {"SIGINT after SIGQUIT", SIGQUIT, SIGINT},
  };
  for (const Row& row : rows) {
    EXPECT_EXIT(
        {
          pc::SignalGuard guard;
          std::raise(row.first);
          std::raise(row.second);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(128 + row.second), "")
        << row.name;
  }
}

// A closed terminal's SIGHUP comes from more than one sender: its repeats
// leave the run to stop as the first one asked, and end what it must end.
TEST(Signals, AHangupRepeatedStopsTheRunOnce) {
  for (int first : {SIGHUP, SIGTERM}) {
    pc::SignalGuard guard;
    std::raise(first);
    std::raise(SIGHUP);
    std::raise(SIGHUP);
    EXPECT_EQ(pc::PendingSignal(), first) << first;
  }
}

}  // namespace
