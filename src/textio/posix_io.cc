/*
 * Loops write(2) until every byte is out or a call fails with an error other than EINTR.
 */
#include "textio/posix_io.h"

#include <cerrno>

#include <unistd.h>

namespace textio {

int write_all(int fd, const char* data, std::size_t size, std::size_t* written) {
  std::size_t done = 0;
  int error = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put < 0) {
      // An interrupted call is simply repeated.
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  if (written != nullptr) *written = done;
  return error;
}

}  // namespace textio
