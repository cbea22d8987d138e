#include "textio/flow/failure_report.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <ctime>

#include <sys/select.h>

#include "textio/ending/ending.h"
#include "textio/ending/ending_state.h"
#include "textio/ending/error_writer.h"
#include "textio/ending/signals.h"
#include "textio/ending/system_calls.h"
#include "textio/flow/statement.h"
#include "textio/flow/testing.h"

namespace textio {

namespace {

constexpr std::string_view kSecondFailureNotice =
    "run_fail: called again while a failure was being reported; aborting";
// The ending finishes the report's last line, which the state lines leave
// open, with these words and the line end.
constexpr std::string_view kLastLineEnd = " IO";

// An int, not a bool: some targets have no lock-free one-byte atomics.
constinit std::atomic<int> report_made{0};
static_assert(std::atomic<int>::is_always_lock_free);

// How long a signal behind a write error is waited for.
constexpr int kSignalBehindWaitMilliseconds = 1000;

// A write that failed because its console went away (a terminal that hung
// up: EIO; a reader that left: EPIPE) has a signal behind it, pending or on
// its way (a shell passes a hang-up on to its jobs a moment later). That
// signal, unless ignored, is let in for about a second so that its ending
// is taken; returns when it does not come, for the write-error ending.
void let_in_signal_behind(int write_error) {
  const int signal_number = signal_behind_write_error(write_error);
  struct sigaction action {};
  if (signal_number == 0 || sys().sigaction(signal_number, nullptr, &action) != 0 ||
      action.sa_handler == SIG_IGN) {
    return;
  }
  sigset_t open;
  sigprocmask(SIG_SETMASK, nullptr, &open);
  sigdelset(&open, signal_number);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // A handler let in here ends the run and never returns; a signal already
  // pending is delivered as the mask opens.
  const timespec limit = span_of(kSignalBehindWaitMilliseconds);
  sys().sleep_with_mask(&limit, &open);
}

// True the first time only: a failure report is being made from then on,
// and a second one only says so and aborts at once.
bool first_failure_report() { return report_made.exchange(1, std::memory_order_relaxed) == 0; }

// A numbered failure below 100 is a system error number too: callers may
// pass the current error number itself.
void write_first_line(error_writer& out, failure what) {
  out << what.context << ": ";
  if (what.is_system_error || (what.number >= 0 && what.number < kFirstMessageNumber)) {
    out << std::string_view(std::strerror(what.number));
  } else if (what.number == kEndOfInput) {
    out << "end of file";
  } else if (what.number >= kFirstMessageNumber && what.number <= kLastMessageNumber) {
    out << failure_message(what.number);
  } else {
    out << "illegal error number " << what.number;
  }
  out << "\n";
}

// The unit, the layout and the access of the statement; the last line
// ("lately ...") is left open for the ending's kLastLineEnd.
void write_state_lines(error_writer& out, std::int32_t unit) {
  if (unit == kNoUnit) {
    out << "apparent state: internal I/O\n";
  } else {
    out << "apparent state: unit " << unit << " ";
    const unit_link& link = ending_state_of_run.unit(unit);
    if (link.named()) {
      out << "named " << link.name() << "\n";
    } else {
      out << "(unnamed)\n";
    }
  }
  const statement_record& recent = statement.recent();
  if (recent.layout.data() != nullptr) out << "last format: " << recent.layout << "\n";
  out << "lately " << (recent.reading ? "reading" : "writing") << " "
      << (recent.sequential ? "sequential" : "direct") << " "
      << (recent.formatted ? "formatted" : "unformatted") << " "
      << (recent.external ? "external" : "internal");
}

}  // namespace

void run_fail(failure what) {
  lift_signal_holds();
  if (what.is_system_error) let_in_signal_behind(what.number);
  block_signals_for_good();
  {
    error_writer out;
    write_first_line(out, what);
    if (!first_failure_report()) {
      out << kSecondFailureNotice;
      out.flush();
      std::abort();
    }
    if (ending_state_of_run.started()) {
      write_state_lines(out, what.unit == kStatementUnit ? statement.current_unit() : what.unit);
    }
  }
  statement.set_busy(false);
  run_abend(kLastLineEnd, ending::hard);
}

void run_fail(std::int32_t number, std::string_view context) {
  run_fail(failure::numbered(number, context));
}

void testing::mark_failure_report_made() { report_made.store(1, std::memory_order_relaxed); }

}  // namespace textio
