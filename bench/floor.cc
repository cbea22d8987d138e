// The least work a run of the program must do, as a program of its own, for
// bench/capacity to hold the program against: touch a fresh matrix of the
// count's size once, with huge pages advised and made present in one call
// where the kernel offers it, then write the given number
// of bytes to standard output and then to kofa.txt in the current
// directory, each from one hot buffer of the program's own buffer size.
// There are no lines, no formatting and no signal work: nothing the
// program could do with fewer system calls or fewer touched pages.
//
//   floor COUNT BYTES
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "textio/ending/fd_output.h"

namespace {

constexpr std::size_t kHugePageBytes = std::size_t{1} << 21;
constexpr std::size_t kBufferBytes = textio::kOutputBufferBytes;
constexpr std::size_t kCellBytes = 4;

alignas(4096) char buffer[kBufferBytes];

// The matrix's room, mapped on a huge-page boundary (the head and tail of
// a mapping one huge page longer given back), with huge pages advised and
// then every byte written once.
bool touch_fresh_matrix(std::size_t count) {
  const std::size_t bytes = count * count * kCellBytes;
  if (bytes == 0) return true;
  const std::size_t reach = bytes + kHugePageBytes;
  void* mapped = mmap(nullptr, reach, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return false;
  const auto address = reinterpret_cast<std::uintptr_t>(mapped);
  const std::size_t lead = (kHugePageBytes - address % kHugePageBytes) % kHugePageBytes;
  char* const matrix = static_cast<char*>(mapped) + lead;
#if defined(MADV_HUGEPAGE)
  static_cast<void>(madvise(matrix, bytes, MADV_HUGEPAGE));
#endif
  // The pages made present in one call where the kernel offers it, as the
  // program makes its own: faulting them in one by one is no less work
  // but slower, and on a machine whose free memory is in pieces now and
  // then far slower, which made a floor slower than the program.
#if defined(MADV_POPULATE_WRITE)
  static_cast<void>(madvise(matrix, bytes, MADV_POPULATE_WRITE));
#endif
  std::memset(matrix, 1, bytes);
  // Read back, so the stores cannot be dropped as dead.
  return matrix[bytes - 1] == 1;
}

bool write_bytes(int descriptor, std::size_t bytes) {
  while (bytes > 0) {
    const std::size_t chunk = bytes < kBufferBytes ? bytes : kBufferBytes;
    const ssize_t written = write(descriptor, buffer, chunk);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes -= static_cast<std::size_t>(written);
  }
  return true;
}

bool write_report_file(std::size_t bytes) {
  const int descriptor = open("kofa.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (descriptor < 0) return false;
  const bool written = write_bytes(descriptor, bytes);
  return close(descriptor) == 0 && written;
}

bool parse_size(const char* text, std::size_t& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  value = static_cast<std::size_t>(parsed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 0;
  std::size_t bytes = 0;
  if (argc != 3 || !parse_size(argv[1], count) || !parse_size(argv[2], bytes)) {
    std::fputs("usage: floor COUNT BYTES\n", stderr);
    return 2;
  }
  // Lines of blanks: the buffer is hot before the first write.
  std::memset(buffer, ' ', sizeof buffer);
  for (std::size_t at = 79; at < sizeof buffer; at += 80) buffer[at] = '\n';
  if (!touch_fresh_matrix(count)) {
    std::perror("floor: matrix");
    return 1;
  }
  if (!write_bytes(STDOUT_FILENO, bytes) || !write_report_file(bytes)) {
    std::perror("floor: write");
    return 1;
  }
  return 0;
}
