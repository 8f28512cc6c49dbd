// What the report page tells beyond the findings: results, failed runs,
// durations, boards per station and hour, the logs and their period; from
// the runs the pairing made, as the findings are.
#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>

#include "log_report.h"
#include "log_state.h"

namespace zlog {

namespace {

// Seconds since 1970 of a UTC time "YYYY-MM-DDTHH:MM:SS[.fff]Z"; nullopt
// for any other text.
std::optional<double> utc_seconds(std::string_view t)
{
    // Succeeds only if the number fills the whole field: from_chars stops at the first character
    // that is no digit, so "7:" in a field of two is refused.
    const auto num = [&](size_t at, size_t len, int& v) {
        const auto [end, ec] = std::from_chars(t.data() + at, t.data() + at + len, v);
        return ec == std::errc() && end == t.data() + at + len;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The length is tested first, as the tests after it index up to t[16] and read up to the 19th
    // character; 20 is the length of a time without a fraction.
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        t.back() != 'Z' || !num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) ||
        !num(17, 2, s) || mo < 1 || mo > 12 || d < 1 || d > 31)
        return std::nullopt;
    double fraction = 0;
    if (t.size() > 20) {
        if (t[19] != '.')
            return std::nullopt;
        int digits = 0;
        // The digits lie between the dot and the final Z, so a text of 24 characters has three. No
        // digits, or more than an int holds, fail here.
        if (!num(20, t.size() - 21, digits))
            return std::nullopt;
        double scale = 1;
        for (size_t i = 20; i + 1 < t.size(); ++i)
            scale *= 10;
        // ".250Z" gives 250 / 1000 = 0.25; the scale counts digits, so leading zeros keep their
        // weight.
        fraction = digits / scale;
    }
    // Days from 1970-01-01 of the proleptic Gregorian calendar.
    y -= mo <= 2;
    // Years are counted from March here, which puts a leap day last in its year. Subtracting 399
    // rounds a negative year down: January of year 0 is year -1, in era -1.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year from March 1: that day gives 0, January 1 gives 306.
    const unsigned doy = (153 * static_cast<unsigned>(mo + (mo > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 is era 4, year 369 of it, day 306: 4 * 146097 + 135080 - 719468 = 0.
    const long days = static_cast<long>(era) * 146097 + static_cast<long>(doe) - 719468;
    return static_cast<double>(days) * 86400 + h * 3600 + mi * 60 + s + fraction;
}

} // namespace

log_summary log_checker::summary() const
{
    log_summary s;
    s.logs = m->file_names;
    // Needed for the call only: the runs in it are in the list returned as well, so adding them
    // would count them twice.
    std::vector<shared_runs> shared;
    const std::vector<run> runs = m->runs(shared);
    s.runs = runs.size();

    std::vector<size_t> by_word(logged_result_count(), 0);
    size_t no_end = 0;
    // The size_t is an index into `runs`, which must keep its order until the slowest run is
    // looked up below.
    std::map<std::string, std::vector<std::pair<double, size_t>>> times; // command: seconds, run
    std::map<std::string, std::map<std::string, size_t>> boards;        // host: hour, boards
    const auto period = [&](std::string_view t) {
        if (s.first_time.empty() || t < s.first_time)
            s.first_time = t;
        if (t > s.last_time)
            s.last_time = t;
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        const run& x = runs[i];
        // For a run without a start this is the time of its end.
        const std::string_view begun = m->time_of(x.head());
        period(begun);
        if (!x.end) {
            ++no_end;
            s.failed.push_back({m->ref_of(x), "no end", "cut short, or still running", std::nullopt});
            continue;
        }
        const std::string_view ended = m->time_of(x.end->head);
        period(ended);
        const logged_result w = x.end->result;
        ++by_word[w.index];
        if (w.ok()) {
            // The hour is the one the run ended in: "2024-05-06T07:08:09Z" counts under
            // "2024-05-06T07".
            if (ended.size() >= 13)
                ++boards[m->texts.text(x.end->head.host)][std::string(ended.substr(0, 13))];
        } else {
            std::optional<bool> changed;
            if (x.end->changed == flash_written::yes || x.end->changed == flash_written::no)
                changed = x.end->changed == flash_written::yes;
            s.failed.push_back({m->ref_of(x), std::string(w.word()), std::string(w.meaning()), changed});
        }
        // An end alone counts in the results and boards above, but has no duration.
        if (!x.start)
            continue;
        std::optional<double> took;
        if (x.end->milliseconds >= 0)
            took = x.end->milliseconds / 1000.0;
        else if (const auto a = utc_seconds(begun), b = utc_seconds(ended); a && b && *b >= *a)
            took = *b - *a;
        if (took)
            times[m->texts.text(x.start->head.command)].emplace_back(*took, i);
    }

    for (size_t k = 0; k < by_word.size(); ++k)
        if (by_word[k])
            s.results.push_back({std::string(logged_result{static_cast<uint8_t>(k)}.word()),
                                 std::string(logged_result{static_cast<uint8_t>(k)}.meaning()), by_word[k]});
    if (no_end)
        s.results.push_back({"no end", "cut short, or still running", no_end});

    for (auto& [command, t] : times) {
        log_summary::command_time c;
        c.command = command;
        c.runs = t.size();
        // Read before nth_element reorders `t`, which would leave another run at this iterator. Of
        // equal times the first in run order is taken.
        const auto slowest = std::max_element(t.begin(), t.end(), [](const auto& a, const auto& b) {
            return a.first < b.first;
        });
        c.slowest = slowest->first;
        c.slowest_run = m->ref_of(runs[slowest->second]);
        const size_t mid = t.size() / 2;
        // Afterwards t[mid] is what sorting would put there and nothing before it is greater, so
        // the largest of the front part is the other middle value. For 4, 1, 3, 2: t[2] is 3,
        // below is 2, the median 2.5.
        std::nth_element(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(mid), t.end());
        c.median = t[mid].first;
        if (t.size() % 2 == 0) {
            const double below =
                std::max_element(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(mid))->first;
            c.median = (c.median + below) / 2;
        }
        s.durations.push_back(std::move(c));
    }

    for (auto& [host, hours] : boards) {
        log_summary::station st;
        st.host = host;
        // Only hours with a board done are listed; a reader of the list has to fill the gaps.
        for (auto& [hour, n] : hours) {
            st.hours.emplace_back(hour, n);
            st.boards += n;
        }
        s.stations.push_back(std::move(st));
    }
    return s;
}

} // namespace zlog
