// Which existing files the tool writes over: the files the commands save
// into and the series files it advances. The rule is the shell redirect's,
// with root counted as an ordinary user (root's own redirect writes any
// file): the mode bits that apply to the user decide, those of the owner,
// the group or the others. A file someone made read-only (chmod 444), or
// one of another user's that others may not write, is left as it is.
#pragma once

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Why the file `st` describes may not be written over; "" when it may.
inline std::string redirect_refusal(const struct stat& st)
{
    const uid_t uid = ::geteuid();
    mode_t bit = S_IWOTH;
    if (st.st_uid == uid) {
        bit = S_IWUSR;
    } else {
        bool member = st.st_gid == ::getegid();
        gid_t groups[256];
        const int n = ::getgroups(256, groups);
        for (int i = 0; i < n && !member; ++i)
            member = groups[i] == st.st_gid;
        if (member)
            bit = S_IWGRP;
    }
    if (st.st_mode & bit)
        return "";
    char text[128];
    if (st.st_uid == uid)
        std::snprintf(text, sizeof text, "the file is read-only (mode %04o)",
                      static_cast<unsigned>(st.st_mode & 07777));
    else
        std::snprintf(text, sizeof text,
                      "the file belongs to another user (uid %lu) and is not writable for this one "
                      "(mode %04o)",
                      static_cast<unsigned long>(st.st_uid),
                      static_cast<unsigned>(st.st_mode & 07777));
    return text;
}
