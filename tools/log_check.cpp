// What `zantipor-log check` prints of the findings, and its exit status.
#include "log_check.h"

#include "log_line.h"

namespace zlog {

namespace {

// "TIME host HOST, COMMAND[, as RECORD] (FILE:LINE)"
std::string describe(const run_ref& r, const std::string& record = "")
{
    // The parentheses around the choice are needed, since + binds tighter than ?: and would pull
    // the rest of the text into the condition.
    return r.time + " host " + r.host + ", " + r.command + (record.empty() ? "" : ", as " + record) + " (" +
           where(r.file, r.line) + ")";
}

std::string plural(size_t n, const char* one, const char* many)
{
    // Only 1 takes the singular, so zero reads "0 logs".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string held_text(const board_records& b)
{
    // A record without a value still gets its place as "none", so a board with only mac0 shows all
    // three names.
    return "mac0 " + b.mac0.value_or("none") + ", mac1 " + b.mac1.value_or("none") + ", serial " +
           b.serial.value_or("none");
}

} // namespace

// Prints the findings list by list and then one closing sentence. An empty list prints nothing of
// its own.
void print_report(std::ostream& out, const check_result& r)
{
    for (const auto& n : r.repeated) {
        out << (n.kind == number_kind::mac ? "MAC address " : "Serial number ") << n.value
            << " assigned to more than one board:\n";
        for (const auto& h : n.runs) {
            // At most one note follows a run, and the order of the tests matters. The findings set
            // freed_before together with after_doubt, so testing freed_before first would hide the
            // doubt. Both leave counted false, so testing that first would call them reruns. The
            // last note is for a run that counts although its board held the value already.
            out << "  " << describe(h.run, h.record);
            if (h.after_doubt)
                out << " (not counted: a run in doubt before may have taken it off the board that had it, see "
                       "that board)";
            else if (h.freed_before)
                out << " (not counted: the board that had it before no longer does)";
            else if (!h.counted)
                out << " (a rerun: the board held it already)";
            else if (h.held_before)
                out << " (the board held it before this run)";
            out << "\n";
        }
    }
    for (const auto& s : r.shared_ids) {
        out << "Lines of " << (s.runs.size() == 2 ? std::string("two") : std::to_string(s.runs.size()))
            << " runs share the id " << s.id
            << " (they differ in host, time, command or numbers), each counted as a run of its own:\n";
        for (const auto& x : s.runs)
            out << "  " << describe(x) << "\n";
    }
    for (const auto& b : r.boards) {
        // The switch picks only the headline; the run and its numbers follow below for every
        // reason. The cut headline quotes no result because a run without an end has none.
        switch (b.why) {
        case board_doubt::cut:
            out << "Run without an end (cut short, or still running), check that board:\n";
            break;
        case board_doubt::failed_changed:
            out << "Run ended \"" << b.result << "\" after changing the board's numbers, check that board:\n";
            break;
        case board_doubt::unread:
            out << "Run ended \"" << b.result << "\" without reading the board at its end (its numbers are "
                   "unknown), check that board:\n";
            break;
        case board_doubt::not_advanced:
            out << "Run left its number on the board and could not advance the series file " << b.series
                << ", which still names it: advance it before the next board, and check that board:\n";
            break;
        case board_doubt::not_synced:
            out << "Run left its number on the board; its series file " << b.series
                << " names the next one, but may name this one again after a power loss: check it before the "
                   "next board:\n";
            break;
        case board_doubt::no_start:
            out << "Run ended \"" << b.result << "\" without its start in these logs (give the log that holds "
                   "it), check that board:\n";
            break;
        }
        out << "  " << describe(b.run) << "\n";
        const std::string now = b.now_read ? held_text(b.now) : "what was not read";
        // What was held and assigned comes from the start line. Without it both are empty here,
        // and printing them would wrongly claim a blank board and no assignment.
        if (b.why == board_doubt::no_start) {
            out << "  what the board held and was being assigned is in the run's start; it holds " << now << "\n";
        } else {
            out << "  the board held " << held_text(b.held);
            // A cut run has no end line and so no later numbers to show.
            if (b.why != board_doubt::cut)
                out << "; holds " << now;
            out << "; the run was assigning ";
            if (b.assign.empty())
                out << "nothing";
            // The separator goes before each entry but the first, giving for two entries "mac0 A,
            // serial B".
            for (size_t i = 0; i < b.assign.size(); ++i)
                out << (i ? ", " : "") << b.assign[i].record << " " << b.assign[i].value;
            out << "\n";
        }
        // The value leads each line because one run can touch several numbers, each with its own
        // other handouts.
        for (const auto& [value, h] : b.also)
            out << "  " << value << " also assigned by " << describe(h.run, h.record) << "\n";
    }
    for (const auto& c : r.cut_lines)
        out << "Log line cut short (power lost while it was written), check the board of the run that wrote it:\n"
            << "  " << where(c.file, c.line) << ": " << c.text << "\n";

    out << "Checked " << plural(r.logs, "log", "logs") << ", " << plural(r.runs, "run", "runs") << ": ";
    // This needs all four lists empty. One shared id alone therefore gives the long sentence: "0
    // numbers assigned more than once, 0 boards to check, 0 lines cut short, 1 run id shared by
    // two runs or more."
    if (r.clean()) {
        out << "no number assigned twice, no board to check.\n";
        return;
    }
    out << plural(r.repeated.size(), "number", "numbers") << " assigned more than once, "
        << plural(r.boards.size(), "board", "boards") << " to check, "
        << plural(r.cut_lines.size(), "line", "lines") << " cut short";
    if (!r.shared_ids.empty())
        out << ", " << plural(r.shared_ids.size(), "run id", "run ids") << " shared by two runs or more";
    out << ".\n";
}

bool read_logs(log_checker& c, const std::vector<std::string>& paths, std::ostream& err)
{
    // Stops at the first log that fails, with the earlier ones already in c, so after false the
    // caller should not use its result. Exceptions other than log_error pass through.
    try {
        for (const auto& p : paths)
            c.add_file(p);
    } catch (const log_error& e) {
        err << "zantipor-log: " << e.what() << "\n";
        return false;
    }
    return true;
}

int check_logs(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err)
{
    log_checker c;
    // Leaves before anything is printed to out, so a partial set of logs never yields a report.
    if (!read_logs(c, paths, err))
        return 2;
    // Taken once, so the printed text and the exit status rest on the same findings.
    const check_result r = c.result();
    print_report(out, r);
    return r.clean() ? 0 : 1;
}

} // namespace zlog
