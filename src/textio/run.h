// The frame around the driver: start-up, the stop, the failure report and
// the four handled signals, and the run marks and recent-statement record
// that the failure report reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace textio {

// Failure numbers that are not system error numbers.
inline constexpr std::int32_t kEndOfInput = -1;
inline constexpr std::int32_t kFirstMessageNumber = 100;
inline constexpr std::int32_t kLastMessageNumber = 132;

inline constexpr std::int32_t kErrorInFormat = 100;
inline constexpr std::int32_t kIllegalUnitNumber = 101;
inline constexpr std::int32_t kFormattedNotAllowed = 102;
inline constexpr std::int32_t kTruncationFailed = 111;
inline constexpr std::int32_t kIncomprehensibleInput = 112;
inline constexpr std::int32_t kOutOfFreeSpace = 113;
inline constexpr std::int32_t kUnitNotConnected = 114;
inline constexpr std::int32_t kUnexpectedCharacter = 115;
inline constexpr std::int32_t kCantWriteFile = 127;
inline constexpr std::int32_t kAlreadyDoingIo = 131;

// The text of failure number `number` (100 to 132); empty for other numbers.
std::string_view failure_message(std::int32_t number);

// A mark shared with the signal handlers. They run on this same thread, so
// relaxed atomic accesses are enough: plain loads and stores, where a
// sequentially consistent store would cost a locked instruction per line.
class run_mark {
 public:
  bool load() const { return value_.load(std::memory_order_relaxed); }
  void store(bool value) { value_.store(value, std::memory_order_relaxed); }
  bool exchange(bool value) { return value_.exchange(value, std::memory_order_relaxed); }
  run_mark& operator=(bool value) {
    store(value);
    return *this;
  }

 private:
  std::atomic<bool> value_{false};
};
static_assert(std::atomic<bool>::is_always_lock_free);

extern run_mark run_started;
extern run_mark run_busy;
// Set by the first run_fail; a second call then ends the process at once.
extern run_mark report_made;
// Set the first time run_close_all closes the units; it never does so twice.
extern run_mark close_all_done;

// The channels are idle: started, and no statement under way.
inline bool channels_idle() { return run_started.load() && !run_busy.load(); }

// The recent-statement record (current_unit lives with the line in
// progress). recent_layout has a null data() when there is none.
extern std::string_view recent_layout;
extern bool recent_reading;
extern bool recent_sequential;
extern bool recent_formatted;
extern bool recent_external;

inline constexpr std::string_view kListIoLayout = "list io";

// Installs the handlers, connects the standard units, registers the exit
// hook. Called once by the program entry.
void run_start();
// Connects units 0, 5 and 6; 131 "I/O recursion" if a statement is under way.
void channels_start();
// The statement start shared by every free-form and formatted statement:
// channels_start unless idle, then busy.
inline void statement_start() {
  if (!channels_idle()) channels_start();
  run_busy.store(true);
}

[[noreturn]] void run_stop(std::string_view stop_text);
// Ends the run with exit status 1 after writing `message` and a line end to
// standard error; the units are flushed and closed as at the stop.
[[noreturn]] void run_refuse(std::string_view message);
[[noreturn]] void run_fail(std::int32_t number, std::string_view context);
// run_fail for a system error number whatever its value: the platform has
// error numbers of 100 and above too, which must not be taken for entries
// of the failure message table.
[[noreturn]] void run_fail_system(int error_number, std::string_view context);

enum class ending { hard, soft };
[[noreturn]] void run_abend(std::string_view message, ending how);
void run_close_all();

}  // namespace textio
