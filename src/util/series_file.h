// The series file of a production line: the file that names the next MAC
// address or CPU serial number, shared by every station that programs boards
// from it, and advanced after each board.
//
// One run at a time works on a series file: a run takes an exclusive lock on
// the file (the file its name leads to, through symbolic links) before it
// reads it, and holds it until the file has been advanced or the run has
// failed. A run that finds the file locked says once that it waits for
// another station, and gives up after lock_wait_times().limit without touching
// the board or the file. The lock is advisory: it keeps out other runs of
// this tool, not an editor.
//
// The file is advanced by staging the new content beside it and renaming it
// over the file (platform/locked_file.h), so that it holds its old or its new
// content whatever happens in between; owner and mode stay. A file with
// several hard links is refused: the rename would advance one name only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/locked_file.h"
#include "util/lock_wait.h"
#include "util/outcome.h"

// The longest series file read; a longer one is no series file.
inline constexpr size_t max_series_file_len = 4096;

class series_file {
public:
    enum class opened {
        ok,         // locked and read
        missing,    // cannot be opened for reading
        refused,    // cannot be used as a series file, or the wait ran out
        unreadable, // locked, but the content cannot be read or is too long
    };

    explicit series_file(const char* path) : m_path(path) {}
    series_file(const series_file&) = delete;
    series_file& operator=(const series_file&) = delete;

    // Waits for the lock and reads the whole file into `text`, up to a DOS
    // end-of-file mark (Ctrl-Z). Prints nothing but the line that says it
    // waits; refusal() tells why it failed.
    opened open(std::string* text);
    // Why open() failed, or why the file read is no series file, as the
    // run's refusal: the reason (such as links that lead round in a circle,
    // or a wait that ran out), then `message` (the caller's own, for a file
    // whose content is unusable) or, when the file is missing or cannot be
    // opened, "unable to open input file ...".
    outcome refusal(std::string message = {}) const;

    // Writes the advanced content to a new file beside the file, on disk
    // before the board is touched. Failed: the reason and "unable to open
    // output file ...", and when the board already holds the file's number
    // (`held`, its words and value as the tool prints them: "MAC address
    // 00:90:FB:01:02:03"; empty when it does not), a last line that says the
    // file still names it.
    outcome stage(const std::string& text, const std::string& held = {});
    // Puts the staged content in place of the file, once the board holds
    // `number` (words as for `held` above). Failed: the reason and a line
    // that says the board holds the number while the file may still name
    // it, so that it must be advanced before the next board.
    outcome commit(const std::string& number);
    // After a failed commit: whether the file did move on and only its
    // directory could not be synced (a power loss may undo the move).
    bool moved_on_unsynced() const;

private:
    // "FILE: REASON" for the file's last failure, when the system gave one.
    std::vector<std::string> reason() const;
    std::string still_names(const std::string& number) const;

    std::string m_path;
    std::unique_ptr<locked_file> m_file;
    opened m_state = opened::missing;
    std::vector<std::string> m_why; // why open() failed, a line each
};

// What a board record holds, against the value a series file names.
enum class record_match {
    blank,   // all 0xFF
    same,    // the value
    partial, // some bytes of the value, the others still 0xFF: a write cut short
    other,   // anything else
};
record_match match_record(const uint8_t* held, const uint8_t* value, size_t len);
