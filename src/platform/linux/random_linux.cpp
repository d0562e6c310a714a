/*
 * Fills `out` from the kernel's generator, looping since getrandom may return fewer bytes than
 * asked.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/random.h"

namespace orv {

void fill_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // Only an interrupted call retries; any other failure aborts.
      if (errno == EINTR) continue;
      std::fputs("fatal: the system random generator failed\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace orv
