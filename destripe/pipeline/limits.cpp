/*
 * Builds one-line explanations for memory or threads running out, naming the address-space or
 * per-user process limit when one is set.
 */
#include "destripe/pipeline/limits.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace destripe {

std::string address_space_limit_note() {
    struct rlimit limit {};
    // A failed query or no limit gives no note; >> 20 turns bytes into MiB, so 3221225472 reads
    // 3072.
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return "";
    return " under the address-space limit of " + std::to_string(limit.rlim_cur >> 20) + " MiB (ulimit -v)";
}

std::string thread_failure(int threads, int error_number) {
    std::string why;
    // Out of memory or tasks: an address-space limit is blamed first, then the process limit.
    if (error_number == EAGAIN || error_number == ENOMEM) {
        const std::string note = address_space_limit_note();
        struct rlimit tasks {};
        if (!note.empty())
            why = "not enough memory for their stacks" + note;
        else if (::getrlimit(RLIMIT_NPROC, &tasks) == 0 && tasks.rlim_cur != RLIM_INFINITY)
            why = "the system gives no more (at most " + std::to_string(tasks.rlim_cur) +
                  " processes and threads per user, ulimit -u)";
        else
            why = "the system gives no more";
    } else {
        // Any other error keeps the system's own text.
        why = std::strerror(error_number);
    }
    return "cannot start " + std::to_string(threads) + " threads: " + why + "; try fewer with -j";
}

}  // namespace destripe
