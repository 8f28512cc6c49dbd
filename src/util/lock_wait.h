// Waiting for a lock another run holds: a series file's (util/series_file.h)
// or the board's (platform/board_lock.h). The run says once that it waits, an
// operator's stop ends the wait, and after lock_wait_times().limit it gives
// up.
#pragma once

#include <chrono>
#include <string>
#include <type_traits>

#include "platform/board_lock.h"

// How long a run waits for a lock, and how often it tries; tests shorten
// them.
struct lock_wait_times_t {
    std::chrono::milliseconds limit{60000};
    std::chrono::milliseconds step{50};
};
lock_wait_times_t& lock_wait_times();

// The limit as the messages give it: "60 s" (or "250 ms").
std::string wait_limit_text();

enum class lock_wait {
    locked,  // `attempt` said locked
    failed,  // `attempt` said failed
    gave_up, // still busy after the limit
};

// The time between two attempts at a lock that was busy.
class lock_retry {
public:
    explicit lock_retry(std::string waiting);
    // Prints `waiting` as one line the first time, ends the run on a stop
    // request (platform/interrupt.h), and sleeps until the next attempt;
    // false, without sleeping, once the limit has passed.
    bool again();

private:
    std::string m_waiting;
    std::chrono::steady_clock::time_point m_start;
    bool m_said = false;
};

// Calls `attempt` until it says locked or failed. `attempt` answers in the
// lock's own terms (locked_file::attempt, board_lock::attempt): locked, busy
// or failed. At the first busy it prints `waiting` as one line; a stop
// request between two attempts ends the run there.
template <class Attempt>
lock_wait wait_for_lock(Attempt attempt, const std::string& waiting)
{
    using result = std::invoke_result_t<Attempt&>;
    lock_retry retry(waiting);
    for (;;) {
        const result a = attempt();
        if (a == result::locked)
            return lock_wait::locked;
        if (a == result::failed)
            return lock_wait::failed;
        if (!retry.again())
            return lock_wait::gave_up;
    }
}

// Waits for the board's lock. 0 when the run holds it (or the back end
// keeps none); else 1 after the line that says why. A stop request ends the
// wait by throwing `interrupted`.
int take_board_lock(board_lock& lock);
