// The series files' back end on a POSIX system (Linux on the board, and the
// simulator's host).
//
// The lock is a POSIX record lock over the whole file, as an open file
// description lock (F_OFD_SETLK) where the kernel has them, else as a
// process lock (F_SETLK). Both reach other machines through NFS (v4, or v3
// with lockd) and SMB mounts with POSIX locking. An open file description
// lock belongs to the open file, not to the process, so two opens in one
// process (as the tests model two stations) exclude each other; a process
// lock would be dropped when any descriptor of the file in the process is
// closed, which is why everything here goes through the one descriptor.
//
// The file is advanced by writing the new content to a new file in the same
// directory, syncing it, renaming it over the file and syncing the
// directory: after a power cut at any moment the name holds the old content
// or the new, whole. The rename puts a new file (inode) under the name, so a
// station that waited for the lock of the old one checks, once it has the
// lock, that the name still leads to the file it locked, and otherwise opens
// the name again.

// Large file interfaces on the 32-bit board too: without them stat() fails
// for inode numbers above 2^32, as NFS and XFS hand out.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "platform/locked_file.h"
#include "platform/os_files.h"
#include "ports/posix_keep_owner.h"
#include "ports/posix_write_rule.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Letters of the random part of a staged file's name.
constexpr char name_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t random_len = 6;
// A name is replaced this often at most while trying to lock it (another
// station advancing the file each time) before the attempt counts as busy.
constexpr int max_reopen = 20;

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// An exclusive lock on the whole file: 0, or -1 with errno set (EAGAIN or
// EACCES when another holder has it).
int lock_whole_file(int fd)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0)
        return 0;
    if (errno != EINVAL) // EINVAL: a kernel older than open file description locks
        return -1;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
#endif
    return ::fcntl(fd, F_SETLK, &fl);
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `len` bytes of `name` at most, not cutting a UTF-8 sequence in two (a
// share may refuse a name that is not valid UTF-8).
std::string shortened(const std::string& name, size_t len)
{
    if (name.size() <= len)
        return name;
    while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80)
        --len;
    return name.substr(0, len);
}

bool is_staged_name(const std::string& name, const std::string& prefix)
{
    if (name.size() != prefix.size() + random_len || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::strchr(name_chars, name[i]) || name[i] == '\0')
            return false;
    return true;
}

class posix_locked_file final : public locked_file {
public:
    explicit posix_locked_file(std::string path) : m_path(std::move(path)) {}
    ~posix_locked_file() override
    {
        discard_staged();
        close_fd(m_staged_fd);
        close_fd(m_fd);
        close_fd(m_dir_fd);
    }

    attempt try_lock() override;
    int read(std::string* text, size_t max_len) override;
    int stage(const std::string& text) override;
    int commit() override;

    failure error() const override { return m_error; }
    std::string error_text() const override
    {
        return !m_text.empty() ? m_text : m_errno ? std::strerror(m_errno) : "";
    }
    unsigned long link_count() const override { return m_links; }

private:
    attempt fail(failure f, int err, std::string text = "")
    {
        m_error = f;
        m_errno = err;
        m_text = std::move(text);
        close_fd(m_fd);
        return attempt::failed;
    }
    int fail_stage(failure f, int err)
    {
        m_error = f;
        m_errno = err;
        discard_staged();
        return 1;
    }
    // One open and lock of the name as it is now.
    enum class step { locked, busy, replaced, failed };
    step open_and_lock();
    void discard_staged();
    void remove_stale_staged();
    int create_staged();

    std::string m_path;   // as the operator named it
    std::string m_target; // the file it leads to, when it was opened
    std::string m_dir;    // the directory of the file the name leads to
    std::string m_base;   // and its name there
    int m_fd = -1;        // the file, locked
    struct stat m_st {};  // the file as it was locked
    int m_dir_fd = -1;
    int m_staged_fd = -1;
    std::string m_staged; // name of the staged copy in m_dir while it is not committed
    std::string m_prefix; // staged copies are m_prefix + random letters
    failure m_error = failure::none;
    int m_errno = 0;
    std::string m_text; // the reason, when the system's words for m_errno are not it
    unsigned long m_links = 1;
};

