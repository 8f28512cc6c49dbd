// The file services of src/platform/os_files.h on a POSIX system.
#include "platform/os_files.h"
#include "ports/posix_keep_owner.h"
#include "ports/posix_write_rule.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef GRND_NONBLOCK
#define GRND_NONBLOCK 0x0001
#endif

namespace {

// Created files get the permissions the user's umask leaves of these.
constexpr mode_t new_file_mode = 0666;
// A lock file, and the directory of the tool's own files: only the user
// may open the one, only the user may make or remove files in the other.
constexpr mode_t private_file_mode = 0600;
constexpr mode_t private_directory_mode = 0755;

std::string reason(int err)
{
    return std::strerror(err);
}

os_file open_retrying(const char* path, int flags, std::string& why, int* err = nullptr,
                      mode_t mode = new_file_mode)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    const int e = fd < 0 ? errno : 0;
    if (err)
        *err = e;
    if (fd < 0)
        why = reason(e);
    return fd < 0 ? os_no_file : fd;
}

// Whether a node of this type takes data as it comes instead of keeping it.
bool is_stream(mode_t mode)
{
    return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode);
}

// What a node is, for messages: "a FIFO", "a directory".
std::string node_kind(mode_t mode)
{
    if (S_ISREG(mode))
        return "a plain file";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no plain file";
}

// Holds SIGPIPE off the calling thread while it lives: a write to a FIFO or
// a socket whose reader has gone then fails with EPIPE instead of ending the
// process (with the hardware as the run left it). A SIGPIPE that the write
// raised is taken back; one that was pending before is left pending.
class sigpipe_held {
public:
    sigpipe_held()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_before);
        sigset_t pending;
        sigemptyset(&pending);
        m_pending_before = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~sigpipe_held() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    sigpipe_held(const sigpipe_held&) = delete;
    sigpipe_held& operator=(const sigpipe_held&) = delete;

    // After a write that failed with EPIPE.
    void take_back()
    {
        if (m_pending_before)
            return;
        const timespec now{};
        while (sigtimedwait(&m_pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t m_pipe;
    sigset_t m_before;
    bool m_pending_before = false;
};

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

// The most links one name is followed through, as Linux allows.
constexpr int max_link_hops = 40;

// Whether `path` is a symbolic link that output is written through: one
// that belongs to the user the tool runs as (os_output_path).
bool own_link(const char* path)
{
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid == ::geteuid();
}

// The path the link `link` names, taken as the system takes it: a relative
// one from the directory that holds the link. "" when it cannot be read.
std::string link_target(const std::string& link)
{
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
        if (n < 0)
            return "";
        if (static_cast<size_t>(n) < text.size()) {
            text.resize(static_cast<size_t>(n));
            break;
        }
        text.resize(text.size() * 2);
    }
    if (text.empty() || text[0] == '/')
        return text;
    const size_t slash = link.find_last_of('/');
    return slash == std::string::npos ? text : link.substr(0, slash + 1) + text;
}

} // namespace

std::string os_output_path(const char* path)
{
    std::string at = path;
    for (int hop = 0; hop < max_link_hops; ++hop) {
        if (!own_link(at.c_str()))
            return at;
        const std::string next = link_target(at);
        // A link whose text names nothing while the link leads somewhere
        // (pipe:[4711] under /proc/PID/fd) is the one way there.
        struct stat st {};
        if (next.empty() || (::lstat(next.c_str(), &st) != 0 && ::stat(at.c_str(), &st) == 0))
            return at;
        at = next;
    }
    // Links that lead round in a circle lead nowhere: the name is replaced.
    return path;
}

os_file os_create_new(const char* path, std::string& why, bool* taken)
{
    int err = 0;
    const os_file f = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL, why, &err);
    if (taken)
        *taken = err == EEXIST;
    return f;
}

os_file os_open_stream(const char* path, std::string& why, os_stream_refusal& refusal)
{
    refusal = os_stream_refusal::none;
    const bool through_link = own_link(path);
    struct stat st {};
    if ((through_link ? ::stat(path, &st) : ::lstat(path, &st)) != 0) {
        refusal = os_stream_refusal::not_stream;
        return os_no_file;
    }
    if (S_ISDIR(st.st_mode)) {
        why = reason(EISDIR);
        refusal = os_stream_refusal::failed;
        return os_no_file;
    }
    if (!is_stream(st.st_mode)) {
        refusal = os_stream_refusal::not_stream;
        return os_no_file;
    }
    // Without O_CREAT a node that has gone meanwhile is not made again as a
    // plain file; with O_NOFOLLOW a link of someone else's put in its place
    // is not followed. A terminal opened here does not become the
    // controlling one. A signal ends the wait for a FIFO's reader (the stop
    // handlers do not restart calls): the caller decides whether to wait
    // again.
    const int fd = ::open(path, O_WRONLY | (through_link ? 0 : O_NOFOLLOW) | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        why = reason(err);
        refusal = err == EINTR ? os_stream_refusal::cut : os_stream_refusal::failed;
        return os_no_file;
    }
    // The node may have been swapped for a plain file between the look and
    // the open; that one is not written in place.
    if (::fstat(fd, &st) != 0 || !is_stream(st.st_mode)) {
        ::close(fd);
        refusal = os_stream_refusal::not_stream;
        return os_no_file;
    }
    return fd;
}

