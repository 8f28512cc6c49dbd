// The check of production logs (`zantipor-log check`): pairing of "start" and
// "end" lines, numbers handed out twice, boards to check, damage from power
// cuts and broken logs, in-process; then the program as a process.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <sys/wait.h>

#include "support/harness.h"
#include "tools/log_check.h"

namespace fs = std::filesystem;

namespace {

// mac_b is the address after mac_a, as the next one in a series would be. The two differ in the
// last digit alone, so a comparison that ignored it would fail these tests.
const std::string mac_a = "00:11:22:33:44:55";
const std::string mac_b = "00:11:22:33:44:56";
const std::string serial_a = "12 34 56 78 9A BC";

// What a board holds; empty for null.
struct held {
    // Members are given in this order, so {mac_a} sets mac0 alone and {"", mac_a, ""} sets mac1.
    // The defaults let a test leave out the rest, and {} stands for a board without numbers.
    std::string mac0 = "", mac1 = "", serial = "";
};

// JSON null is written bare, a number in quotes. Nothing is escaped, so `v` must not hold a quote
// or a backslash.
std::string value(const std::string& v)
{
    return v.empty() ? "null" : "\"" + v + "\"";
}

// Start and end lines both carry these three fields: the start says what the board held before the
// run, the end what it held afterwards. The checker finds changes by comparing the two.
std::string records(const held& h)
{
    return "\"mac0\":" + value(h.mac0) + ",\"mac1\":" + value(h.mac1) + ",\"serial\":" + value(h.serial);
}

// A "start" line; `assign` is the JSON object's text.
std::string start(const std::string& time, const std::string& host, const std::string& command, const held& h,
                  const std::string& assign = "{}")
{
    // `assign` goes in as raw text, which lets a test pass an empty object, a field the checker
    // does not know, or something that is no object. The fixed "FILE" argument gives `replaced`
    // something to change when two lines must differ in nothing else.
    return "{\"event\":\"start\",\"time\":\"" + time + "\",\"host\":\"" + host + "\",\"command\":\"" + command +
           "\",\"args\":[\"FILE\"]," + records(h) + ",\"assign\":" + assign + "}\n";
}

std::string end(const std::string& time, const std::string& host, const std::string& command,
                const std::string& result, const held& h)
{
    // The exit status follows from the result, 0 for "ok" and 1 for the rest. An end line has no
    // "assign", so what the run was to write is known from its start alone.
    return "{\"event\":\"end\",\"time\":\"" + time + "\",\"host\":\"" + host + "\",\"command\":\"" + command +
           "\",\"result\":\"" + result + "\",\"exit\":" + (result == "ok" ? "0" : "1") + "," + records(h) + "}\n";
}

// The usual `assign` of a wmac run. Tests for mac1 or a serial number write their object out by
// hand.
std::string give_mac0(const std::string& v)
{
    return "{\"mac0\":\"" + v + "\"}";
}

// A successful wmac on a blank board.
std::string wmac_ok(const std::string& time, const std::string& host, const std::string& mac)
{
    // `time` stops at the minute, and the seconds are added here: 00 for the start, 05 for the
    // end. The result is two lines, so whatever is appended to it begins two lines further down;
    // the expected line numbers in the tests count on that.
    return start(time + ":00Z", host, "wmac", {}, give_mac0(mac)) + end(time + ":05Z", host, "wmac", "ok", {mac});
}

// The lines with run id `id` (those of one run, as its station writes them).
std::string with_run(std::string lines, const std::string& id)
{
    // The inserted text is id.size() + 9 characters long, which moves the ",\"time\"" just found
    // to at + id.size() + 9. The search goes on one character past that comma. Starting any
    // earlier would find the same field again and never end.
    for (size_t at = lines.find(",\"time\""); at != std::string::npos; at = lines.find(",\"time\"", at + id.size() + 10))
        lines.insert(at, ",\"run\":\"" + id + "\"");
    return lines;
}

// Run ids as a station makes them (32 hex digits), told apart by `n`.
std::string id(int n)
{
    // Four fixed digits and 28 zero-padded ones make 32, which fits the buffer with its closing
    // NUL. Ids of small numbers differ in their last digits alone: id(1) ends in 1 and id(7) in 7.
    // A log cut early in the id therefore cannot tell them apart.
    char text[40];
    std::snprintf(text, sizeof text, "5f0c%028x", n);
    return text;
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so `to` may contain `from`. `from` must not be
    // empty: an empty string is found at every position and the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// An end line that says more: `fields` go before its closing brace.
std::string saying(std::string line, const std::string& fields)
{
    // Takes the last closing brace in the text, which is the outer one. Given several lines it
    // changes the last line alone, so the tests wrap the end line before joining it to its start.
    return line.insert(line.rfind('}'), "," + fields);
}

// The name is a label that comes back in findings as FILE; check_texts opens no file. The order of
// a list of these is the order in which the checker reads the logs.
struct log_text {
    std::string name;
    std::string text;
};

// Findings in a form a table can state:
//   repeated: "VALUE FILE:LINE FILE:LINE(rerun) ..."
//   boards:   "cut FILE:LINE", "changed FILE:LINE", "unread FILE:LINE", "not
//             advanced FILE:LINE" or "no start FILE:LINE", then " also
//             FILE:LINE" for each successful run that handed out the same value
//   cut lines: "FILE:LINE"
//   shared:   "ID FILE:LINE FILE:LINE ..." for the runs that share a run id
struct findings {
    // The order inside each list is part of what is compared, so the tables also settle the order
    // in which the checker reports.
    std::vector<std::string> repeated, boards, cut_lines;
    // The default lets most table rows give three lists and leave this one out.
    std::vector<std::string> shared = {};
    bool operator==(const findings&) const = default;
};

// googletest finds this operator by argument lookup and uses it to print both sides of a failed
// comparison. Without it a failure would show raw bytes. The lists come in the order of the
// struct's members, the same order as in the table's braces.
std::ostream& operator<<(std::ostream& os, const findings& f)
{
    for (const auto* list : {&f.repeated, &f.boards, &f.cut_lines, &f.shared}) {
        os << "[";
        for (const auto& s : *list)
            os << " {" << s << "}";
        os << " ] ";
    }
    return os;
}

// The line is that of the run's start, or of its end when no start was found. A run that goes on
// into another log is still named by the place of its start.
std::string at(const zlog::run_ref& r)
{
    return r.file + ":" + std::to_string(r.line);
}

// Turns the checker's result into strings that a table row can hold. Times, hosts, commands and
// held numbers are left out here; the tests further down check those through the result's fields
// and the printed report.
findings summarize(const zlog::check_result& r)
{
    findings f;
    for (const auto& n : r.repeated) {
        std::string s = n.value;
        for (const auto& h : n.runs)
            s += " " + at(h.run) + (h.after_doubt ? "(after doubt)" : h.freed_before ? "(freed)" : !h.counted ? "(rerun)" : "");
        f.repeated.push_back(s);
    }
    for (const auto& b : r.boards) {
        std::string s;
        // There is no default branch. A reason added to the enum would leave `s` without its word,
        // and the string would begin with the file name.
        switch (b.why) {
        // A start without an end. For lines without run ids the log may stop there, the same host
        // may start another run, or the next end may be of another command.
        case zlog::board_doubt::cut:
            s = "cut ";
            break;
        // A run that did not end "ok" and whose end shows other numbers than its start. That
        // covers a new number left behind and also an old one lost: a board that held serial_a and
        // ends without it is reported though nothing was assigned.
        case zlog::board_doubt::failed_changed:
            s = "changed ";
            break;
        // The end says "board_read":false, so its null numbers mean unknown, not none. A failed
        // run is reported in any case; a successful one if it was assigning a number, as a plain
        // update gave the board nothing new.
        case zlog::board_doubt::unread:
            s = "unread ";
            break;
        // The board has its number, but the series file still names the same one. The next board
        // is likely to get it again, which the table shows as "not advanced a.log:1 also a.log:3".
        case zlog::board_doubt::not_advanced:
            s = "not advanced ";
            break;
        // The series file did move on, but a power loss may bring its old contents back. In the
        // table the next board gets mac_b, so there is no "also" here.
        case zlog::board_doubt::not_synced:
            s = "not synced ";
            break;
        // This needs a run id: the end promises a start that is in none of the logs, perhaps
        // because a rotated part was not given. An end without an id and without a start is passed
        // over as a run that stopped before writing.
        case zlog::board_doubt::no_start:
            s = "no start ";
            break;
        }
        s += at(b.run);
        // `also` pairs a number with a successful run that handed it out. The number itself is
        // dropped here because the cases that use it deal with one number at a time.
        for (const auto& [value, h] : b.also)
            s += " also " + at(h.run);
        f.boards.push_back(s);
    }
    // A cut line can belong to a run that nobody can identify, so it is reported by its place and
    // not as a board.
    for (const auto& c : r.cut_lines)
        f.cut_lines.push_back(c.file + ":" + std::to_string(c.line));
    // One id whose lines cannot belong to a single run. The runs are still counted one by one, so
    // a shared id can appear together with repeated numbers and boards to check.
    for (const auto& s : r.shared_ids) {
        std::string t = s.id;
        for (const auto& x : s.runs)
            t += " " + at(x);
        f.shared.push_back(t);
    }
    return f;
}

// Feeds the texts to one checker and asks for the result after the last, because ids pair across
// logs and an end may be read before its start. A broken line throws zlog::log_error, which the
// callers catch where they expect it.
zlog::check_result check_texts(const std::vector<log_text>& logs)
{
    zlog::log_checker c;
    for (const auto& l : logs)
        c.add_text(l.name, l.text);
    return c.result();
}

// The name is a sentence stating the rule that the row settles, and it is printed when the row
// fails.
struct findings_case {
    const char* name;
    std::vector<log_text> logs;
    findings expected;
};

TEST(LogCheck, FindingsTable)
{
    const std::string ok_a = wmac_ok("2025-03-01T10:00", "st1", mac_a);
    // Another host, another day and another number, so that beside ok_a it raises no finding. The
    // copy cases cut its first line at 60 or 25 characters. At 25 not even the time has begun, yet
    // the piece passes as a copy because the other log holds the same lines before it and the
    // whole line at that place.
    const std::string ok_b = wmac_ok("2025-03-02T09:00", "st2", mac_b);
    const std::string cut_partial = "{\"event\":\"start\",\"time\":\"2025-03-0";
    // Expected findings are given as {repeated, boards, cut lines, shared}, and {} means none.
    // Some rows cut a line by length. 150 characters of the wmac start end one digit into the
    // assigned address. With a run id, 30 characters hold six digits of the id, too few to name
    // the run, so a power cut is reported; 40 hold sixteen, and the line passes as a cut copy of
    // the one in the other log.
    const std::vector<findings_case> cases = {
        {"each number once: nothing to report", {{"a.log", ok_a}, {"b.log", ok_b}}, {}},
        {"no logs, empty logs: nothing to report", {{"a.log", ""}}, {}},
        {"one MAC address in two stations' logs",
         {{"a.log", ok_a}, {"b.log", ok_b + wmac_ok("2025-03-02T10:00", "st2", mac_a)}},
         {{mac_a + " a.log:1 b.log:3"}, {}, {}}},
        {"a MAC address given as mac0 to one board and as mac1 to another",
         {{"a.log", ok_a},
          {"b.log", start("2025-03-02T10:00:00Z", "st2", "wmac1", {}, "{\"mac1\":\"" + mac_a + "\"}") +
                        end("2025-03-02T10:00:01Z", "st2", "wmac1", "ok", {"", mac_a, ""})}},
         {{mac_a + " a.log:1 b.log:1"}, {}, {}}},
        {"hex digits compare without regard to case; the report in upper case",
         {{"a.log", start("2025-03-01T10:00:00Z", "st1", "wserial", {}, "{\"serial\":\"12 34 56 78 9a bc\"}") +
                        end("2025-03-01T10:00:01Z", "st1", "wserial", "ok", {"", "", serial_a})},
          {"b.log", start("2025-03-01T11:00:00Z", "st2", "wserial", {}, "{\"serial\":\"" + serial_a + "\"}") +
                        end("2025-03-01T11:00:01Z", "st2", "wserial", "ok", {"", "", serial_a})}},
         {{serial_a + " a.log:1 b.log:1"}, {}, {}}},
        {"a MAC address and a serial number of the same digits are different numbers",
         {{"a.log", ok_a + start("2025-03-01T11:00:00Z", "st1", "wserial", {}, "{\"serial\":\"00 11 22 33 44 55\"}") +
                        end("2025-03-01T11:00:01Z", "st1", "wserial", "ok", {"", "", "00 11 22 33 44 55"})}},
         {}},
        {"three boards given one number: each log's runs in its order, the logs interleaved by time",
         {{"a.log", wmac_ok("2025-03-03T10:00", "st1", mac_a) + wmac_ok("2025-03-01T10:00", "st1", mac_a)},
          {"b.log", wmac_ok("2025-03-02T10:00", "st2", mac_a)}},
         {{mac_a + " b.log:1 a.log:1 a.log:3"}, {}, {}}},
        {"a rerun after the station's clock went back is a rerun all the same",
         {{"a.log", with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(1)) +
                        with_run(start("2024-01-01T00:00:00Z", "st1", "wmac", {mac_a}, give_mac0(mac_a)) +
                                     end("2024-01-01T00:00:01Z", "st1", "wmac", "ok", {mac_a}),
                                 id(2))}},
         {}},
        {"runs that ended in error or were interrupted hand nothing out",
         {{"a.log", ok_a},
          {"b.log", start("2025-03-02T10:00:00Z", "st2", "wmac", {}, give_mac0(mac_a)) +
                        end("2025-03-02T10:00:01Z", "st2", "wmac", "error", {}) +
                        start("2025-03-02T10:01:00Z", "st2", "wmac", {}, give_mac0(mac_a)) +
                        end("2025-03-02T10:01:01Z", "st2", "wmac", "interrupted", {})}},
         {}},
        {"a rerun that gives the board the value it holds is no second handout",
         {{"a.log", ok_a + start("2025-03-01T10:10:00Z", "st1", "wmac", {mac_a}, give_mac0(mac_a)) +
                        end("2025-03-01T10:10:01Z", "st1", "wmac", "ok", {mac_a})}},
         {}},
        {"a rerun listed, not counted, when another board got the number too",
         {{"a.log", ok_a + start("2025-03-01T10:10:00Z", "st1", "wmac", {mac_a}, give_mac0(mac_a)) +
                        end("2025-03-01T10:10:01Z", "st1", "wmac", "ok", {mac_a})},
          {"b.log", wmac_ok("2025-03-02T10:00", "st2", mac_a)}},
         {{mac_a + " a.log:1 a.log:3(rerun) b.log:1"}, {}, {}}},
        {"a board that held the number before any handout holds it all the same",
         // Cut after programming, rerun on the held value; then the number
         // file, never advanced by the cut run, gives it to the next board.
         {{"a.log", start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)) +
                        start("2025-03-01T10:05:00Z", "st1", "wmac", {mac_a}, give_mac0(mac_a)) +
                        end("2025-03-01T10:05:01Z", "st1", "wmac", "ok", {mac_a}) +
                        wmac_ok("2025-03-01T10:20", "st1", mac_a)}},
         {{mac_a + " a.log:2 a.log:4"}, {"cut a.log:1 also a.log:2 also a.log:4"}, {}}},
        {"a start without an end at the end of the log is a run cut short",
         {{"a.log", ok_a + start("2025-03-01T11:00:00Z", "st1", "u", {mac_a})}},
         {{}, {"cut a.log:3"}, {}}},
        {"a cut run names the successful runs that handed out its number",
         {{"a.log", start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a))},
          {"b.log", wmac_ok("2025-03-02T10:00", "st2", mac_a)}},
         {{}, {"cut a.log:1 also b.log:1"}, {}}},
        {"a start followed by another start of its host was cut",
         {{"a.log", start("2025-03-01T10:00:00Z", "st1", "u", {}) + ok_a}},
         {{}, {"cut a.log:1"}, {}}},
        {"hosts sharing one file pair by host",
         {{"shared.log", start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)) +
                             start("2025-03-01T10:00:01Z", "st2", "wmac", {}, give_mac0(mac_b)) +
                             end("2025-03-01T10:00:02Z", "st2", "wmac", "ok", {mac_b}) +
                             end("2025-03-01T10:00:03Z", "st1", "wmac", "ok", {mac_a})}},
         {}},
        {"an end of another command leaves the start without its end",
         {{"a.log", start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)) +
                        end("2025-03-01T10:00:05Z", "st1", "wserial", "error", {})}},
         {{}, {"cut a.log:1"}, {}}},
        {"command words pair without regard to case",
         {{"a.log", start("2025-03-01T10:00:00Z", "st1", "WMAC", {}, give_mac0(mac_a)) +
                        end("2025-03-01T10:00:05Z", "st1", "wmac", "ok", {mac_a})}},
         {}},
        {"an end without a start (stopped before writing) is passed over",
         {{"a.log", end("2025-03-01T09:00:00Z", "st1", "wmac", "error", {}) + ok_a}},
         {}},
        {"a start and its end in different logs do not pair",
         {{"a.log", start("2025-03-01T10:00:00Z", "st1", "u", {})},
          {"b.log", end("2025-03-01T10:00:05Z", "st1", "u", "ok", {})}},
         {{}, {"cut a.log:1"}, {}}},
        {"a failed run that left its new number on the board",
         {{"a.log", start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)) +
                        end("2025-03-01T10:00:05Z", "st1", "wmac", "error", {mac_a}) +
                        wmac_ok("2025-03-01T10:10", "st1", mac_a)}},
         {{}, {"changed a.log:1 also a.log:3"}, {}}},
        {"an interrupted run that cleared a number and did not write the new one",
         {{"a.log", start("2025-03-01T10:00:00Z", "st1", "wmac", {mac_a, mac_b}, give_mac0(mac_b)) +
                        end("2025-03-01T10:00:05Z", "st1", "wmac", "interrupted", {"", mac_b})}},
         {{}, {"changed a.log:1"}, {}}},
        {"a failed update that lost a record it should have kept",
         {{"a.log", start("2025-03-01T10:00:00Z", "st1", "u", {mac_a, "", serial_a}) +
                        end("2025-03-01T10:00:05Z", "st1", "u", "error", {mac_a})}},
         {{}, {"changed a.log:1"}, {}}},
        {"a failed run that left the numbers as they were",
         {{"a.log", start("2025-03-01T10:00:00Z", "st1", "u", {mac_a, "", serial_a}) +
                        end("2025-03-01T10:00:05Z", "st1", "u", "error", {mac_a, "", serial_a})}},
         {}},
        {"a failed run on a board that already held the number left nothing new",
         {{"a.log", ok_a + start("2025-03-01T10:10:00Z", "st1", "wmac", {mac_a}, give_mac0(mac_a)) +
                        end("2025-03-01T10:10:05Z", "st1", "wmac", "error", {mac_a})}},
         {}},
        {"the same run in a copy of a log counts once",
         {{"a.log", ok_a}, {"copy/a.log", ok_a}},
         {}},
        {"a last line cut short by a power loss",
         {{"a.log", ok_a + cut_partial}},
         {{}, {}, {"a.log:3"}}},
        {"a line cut short, and the next run's append on a line of its own",
         {{"a.log", cut_partial + "\n" + ok_b}},
         {{}, {}, {"a.log:1"}}},
        {"a line cut short, and the next run's append on the same line",
         {{"a.log", cut_partial + start("2025-03-02T09:00:00Z", "st2", "wmac", {}, give_mac0(mac_b)) +
                        end("2025-03-02T09:00:05Z", "st2", "wmac", "ok", {mac_b}) +
                        wmac_ok("2025-03-02T10:00", "st2", mac_b)}},
         {{mac_b + " a.log:1 a.log:3"}, {}, {"a.log:1"}}},
        {"NUL bytes where the file system lost an append",
         {{"a.log", ok_a + std::string(40, '\0') + "\n" + std::string(3, '\0') + ok_b}},
         {{}, {}, {"a.log:3", "a.log:4"}}},
        {"a line cut inside its assign",
         {{"a.log", ok_a + start("2025-03-01T11:00:00Z", "st1", "wmac", {}, give_mac0(mac_b)).substr(0, 150)}},
         {{}, {}, {"a.log:3"}}},
        {"blank lines and carriage returns",
         {{"a.log", "\n  \n" + start("2025-03-01T10:00:00Z", "st1", "u", {}) + "\r\n" +
                        end("2025-03-01T10:00:05Z", "st1", "u", "ok", {}) + "\t\n"}},
         {}},
        {"other fields and records are passed over",
         {{"a.log", start("2025-03-01T10:00:00Z", "st1", "wiso", {}, "{\"iso\":\"A1\",\"station\":7}") +
                        saying(end("2025-03-01T10:00:05Z", "st1", "wiso", "ok", {}), "\"seconds\":5")}},
         {}},

        // Runs with ids pair by id, across logs.
        {"two stations of one host name starting in one second are two runs",
         {{"shared.log", with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(1)) +
                             with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(2))}},
         {{mac_a + " shared.log:1 shared.log:3"}, {}, {}}},
        {"overlapping runs of one host name pair by their ids",
         {{"shared.log", with_run(start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)), id(1)) +
                             with_run(start("2025-03-01T10:00:01Z", "st1", "wmac", {}, give_mac0(mac_b)), id(2)) +
                             with_run(end("2025-03-01T10:00:02Z", "st1", "wmac", "ok", {mac_a}), id(1)) +
                             with_run(end("2025-03-01T10:00:03Z", "st1", "wmac", "ok", {mac_b}), id(2))}},
         {}},
        {"a run whose log was rotated between its start and its end is one run",
         {{"prod.log.1", with_run(start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)), id(1))},
          {"prod.log", with_run(end("2025-03-01T10:00:02Z", "st1", "wmac", "ok", {mac_a}), id(1))}},
         {}},
        {"the end may come in a log read before its start",
         {{"prod.log", with_run(end("2025-03-01T10:00:02Z", "st1", "wmac", "error", {mac_a}), id(1))},
          {"prod.log.1", with_run(start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)), id(1))}},
         {{}, {"changed prod.log.1:1"}, {}}},
        {"an end whose start is in none of the logs is a board to check",
         {{"prod.log", with_run(end("2025-03-01T10:00:05Z", "st1", "wmac", "interrupted", {mac_a}), id(1))}},
         {{}, {"no start prod.log:1"}, {}}},
        {"a run read from a log and its copies counts once",
         {{"a.log", with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(1))},
          {"archive/a.log", with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(1))},
          {"a.log.copy", with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(1)).substr(0, 40)}},
         {}},
        {"a copy cut short does not hide the end the log holds",
         {{"a.log.1", with_run(start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)), id(1))},
          {"a.log", with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(1))}},
         {}},
        {"run ids compare without regard to case",
         {{"a.log", with_run(start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)), "ABCDEF0123456789ABCDEF01") +
                        with_run(end("2025-03-01T10:00:01Z", "st1", "wmac", "ok", {mac_a}), "abcdef0123456789abcdef01")}},
         {}},

        // A copy made while a line was being appended ends in the line as
        // far as it got; a power cut leaves the same, with no log holding
        // the whole line.
        {"a copy's last line cut short, whole in the log",
         {{"a.log", ok_a + ok_b}, {"copy.log", ok_a + ok_b.substr(0, 60)}},
         {}},
        {"a copy's last line cut short, whole in the log, lines without run ids",
         {{"copy.log", ok_a + ok_b.substr(0, 25)}, {"a.log", ok_a + ok_b}},
         {}},
        {"a copy's last line cut short, whole in the log, NUL bytes where the data was lost",
         {{"a.log", ok_a + ok_b}, {"copy.log", ok_a + ok_b.substr(0, 60) + std::string(20, '\0')}},
         {}},
        {"a copy's last line cut short, whole in the log, first line",
         {{"a.log", with_run(ok_a, id(3))}, {"copy.log", with_run(ok_a, id(3)).substr(0, 40)}},
         {}},
        {"a copy's last line cut short, and the log holds another line there",
         {{"a.log", ok_a + ok_b}, {"copy.log", ok_a + wmac_ok("2025-03-02T09:30", "st3", mac_b).substr(0, 60)}},
         {{}, {}, {"copy.log:3"}}},
        {"a power cut on a station's first line: another station's log begins with its own run",
         {{"st1.log", with_run(ok_a, id(4)).substr(0, 20)}, {"st2.log", with_run(ok_b, id(5))}},
         {{}, {}, {"st1.log:1"}}},
        {"a power cut on the first line, too short to tell the run",
         {{"st1.log", with_run(ok_a, id(4)).substr(0, 30)}, {"st2.log", with_run(ok_a, id(4))}},
         {{}, {}, {"st1.log:1"}}},
        {"a line cut short and continued is a power cut whatever other logs hold",
         {{"a.log", ok_a + ok_b}, {"b.log", ok_a + ok_b.substr(0, 60) + "\n" + wmac_ok("2025-03-03T09:00", "st2", mac_a)}},
         {{mac_a + " a.log:1 b.log:4"}, {}, {"b.log:3"}}},

        // Lines of one run id that differ are the lines of two runs: their
        // stations drew the same random bytes.
        {"one id, two stations a day apart, one MAC address to two boards",
         {{"a.log", with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(7))},
          {"b.log", with_run(wmac_ok("2025-03-02T10:00", "st1", mac_a), id(7))}},
         {{mac_a + " a.log:1 b.log:1"}, {}, {}, {id(7) + " a.log:1 b.log:1"}}},
        {"one id, two runs in one log",
         {{"a.log", with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a) + wmac_ok("2025-03-01T10:10", "st1", mac_b),
                             id(7))}},
         {{}, {}, {}, {id(7) + " a.log:1 a.log:3"}}},
        {"one id, a start and an end of another host",
         {{"a.log", with_run(start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)), id(7))},
          {"b.log", with_run(end("2025-03-01T10:00:05Z", "st2", "wmac", "ok", {mac_a}), id(7))}},
         {{}, {"cut a.log:1", "no start b.log:1"}, {}, {id(7) + " a.log:1 b.log:1"}}},
        {"one id, two ends of other numbers",
         {{"a.log", with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(7))},
          {"b.log", with_run(end("2025-03-01T10:00:05Z", "st1", "wmac", "ok", {mac_b}), id(7))}},
         {{}, {"no start b.log:1"}, {}, {id(7) + " a.log:1 b.log:1"}}},
        {"one id, one run in a log, its rotated part and a copy",
         {{"a.log.1", with_run(start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)), id(7))},
          {"a.log", with_run(end("2025-03-01T10:00:05Z", "st1", "wmac", "ok", {mac_a}), id(7))},
          {"copy/a.log.1", with_run(start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)), id(7))}},
         {}},

        // Lines without run ids are copies of one run only when they are the
        // same text, in other logs.
        {"no ids: two stations of one host name give one MAC address in one second, two logs",
         {{"a.log", wmac_ok("2025-03-01T10:00", "st1", mac_a)},
          {"b.log", replaced(wmac_ok("2025-03-01T10:00", "st1", mac_a), "FILE", "mac2.txt")}},
         {{mac_a + " a.log:1 b.log:1"}, {}, {}}},
        {"no ids: the same lines twice in one log are two runs",
         {{"a.log", wmac_ok("2025-03-01T10:00", "st1", mac_a) + wmac_ok("2025-03-01T10:00", "st1", mac_a)}},
         {{mac_a + " a.log:1 a.log:3"}, {}, {}}},
        {"no ids: an interrupted run that changed its board beside a run of the same second",
         {{"a.log", start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)) +
                        end("2025-03-01T10:00:01Z", "st1", "wmac", "interrupted", {mac_a})},
          {"b.log", start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)) +
                        end("2025-03-01T10:00:01Z", "st1", "wmac", "ok", {mac_a})}},
         {{}, {"changed a.log:1 also b.log:1"}, {}}},
        {"no ids: a log, its copy, and a copy made before the end",
         {{"a.log", wmac_ok("2025-03-01T10:00", "st1", mac_a) + wmac_ok("2025-03-01T10:00", "st1", mac_b)},
          {"copy.log", wmac_ok("2025-03-01T10:00", "st1", mac_a) + wmac_ok("2025-03-01T10:00", "st1", mac_b)},
          {"early.log", wmac_ok("2025-03-01T10:00", "st1", mac_a) +
                            start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_b))}},
         {}},

        // A board not read at the end of its run holds numbers nobody knows.
        {"a timed-out wmac left its address on the board, and the next board got it too",
         {{"a.log", with_run(start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)) +
                                 saying(end("2025-03-01T10:00:05Z", "st1", "wmac", "error", {}), "\"board_read\":false"),
                             id(1)) +
                        with_run(wmac_ok("2025-03-01T10:10", "st1", mac_a), id(2))}},
         {{}, {"unread a.log:1 also a.log:3"}, {}}},
        {"a failed update whose board was not read at its end",
         {{"a.log", with_run(start("2025-03-01T10:00:00Z", "st1", "u", {}) +
                                 saying(end("2025-03-01T10:00:05Z", "st1", "u", "interrupted", {}), "\"board_read\":false"),
                             id(1))}},
         {{}, {"unread a.log:1"}, {}}},
        {"a successful run assigning a number whose board was not read at its end",
         {{"a.log", with_run(start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)) +
                                 saying(end("2025-03-01T10:00:05Z", "st1", "wmac", "ok", {}), "\"board_read\":false"),
                             id(1))}},
         {{}, {"unread a.log:1"}, {}}},
        {"a successful update whose board was not read at its end assigned nothing",
         {{"a.log", with_run(start("2025-03-01T10:00:00Z", "st1", "u", {mac_a}) +
                                 saying(end("2025-03-01T10:00:05Z", "st1", "u", "ok", {}), "\"board_read\":false"),
                             id(1))}},
         {}},

        // Every change of a board's numbers is an assignment.
        {"wrecords with another board's backup gives its numbers to a second board",
         {{"a.log", with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(1)) +
                        with_run(start("2025-03-01T11:00:00Z", "st1", "wrecords", {mac_b}, give_mac0(mac_a)) +
                                     end("2025-03-01T11:00:01Z", "st1", "wrecords", "ok", {mac_a}),
                                 id(2))}},
         {{mac_a + " a.log:1 a.log:3"}, {}, {}}},
        {"a run that changed a board's number without naming it in assign assigned it",
         {{"a.log", wmac_ok("2025-03-01T10:00", "st1", mac_a) +
                        start("2025-03-01T11:00:00Z", "st1", "wrecords", {mac_b}) +
                        end("2025-03-01T11:00:01Z", "st1", "wrecords", "ok", {mac_a})}},
         {{mac_a + " a.log:1 a.log:3"}, {}, {}}},
        {"a board whose records a cut update lost, put back from its backup",
         {{"a.log", with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(1)) +
                        with_run(start("2025-03-01T11:00:00Z", "st1", "u", {mac_a}), id(2)) +
                        with_run(start("2025-03-01T11:05:00Z", "st1", "u", {}) +
                                     end("2025-03-01T11:05:30Z", "st1", "u", "ok", {}),
                                 id(3)) +
                        with_run(start("2025-03-01T11:10:00Z", "st1", "wrecords", {}, give_mac0(mac_a)) +
                                     end("2025-03-01T11:10:01Z", "st1", "wrecords", "ok", {mac_a}),
                                 id(4))}},
         {{}, {"cut a.log:3 also a.log:6"}, {}}},
        {"a board in doubt lets one board take its number again, not two",
         {{"a.log", with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(1)) +
                        with_run(start("2025-03-01T11:00:00Z", "st1", "u", {mac_a}), id(2)) +
                        with_run(wmac_ok("2025-03-01T12:00", "st1", mac_a), id(3)) +
                        with_run(wmac_ok("2025-03-01T13:00", "st1", mac_a), id(4))}},
         {{mac_a + " a.log:1 a.log:4(after doubt) a.log:6"}, {"cut a.log:3 also a.log:4 also a.log:6"}, {}}},
        {"a number cleared off its board by a successful run may go to another board",
         {{"a.log", with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(1)) +
                        with_run(start("2025-03-01T11:00:00Z", "st1", "wmac", {mac_a}, give_mac0(mac_b)) +
                                     end("2025-03-01T11:00:01Z", "st1", "wmac", "ok", {mac_b}),
                                 id(2)) +
                        with_run(wmac_ok("2025-03-01T12:00", "st1", mac_a), id(3)) +
                        with_run(wmac_ok("2025-03-01T13:00", "st1", mac_a), id(4))}},
         {{mac_a + " a.log:1 a.log:5(freed) a.log:7"}, {}, {}}},

        // A series file that could not be advanced after the board took its number.
        {"the board took its number and the file still names it",
         {{"a.log", with_run(start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)) +
                                 saying(end("2025-03-01T10:00:05Z", "st1", "wmac", "error", {mac_a}),
                                        "\"not_advanced\":\"mac.txt\""),
                             id(1)) +
                        with_run(wmac_ok("2025-03-01T10:10", "st1", mac_a), id(2))}},
         {{}, {"not advanced a.log:1 also a.log:3"}, {}}},
        {"the board took its number, the file moved on but may come back after a power loss",
         {{"a.log", with_run(start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)) +
                                 saying(end("2025-03-01T10:00:05Z", "st1", "wmac", "error", {mac_a}),
                                        "\"not_synced\":\"mac.txt\""),
                             id(1)) +
                        with_run(wmac_ok("2025-03-01T10:10", "st1", mac_b), id(2))}},
         {{}, {"not synced a.log:1"}, {}}},
    };
    for (const auto& c : cases) {
        // An error thrown by one row is recorded with that row's name and the loop goes on. Left
        // uncaught, it would end the test and hide the rows after it.
        try {
            const auto r = check_texts(c.logs);
            EXPECT_EQ(summarize(r), c.expected) << c.name;
            // clean() must agree with the lists: true exactly when all four are empty. A finding
            // that it overlooked would give a good exit status to a log with a problem.
            EXPECT_EQ(r.clean(), c.expected == findings{}) << c.name;
            // Logs are counted as given, with empty ones and copies included. Only runs are
            // reduced to one when copies repeat them.
            EXPECT_EQ(r.logs, c.logs.size()) << c.name;
        } catch (const zlog::log_error& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

// Checks the fields that summarize leaves out. The second run has no end, so all that is known of
// its board comes from the start line, and the run still counts.
TEST(LogCheck, CountsRunsAndRecordsWhatTheBoardHeld)
{
    const auto r = check_texts({{"a.log", wmac_ok("2025-03-01T10:00", "st1", mac_a) +
                                              start("2025-03-01T11:00:00Z", "st1", "wserial", {mac_a, "", ""},
                                                    "{\"serial\":\"12 34 56 78 9a bc\"}")}});
    EXPECT_EQ(r.runs, 2u);
    ASSERT_EQ(r.boards.size(), 1u);
    // This refers into `r`, which has to outlive it. The ASSERT above stops the test before an
    // empty list is indexed.
    const auto& b = r.boards[0];
    EXPECT_EQ(b.run.time, "2025-03-01T11:00:00Z");
    EXPECT_EQ(b.run.host, "st1");
    EXPECT_EQ(b.run.command, "wserial");
    EXPECT_EQ(b.held.mac0, mac_a);
    // A null in the log becomes an empty optional, not an empty string.
    EXPECT_EQ(b.held.mac1, std::nullopt);
    ASSERT_EQ(b.assign.size(), 1u);
    EXPECT_EQ(b.assign[0].record, "serial");
    // The log spells the serial number with small letters. Numbers are brought to one spelling on
    // reading, so that the same number written two ways is found to be the same.
    EXPECT_EQ(b.assign[0].value, serial_a) << "kept in upper case";
}

// Copies are recognised in two ways: by run id where the lines have one, and by identical text in
// different logs where they do not. Three copies of two runs still give 2, the cut run included.
TEST(LogCheck, CountsRunsNotCopies)
{
    const std::string with_ids = with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(1)) +
                                 with_run(start("2025-03-01T10:05:00Z", "st1", "u", {mac_a}), id(2));
    const std::string without = wmac_ok("2025-03-01T10:00", "st1", mac_a);
    EXPECT_EQ(check_texts({{"a.log", with_ids}, {"copy/a.log", with_ids}, {"b.log", with_ids}}).runs, 2u);
    EXPECT_EQ(check_texts({{"a.log", without}, {"copy/a.log", without}}).runs, 1u);
    // The cut run is one board to check, however many copies show it.
    EXPECT_EQ(check_texts({{"a.log", with_ids}, {"copy/a.log", with_ids}}).boards.size(), 1u);
}

// `message` is compared as a beginning, so a row may stop before the part it does not care about.
struct broken_case {
    const char* name;
    std::string text;
    std::string message; // after "a.log:"
};

TEST(LogCheck, BrokenLinesNameFileAndLine)
{
    const std::string ok = wmac_ok("2025-03-01T10:00", "st1", mac_a);
    // An end line without a run id and without a start would be passed over if it were sound. The
    // rows that spoil it show that its fields are checked all the same.
    const std::string good_end = end("2025-03-01T11:00:01Z", "st1", "u", "ok", {});
    // Changes the first match only. If `from` is not in the line, find gives npos and replace
    // throws std::out_of_range, so a row that no longer fits the line's format fails instead of
    // testing an unchanged line.
    auto edit = [](std::string line, const std::string& from, const std::string& to) {
        return line.replace(line.find(from), from.size(), to);
    };
    // A complete start line. Each row spoils one thing in it, so the error can come from nothing
    // else.
    const std::string s = start("2025-03-01T11:00:00Z", "st1", "wmac", {}, give_mac0(mac_b));
    // Columns count from 1: in {"event":x} nine characters come before the x, so the error is at
    // column 10. A cut line followed by a bad record is an error of the whole line: the string
    // that begins at "st ends at the quote in column 14, and the "e" at 15 cannot follow it. The
    // long line is one character over 1 MiB, its line end not counted.
    const std::vector<broken_case> cases = {
        {"not JSON", ok + "{\"event\":x}\n", "3: not JSON (column 10)"},
        {"JSON, not an object", "\n[1, 2]\n", "2: not a JSON object"},
        {"text before a record", ok + "hello " + s, "3: not JSON (column 1)"},
        {"a wrong last byte is no cut", "{\"event\":\"start\",}\n", "1: not JSON (column 18)"},
        {"two records on one line", edit(ok, "}\n{", "}{"), "1: not JSON"},
        {"no event", "{\"time\":\"2025-03-01T10:00:00Z\"}\n", "1: no \"event\""},
        {"event not a string", "{\"event\":1}\n", "1: \"event\" is not a string: 1"},
        {"no host", edit(s, "\"host\":\"st1\",", ""), "1: no \"host\""},
        {"host a number", edit(s, "\"st1\"", "7"), "1: \"host\" is not a string: 7"},
        {"no assign", edit(s, ",\"assign\":" + give_mac0(mac_b), ""), "1: no \"assign\""},
        {"assign not an object", edit(s, give_mac0(mac_b), "[]"), "1: \"assign\" is not an object: []"},
        {"short MAC address", edit(s, mac_b, "00:11:22"),
         "1: \"assign\" \"mac0\" is not a MAC address (six hex bytes separated by \":\"): \"00:11:22\""},
        {"MAC address with other separators", edit(s, mac_b, "00-11-22-33-44-56"), "1: \"assign\" \"mac0\" is not a MAC"},
        {"MAC address not hex", edit(s, mac_b, "00:11:22:33:44:5G"), "1: \"assign\" \"mac0\" is not a MAC"},
        {"serial number without blanks", edit(s, give_mac0(mac_b), "{\"serial\":\"123456789ABC\"}"),
         "1: \"assign\" \"serial\" is not a serial number (six hex bytes separated by blanks): \"123456789ABC\""},
        {"held record a number", edit(s, "\"mac1\":null", "\"mac1\":0"), "1: \"mac1\" is not a MAC address"},
        {"end without mac1", ok + edit(good_end, ",\"mac1\":null", ""), "3: no \"mac1\""},
        {"end without result", edit(good_end, "\"result\":\"ok\",", ""), "1: no \"result\""},
        {"unknown result", edit(good_end, "\"ok\"", "\"done\""),
         "1: \"result\" is not \"ok\", \"refused\", \"failed_unchanged\", \"failed_changed\", \"interrupted\", "
         "\"verify_failed\" or \"error\": \"done\""},
        {"line longer than 1 MiB", ok + std::string(1u << 20, 'x') + "x\n", "3: a line of more than 1 MiB"},
        {"a number out of range", "{\"event\":\"start\",\"exit\":1e999}\n", "1: not JSON (a number out of range)"},
        {"a number out of range after a cut line", ok + "{\"event\":\"st{\"event\":\"start\",\"exit\":1e999}\n",
         "3: not JSON (column 15)"},
        {"an event of no run", ok + "{\"event\":\"backup\",\"time\":\"2025-03-01T09:59:59Z\"}\n",
         "3: \"event\" is not \"start\" or \"end\": \"backup\""},
        {"run id too short", with_run(s, "0123456789abcdef0123456"),
         "1: \"run\" is not a run id (24 to 32 hex digits): \"0123456789abcdef0123456\""},
        {"run id too long", with_run(s, id(1) + "0"), "1: \"run\" is not a run id"},
        {"run id not hex", with_run(s, "0123456789abcdef0123456g"), "1: \"run\" is not a run id"},
        {"run id a number", edit(with_run(s, id(1)), "\"" + id(1) + "\"", "7"), "1: \"run\" is not a run id"},
        {"board_read not true or false", saying(good_end, "\"board_read\":0"),
         "1: \"board_read\" is not true or false: 0"},
        {"not_advanced not a string", saying(good_end, "\"not_advanced\":null"),
         "1: \"not_advanced\" is not a string: null"},
    };
    for (const auto& c : cases) {
        try {
            check_texts({{"a.log", c.text}});
            // Reached only if the checker accepted the broken text. It is no fatal failure, so the
            // other rows still run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const zlog::log_error& e) {
            // rfind with position 0 can match only at the start, so this asks whether the message
            // begins with the expected text. It has to name the log and the line before the
            // reason.
            EXPECT_EQ(std::string(e.what()).rfind("a.log:" + c.message, 0), 0u) << c.name << ": " << e.what();
        }
    }
}

// Compares the whole report, so wording, order and line breaks are all fixed here. Repeated
// numbers come first, then boards grouped by reason, then cut lines, and the totals last.
TEST(LogCheck, ReportNamesNumbersRunsAndBoards)
{
    const auto r = check_texts(
        {{"a.log", wmac_ok("2025-03-01T10:00", "st1", mac_a) +
                       start("2025-03-01T11:00:00Z", "st1", "wserial", {"00:11:22:33:44:57"},
                             "{\"serial\":\"" + serial_a + "\"}") +
                       "{\"event\":\"end\",\"ti"},
         {"b.log", wmac_ok("2025-03-02T10:00", "st2", "00:11:22:33:44:55") +
                       start("2025-03-02T11:00:00Z", "st2", "u", {mac_b}) +
                       end("2025-03-02T11:00:09Z", "st2", "u", "interrupted", {})}});
    std::ostringstream out;
    zlog::print_report(out, r);
    // For the cut run the report gives what the board held and what was being assigned. For the
    // interrupted one it adds what the board holds now, since the end line tells it. The totals
    // use the singular for 1.
    EXPECT_EQ(out.str(),
              "MAC address 00:11:22:33:44:55 assigned to more than one board:\n"
              "  2025-03-01T10:00:00Z host st1, wmac, as mac0 (a.log:1)\n"
              "  2025-03-02T10:00:00Z host st2, wmac, as mac0 (b.log:1)\n"
              "Run without an end (cut short, or still running), check that board:\n"
              "  2025-03-01T11:00:00Z host st1, wserial (a.log:3)\n"
              "  the board held mac0 00:11:22:33:44:57, mac1 none, serial none; the run was assigning serial "
              "12 34 56 78 9A BC\n"
              "Run ended \"interrupted\" after changing the board's numbers, check that board:\n"
              "  2025-03-02T11:00:00Z host st2, u (b.log:3)\n"
              "  the board held mac0 00:11:22:33:44:56, mac1 none, serial none; holds mac0 none, mac1 none, "
              "serial none; the run was assigning nothing\n"
              "Log line cut short (power lost while it was written), check the board of the run that wrote it:\n"
              "  a.log:4: {\"event\":\"end\",\"ti\n"
              "Checked 2 logs, 4 runs: 1 number assigned more than once, 2 boards to check, 1 line cut short.\n");

    std::ostringstream clean;
    zlog::print_report(clean, check_texts({{"a.log", wmac_ok("2025-03-01T10:00", "st1", mac_a)}}));
    // With nothing found the totals are replaced by a short sentence, still giving the number of
    // logs and runs so that an empty check can be told from a real one.
    EXPECT_EQ(clean.str(), "Checked 1 log, 1 run: no number assigned twice, no board to check.\n");
}

TEST(LogCheck, ReportNamesBoardsNotReadNotAdvancedAndWithoutStart)
{
    const auto r = check_texts(
        {{"a.log", with_run(start("2025-03-01T10:00:00Z", "st1", "wmac", {}, give_mac0(mac_a)) +
                                saying(end("2025-03-01T10:00:05Z", "st1", "wmac", "error", {}), "\"board_read\":false"),
                            id(1)) +
                       with_run(start("2025-03-01T10:10:00Z", "st1", "wmac", {}, give_mac0(mac_a)) +
                                    saying(end("2025-03-01T10:10:01Z", "st1", "wmac", "error", {mac_a}),
                                           "\"not_advanced\":\"mac.txt\""),
                                id(2)) +
                       with_run(end("2025-03-01T10:20:01Z", "st1", "wmac", "ok", {mac_b}), id(3))}});
    std::ostringstream out;
    zlog::print_report(out, r);
    // mac_a was assigned by the first two runs, but both ended in error, so it counts as a number
    // given out 0 times more than once. The third run ended "ok" and is still reported, as without
    // its start nobody knows what the board held before. It counts among the 3 runs.
    EXPECT_EQ(out.str(),
              "Run ended \"error\" without reading the board at its end (its numbers are unknown), check that "
              "board:\n"
              "  2025-03-01T10:00:00Z host st1, wmac (a.log:1)\n"
              "  the board held mac0 none, mac1 none, serial none; holds what was not read; the run was assigning "
              "mac0 00:11:22:33:44:55\n"
              "Run left its number on the board and could not advance the series file mac.txt, which still names "
              "it: advance it before the next board, and check that board:\n"
              "  2025-03-01T10:10:00Z host st1, wmac (a.log:3)\n"
              "  the board held mac0 none, mac1 none, serial none; holds mac0 00:11:22:33:44:55, mac1 none, serial "
              "none; the run was assigning mac0 00:11:22:33:44:55\n"
              "Run ended \"ok\" without its start in these logs (give the log that holds it), check that board:\n"
              "  2025-03-01T10:20:01Z host st1, wmac (a.log:5)\n"
              "  what the board held and was being assigned is in the run's start; it holds mac0 00:11:22:33:44:56, "
              "mac1 none, serial none\n"
              "Checked 1 log, 3 runs: 0 numbers assigned more than once, 3 boards to check, 0 lines cut short.\n");
}

// Two stations a day apart that drew one run id and gave one MAC address to
// two boards: both runs count, and the id is named; exit status 1.
TEST(LogCheck, ReportNamesSharedIdsAndSeriesFilesThatMayComeBack)
{
    temp_dir t;
    // Both files use id(7) with different times, so the lines cannot be copies of one run. If the
    // checker took them for one, the address given to two boards would go unnoticed.
    write_text(t.file("a.log"), with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(7)));
    write_text(t.file("b.log"),
               with_run(wmac_ok("2025-03-02T10:00", "st1", mac_a), id(7)) +
                   with_run(start("2025-03-02T10:10:00Z", "st1", "wmac", {}, give_mac0(mac_b)) +
                                saying(end("2025-03-02T10:10:01Z", "st1", "wmac", "error", {mac_b}),
                                       "\"not_synced\":\"mac.txt\""),
                            id(8)));
    std::ostringstream out, err;
    // 1 means that the check finished and found something. The tests below expect 0 for nothing
    // found and 2 for a check that could not be completed.
    EXPECT_EQ(zlog::check_logs({t.file("a.log"), t.file("b.log")}, out, err), 1);
    EXPECT_EQ(err.str(), "");
    // The report names logs by the paths passed in, and the temporary directory differs from run
    // to run, so the expected text is put together from them.
    const std::string a = t.file("a.log"), b = t.file("b.log");
    // The shared id is a section of its own between the repeated numbers and the boards, and the
    // last part of the totals appears because there is one. The run with "not_synced" is a board
    // to check even though its number was given out once.
    EXPECT_EQ(out.str(),
              "MAC address 00:11:22:33:44:55 assigned to more than one board:\n"
              "  2025-03-01T10:00:00Z host st1, wmac, as mac0 (" + a + ":1)\n"
              "  2025-03-02T10:00:00Z host st1, wmac, as mac0 (" + b + ":1)\n"
              "Lines of two runs share the id " + id(7) +
                  " (they differ in host, time, command or numbers), each counted as a run of its own:\n"
              "  2025-03-01T10:00:00Z host st1, wmac (" + a + ":1)\n"
              "  2025-03-02T10:00:00Z host st1, wmac (" + b + ":1)\n"
              "Run left its number on the board; its series file mac.txt names the next one, but may name this "
              "one again after a power loss: check it before the next board:\n"
              "  2025-03-02T10:10:00Z host st1, wmac (" + b + ":3)\n"
              "  the board held mac0 none, mac1 none, serial none; holds mac0 00:11:22:33:44:56, mac1 none, serial "
              "none; the run was assigning mac0 00:11:22:33:44:56\n"
              "Checked 2 logs, 3 runs: 1 number assigned more than once, 1 board to check, 0 lines cut short, "
              "1 run id shared by two runs or more.\n");
}

