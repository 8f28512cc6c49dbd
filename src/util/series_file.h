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

#include "platform/locked_file.h"
#include "util/lock_wait.h"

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
    // waits; report_failure() prints why it failed.
    opened open(std::string* text);
    // "unable to open input file ..." when the file is missing or cannot be
    // opened (after "FILE: REASON" when something there cannot, such as
    // links that lead round in a circle), else the
    // reason it was refused or could not be read (nothing when there is none
    // beyond the caller's own message, as for a file that is too long).
    void report_failure() const;

    // Writes the advanced content to a new file beside the file, on disk
    // before the board is touched. 0, or 1 after the reason and "unable to
    // open output file ...".
    int stage(const std::string& text);
    // Puts the staged content in place of the file, once the board holds
    // `number` (its words and value as the tool prints them: "MAC address
    // 00:90:FB:01:02:03"). 0, or 1 after the reason and a line that says the
    // board holds the number while the file may still name it, so that it
    // must be advanced before the next board.
    int commit(const std::string& number);
    // The line commit() ends a failure with, for a board that held the
    // number before the run (an earlier run wrote it and did not advance the
    // file), when this run cannot advance the file either.
    void report_still_names(const std::string& number) const;
    // After a failed commit: whether the file did move on and only its
    // directory could not be synced (a power loss may undo the move).
    bool moved_on_unsynced() const;

private:
    int report_not_advanced();

    std::string m_path;
    std::unique_ptr<locked_file> m_file;
    opened m_state = opened::missing;
    std::string m_why; // the lines report_failure() prints
};

// What a board record holds, against the value a series file names.
enum class record_match {
    blank,   // all 0xFF
    same,    // the value
    partial, // some bytes of the value, the others still 0xFF: a write cut short
    other,   // anything else
};
record_match match_record(const uint8_t* held, const uint8_t* value, size_t len);
