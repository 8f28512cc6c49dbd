#include "util/board_lock.h"

#include <string>

#include "platform/console.h"
#include "platform/ports.h"
#include "util/lock_wait.h"

board_lock::~board_lock()
{
    std::string ignored;
    if (m_file != os_no_file)
        os_close(m_file, ignored);
}

int board_lock::take()
{
    const board_lock_place where = ports_board_lock();
    const std::string& path = where.path;
    if (path.empty())
        return 0;
    std::string why;
    if (!where.private_directory.empty() &&
        os_private_directory(where.private_directory.c_str(), why) != 0) {
        con_printf("Cannot lock the board: %s: %s\n", where.private_directory.c_str(), why.c_str());
        return 1;
    }
    const lock_wait w = wait_for_lock(
        [&] {
            switch (os_try_lock_exclusive(path.c_str(), &m_file, why)) {
            case os_lock_attempt::locked:
                return locked_file::attempt::locked;
            case os_lock_attempt::busy:
                return locked_file::attempt::busy;
            case os_lock_attempt::failed:
                break;
            }
            return locked_file::attempt::failed;
        },
        "The board is in use by another run, waiting");
    switch (w) {
    case lock_wait::locked:
        return 0;
    case lock_wait::failed:
        con_printf("Cannot lock the board: %s: %s\n", path.c_str(), why.c_str());
        return 1;
    case lock_wait::gave_up:
        break;
    }
    con_printf("The board is still in use by another run after %s, giving up\n",
               wait_limit_text().c_str());
    return 1;
}
