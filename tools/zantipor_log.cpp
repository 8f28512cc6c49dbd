// zantipor-log: reads the production logs that stations write when
// ZANTIPOR_LOG names a file or a directory.
//
//   zantipor-log check LOG|DIR...
//   zantipor-log report LOG|DIR... -o FILE.html
//
// Exit status 0 when there is nothing to report, 1 when there is, 2 when a
// log cannot be read or holds a line that is not a log line, when the page
// cannot be written, and on a bad command line (one line on standard
// error).
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "log_check.h"
#include "log_report.h"
#include "one_line.h"

namespace {

constexpr const char* prog = "zantipor-log";
constexpr int exit_bad_input = 2;

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Reads ZANTIPOR production logs (JSON Lines, one per station or shared).", prog};
    app.require_subcommand(1);

    std::vector<std::string> logs;
    auto* check = app.add_subcommand(
        "check", "Print every MAC address or serial number that two successful runs assigned, and every board "
                 "to check: runs without an end, failed runs that left their number on the board, runs whose "
                 "board could not be read at their end, runs whose series file was not advanced, ends whose start "
                 "is in none of the logs, log lines cut short, run ids that two runs share. Starts and ends pair by "
                 "run id across all the logs given. Exit status 0: nothing to report; 1: something reported; 2: a log could not be read.");
    check->add_option("LOG", logs, "a log file, a log directory (its *.log files), or - for standard input")
        ->required();
    std::string page;
    auto* report = app.add_subcommand(
        "report", "Write one HTML page that stands alone (no script, nothing loaded from elsewhere): the verdict of "
                  "check first, boards per hour of every station as a chart, runs by result and the failed ones, "
                  "the median and slowest duration of each command, the logs read and the period they cover. The "
                  "page is written into a new file and put in place once whole and synced. Exit status as check's; "
                  "2 also when the page cannot be written.");
    report->add_option("LOG", logs, "a log file, a log directory (its *.log files), or - for standard input")
        ->required();
    report->add_option("-o,--output", page, "the page to write (FILE.html)")->required();

    // A word that is no command gets its own message rather than the
    // parser's "not expected".
    if (argc > 1 && argv[1][0] != '-' && !check->check_name(argv[1]) && !report->check_name(argv[1])) {
        std::cerr << prog << ": unknown command \"" << argv[1] << "\" (the commands are check and report; --help for more)\n";
        return exit_bad_input;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e); // the help of the command named, if one is
    } catch (const CLI::ParseError& e) {
        std::cerr << prog << ": " << one_line(e.what()) << "\n";
        return exit_bad_input;
    }

    try {
        if (report->parsed())
            return zlog::report_logs(logs, page, std::cout, std::cerr);
        return zlog::check_logs(logs, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << prog << ": " << one_line(e.what()) << "\n";
    }
    return exit_bad_input;
}
