// The schedule at capacity, piece by piece, in one run: solving 10000
// competitors, one matrix report and one round table report written to a
// file, and, next to them, a plain copy of those files (the time the system
// takes to write the same bytes at all).
//
//   build/bench/schedule_bench [directory]   (default: a new one under /tmp)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reports/matrix_report.h"
#include "reports/round_table.h"
#include "solver/solver.h"
#include "textio/textio.h"

namespace {

constexpr std::int32_t kCount = solver::kCapacity;
constexpr std::int32_t kUnit = 7;
constexpr std::size_t kCopyBufferBytes = std::size_t{1} << 20;

using seconds = std::chrono::duration<double>;

template <typename Work>
double time_of(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return seconds(std::chrono::steady_clock::now() - start).count();
}

template <typename Write>
double time_report_to_file(const std::string& path, Write write) {
  return time_of([&] {
    textio::unit_open(kUnit, path);
    write(kUnit);
    textio::unit_close(kUnit);
  });
}

// Reads `from` and writes it to a new file `to` through a buffer.
double time_plain_copy(const std::string& from, const std::string& to) {
  std::vector<char> buffer(kCopyBufferBytes);
  return time_of([&] {
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) std::abort();
    for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;) {
      for (ssize_t done = 0; done < got;) {
        const ssize_t put =
            ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
        if (put < 0) std::abort();
        done += put;
      }
    }
    ::close(in);
    ::close(out);
  });
}

double megabytes(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return static_cast<double>(status.st_size) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::string directory;
  if (argc > 1) {
    directory = argv[1];
  } else {
    char pattern[] = "/tmp/tallyweave-bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    directory = pattern;
  }
  const std::string matrix_file = directory + "/matrix.txt";
  const std::string table_file = directory + "/table.txt";

  const double solve = time_of([] { solver::solve_for(kCount); });
  const solver::schedule_view schedule = solver::view_of_schedule(kCount);
  const double matrix = time_report_to_file(
      matrix_file, [&](std::int32_t unit) { reports::write_schedule_matrix(unit, schedule); });
  const double table = time_report_to_file(
      table_file, [&](std::int32_t unit) { reports::write_round_table(unit, schedule); });
  const double matrix_copy = time_plain_copy(matrix_file, matrix_file + ".copy");
  const double table_copy = time_plain_copy(table_file, table_file + ".copy");

  std::printf("competitors:                 %d\n", static_cast<int>(kCount));
  std::printf("solve_for:                   %.3f s\n", solve);
  std::printf("matrix report to a file:     %.3f s  (%.1f MB)\n", matrix, megabytes(matrix_file));
  std::printf("  plain copy of those bytes: %.3f s  (ratio %.2f)\n", matrix_copy,
              matrix / matrix_copy);
  std::printf("round table to a file:       %.3f s  (%.1f MB)\n", table, megabytes(table_file));
  std::printf("  plain copy of those bytes: %.3f s  (ratio %.2f)\n", table_copy,
              table / table_copy);
  for (const std::string& file : {matrix_file, table_file}) {
    ::unlink(file.c_str());
    ::unlink((file + ".copy").c_str());
  }
  if (argc <= 1) ::rmdir(directory.c_str());
  return 0;
}
