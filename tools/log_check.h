// The check of production logs behind `zantipor-log check`.
//
// A station that writes to the board appends JSON Lines to its log: a "start"
// line before its first erase or program, naming what the board holds
// ("mac0", "mac1", "serial") and what the run is about to give it ("assign"),
// and an "end" line after the command with its "result" and what the board
// holds then ("board_read": false when the board no longer answered, and
// "not_advanced" with the series file when the board took its number but the
// file could not be moved on past it, "not_synced" when it was moved on but
// its directory could not be synced, so that a power loss may bring the old
// content back). Both lines carry the run's random id
// ("run"). Several stations may share one log file (a network share), a line
// production keeps one log per station, and logs are rotated and archived,
// so the check reads many logs at once and answers two questions:
//
// - Was a MAC address or a serial number handed out to two boards? A run
//   hands out what it assigned and every number its "end" shows on the board
//   that its "start" did not (a run that changes a board's numbers assigns
//   them, whatever its command), when it ended "ok". A run that gives a board
//   the value it already held (a rerun after a cut or a failure) gives
//   nothing new and is not a second handout, unless no earlier run handed
//   that value out: then the board got it from a run cut short or from
//   outside the log and holds it all the same. A value that a run took off
//   its board (the board held it at the run's start, its end shows it on
//   none of the board's records), or may have (the run has no end, or failed
//   and the board was not read at its end), may be handed out once more
//   without counting as a second board: after a cut that lost a board's
//   records, its backup put back. A run that may have is a board to check,
//   and its report names that handout. MAC addresses are compared across "mac0"
//   and "mac1" (an address must be unique whatever interface carries it),
//   serial numbers among themselves, hex digits without regard to case.
// - Which boards need checking? Every "start" without its "end" (power lost,
//   or the station still running), every run that did not end "ok" with the
//   board read and either changed the board's numbers or could not read them
//   at its end, every run that was assigning a number and could not read the
//   board at its end, every run whose series file was not advanced, every
//   "end" whose "start" is in none of the logs, and every log line cut short
//   mid-append.
//
// Pairing: a "start" and an "end" with the same "run" are one run, in
// whatever files of the check they are (a log rotated mid-run); the same run
// read twice (a log and its copy) is one run. Lines without "run" (logs
// written before runs had ids) pair as such logs always did: within one file
// a "start" pairs with the next "end" of the same host and command; another
// "start" of that host first, or an "end" of another command, leaves the
// earlier "start" without an end; an "end" with no "start" before it is
// passed over; and runs of one host, time and command count once.
//
// Runs are in the order of their place in their own log (the "start", or
// the "end" of a run whose start is missing): a station's clock may be
// wrong, its log's order is not. Runs of different logs are interleaved by
// the text of their "time" (UTC in ISO 8601 sorts as text), each log's runs
// kept in their order. A file named twice is read once.
//
// Damage from a power cut is told apart from a broken log. A line that holds
// the beginning of a JSON object and ends before the object closes (the last
// line of the file, or one that the next run's append followed), NUL bytes
// where the file system lost the data of an append, and the remains of a cut
// line that the next append continued on the same line are reported as lines
// cut short. Anything else that is not a log line stops the check with an
// error naming the file and the line: a line with an "event" other than
// "start" and "end" too. Blank lines are passed over, and so is a carriage
// return before a line end (a log copied through another system).
//
// Every line is read against the log's schema (util/log_schema.h), the
// table the tool writes its lines from: the fields every line of its event
// has must be there, and every field the schema knows must hold a value of
// its type ("run" 24 to 32 hex digits, MAC addresses as "00:11:22:33:44:55",
// serial numbers as "12 34 56 78 9A BC", "result" a word of
// util/run_result.h or an older log's "error"). Fields added since older
// logs were written ("run", "args", "exit", "seconds", "changed") may be
// missing. Other fields and other records in "assign" are not looked at, so
// a log that says more still reads.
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

struct log_summary; // log_report.h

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
    bool freed_before = false; // not counted: a run before took it off the board that had it
    bool after_doubt = false;  // that run is in doubt: it may have (a board to check)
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
    unread,         // the board was not read at the "end": its numbers are unknown
    not_advanced,   // the board took its number, the series file still names it
    not_synced,     // the series file moved on, but a power loss may bring its old content back
    no_start,       // an "end" whose "start" is in none of the logs
};

// A board to check, with what it held, what the run was giving it, and the
// successful runs that handed out the same values.
struct board_to_check {
    board_doubt why = board_doubt::cut;
    run_ref run;
    std::string result;  // the "end" result; empty for cut
    board_records held;  // at the "start"; empty for no_start
    board_records now;   // at the "end", when read
    bool now_read = false;
    std::vector<assignment> assign; // what the run assigned, and the numbers it changed to
    std::string series;  // the series file, for not_advanced and not_synced
    // Successful runs that handed out a value the run assigned, or one its
    // board held and may have lost (those after it only).
    std::vector<std::pair<std::string, handout>> also; // value, run
};

// A line that a power cut left incomplete; `text` as far as it got.
struct cut_line {
    std::string file;
    uint64_t line = 0;
    std::string text;
};

// A run id on the lines of several runs (lines that differ in host, time,
// command or numbers are not copies of one run's): each counted as a run of
// its own. `runs` in the order of their places.
struct shared_id {
    std::string id;
    std::vector<run_ref> runs;
};

struct check_result {
    size_t logs = 0;
    size_t runs = 0; // runs, each once however many logs hold it
    std::vector<repeated_number> repeated;
    std::vector<board_to_check> boards;
    std::vector<cut_line> cut_lines;
    std::vector<shared_id> shared_ids;

    bool clean() const { return repeated.empty() && boards.empty() && cut_lines.empty() && shared_ids.empty(); }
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
    // another path is not read twice. A directory: every plain file in it
    // named *.log or *.log.N (N digits), in name order.
    void add_file(const std::string& path);

    check_result result() const;
    // What the report page tells beyond the findings (log_summary.cpp).
    log_summary summary() const;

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
// Reads every log of `paths` into `c`; false, said on `err`, when one
// cannot be read.
bool read_logs(log_checker& c, const std::vector<std::string>& paths, std::ostream& err);

} // namespace zlog
