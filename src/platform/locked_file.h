// A small file that several stations of a production line share and advance
// in turn (the MAC address and serial-number series files): what the
// operating system does for it. The waiting, the messages and the order of
// the steps are the core's (util/series_file.h); this is the back end's part:
// an exclusive lock that other processes and other machines on a network
// share respect, reading the file through the open file that holds the lock,
// and replacing its content so that it holds either the old or the new
// content whatever happens in between.
//
// Defined by a file back end (ports/posix_files.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class locked_file {
public:
    enum class attempt {
        locked, // this process holds the lock, and the path names the locked file
        busy,   // another holder has the lock; try again later
        failed, // the file cannot be used: see error()
    };

    enum class failure {
        none,
        missing,       // nothing under the name (or a link to nothing)
        cannot_open,   // there, but cannot be reached or read: see error_text()
        not_writable,  // can be read but not written (permissions, a read-only file
                       // or file system): see error_text()
        not_plain,     // a directory, device, FIFO or socket
        several_names, // more than one hard link
        no_lock,       // the file system takes no record locks
        keep_owner,    // the new file cannot get the file's owner or mode
        io,            // a read, write, sync or rename failed
        not_durable,   // committed, but the directory could not be synced
    };

    virtual ~locked_file() = default;

    // One attempt, without waiting, to open the file the path names (through
    // symbolic links) and lock all of it exclusively. Call again after busy.
    // Once it returns locked the lock is held until the object goes.
    virtual attempt try_lock() = 0;

    // The whole content, read through the locked file. 0 on success; 1 when
    // it cannot be read or is longer than `max_len`.
    virtual int read(std::string* text, size_t max_len) = 0;

    // Writes `text` to a new file beside the file (the target of a symbolic
    // link), with the file's owner and mode, and makes it durable. The file
    // itself is not changed yet. 0 on success; 1 and nothing left behind when
    // it cannot.
    virtual int stage(const std::string& text) = 0;
    // Puts the staged file in place of the file in one step and makes the
    // change durable. 0 on success; 1 when the file is unchanged, or with
    // not_durable when it changed but a power loss may undo that.
    virtual int commit() = 0;

    // Why the last call failed, and the system's words for it ("Permission
    // denied"); empty when there are none. For several_names, how many names.
    virtual failure error() const = 0;
    virtual std::string error_text() const = 0;
    virtual unsigned long link_count() const = 0;
};

// The series file at `path`, not yet opened.
std::unique_ptr<locked_file> make_locked_file(const std::string& path);

// While not 0, the sync of a series file's directory after its new content
// was renamed into place fails with this error number, as on a share that
// went away at that moment: tests set it. 0, as the tool runs: the system's
// answer.
inline int series_directory_sync_error_in_tests = 0;
