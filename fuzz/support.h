// What several fuzz targets need to hand their input to a peer.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz_support {

// Writes all of data to fd; a target's own socket pair cannot refuse it, so
// a failure is the harness's fault and stops the run.
inline void WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace fuzz_support
