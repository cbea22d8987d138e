// Standard error in an ending: given up once it takes nothing for about a
// second, and from then on not waited for again, so that each further
// message does not hold the ending back another second.
#include "textio/ending/standard_error.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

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

}  // namespace