TEST(LogCheck, FilesThatCannotBeReadStopTheCheck)
{
    temp_dir t;
    write_text(t.file("a.log"), wmac_ok("2025-03-01T10:00", "st1", mac_a));
    // The name ends in ".log", yet it is a directory. The checker has to look inside it instead of
    // trying to read it as a log.
    fs::create_directory(t.path() / "dir.log");
    const struct {
        const char* name;
        std::string path;
        std::string message;
    } cases[] = {
        {"missing", t.file("missing.log"), "zantipor-log: cannot read " + t.file("missing.log") + ": No such file"},
        {"a log in a directory that is not a log", t.file("dir.log"),
         "zantipor-log: " + t.file("dir.log") + "/b.log:1: not JSON"},
    };
    // Comes after the directory has been made and before the loop reads it.
    write_text(t.file("dir.log/b.log"), "not json\n");
    for (const auto& c : cases) {
        std::ostringstream out, err;
        // The good log is given first, so it has been accepted by the time the other one fails.
        // The status is 2 all the same, never a result for part of the logs.
        EXPECT_EQ(zlog::check_logs({t.file("a.log"), c.path}, out, err), 2) << c.name;
        const std::string e = err.str();
        // Only the beginning is compared, as the rest comes from the system or the JSON parser.
        EXPECT_EQ(e.rfind(c.message, 0), 0u) << c.name << ": " << e;
        EXPECT_EQ(count_of(e, "\n"), 1u) << c.name << ": one line";
        // A report on some of the logs could be taken for a report on all of them, so nothing goes
        // to standard output.
        EXPECT_EQ(out.str(), "") << c.name << ": no report from a check that did not finish";
    }
}

