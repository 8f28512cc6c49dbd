// What a production line keeps of every run that writes to a board: a
// backup of the board's BIOS region taken before the first write, and a
// production log that names the board's numbers before and after the run
// and the number the run gives it.
//
// Both are asked for through the environment and are off unless asked for:
//
//   ZANTIPOR_BACKUP_DIR  a directory; the BIOS region is saved there as
//                        <MAC0 as 12 hex digits, or "nomac">-<UTC
//                        yyyymmddThhmmssZ>.rom (-2, -3, ... when taken)
//   ZANTIPOR_LOG         a file; JSON Lines are appended to it, a "start"
//                        line before the first write and an "end" line
//                        after the command, both with the run's id; or a
//                        directory, where each run writes its own file
//
// Nothing happens before the run's first write enable, erase or program
// (flash_write_gate), so read-only commands and runs refused before they
// write leave neither a backup nor a log line. Whatever cannot be saved or
// logged then refuses the run while the flash is still untouched.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/bios_region.h"
#include "board/board_numbers.h"
#include "board/cpu_info.h"
#include "flash/erase_unit.h"
#include "flash/flash_device.h"
#include "platform/os_files.h"
#include "util/run_result.h"

struct trace_settings {
    std::string backup_dir; // empty: no backup
    std::string log_path;   // empty: no log
    bool any() const { return !backup_dir.empty() || !log_path.empty(); }
};

// ZANTIPOR_BACKUP_DIR and ZANTIPOR_LOG; unset and empty are both off.
trace_settings trace_settings_from_environment();

// The backup or the log could not be written before the first write: the
// run stops with nothing written. what() is the whole message.
class trace_refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The numbers a board holds, one for each of board_numbers: nullopt when
// blank, or when the model has no such record (MAC1 on models other than
// LH).
struct held_numbers {
    using six = std::array<uint8_t, 6>;
    std::array<std::optional<six>, board_number_count> value;
};

// The backup's file name for a board whose MAC0 is `mac0` (nullptr when
// blank), at `when`; `n` 1 for the first name tried, 2, 3, ... after it.
std::string backup_file_name(const uint8_t* mac0, std::chrono::system_clock::time_point when,
                             int n);
// The run id of a run that drew `random` (16 bytes) from the system at the
// real time `real_ns` and the monotonic time `monotonic_ns` (nanoseconds)
// in process `pid`: 32 hex digits. Boards booted from one image may start
// their runs before the kernel's generator is seeded and draw the same
// bytes; their clocks, to the nanosecond, and their process ids still tell
// their runs apart.
std::string run_id_of(const uint8_t random[16], int64_t real_ns, int64_t monotonic_ns, long pid);
// The file a run writes its lines to in a log directory: the UTC time of
// its start (so that names sort by time), the host name (characters other
// than letters, digits, "-" and "." as "_") and the run id, which no other
// run has: "20260504T130209Z-station3-9f1c20e4a7d35b8e0c6f4a21d9b7e305.log".
std::string run_log_file_name(std::chrono::system_clock::time_point when, const std::string& host,
                              const std::string& run_id);
// `when` in UTC as ISO 8601, "2026-05-04T13:02:09Z".
std::string utc_iso8601(std::chrono::system_clock::time_point when);

class run_trace final : public flash_write_gate, public assignment_listener {
public:
    // `command` is the command's word, `args` the words after it.
    run_trace(trace_settings settings, std::string command, std::vector<std::string> args);
    ~run_trace();
    run_trace(const run_trace&) = delete;
    run_trace& operator=(const run_trace&) = delete;

    bool enabled() const { return m_settings.any(); }

    // The board of this run: its BIOS region and model. Call before the
    // command, then make this the flash's write gate and the BIOS region's
    // assignment listener.
    void attach(unsigned long bios_base, const cpu_info& cpu);

    // After the command, while the flash can still be read: what the board
    // holds now, for the end line. A flash that no longer answers (a
    // controller or part timeout) leaves it unread.
    void read_board_now(flash_device& flash);

    // Whether the "start" line was written: then the run must end its entry.
    bool started() const { return m_started; }
    // Appends the "end" line of a run that ended `result` after `ns`
    // nanoseconds, having done `changes` to the flash. 0, or 1 after
    // printing why it could not.
    int end(run_result result, unsigned long long ns, flash_changes changes);

    // What a command that writes in erase units did (`compared`: with
    // diff), for the end line.
    void units_written(const unit_tally& tally, bool compared);

    void before_first_write(flash_device& flash) override;
    void assigning(const rec::area& record, const uint8_t* value) override;
    void not_advanced(const char* series_path, bool unsynced) override;

private:
    held_numbers numbers_in(const bios_region& bios) const;
    std::string save_backup(const uint8_t* region, const held_numbers& held,
                            std::chrono::system_clock::time_point when) const;
    int append_line(const std::string& line, std::string& why);
    void open_log(std::chrono::system_clock::time_point now);

    trace_settings m_settings;
    std::string m_command;
    std::vector<std::string> m_args;
    std::string m_host;
    unsigned long m_bios_base = 0;
    cpu_info m_cpu{};
    // What the command announced it is about to give the board, in order.
    std::vector<std::pair<std::string, std::string>> m_assign;
    // The series file the board took its number from and that could not be
    // moved on past it; empty when there is none. Unsynced: moved on, its
    // directory not synced.
    std::string m_not_advanced;
    bool m_unsynced = false;
    // Random, on the run's start and end lines: runs of stations that share
    // a host name and a second are still told apart.
    std::string m_run_id;
    os_file m_log = os_no_file;
    // The file the lines go to: the log, or the run's own in a log directory
    // (m_new_file).
    std::string m_log_name;
    bool m_new_file = false;
    bool m_started = false;
    std::optional<held_numbers> m_now; // unread: nullopt
    std::optional<unit_tally> m_units;  // a command that writes in erase units
    bool m_units_compared = false;
};