bool os_is_standard_output(const char* path)
{
    const std::string target = os_output_path(path);
    struct stat out {}, st {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(target.c_str(), &st) == 0 &&
           out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

os_lock_attempt os_try_lock_exclusive(const char* path, os_file* held, std::string& why)
{
    // Read-only: flock takes no write access. A lock of flock's kind
    // belongs to the open file, so two runs in one process keep each other
    // out too. Non-blocking, and only a plain file is a lock: a FIFO put
    // under the name would otherwise hold the open until a writer came,
    // deaf to the stop signals.
    int err = 0;
    const os_file f = open_retrying(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                                    why, &err, private_file_mode);
    if (f == os_no_file) {
        struct stat st {};
        if (err == ELOOP && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
            why = "it is a symbolic link, not a plain file";
        return os_lock_attempt::failed;
    }
    struct stat st {};
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it is " + node_kind(st.st_mode) + ", not a plain file";
        ::close(f);
        return os_lock_attempt::failed;
    }
    // Whoever may open the lock file may hold the lock, and keep every run
    // off the board for as long as it likes.
    if (st.st_uid != ::geteuid()) {
        why = "the lock file belongs to another user (uid " + std::to_string(st.st_uid) +
              "), not to this one";
        ::close(f);
        return os_lock_attempt::failed;
    }
    if ((st.st_mode & 07777) != private_file_mode && ::fchmod(f, private_file_mode) != 0) {
        why = "it cannot be made private to this user (" + reason(errno) + ")";
        ::close(f);
        return os_lock_attempt::failed;
    }
    int r;
    do
        r = ::flock(f, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int e = errno;
        ::close(f);
        if (e == EWOULDBLOCK)
            return os_lock_attempt::busy;
        why = reason(e);
        return os_lock_attempt::failed;
    }
    *held = f;
    return os_lock_attempt::locked;
}

int os_private_directory(const char* path, std::string& why)
{
    const bool made = ::mkdir(path, private_directory_mode) == 0;
    if (!made && errno != EEXIST) {
        why = reason(errno);
        return 1;
    }
    // Opened without following a link: the checks below are of the
    // directory itself.
    int err = 0;
    const os_file d = open_retrying(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, why, &err);
    struct stat st {};
    if (d == os_no_file) {
        if ((err == ELOOP || err == ENOTDIR) && ::lstat(path, &st) == 0)
            why = S_ISLNK(st.st_mode) ? "it is a symbolic link, not a directory"
                                      : "it is " + node_kind(st.st_mode) + ", not a directory";
        return 1;
    }
    int result = 0;
    if (::fstat(d, &st) != 0) {
        why = reason(errno);
        result = 1;
    } else if (st.st_uid != ::geteuid()) {
        why = "the directory belongs to another user (uid " + std::to_string(st.st_uid) +
              "), not to this one";
        result = 1;
    } else if (made && (st.st_mode & 07777) != private_directory_mode &&
               ::fchmod(d, private_directory_mode) != 0) {
        // The user's umask left it narrower than it is meant to be.
        why = reason(errno);
        result = 1;
    } else if (!made && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "other users may write into the directory (mode %04o)",
                      static_cast<unsigned>(st.st_mode & 07777));
        why = text;
        result = 1;
    }
    ::close(d);
    return result;
}

std::string os_output_refusal(const char* target)
{
    struct stat st {};
    if (::lstat(target, &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    return redirect_refusal(st);
}

int os_keep_owner_and_mode(os_file f, const char* like, std::string& why)
{
    // The node under the name itself, not what a link there leads to: a
    // link that is replaced (another user's, planted in a shared directory)
    // passes on nothing of the file it points at.
    struct stat want {};
    if (::lstat(like, &want) != 0 || !S_ISREG(want.st_mode))
        return 0;
    if (const int err = keep_owner_and_mode(f, want)) {
        why = keep_owner_refusal(err);
        return 1;
    }
    return 0;
}

bool os_same_file(const char* a, const char* b)
{
    struct stat sa {}, sb {};
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

unsigned long long os_plain_file_size(const char* path)
{
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return 0;
    return static_cast<unsigned long long>(st.st_size);
}

os_file os_open_append(const char* path, std::string& why)
{
    // A FIFO is never opened: its open waits for a reader, and then each
    // write for room. A device is never opened either (a tape rewinds, a
    // terminal may become the controlling one). The look does not wait.
    struct stat st {};
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        why = "it is " + node_kind(st.st_mode) + ", not a plain file";
        return os_no_file;
    }
    // Non-blocking: a FIFO put under the name since the look is opened
    // without waiting (or not at all), and refused below.
    const os_file f = open_retrying(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY, why);
    if (f == os_no_file)
        return f;
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it is " + node_kind(st.st_mode) + ", not a plain file";
        ::close(f);
        return os_no_file;
    }
    return f;
}

int os_check_directory(const char* path, std::string& why)
{
    struct stat st {};
    if (::stat(path, &st) != 0) {
        why = reason(errno);
        return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "it is " + node_kind(st.st_mode) + ", not a directory";
        return 1;
    }
    return 0;
}

int os_write_all(os_file f, const void* data, size_t len, std::string& why)
{
    const auto* p = static_cast<const unsigned char*>(data);
    sigpipe_held no_sigpipe;
    while (len > 0) {
        const ssize_t n = ::write(f, p, len);
        if (n < 0) {
            // Only a write that waits (for a FIFO's reader to make room) is
            // cut by a signal, and the only signals that cut calls are stop
            // requests: the caller acts on the request.
            const int err = errno;
            if (err == EPIPE)
                no_sigpipe.take_back();
            why = reason(err);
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

namespace {

// A write lock (or with F_UNLCK, none) on the whole file, without waiting.
int set_whole_file_lock(os_file f, short type)
{
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 0;
    int r;
    do
        r = ::fcntl(f, F_SETLK, &l);
    while (r != 0 && errno == EINTR);
    return r;
}

// Takes the lock, trying again for up to log_lock_wait_seconds while
// another process holds it. 0, or 1 with the reason.
int lock_for_append(os_file f, std::string& why)
{
    constexpr long pause_ns = 10'000'000;
    constexpr long long wait_ns = log_lock_wait_seconds * 1'000'000'000LL;
    for (long long waited = 0;; waited += pause_ns) {
        if (set_whole_file_lock(f, F_WRLCK) == 0)
            return 0;
        const int err = errno;
        if (err != EAGAIN && err != EACCES) {
            why = "it cannot be locked (" + reason(err) + ")";
            return 1;
        }
        if (waited >= wait_ns) {
            why = "another process has held it locked for " + std::to_string(log_lock_wait_seconds) + " s";
            return 1;
        }
        struct timespec pause {0, pause_ns};
        ::nanosleep(&pause, nullptr);
    }
}

// Writes the bytes in one write at the file's end.
int write_once(os_file f, const void* data, size_t len, std::string& why)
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

} // namespace

int os_append_once(os_file f, const void* data, size_t len, std::string& why)
{
    if (lock_for_append(f, why) != 0)
        return 1;
    // Synced before the lock goes: the next writer, on this machine or
    // another, finds the file's end after these bytes.
    int r = write_once(f, data, len, why);
    if (r == 0)
        r = os_sync(f, why);
    set_whole_file_lock(f, F_UNLCK);
    return r;
}

int os_sync(os_file f, std::string& why)
{
    int r;
    do
        r = ::fsync(f);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int err = errno;
        // A FIFO, a terminal or a socket holds nothing to sync and says so.
        struct stat st {};
        if ((err == EINVAL || err == ENOTSUP) && ::fstat(f, &st) == 0 && is_stream(st.st_mode))
            return 0;
        why = reason(err);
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

long os_process_id()
{
    return static_cast<long>(::getpid());
}

int os_random_bytes(void* buf, size_t len, std::string& why)
{
    if (os_random_source_in_tests)
        return os_random_source_in_tests(buf, len, why);
    auto* p = static_cast<unsigned char*>(buf);
    size_t got = 0;
#ifdef SYS_getrandom
    // The kernel's generator, without waiting: early after boot, before it
    // is seeded, it says EAGAIN and /dev/urandom below answers at once.
    while (got < len) {
        const long n = ::syscall(SYS_getrandom, p + got, len - got, GRND_NONBLOCK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // ENOSYS on a kernel before 3.17, EAGAIN unseeded
        got += static_cast<size_t>(n);
    }
    if (got == len)
        return 0;
#endif
    const os_file f = open_retrying("/dev/urandom", O_RDONLY | O_NOCTTY, why);
    if (f == os_no_file) {
        why = "/dev/urandom: " + why;
        return 1;
    }
    // A character device is the generator; anything else there is not.
    struct stat st {};
    if (::fstat(f, &st) != 0 || !S_ISCHR(st.st_mode)) {
        ::close(f);
        why = "/dev/urandom is not the system's random device";
        return 1;
    }
    while (got < len) {
        const ssize_t n = ::read(f, p + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = n < 0 ? reason(errno) : "/dev/urandom gave no bytes";
            ::close(f);
            return 1;
        }
        got += static_cast<size_t>(n);
    }
    ::close(f);
    return 0;
}