// A log directory: every run's file, and logs and their rotated parts
// beside them; nothing else that is in it.
TEST(LogCheck, ADirectoryIsItsLogs)
{
    temp_dir t;
    // Makes "logs" and the subdirectory in one call. What lies in "old" must not be read, though
    // its file is named like a log.
    fs::create_directories(t.path() / "logs" / "old");
    write_text(t.file("logs/20250301T100000Z-st1-" + id(1) + ".log"),
               with_run(wmac_ok("2025-03-01T10:00", "st1", mac_a), id(1)));
    write_text(t.file("logs/20250301T110000Z-st2-" + id(2) + ".log"),
               with_run(wmac_ok("2025-03-01T11:00", "st2", mac_a), id(2)));
    // A rotated part counts as a log although its name does not end in ".log". It holds another
    // number, so it adds a run and no finding.
    write_text(t.file("logs/station.log.1"), wmac_ok("2025-02-01T11:00", "st3", mac_b));
    // This file and the two after it hold no valid records. Reading any of them would end the
    // check with status 2, so the expected status of 1 already shows that they were skipped.
    write_text(t.file("logs/notes.txt"), "not a log\n");
    write_text(t.file("logs/station.log.gz"), "\x1f\x8b");
    write_text(t.file("logs/old/x.log"), "not a log either\n");
    std::ostringstream out, err;
    // The 1 comes from mac_a, which st1 and st2 each gave to a board an hour apart.
    EXPECT_EQ(zlog::check_logs({t.file("logs")}, out, err), 1) << err.str();
    EXPECT_TRUE(has(out.str(), "MAC address 00:11:22:33:44:55 assigned to more than one board:\n"
                               "  2025-03-01T10:00:00Z host st1, wmac, as mac0 (" +
                                   t.file("logs/20250301T100000Z-st1-" + id(1) + ".log") + ":1)\n"))
        << out.str();
    // Three logs from a directory of five files and a subdirectory: the two run files and the
    // rotated part.
    EXPECT_TRUE(has(out.str(), "Checked 3 logs, 3 runs: 1 number assigned more than once")) << out.str();
    EXPECT_EQ(err.str(), "");
}

