#include "util/lock_wait.h"

#include <cstdio>
#include <thread>

#include "platform/console.h"
#include "platform/interrupt.h"

series_wait_t& series_wait()
{
    static series_wait_t w;
    return w;
}

std::string wait_limit_text()
{
    char text[32];
    const long long ms = series_wait().limit.count();
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%lld s", ms / 1000);
    else
        std::snprintf(text, sizeof text, "%lld ms", ms);
    return text;
}

lock_wait wait_for_lock(const std::function<locked_file::attempt()>& attempt,
                        const std::string& waiting)
{
    const auto start = std::chrono::steady_clock::now();
    bool said = false;
    for (;;) {
        const locked_file::attempt a = attempt();
        if (a == locked_file::attempt::locked)
            return lock_wait::locked;
        if (a == locked_file::attempt::failed)
            return lock_wait::failed;
        if (!said) {
            con_line(waiting.c_str());
            said = true;
        }
        // The wait sleeps in short steps, so that an operator's stop
        // (Ctrl-C) ends it here, before anything is touched.
        interrupt_point();
        if (std::chrono::steady_clock::now() - start >= series_wait().limit)
            return lock_wait::gave_up;
        std::this_thread::sleep_for(series_wait().step);
    }
}

int take_board_lock(board_lock& lock)
{
    const lock_wait w = wait_for_lock(
        [&] {
            switch (lock.try_take()) {
            case board_lock::attempt::locked:
                return locked_file::attempt::locked;
            case board_lock::attempt::busy:
                return locked_file::attempt::busy;
            case board_lock::attempt::failed:
                break;
            }
            return locked_file::attempt::failed;
        },
        "The board is in use by another run, waiting");
    switch (w) {
    case lock_wait::locked:
        return 0;
    case lock_wait::failed:
        con_printf("Cannot lock the board: %s: %s\n", lock.where().c_str(), lock.error_text().c_str());
        return 1;
    case lock_wait::gave_up:
        break;
    }
    con_printf("The board is still in use by another run after %s, giving up\n", wait_limit_text().c_str());
    return 1;
}
