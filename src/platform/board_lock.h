// One run at a time on a board. Two runs that write the same flash at once
// undo each other's work (an update's record sector rewritten over the MAC
// address another run has just programmed) while both end "Ok". A run takes
// the board's lock before it reads the board and holds it until the
// hardware is put back; a second run waits for it (util/lock_wait.h: the
// waiting and the messages are the core's). This is the operating system's
// part: the lock file at the place the port back end gives
// (ports_board_lock), taken without waiting.
//
// The lock file is the running user's own and only that user may open it
// (mode 0600): a lock file that another user made, or could open, would let
// that user keep every run off the board. One of another user's is refused,
// and so is a symbolic link under the lock's name.
//
// Defined by a file back end (ports/posix_board_lock.cpp).
#pragma once

#include <string>

#include "platform/os_files.h"

class board_lock {
public:
    enum class attempt {
        locked, // this run holds the board until the object goes (or the
                // back end keeps no lock for this board)
        busy,   // another run holds it; try again later
        failed, // it cannot be taken: see where() and error_text()
    };

    board_lock() = default;
    ~board_lock();
    board_lock(const board_lock&) = delete;
    board_lock& operator=(const board_lock&) = delete;

    // One attempt, without waiting. The first one asks the back end where
    // the lock is, and makes the tool's own directory that holds the lock
    // file where the back end keeps one.
    attempt try_take();

    // After failed: the lock file or directory that failed, and the
    // system's words for why.
    const std::string& where() const { return m_where; }
    const std::string& error_text() const { return m_why; }

private:
    os_file m_file = os_no_file;
    bool m_started = false;
    std::string m_path; // the lock file; empty when there is none
    std::string m_where;
    std::string m_why;
};
