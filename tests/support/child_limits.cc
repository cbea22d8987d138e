/*
 * Turns a child's output limit and scaled timeout into resource limits, sets them in the child,
 * and adjusts the test process's own file-size limit. limits_for runs before the fork and
 * apply_child_limits after it, both settings passing through lower_limit so that an inherited hard
 * limit is never raised. own_file_size_limit_lifted raises the process's soft limit to its hard
 * one for its scope and restores the saved soft value when destroyed.
 */
#include "support/child_limits.h"

#include <sys/resource.h>

namespace test_support {

child_limits limits_for(std::uint64_t file_size, std::chrono::milliseconds wall_time) {
  child_limits limits;
  limits.file_size = file_size;
  // Rounded up to whole seconds, plus one: 2500 ms gives 4 seconds, and zero or less gives 1.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wall_time).count();
  limits.cpu_seconds = static_cast<std::uint64_t>(seconds > 0 ? seconds : 0) + 1;
  return limits;
}

namespace {

// Sets `resource` to `soft` and `hard`, or lower where the limit inherited
// is lower already (only root may raise a hard limit).
void lower_limit(int resource, rlim_t soft, rlim_t hard) noexcept {
  struct rlimit current {};
  if (::getrlimit(resource, &current) == 0 && current.rlim_max != RLIM_INFINITY) {
    hard = hard < current.rlim_max ? hard : current.rlim_max;
  }
  // Soft is clamped to the possibly lowered hard value: asking 4 and 5 under an inherited hard
  // limit of 3 sets 3 and 3.
  const struct rlimit wanted { soft < hard ? soft : hard, hard };
  ::setrlimit(resource, &wanted);
}

}  // namespace

void apply_child_limits(const child_limits& limits) noexcept {
  lower_limit(RLIMIT_CORE, 0, 0);
  const auto file_size = static_cast<rlim_t>(limits.file_size);
  lower_limit(RLIMIT_FSIZE, file_size, file_size);
  // Zero, the struct's default, leaves the processor limit as inherited.
  if (limits.cpu_seconds > 0) {
    const auto soft = static_cast<rlim_t>(limits.cpu_seconds);
    lower_limit(RLIMIT_CPU, soft, soft + 1);
  }
}

void limit_own_file_size() {
  static const bool done = [] {
    struct rlimit current {};
    if (::getrlimit(RLIMIT_FSIZE, &current) == 0) {
      const auto wanted = static_cast<rlim_t>(kDefaultFileSizeLimit);
      if (current.rlim_cur == RLIM_INFINITY || current.rlim_cur > wanted) {
        current.rlim_cur = current.rlim_max == RLIM_INFINITY || wanted < current.rlim_max
                               ? wanted
                               : current.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &current);
      }
    }
    return true;
  }();
  static_cast<void>(done);
}

own_file_size_limit_lifted::own_file_size_limit_lifted() : previous_soft_(0) {
  struct rlimit current {};
  // Nothing changes when soft already equals hard, and the destructor then restores nothing.
  if (::getrlimit(RLIMIT_FSIZE, &current) != 0 || current.rlim_cur == current.rlim_max) return;
  previous_soft_ = static_cast<std::uint64_t>(current.rlim_cur);
  current.rlim_cur = current.rlim_max;
  changed_ = ::setrlimit(RLIMIT_FSIZE, &current) == 0;
}

own_file_size_limit_lifted::~own_file_size_limit_lifted() {
  struct rlimit current {};
  if (!changed_ || ::getrlimit(RLIMIT_FSIZE, &current) != 0) return;
  current.rlim_cur = static_cast<rlim_t>(previous_soft_);
  ::setrlimit(RLIMIT_FSIZE, &current);
}

}  // namespace test_support
