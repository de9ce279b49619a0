// The file-call hooks of the tests themselves: a signal handler's write
// (as Qt's handler of ended child processes writes to a pipe) that
// interrupts the thread while it looks for the hook goes through, instead
// of waiting for the lock the interrupted thread holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "FileCallHooks.h"
#include "tests/common/Deadline.h"

namespace {

int handlerPipe = -1;

void writeFromHandler(int) {
  const char c = 's';
  if (::write(handlerPipe, &c, 1) != 1) ::_exit(3);
}

// A hook whose copy, made while the hook is looked up, raises the signal.
struct RaisingHook {
  RaisingHook() = default;
  RaisingHook(const RaisingHook&) { ::raise(SIGUSR1); }
  filehooks::Verdict operator()(filehooks::Call, int, const char*) const { return {}; }
};

}  // namespace

TEST(FileCallHooks, SignalHandlersWriteWhileTheHookIsLookedUp) {
  // A fault here is a wait for good.
  const wqtest::Deadline deadline(120);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  handlerPipe = ends[1];
  struct sigaction action = {}, old = {};
  action.sa_handler = writeFromHandler;
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
  ssize_t written;
  {
    const filehooks::Hooked hooked{RaisingHook()};
    written = ::write(ends[1], "w", 1);
  }
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(written, 1);
  char got[8];
  const ssize_t n = ::read(ends[0], got, sizeof got);
  ::close(ends[0]);
  ::close(ends[1]);
  // The test's write and at least the handler's own.
  ASSERT_GE(n, 2);
  EXPECT_EQ(std::count(got, got + n, 'w'), 1);
}
