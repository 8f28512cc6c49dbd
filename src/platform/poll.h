// Deadlines for the tool's polls of hardware status.
//
// The hardware answers every poll within microseconds (a byte transfer) or
// well under a second (a 64 KB block erase), but a dead controller or a stuck
// flash part would keep a plain loop spinning forever. Every poll therefore
// has a deadline far above what the hardware needs; running out of it throws
// `hw_timeout`, which the command line (cli/run.cpp) reports as a failed run.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/console.h"
#include "platform/ports.h"

class hw_timeout : public std::runtime_error {
public:
    explicit hw_timeout(const std::string& what) : std::runtime_error(what) {}
};

struct poll_limits_t {
    std::chrono::milliseconds byte_transfer{100};  // controller byte done / reset done
    std::chrono::milliseconds flash_busy{5000};    // WIP after erase or program
    std::chrono::milliseconds port72{1000};        // MTBF timer fix-up wait
};

namespace detail {
inline poll_limits_t poll_limits_in_force;
}

// The limits in force; tests may shorten them. Read on every byte the
// controller moves, so no call.
inline poll_limits_t& poll_limits()
{
    return detail::poll_limits_in_force;
}

namespace detail {
// The waiting part of poll_until, out of line: the loop, the clock and the
// console stay out of every caller's fast path.
// The deadline runs on the board's clock (ports_clock_ns): on a simulated
// board a stuck part costs the board time it would cost on a board.
template <class Done>
[[gnu::noinline]] void poll_wait(Done done, std::chrono::milliseconds poll_limits_t::*limit, const char* what)
{
    for (unsigned i = 0; i < 64; ++i)
        if (done())
            return;
    const uint64_t deadline =
        ports_clock_ns() +
        static_cast<uint64_t>(std::chrono::nanoseconds(poll_limits().*limit).count());
    for (;;) {
        // A long wait (an erase) must not hide the progress printed before it.
        con_waiting(std::chrono::steady_clock::now());
        for (unsigned i = 0; i < 256; ++i)
            if (done())
                return;
        if (ports_clock_ns() > deadline)
            throw hw_timeout(what);
    }
}
} // namespace detail

// Spins on `done()` until it returns true, or throws hw_timeout(`what`) once
// the limit in force named by `limit` (&poll_limits_t::byte_transfer, ...)
// has passed. The clock and the limit are only consulted after the
// condition has failed a number of times, so a poll that succeeds at once
// costs one test. While it waits, the console pushes out what it held back
// (con_waiting).
template <class Done>
inline void poll_until(Done done, std::chrono::milliseconds poll_limits_t::*limit, const char* what)
{
    if (done()) [[likely]]
        return;
    detail::poll_wait(done, limit, what);
}
