// The board's lock (platform/board_lock.h): an exclusive lock on a file of
// the running user's own, in the place the port back end names.
#include "platform/board_lock.h"

#include "platform/ports.h"

board_lock::~board_lock()
{
    std::string ignored;
    if (m_file != os_no_file)
        os_close(m_file, ignored);
}

board_lock::attempt board_lock::try_take()
{
    if (!m_started) {
        m_started = true;
        const board_lock_place place = ports_board_lock();
        m_path = place.path;
        if (!m_path.empty() && !place.private_directory.empty() &&
            os_private_directory(place.private_directory.c_str(), m_why) != 0) {
            m_where = place.private_directory;
            m_path.clear();
            return attempt::failed;
        }
    }
    if (m_path.empty())
        return m_where.empty() ? attempt::locked : attempt::failed;
    switch (os_try_lock_exclusive(m_path.c_str(), &m_file, m_why)) {
    case os_lock_attempt::locked:
        return attempt::locked;
    case os_lock_attempt::busy:
        return attempt::busy;
    case os_lock_attempt::failed:
        break;
    }
    m_where = m_path;
    return attempt::failed;
}
