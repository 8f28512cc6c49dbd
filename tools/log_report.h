// The report page behind `zantipor-log report`: one HTML file a line's
// supervisor reads at a glance. It holds the check's verdict first (the
// findings of `zantipor-log check`, from the same code and in the same
// words), boards per hour of every station as a chart, the runs by result
// and the failed ones, how long each command takes, and the logs read with
// the period they cover.
//
// The page stands alone: its style is in it, its charts are SVG in it, it
// runs no script and loads nothing (its Content-Security-Policy forbids
// it). Everything a log says is escaped before it goes into the page.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "log_check.h"

namespace zlog {

// What the page tells beyond the findings, gathered from the runs.
struct log_summary {
    std::vector<std::string> logs;         // in the order read
    std::string first_time, last_time;     // of any line; empty when none
    size_t runs = 0;

    // Runs by the "result" of their end; runs without an end as "no end".
    struct result_count {
        std::string result, meaning;
        size_t runs = 0;
    };
    std::vector<result_count> results; // in the order of the result words, then "no end"

    // Runs that did not end "ok" (or have no end), in run order.
    struct failed_run {
        run_ref run;
        std::string result, meaning; // "no end" for a run without one
        std::optional<bool> changed;
    };
    std::vector<failed_run> failed;

    // Durations of runs with a start and an end: "seconds" where the end
    // line gives it, else the time between the two lines.
    struct command_time {
        std::string command;
        size_t runs = 0;
        double median = 0, slowest = 0;
        run_ref slowest_run;
    };
    std::vector<command_time> durations; // by command name

    // Boards done (runs that ended "ok") per station and hour ("YYYY-MM-DDTHH").
    struct station {
        std::string host;
        std::vector<std::pair<std::string, size_t>> hours; // in time order
        size_t boards = 0;
    };
    std::vector<station> stations; // by host name
};

// The page for the findings `r` and the summary `s` of the same logs.
void write_report_page(std::ostream& out, const check_result& r, const log_summary& s);

// `zantipor-log report PATHS... -o FILE`: the page, written into a new file
// and put in place only once whole and synced (an existing file is replaced,
// keeping its owner and mode; a symbolic link of another user's is replaced,
// not followed). The verdict line of the check on `out`. As `check`: 0 when
// there is nothing to report, 1 when there is; 2 when a log cannot be read
// or the page cannot be written (the message on `err`, and no page).
int report_logs(const std::vector<std::string>& paths, const std::string& page, std::ostream& out,
                std::ostream& err);

} // namespace zlog
