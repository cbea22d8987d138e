// Standard error in an ending: given up once it takes nothing for about a
// second, and from then on not waited for again, so that each further
// message does not hold the ending back another second.
#include "textio/ending/standard_error.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include "support/child.h"
#include "textio/ending/signals.h"
#include "textio/ending/system_calls.h"

namespace {

using test_support::child_options;
using test_support::child_result;
using test_support::exited;
using test_support::output_sink;
using test_support::run_in_child;

// Waits made for standard error; the child's exit status.
int standard_error_waits = 0;

// A standard error that never has room: each wait ends as if its second
// had passed.
int poll_never_writable(pollfd* wanted, nfds_t count, int timeout_ms) {
  if (count == 1 && wanted->fd == STDERR_FILENO) {
    ++standard_error_waits;
    return 0;
  }
  return textio::kSystemCalls.poll(wanted, count, timeout_ms);
}

// Writes tried on standard error.
int standard_error_writes = 0;

// Room, says poll; none, says every write (a terminal stopped since, say).
int poll_always_writable(pollfd* wanted, nfds_t count, int timeout_ms) {
  if (count == 1 && wanted->fd == STDERR_FILENO) {
    wanted->revents = POLLOUT;
    return 1;
  }
  return textio::kSystemCalls.poll(wanted, count, timeout_ms);
}

ssize_t write_always_refused(int fd, const void* data, std::size_t size) {
  if (fd != STDERR_FILENO) return textio::kSystemCalls.write(fd, data, size);
  ++standard_error_writes;
  errno = EAGAIN;
  return -1;
}

TEST(StandardErrorInAnEnding, IsWaitedForOnceAndThenGivenUpForGood) {
  for (const int messages : {1, 2, 5}) {
    SCOPED_TRACE(std::to_string(messages) + " messages");
    const child_result result = run_in_child(
        [messages] {
          textio::note_standard_error();
          textio::block_signals_for_good();
          textio::active_system_calls.poll = poll_never_writable;
          for (int i = 0; i < messages; ++i) {
            constexpr std::string_view kMessage = "a message\n";
            textio::write_standard_error(kMessage.data(), kMessage.size());
          }
          ::_exit(standard_error_waits);
        },
        {}, child_options().with_stderr(output_sink::pipe));
    EXPECT_EQ(result.end, exited(1)) << result.describe();
    EXPECT_EQ(result.err, "");
  }
}

// A standard error that poll finds writable but that refuses every byte
// is given up too (the refusals are paused between, for about a second in
// all): the ending goes on, and the next message tries no write at all.
TEST(StandardErrorInAnEnding, RefusingEveryByteIsGivenUpForGood) {
  const child_result result = run_in_child(
      [] {
        textio::note_standard_error();
        textio::block_signals_for_good();
        textio::active_system_calls.poll = poll_always_writable;
        textio::active_system_calls.write = write_always_refused;
        constexpr std::string_view kMessage = "a message\n";
        textio::write_standard_error(kMessage.data(), kMessage.size());
        const int writes_before = standard_error_writes;
        textio::write_standard_error(kMessage.data(), kMessage.size());
        ::_exit(standard_error_writes == writes_before && writes_before > 0 ? 0 : 1);
      },
      {}, child_options().with_stderr(output_sink::pipe).with_timeout(std::chrono::seconds(20)));
  EXPECT_EQ(result.end, exited(0)) << result.describe();
  EXPECT_EQ(result.err, "");
}

// Refusals between bytes that are taken: each refusal is answered with a
// pause, and only refusals in a row count towards giving up.
bool refuse_next_write = true;

ssize_t write_one_byte_after_each_refusal(int fd, const void* data, std::size_t size) {
  if (fd != STDERR_FILENO || size == 0) return textio::kSystemCalls.write(fd, data, size);
  refuse_next_write = !refuse_next_write;
  if (!refuse_next_write) {
    errno = EAGAIN;
    return -1;
  }
  return textio::kSystemCalls.write(fd, data, 1);
}

// A standard error that takes a byte after every refusal is slow, not
// stalled: more refusals in all than make a give-up, never two in a row,
// and the whole message goes out.
TEST(StandardErrorInAnEnding, RefusalsAreCountedAfreshOnceAByteIsTaken) {
  // More refusals than the ending's second of pauses (20 ms each) allows.
  const std::string message = std::string(59, 'm') + "\n";
  const child_result result = run_in_child(
      [&message] {
        textio::note_standard_error();
        textio::block_signals_for_good();
        textio::active_system_calls.poll = poll_always_writable;
        textio::active_system_calls.write = write_one_byte_after_each_refusal;
        textio::write_standard_error(message.data(), message.size());
        ::_exit(0);
      },
      {}, child_options().with_stderr(output_sink::pipe).with_timeout(std::chrono::seconds(20)));
  EXPECT_EQ(result.end, exited(0)) << result.describe();
  EXPECT_EQ(result.err, message);
}

}  // namespace