posix_locked_file::step posix_locked_file::open_and_lock()
{
    // A station that waits keeps the file it found open between attempts:
    // when the lock comes, the check below tells whether the name still
    // leads to that file.
    if (m_fd < 0) {
        char* resolved = ::realpath(m_path.c_str(), nullptr);
        if (!resolved) {
            // Links that lead round in a circle (ELOOP), a directory that
            // may not be searched: there is something, and a reason.
            const int err = errno;
            fail(err == ENOENT ? failure::missing : failure::cannot_open, err);
            return step::failed;
        }
        m_target = resolved;
        std::free(resolved);

        // Non-blocking, so that a FIFO or a device is found out by fstat
        // below instead of hanging the open.
        m_fd = ::open(m_target.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) {
            const int err = errno;
            if (err == EISDIR) {
                fail(failure::not_plain, 0);
                return step::failed;
            }
            if (err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY) {
                const int ro = ::open(m_target.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                if (ro >= 0) {
                    ::close(ro);
                    fail(failure::not_writable, err);
                    return step::failed;
                }
            }
            fail(err == ENOENT ? failure::missing : failure::cannot_open, err);
            return step::failed;
        }
        if (::fstat(m_fd, &m_st) != 0) {
            fail(failure::io, errno);
            return step::failed;
        }
        if (!S_ISREG(m_st.st_mode)) {
            fail(failure::not_plain, 0);
            return step::failed;
        }
        // Advancing the file writes over it: a file that a shell redirect
        // could not write (root counted as any user) is refused as an
        // output file is, a read-only one (chmod 444) for root as well.
        if (std::string why = redirect_refusal(m_st); !why.empty()) {
            fail(failure::not_writable, 0, std::move(why));
            return step::failed;
        }
    }
    if (lock_whole_file(m_fd) != 0) {
        const int err = errno;
        if (err == EAGAIN || err == EACCES)
            return step::busy;
        close_fd(m_fd);
        if (err == ESTALE) // an NFS file removed by another station's advance
            return step::replaced;
        fail(failure::no_lock, err);
        return step::failed;
    }
    // While this station waited, the station before it may have put a new
    // file under the name: the lock then guards the old file only.
    struct stat now;
    if (::stat(m_path.c_str(), &now) != 0 || ::fstat(m_fd, &m_st) != 0 || !same_file(now, m_st)) {
        close_fd(m_fd);
        return step::replaced;
    }
    if (m_st.st_nlink > 1) {
        m_links = static_cast<unsigned long>(m_st.st_nlink);
        fail(failure::several_names, 0);
        return step::failed;
    }
    const size_t slash = m_target.find_last_of('/');
    m_dir = slash == 0 ? "/" : m_target.substr(0, slash);
    m_base = m_target.substr(slash + 1);
    return step::locked;
}

locked_file::attempt posix_locked_file::try_lock()
{
    m_error = failure::none;
    m_errno = 0;
    m_text.clear();
    for (int i = 0; i < max_reopen; ++i) {
        switch (open_and_lock()) {
        case step::locked:
            return attempt::locked;
        case step::busy:
            return attempt::busy;
        case step::failed:
            return attempt::failed;
        case step::replaced:
            break;
        }
    }
    return attempt::busy;
}

int posix_locked_file::read(std::string* text, size_t max_len)
{
    text->clear();
    char chunk[512];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(m_fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_error = failure::io;
            m_errno = errno;
            return 1;
        }
        if (n == 0)
            return 0;
        text->append(chunk, static_cast<size_t>(n));
        at += n;
        if (text->size() > max_len)
            return 1;
    }
}

void posix_locked_file::discard_staged()
{
    if (!m_staged.empty() && m_dir_fd >= 0)
        ::unlinkat(m_dir_fd, m_staged.c_str(), 0);
    m_staged.clear();
    close_fd(m_staged_fd);
}

