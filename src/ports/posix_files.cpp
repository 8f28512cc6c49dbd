// The file services of src/platform/os_files.h on a POSIX system.
#include "platform/os_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Created files get the permissions the user's umask leaves of these.
constexpr mode_t new_file_mode = 0666;

std::string reason(int err)
{
    return std::strerror(err);
}

os_file open_retrying(const char* path, int flags, std::string& why, int* err = nullptr)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, new_file_mode);
    while (fd < 0 && errno == EINTR);
    const int e = fd < 0 ? errno : 0;
    if (err)
        *err = e;
    if (fd < 0)
        why = reason(e);
    return fd < 0 ? os_no_file : fd;
}

// The directory part of `path`, "." when it has none.
std::string directory_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

os_file os_create_new(const char* path, std::string& why, bool* taken)
{
    int err = 0;
    const os_file f = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL, why, &err);
    if (taken)
        *taken = err == EEXIST;
    return f;
}

os_file os_open_append(const char* path, std::string& why)
{
    return open_retrying(path, O_WRONLY | O_CREAT | O_APPEND, why);
}

int os_write_all(os_file f, const void* data, size_t len, std::string& why)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (len > 0) {
        const ssize_t n = ::write(f, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            why = reason(errno);
            return 1;
        }
        if (n == 0) {
            why = "the file system took no more data";
            return 1;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

int os_append_once(os_file f, const void* data, size_t len, std::string& why)
{
    ssize_t n;
    // A write interrupted before it wrote anything returns EINTR and may be
    // made again; one that wrote part returns the part.
    do
        n = ::write(f, data, len);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        why = reason(errno);
        return 1;
    }
    if (static_cast<size_t>(n) != len) {
        // Usually a full disk: the next write would tell why, but it would
        // also land after whatever another station appended meanwhile.
        why = "only " + std::to_string(n) + " of " + std::to_string(len) + " bytes written";
        return 1;
    }
    return 0;
}

int os_sync(os_file f, std::string& why)
{
    int r;
    do
        r = ::fsync(f);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        why = reason(errno);
        return 1;
    }
    return 0;
}

int os_close(os_file f, std::string& why)
{
    // Linux releases the descriptor even when close fails (also on EINTR),
    // so it is never closed twice.
    if (::close(f) != 0 && errno != EINTR) {
        why = reason(errno);
        return 1;
    }
    return 0;
}

int os_sync_directory_of(const char* path, std::string& why)
{
    const std::string dir = directory_of(path);
    const os_file d = open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY, why);
    if (d == os_no_file)
        return 1;
    int r;
    do
        r = ::fsync(d);
    while (r != 0 && errno == EINTR);
    const int err = errno;
    ::close(d);
    // Some file systems (several network shares among them) cannot sync a
    // directory and say so; their entries are as durable as they get.
    if (r != 0 && err != EINVAL && err != ENOTSUP && err != EROFS) {
        why = reason(err);
        return 1;
    }
    return 0;
}

std::string os_host_name()
{
    char name[256] = "";
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    name[sizeof name - 1] = '\0';
    return name;
}
