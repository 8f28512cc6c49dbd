// Giving a new file the owner and mode of the file it is to replace: the
// series files' staged copies and the files the commands save. The set-id
// bits are never given: a file the tool fills with flash data or a number
// is no program to run as its owner, whatever mode the file it replaces
// had (another user's set-uid program put where an output goes).
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Gives the open file `fd` the owner, group and mode (without the set-id
// bits) of `want`. 0, or the errno of the step that failed (EPERM when a step
// that reported success did not take).
inline int keep_owner_and_mode(int fd, const struct stat& want)
{
    // The owner first: changing it may clear the set-id bits of the mode.
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    if (st.st_uid != want.st_uid || st.st_gid != want.st_gid) {
        const int err = ::fchown(fd, want.st_uid, want.st_gid) == 0 ? 0 : errno;
        if (::fstat(fd, &st) != 0)
            return errno;
        if (st.st_uid != want.st_uid || st.st_gid != want.st_gid)
            return err ? err : EPERM;
    }
    const mode_t mode = want.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID};
    if ((st.st_mode & 07777) != mode) {
        const int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
        if (::fstat(fd, &st) != 0)
            return errno;
        if ((st.st_mode & 07777) != mode)
            return err ? err : EPERM;
    }
    return 0;
}

// How a file that cannot take the place of another is said to fail when
// keep_owner_and_mode returned `err`: "its owner and mode cannot be kept
// (Operation not permitted)".
inline std::string keep_owner_refusal(int err)
{
    return std::string("its owner and mode cannot be kept (") + std::strerror(err) + ")";
}