// Copies staged by a run that was cut off (power, kill) before it renamed
// its copy. No live station has one: staging happens only under the lock of
// the file the name leads to, which this station holds.
void posix_locked_file::remove_stale_staged()
{
    const int fd = ::dup(m_dir_fd);
    if (fd < 0)
        return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    while (const struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        struct stat st;
        if (is_staged_name(name, m_prefix) &&
            ::fstatat(m_dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(m_dir_fd, name.c_str(), 0);
    }
    ::closedir(d);
}

// A new file beside the file, created exclusively (never an existing file,
// never through a link planted under the name), named after the file, a
// "~" and random letters. A name too long for the directory is shortened.
int posix_locked_file::create_staged()
{
    long name_max = ::fpathconf(m_dir_fd, _PC_NAME_MAX);
    if (name_max <= 0)
        name_max = NAME_MAX;
    size_t keep = m_base.size();
    const size_t room = static_cast<size_t>(name_max) - random_len - 2;
    if (keep > room)
        keep = room;
    for (int tries = 0; tries < 200; ++tries) {
        m_prefix = shortened(m_base, keep) + ".~";
        if (tries == 0)
            remove_stale_staged();
        // The letters come from the system's random source, as every
        // random number of the tool does; without it no name is made and
        // nothing is written.
        unsigned char r[random_len];
        std::string why;
        if (os_random_bytes(r, sizeof r, why) != 0) {
            m_text = "cannot make a name for its new copy: " + why;
            return fail_stage(failure::io, 0);
        }
        std::string name = m_prefix;
        for (const unsigned char b : r)
            name += name_chars[b % (sizeof name_chars - 1)];
        const int fd = ::openat(m_dir_fd, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_staged_fd = fd;
            m_staged = name;
            return 0;
        }
        if (errno == ENAMETOOLONG && keep > 0) {
            keep /= 2;
            continue;
        }
        if (errno != EEXIST)
            return fail_stage(failure::io, errno);
    }
    return fail_stage(failure::io, EEXIST);
}

int posix_locked_file::stage(const std::string& text)
{
    m_error = failure::none;
    m_errno = 0;
    m_text.clear();
    if (m_fd < 0)
        return fail_stage(failure::io, EBADF);
    discard_staged();
    if (m_dir_fd < 0) {
        m_dir_fd = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_dir_fd < 0)
            return fail_stage(failure::io, errno);
    }
    if (create_staged() != 0)
        return 1;
    // The new file is the series file once renamed: it is locked from the
    // start, so that the next station waits until this one is done.
    lock_whole_file(m_staged_fd);

    if (const int err = keep_owner_and_mode(m_staged_fd, m_st)) {
        m_text = keep_owner_refusal(err);
        return fail_stage(failure::keep_owner, err);
    }

    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(m_staged_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail_stage(failure::io, n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
    if (::fsync(m_staged_fd) != 0)
        return fail_stage(failure::io, errno);
    return 0;
}

int posix_locked_file::commit()
{
    m_error = failure::none;
    m_errno = 0;
    m_text.clear();
    if (m_staged.empty()) {
        m_error = failure::io;
        m_errno = EBADF;
        return 1;
    }
    if (::renameat(m_dir_fd, m_staged.c_str(), m_dir_fd, m_base.c_str()) != 0)
        return fail_stage(failure::io, errno);
    m_staged.clear(); // the staged copy is the file now
    // The rename itself is durable only once the directory is. A file system
    // that cannot sync a directory (EINVAL) writes its metadata through.
    const int synced = series_directory_sync_error_in_tests != 0
                           ? (errno = series_directory_sync_error_in_tests, -1)
                           : ::fsync(m_dir_fd);
    if (synced != 0 && errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP) {
        m_error = failure::not_durable;
        m_errno = errno;
        return 1;
    }
    return 0;
}

} // namespace

std::unique_ptr<locked_file> make_locked_file(const std::string& path)
{
    return std::make_unique<posix_locked_file>(path);
}
