// The file services the tool needs beyond the standard library's: files
// created only when their name is free, appends that land whole at the end
// of a file other stations append to as well, the place a name's output
// goes to, FIFOs and devices written straight into, data forced onto the
// disk before the run goes on, the name of the machine, the id of the
// process and random bytes.
//
// Defined by exactly one back end, chosen at link time (on Linux and other
// POSIX systems, src/ports/posix_files.cpp). Every failure comes back with
// the system's reason as text; nothing here prints.
#pragma once

#include <cstddef>
#include <string>

// An open file of the system; os_no_file when none.
using os_file = int;
inline constexpr os_file os_no_file = -1;

// Creates `path` for writing. A file of that name that exists already is
// never opened: the call fails, with `*taken` set (when given).
os_file os_create_new(const char* path, std::string& why, bool* taken = nullptr);

// What os_open_stream found at a path when it opened nothing.
enum class os_stream_refusal {
    none,
    not_stream, // the path names no FIFO, device or socket (or nothing at all)
    failed,     // it names one that cannot be opened: see `why`
    cut,        // a signal ended the wait for a FIFO's reader
};

// Where the output the tool makes for `path` goes: `path` itself, or the
// file a symbolic link at `path` leads to.
//
// A link is followed only when it belongs to the user the tool runs as (its
// effective user): one the operator made (current.img -> images/v7.img) or,
// for root, one of the system's (/dev/stdout -> /proc/self/fd/1). A link of
// anyone else's may have been planted in a shared directory to turn the
// output onto another file: it is not followed, and the output replaces it
// as a file. Linux itself follows links in shared directories by the same
// rule (protected_symlinks).
//
// A followed link is resolved link by link, each under that rule, to what
// it leads to in the end, which need not exist yet (the output then makes
// it). Where the last link leads to something no name gives (a pipe behind
// /proc/self/fd/1), that link is the way there and is returned:
// os_open_stream opens through it.
std::string os_output_path(const char* path);

// Why the output the tool makes may not replace the plain file at `target`
// (as os_output_path gives it); "" when nothing is in the way: no file
// there, a FIFO or device, or a file the user may write. The tool runs as
// root, whose shell redirect writes any file; an output file is replaced
// only where the user could write it with a redirect if root were an
// ordinary user: by the file's mode bits for its owner, group or others.
// A file someone made read-only (chmod 444), or one of another user's that
// others may not write, is never replaced.
std::string os_output_refusal(const char* target);

// Gives the new file `f` the owner and mode of the plain file `like`, which
// it is to replace, without its set-id bits. `like` itself counts, not
// where a symbolic link there leads: a link, or nothing at all, leaves `f`
// a file of the user the tool runs as. 0, or 1 with the reason.
int os_keep_owner_and_mode(os_file f, const char* like, std::string& why);

// Whether the two paths lead to one file (through symbolic links).
bool os_same_file(const char* a, const char* b);

// The size that the plain file `path` leads to (through symbolic links)
// reports; 0 when it leads to anything else (a FIFO, a device, a
// directory), to nothing, or its size cannot be had. Opens nothing, so it
// never waits on what it finds.
unsigned long long os_plain_file_size(const char* path);

// Opens `path` for writing when it names an existing FIFO, character
// device, block device or socket: a place that data flows into rather than
// a file that holds it. Nothing is created and nothing is truncated. A
// symbolic link at `path` is followed only by the rule of os_output_path;
// one that is not counts as not_stream. A directory is refused (failed).
// Opening a FIFO waits until it has a reader, or a signal comes.
os_file os_open_stream(const char* path, std::string& why, os_stream_refusal& refusal);

// Whether the output the tool makes for `path` (os_output_path) goes where
// the process's standard output goes: the same pipe, device or file
// ("rdisk /dev/stdout | gzip").
bool os_is_standard_output(const char* path);

// One attempt, without waiting, to take an exclusive lock on the file
// `path` (created, empty and for the user the tool runs as alone (mode
// 0600), when it does not exist). The lock is taken on an open file of its
// own: another process, or another run in this process, that holds it makes
// the attempt busy. On locked, `*held` is the open file that holds the lock
// until os_close. failed comes with the reason: a lock file that belongs to
// another user (who could hold it), a symbolic link or anything else that
// is no plain file under the name. A lock file of the user's own that
// others could open is made theirs alone again.
enum class os_lock_attempt { locked, busy, failed };
os_lock_attempt os_try_lock_exclusive(const char* path, os_file* held, std::string& why);

// Makes the directory `path` (mode 0755) when it does not exist, for files
// of the tool's own that no other user may put there or change. 0 when it
// is a directory (not a link to one) that belongs to the user the tool runs
// as and that no one else may write into; else 1 with the reason.
int os_private_directory(const char* path, std::string& why);

// Opens the plain file `path` for appending, creating it when it does not
// exist. Every write goes to the end of the file as it is at that moment,
// also when another process has appended in between. Anything but a plain
// file (a FIFO, whose open waits for a reader and whose writes wait for
// room; a device; a socket; a directory) is refused without being opened
// and without waiting, `why` saying what it is.
os_file os_open_append(const char* path, std::string& why);

// 0 when `path` names a directory (through symbolic links); else 1 with the
// reason, saying what it names instead. Never waits on what it finds.
int os_check_directory(const char* path, std::string& why);

// Writes all `len` bytes, in as many pieces as the system takes. 0, or 1
// with the reason. A signal that comes while a write waits (for a FIFO's
// reader to make room) ends it as a failure; a reader that has gone fails
// it too, and does not end the process.
int os_write_all(os_file f, const void* data, size_t len, std::string& why);

// Writes `len` bytes in one write, as one append to a file opened with
// os_open_append, and returns once they are on the disk. The append is made
// under a write lock on the whole file (a POSIX record lock, which other
// machines on a network share respect, where a plain append to a share may
// land at an end offset another writer took): nothing another writer
// appends can land inside or over them. The lock is waited for up to
// log_lock_wait_seconds; a file system without such locks is a failure.
// Taking only part of the bytes is a failure (a full disk); the rest is
// not written after it. 0, or 1 with the reason.
inline constexpr int log_lock_wait_seconds = 30;
int os_append_once(os_file f, const void* data, size_t len, std::string& why);

// Returns once the file's data is on the disk. 0, or 1 with the reason.
// A FIFO, a device or a socket that cannot be synced counts as done.
int os_sync(os_file f, std::string& why);

// Closes the file. A network file system may report a failed write only
// here. 0, or 1 with the reason.
int os_close(os_file f, std::string& why);

// Returns once the directory that holds `path` records what was last
// created or renamed in it. File systems that cannot sync a directory count
// as done. 0, or 1 with the reason.
int os_sync_directory_of(const char* path, std::string& why);

// The network name of this machine; "" when it has none.
std::string os_host_name();

// The id of this process.
long os_process_id();

// Fills `buf` with `len` random bytes from the system's source of them,
// fit to tell runs apart that share everything else (a host name, a
// second). Never waits for the source to gather entropy. 0, or 1 with the
// reason.
int os_random_bytes(void* buf, size_t len, std::string& why);

// Where os_random_bytes takes its bytes from while it is set: tests put a
// source of their own here (one that answers the same bytes every time, as
// the generators of boards booted from one image may before they are
// seeded). nullptr, as the tool runs: the system's.
using os_random_source = int (*)(void* buf, size_t len, std::string& why);
inline os_random_source os_random_source_in_tests = nullptr;
