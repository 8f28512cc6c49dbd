/*
 * Paces repeated attempts at a busy lock and turns the outcome into an exit value with a message.
 * The limit and step live in one shared object, read afresh on each retry, so a change also
 * affects a wait already under way.
 */
#include "util/lock_wait.h"

#include <cstdio>
#include <thread>
#include <utility>

#include "platform/console.h"
#include "platform/interrupt.h"

lock_wait_times_t& lock_wait_times()
{
    static lock_wait_times_t w;
    return w;
}

std::string wait_limit_text()
{
    char text[32];
    // Only whole seconds are shortened: 60000 gives "60 s", but 1500 stays "1500 ms".
    const long long ms = lock_wait_times().limit.count();
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%lld s", ms / 1000);
    else
        std::snprintf(text, sizeof text, "%lld ms", ms);
    return text;
}

lock_retry::lock_retry(std::string waiting)
    : m_waiting(std::move(waiting)), m_start(std::chrono::steady_clock::now())
{
}

bool lock_retry::again()
{
    if (!m_said) {
        con_line(m_waiting.c_str());
        m_said = true;
    }
    // The wait sleeps in short steps, so that an operator's stop (Ctrl-C)
    // ends it here, before anything is touched.
    interrupt_point();
    // The steady clock keeps changes of the system time from stretching or cutting the wait. It
    // runs from construction, so time spent inside the attempts counts too.
    if (std::chrono::steady_clock::now() - m_start >= lock_wait_times().limit)
        return false;
    std::this_thread::sleep_for(lock_wait_times().step);
    return true;
}

int take_board_lock(board_lock& lock)
{
    switch (wait_for_lock([&] { return lock.try_take(); }, "The board is in use by another run, waiting")) {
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
