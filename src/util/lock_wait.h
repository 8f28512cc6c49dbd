// Waiting for a lock another run holds: a series file's (util/series_file.h)
// or the board's (platform/board_lock.h). The run says once that it waits, an
// operator's stop ends the wait, and after series_wait().limit it gives up.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/board_lock.h"
#include "platform/locked_file.h"

// How long a run waits for a lock, and how often it tries; tests shorten
// them.
struct series_wait_t {
    std::chrono::milliseconds limit{60000};
    std::chrono::milliseconds step{50};
};
series_wait_t& series_wait();

// The limit as the messages give it: "60 s" (or "250 ms").
std::string wait_limit_text();

enum class lock_wait {
    locked,  // `attempt` said locked
    failed,  // `attempt` said failed
    gave_up, // still busy after the limit
};

// Calls `attempt` until it says locked or failed. At the first busy it prints
// `waiting` as one line; a stop request (platform/interrupt.h) between two
// attempts ends the run there.
lock_wait wait_for_lock(const std::function<locked_file::attempt()>& attempt,
                        const std::string& waiting);

// Waits for the board's lock. 0 when the run holds it (or the back end
// keeps none); else 1 after the line that says why. A stop request ends the
// wait by throwing `interrupted`.
int take_board_lock(board_lock& lock);
