// What the system's limits explain when memory or threads run out: the
// address-space limit (ulimit -v) makes thread stacks and libraries fail
// to map, which the system reports as "Resource temporarily unavailable".
#pragma once

#include <string>

namespace destripe {

// " under the address-space limit of N MiB (ulimit -v)" when one is set,
// else "".
std::string address_space_limit_note();

// Why `threads` threads could not start (pthread_create's or
// std::thread's error number), naming the limit that stopped them.
std::string thread_failure(int threads, int error_number);

}  // namespace destripe
