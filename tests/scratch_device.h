// A device for a test to write into, where a tool that wrongly replaced it
// (as root, with a new plain file) would lose the test nothing.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/harness.h"

// A path to the system's device `name` ("null", "full"): a node of the same
// device made in `dir` when this process may make one; else the system's
// own, which such a process cannot replace either. A process that could
// replace the system's own and cannot make a node of it fails the test.
inline std::string scratch_device(const temp_dir& dir, const std::string& name)
{
    const std::string system = "/dev/" + name;
    struct stat st {};
    if (stat(system.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        ADD_FAILURE() << system << " is no character device";
        return system;
    }
    const std::string node = dir.file(name);
    if (mknod(node.c_str(), S_IFCHR | 0666, st.st_rdev) == 0)
        return node;
    EXPECT_NE(access("/dev", W_OK), 0)
        << "cannot make a node of " << system << " to write into, and could replace it";
    return system;
}
