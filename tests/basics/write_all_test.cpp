// The one loop that writes a whole buffer, for the platform layer and the
// interpreter alike.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "basics/write_all.h"

namespace fz::testing {
namespace {

void Nothing(int) {}

// A handler without SA_RESTART, as the run's own, for the test's length.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action{};
    action.sa_handler = Nothing;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &saved_);
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &saved_, nullptr); }

 private:
  struct sigaction saved_{};
};

TEST(WriteAll, AnInterruptedWriteToAFullPipeGoesOnWithTheRest) {
  InterruptingSignal signal;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Several times the pipe's room, so that the writer waits while the signals come.
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  std::string received;
  pthread_t writer = pthread_self();
  std::thread reader([&] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      pthread_kill(writer, SIGUSR1);
    }
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
  });
  WriteOutcome outcome = WriteAll(fds[1], bytes);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.written, bytes.size());
  EXPECT_TRUE(received == bytes);
}

TEST(WriteAll, AFailureEndsItWithTheErrorAndTheCountStored) {
  // Nothing to write asks nothing, not even of a descriptor that is none.
  WriteOutcome none = WriteAll(-1, "");
  EXPECT_EQ(none.error, 0);
  EXPECT_EQ(none.written, 0u);

  WriteOutcome bad = WriteAll(-1, "abc");
  EXPECT_EQ(bad.error, EBADF);
  EXPECT_EQ(bad.written, 0u);

  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  WriteOutcome disk = WriteAll(full, "abc");
  close(full);
  EXPECT_EQ(disk.error, ENOSPC);
  EXPECT_EQ(disk.written, 0u);

  // A non-blocking pipe takes what fits and then refuses the rest at once.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  std::string bytes(1 << 20, 'x');
  WriteOutcome part = WriteAll(fds[1], bytes);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(part.error, EAGAIN);
  EXPECT_GT(part.written, 0u);
  EXPECT_LT(part.written, bytes.size());
}

}  // namespace
}  // namespace fz::testing
