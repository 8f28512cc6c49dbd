// Files the tool writes that must be whole on the disk, or not there at all:
// a saved BIOS region or disk image, a board's backup. They are written into
// a file that did not exist before, synced, and only then given their name
// (or, for a backup, only then announced), so that a run that fails or is
// cut never leaves a partial file under a name that promises a whole one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os_files.h"

// Writes `data` into the new file `path` (a file of that name is never
// overwritten), syncs it and its directory entry. 0; else 1 with the reason
// in `why` and nothing left under `path`; `*taken` says whether the reason
// was a file of that name.
int write_new_file_synced(const std::string& path, const uint8_t* data, size_t len,
                          std::string& why, bool* taken = nullptr);

// `message`, then " (WHY)" when `why` holds a reason: how a command says
// that its output file could not be opened or written ("unable to open
// output file out.img (Permission denied)").
std::string with_reason(const std::string& message, const std::string& why);

// A file's new content, written into a new file beside it (named as
// staged_name gives, created exclusively) and put in its place once it is
// complete and synced. Until commit, `path` keeps what it held; a
// replacement that is never committed leaves nothing behind.
//
// A path that names a FIFO, a device or a socket is no file that holds
// content but a place that data flows into (a reader at the other end, a
// disk, /dev/null): the content is written straight into it, and it stays
// what it is. A symbolic link at `path` that belongs to the user the tool
// runs as is followed (os_output_path): the content goes where it leads,
// exactly as if that had been named, and the link stays a link. A link of
// anyone else's is not followed: it is replaced as a file.
class synced_replacement {
public:
    explicit synced_replacement(std::string path) : m_path(std::move(path)) {}
    ~synced_replacement();
    synced_replacement(const synced_replacement&) = delete;
    synced_replacement& operator=(const synced_replacement&) = delete;

    // Creates the new file, or opens the FIFO or device (a FIFO waits for
    // its reader; a stop request ends the wait, and the run). 0, or 1 with
    // the reason (an empty name is refused before anything is looked at).
    // An existing file the user could not overwrite with a shell redirect
    // (os_output_refusal), or one of the files the board is kept in
    // (ports_board_files: a simulated board's flash.bin), is refused with a
    // line "PATH: REASON", and `why` left empty: the reason has been said. A
    // plain file that is replaced keeps its owner and mode, without set-id
    // bits; a link that is replaced gives a file of the user's own.
    int open(std::string& why);
    // Appends to it. 0, or 1 with the reason. A stop request that cuts a
    // write short (a FIFO's reader that takes nothing) ends the run, and so
    // does a standard output whose reader has gone.
    int write(const uint8_t* data, size_t len, std::string& why);
    // Syncs it, closes it, renames it to its place and syncs the directory;
    // a FIFO or device is synced where it can be and closed. 0, or 1 with
    // the reason (a file at the path then keeps what it held).
    int commit(std::string& why);

private:
    void discard();

    std::string m_path;
    std::string m_target; // where the content goes: m_path, or where a link there leads
    std::string m_temp;
    os_file m_file = os_no_file;
    bool m_created = false;
    bool m_stream = false; // writing straight into the FIFO or device at m_target
    bool m_standard_output = false; // m_target is where the standard output goes
};