// The log is named by its path, through a symbolic link and by its path again, so comparing the
// paths as text would not be enough.
TEST(LogCheck, OneFileNamedTwiceIsReadOnce)
{
    temp_dir t;
    write_text(t.file("a.log"), wmac_ok("2025-03-01T10:00", "st1", mac_a));
    fs::create_symlink(t.file("a.log"), t.path() / "link.log");
    std::ostringstream out, err;
    EXPECT_EQ(zlog::check_logs({t.file("a.log"), t.file("link.log"), t.file("a.log")}, out, err), 0) << out.str();
    // The number of logs is the telling part. Copies with the same text count as one run even when
    // each is read, but they would give "Checked 3 logs".
    EXPECT_EQ(out.str(), "Checked 1 log, 1 run: no number assigned twice, no board to check.\n");
}

// Runs the real program with `cwd` as its working directory, so logs can be named without a path
// and messages show the short names. a.log is also handed over as the program's input, which is
// what the "check -" case reads.
proc_result run_log_program(const temp_dir& cwd, const std::vector<std::string>& args)
{
    return run_program(cwd, ZANTIPOR_LOG_EXE, args, "", cwd.file("a.log"));
}

TEST(LogCheckProgram, ExitStatusAndMessages)
{
    temp_dir t;
    write_text(t.file("a.log"), wmac_ok("2025-03-01T10:00", "st1", mac_a));
    write_text(t.file("b.log"), start("2025-03-02T10:00:00Z", "st2", "u", {}) + wmac_ok("2025-03-02T10:05", "st2", mac_a));
    write_text(t.file("bad.log"), wmac_ok("2025-03-01T10:00", "st1", mac_b) + "not json\n");
    // Between them the rows cover all three exit statuses. Findings go to standard output with
    // status 1. Errors in the command line or in a log go to standard error as one line with
    // status 2, and help is no error: it goes to standard output with status 0.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out; // a part of standard output; "" for none
        std::string err; // standard error, whole
    } cases[] = {
        {{"check", "a.log"}, 0, "Checked 1 log, 1 run: no number assigned twice, no board to check.\n", ""},
        {{"check", "-"}, 0, "Checked 1 log, 1 run: no number assigned twice", ""},
        {{"check", "a.log", "b.log"},
         1,
         "MAC address 00:11:22:33:44:55 assigned to more than one board:\n"
         "  2025-03-01T10:00:00Z host st1, wmac, as mac0 (a.log:1)\n"
         "  2025-03-02T10:05:00Z host st2, wmac, as mac0 (b.log:2)\n"
         "Run without an end (cut short, or still running), check that board:\n"
         "  2025-03-02T10:00:00Z host st2, u (b.log:1)\n",
         ""},
        {{"check", "a.log", "bad.log"}, 2, "", "zantipor-log: bad.log:3: not JSON (column 2)\n"},
        {{"check", "a.log", "none.log"}, 2, "", "zantipor-log: cannot read none.log: No such file or directory\n"},
        {{"frobnicate", "a.log"}, 2, "", "zantipor-log: unknown command \"frobnicate\" (the commands are check and report; --help for more)\n"},
        {{"check"}, 2, "", "zantipor-log: LOG is required\n"},
        {{}, 2, "", "zantipor-log: A subcommand is required\n"},
        {{"--help"}, 0, "Usage: zantipor-log [OPTIONS] SUBCOMMAND", ""},
        {{"check", "--help"}, 0, "Usage: zantipor-log check [OPTIONS] LOG...", ""},
    };
    for (const auto& c : cases) {
        // Joins the arguments for the failure text, since the rows have no names.
        std::string what;
        for (const auto& a : c.args)
            what += a + " ";
        const auto r = run_log_program(t, c.args);
        EXPECT_EQ(r.status, c.status) << what << r.err;
        // An empty `out` means that nothing may be printed. It needs a branch of its own because
        // every string contains the empty string, so has() could not fail here.
        if (c.out.empty())
            EXPECT_EQ(r.out, "") << what;
        else
            EXPECT_TRUE(has(r.out, c.out)) << what << r.out;
        // Standard error is compared whole, so a successful check must leave it empty and a failed
        // one may add nothing to its message.
        EXPECT_EQ(r.err, c.err) << what;
    }
}

} // namespace
