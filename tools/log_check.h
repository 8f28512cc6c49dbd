// The check of production logs behind `zantipor-log check`.
//
// A station that writes to the board appends JSON Lines to its log: a "start"
// line before its first erase or program, naming what the board holds
// ("mac0", "mac1", "serial") and what the run is about to give it ("assign"),
// and an "end" line after the command with its "result" and what the board
// holds then. Several stations may share one log file (a network share), and a
// line production keeps one log per station, so the check reads many logs at
// once and answers two questions:
//
// - Was a MAC address or a serial number handed out to two boards? Only runs
//   whose "end" says "ok" hand anything out. A run that gives a board the value
//   it already held (a rerun after a cut or a failure) gives nothing new and is
//   not a second handout, unless no earlier run handed that value out: then the
//   board got it from a run cut short or from outside the log and holds it all
//   the same. MAC addresses are compared across "mac0" and "mac1" (an address
//   must be unique whatever interface carries it), serial numbers among
//   themselves, hex digits without regard to case.
// - Which boards need checking? Every "start" without its "end" (power lost,
//   or the station still running), every run that ended "error" or
//   "interrupted" with the board's MAC addresses or serial number no longer
//   what they were at its start (a number given but the run failed after, so
//   the number file did not advance; a record cleared or half written), and
//   every log line cut short mid-append.
//
// Pairing: a station runs one command at a time, so within one file a "start"
// pairs with the next "end" of the same host and command. Another "start" of
// that host first, or an "end" of another command, leaves the earlier "start"
// without an end. An "end" with no "start" before it is a run that stopped
// before its first erase or program: it handed nothing out and is passed over.
//
// Runs are put in time order by the text of their "time" (UTC in ISO 8601
// sorts as text). The same run found in two logs (a station's log and its
// copy in an archive) counts once, and a file named twice is read once.
//
// Damage from a power cut is told apart from a broken log. A line that holds
// the beginning of a JSON object and ends before the object closes (the last
// line of the file, or one that the next run's append followed), NUL bytes
// where the file system lost the data of an append, and the remains of a cut
// line that the next append continued on the same line are reported as lines
// cut short. Anything else that is not a log line stops the check with an
// error naming the file and the line. Blank lines are passed over, and so is
// a carriage return before a line end (a log copied through another system).
//
// The fields the check uses must be there with the right type: "event",
// "time", "host", "command", "mac0", "mac1", "serial", "assign" of a "start";
// "time", "host", "command", "result", "mac0", "mac1", "serial" of an "end";
// MAC addresses as "00:11:22:33:44:55", serial numbers as
// "12 34 56 78 9A BC". Other fields, other events and other records in
// "assign" are not looked at, so a log that says more still reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zlog {

// A log that cannot be read, or a line that is not a log line. what() names
// the file, and the line where there is one.
class log_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class number_kind { mac, serial };

// One run, as its "start" line tells it.
struct run_ref {
    std::string file;
    size_t file_index = 0; // order in which the logs were read
    uint64_t line = 0;     // line number of the "start"
    std::string time, host, command;
};

// What a board holds, upper-case; nullopt when blank or absent on the model.
struct board_records {
    std::optional<std::string> mac0, mac1, serial;
};

// A record ("mac0", "mac1" or "serial") and the value a run gives it.
struct assignment {
    std::string record;
    std::string value;
};

// One successful run giving one value.
struct handout {
    run_ref run;
    std::string record;
    bool held_before = false; // the board held the value already
    bool counted = false;     // a handout to a board of its own, not a rerun
};

// A value that successful runs handed out to more than one board; `runs` in
// time order, reruns (counted == false) included.
struct repeated_number {
    number_kind kind = number_kind::mac;
    std::string value;
    std::vector<handout> runs;
};

enum class board_doubt {
    cut,            // "start" without "end"
    failed_changed, // the run failed, and its "end" shows other numbers than its "start"
};

// A board to check, with what it held, what the run was giving it, and the
// successful runs that handed out the same values.
struct board_to_check {
    board_doubt why = board_doubt::cut;
    run_ref run;
    std::string result; // the "end" result for failed_changed
    board_records held;
    board_records now; // at the "end", for failed_changed
    std::vector<assignment> assign;
    std::vector<std::pair<std::string, handout>> also; // value, run
};

// A line that a power cut left incomplete; `text` as far as it got.
struct cut_line {
    std::string file;
    uint64_t line = 0;
    std::string text;
};

struct check_result {
    size_t logs = 0;
    size_t runs = 0; // "start" lines
    std::vector<repeated_number> repeated;
    std::vector<board_to_check> boards;
    std::vector<cut_line> cut_lines;

    bool clean() const { return repeated.empty() && boards.empty() && cut_lines.empty(); }
};

// Reads logs one after the other, then tells what it found.
class log_checker {
public:
    log_checker();
    ~log_checker();
    log_checker(const log_checker&) = delete;
    log_checker& operator=(const log_checker&) = delete;

    // A log in memory; `name` is what messages call it.
    void add_text(const std::string& name, std::string_view text);
    // A log from an open stream (a file or a pipe), read to its end.
    void add_stream(const std::string& name, std::FILE* f);
    // A log by path; "-" is standard input. A file already read under
    // another path is not read twice.
    void add_file(const std::string& path);

    check_result result() const;

private:
    struct state;
    std::unique_ptr<state> m; // the pairing, the handouts and the findings so far
};

// The text `zantipor-log check` prints for `r`.
void print_report(std::ostream& out, const check_result& r);

// `zantipor-log check PATHS...`: 0 when there is nothing to report, 1 when
// there is, 2 when a log cannot be read or holds a line that is not a log
// line (the message on `err`).
int check_logs(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err);

} // namespace zlog
