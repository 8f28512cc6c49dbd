// One run at a time on a board. Two runs that write the same flash at once
// undo each other's work (an update's record sector rewritten over the MAC
// address another run has just programmed) while both end "Ok". A run takes
// the board's lock before it reads the board and holds it until the
// hardware is put back; a second run waits for it, saying so once, and
// gives up after series_wait().limit, as a run waiting for a series file
// does. The lock file's place is the back end's (ports_board_lock).
//
// The lock file is the running user's own and only that user may open it
// (mode 0600): a lock file that another user made, or could open, would let
// that user keep every run off the board. One of another user's is refused,
// and so is a symbolic link under the lock's name.
#pragma once

#include "platform/os_files.h"

class board_lock {
public:
    board_lock() = default;
    ~board_lock();
    board_lock(const board_lock&) = delete;
    board_lock& operator=(const board_lock&) = delete;

    // Waits for the lock. 0 when the run holds it (or the back end keeps
    // none); else 1 after the line that says why. A stop request ends the
    // wait by throwing `interrupted`.
    int take();

private:
    os_file m_file = os_no_file;
};
