// The report page: HTML with its style and its charts (SVG) in it, no
// script, nothing loaded from anywhere; written safely as the tool's other
// output files are.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "log_report.h"
#include "platform/console.h"
#include "platform/os_files.h"
#include "util/synced_file.h"

namespace zlog {

namespace {

// How many rows a list of the page shows before it says how many more
// there are: the page of a million-line log stays a page.
constexpr size_t max_rows = 500;

// Text from a log, fit for HTML text and attribute values.
std::string esc(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (const char c : s)
        switch (c) {
        // One pass over the input, so the ampersands written here are never escaped again: "a<b&c"
        // becomes "a&lt;b&amp;c". Bytes that are none of the five characters, those of multi-byte
        // UTF-8 letters included, go through unchanged.
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    return out;
}

std::string fixed(double v, int decimals)
{
    // snprintf cuts the text off at 47 characters rather than write past the array. `decimals`
    // fills the "*" of the format: fixed(60, 1) gives "60.0".
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string place_of(const run_ref& r)
{
    return r.file + ":" + std::to_string(r.line);
}

// Colours of the stations' bars, in turn; readable on white, and apart for
// the common kinds of colour blindness.
constexpr const char* palette[] = {"#0072b2", "#e69f00", "#009e73", "#cc79a7",
                                   "#56b4e9", "#d55e00", "#7a7a00", "#555555"};

// Hours ("YYYY-MM-DDTHH") from `first` to `last`; nullopt when the span is
// too long to show one bar per hour (or the times are not UTC hours).
std::optional<std::vector<std::string>> hours_between(const std::string& first, const std::string& last)
{
    // 336 hours, two weeks. The test comes before the push, so a span of exactly 336 hours still
    // gets its bars and the 337th hour gives nullopt. The chart's remark about "two weeks" rests
    // on this number.
    constexpr size_t max_hours = 24 * 14;
    std::vector<std::string> hours;
    std::string h = first;
    // Comparing the texts compares the times, because the fields have fixed widths, are padded
    // with zeros and run from year to hour. When `first` is after `last` the result is an empty
    // list, not nullopt.
    while (h <= last) {
        if (hours.size() == max_hours)
            return std::nullopt;
        hours.push_back(h);
        // The next hour, calendar and all.
        int y = 0, mo = 0, d = 0, hh = 0;
        // `h` is already in the list when it is parsed, but a text that fails here discards the
        // whole list, and the chart then falls back to days.
        if (std::sscanf(h.c_str(), "%4d-%2d-%2dT%2d", &y, &mo, &d, &hh) != 4)
            return std::nullopt;
        static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        if (mo < 1 || mo > 12)
            return std::nullopt;
        if (++hh == 24) {
            hh = 0;
            // The days of the month are looked up before `mo` moves on. From 2024-02-28T23 the day
            // becomes 29, which is not above 28 + 1, so it stays; in 2023 it is above 28 and the
            // next hour is 2023-03-01T00. After 2024-12-31T23 comes 2025-01-01T00.
            if (++d > month_days[mo - 1] + (mo == 2 && leap)) {
                d = 1;
                if (++mo == 13)
                    mo = 1, ++y;
            }
        }
        char next[24];
        // The padding has to give the same form as the hours in the summary: the loop compares
        // these texts with `last`, and the chart looks its slots up by them.
        std::snprintf(next, sizeof next, "%04d-%02d-%02dT%02d", y, mo, d, hh);
        h = next;
    }
    return hours;
}

// Boards per hour of every station, stacked, one bar per hour of the period
// (or per day when the period is longer than two weeks).
void chart(std::ostream& out, const log_summary& s)
{
    // Everything below needs at least one station: the first one is read for the period, and the
    // number of slots becomes a divisor.
    if (s.stations.empty()) {
        out << "<p>No run ended \"ok\": no boards to count.</p>\n";
        return;
    }
    // Each station must have at least one hour, and its hours must be in ascending order, since
    // only the front and the back are looked at to find the period of all stations.
    std::string first = s.stations[0].hours.front().first, last = first;
    for (const auto& st : s.stations) {
        first = std::min(first, st.hours.front().first);
        last = std::max(last, st.hours.back().first);
    }
    auto slots = hours_between(first, last);
    const bool by_day = !slots;
    // Turns an hour of the summary into the key of its bar: "2024-03-05T07" stays as it is, or
    // becomes "2024-03-05" when bars are days. Every lookup in `index` has to go through it.
    const auto slot_of = [&](const std::string& hour) { return by_day ? hour.substr(0, 10) : hour; };
    if (by_day) {
        slots.emplace();
        // Only days on which a station has an entry get a slot, so a day without one leaves no gap
        // in the chart. With bars per hour, the empty hours do keep their place.
        for (const auto& st : s.stations)
            for (const auto& [hour, n] : st.hours)
                slots->push_back(hour.substr(0, 10));
        // std::unique drops only equal neighbours, so the sort must come first; it also puts the
        // days in order of time.
        std::sort(slots->begin(), slots->end());
        slots->erase(std::unique(slots->begin(), slots->end()), slots->end());
    }
    // From a slot's text to its position from the left. The lookups below use operator[], which
    // would add an unknown key with position 0, so every key must be among the slots.
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < slots->size(); ++i)
        index[(*slots)[i]] = i;
    std::vector<size_t> total(slots->size(), 0);
    for (const auto& st : s.stations)
        for (const auto& [hour, n] : st.hours)
            total[index[slot_of(hour)]] += n;
    // The scale's top: a multiple of 4 boards, so that its marks are whole.
    const size_t most = *std::max_element(total.begin(), total.end());
    // Rounded up to the next multiple of 4: 5 boards give a top of 8, and 8 stay 8. The minimum of
    // 4 also keeps the bar heights from being divided by zero.
    const size_t top = std::max<size_t>(4, (most + 3) / 4 * 4);

    const std::string per = by_day ? "day" : "hour";
    out << "<h2 id=\"boards\">Boards per " << per << ", per station</h2>\n"
        << "<p>Runs that ended \"ok\", by the " << per << " (UTC) of their end"
        << (by_day ? "; the period is longer than two weeks" : "") << ".</p>\n";
    out << "<ul class=\"legend\">";
    // The colour follows from the station's position, here and for the bars below, so both loops
    // must go through the stations in the same order. After eight stations the colours start
    // again.
    for (size_t k = 0; k < s.stations.size(); ++k)
        out << "<li><span class=\"swatch\" style=\"background:" << palette[k % std::size(palette)] << "\"></span>"
            << esc(s.stations[k].host) << ": " << s.stations[k].boards << "</li>";
    out << "</ul>\n";

    // Plot units: bars share about 800 wide (at least 6 each, at most 48),
    // 200 high; room for the scale on the left and the times below.
    const int n_slots = static_cast<int>(slots->size());
    // 100 slots give a pitch of 8 and bars 6 wide; a single slot is held to 48 with a bar of 38;
    // 336 slots would get 2 each and are raised to 6, which makes the plot wider than 800.
    const int pitch = std::clamp(800 / n_slots, 6, 48), bar = std::max(4, pitch * 4 / 5);
    constexpr int height = 200, left = 40, below = 30, above = 10;
    const int width = left + n_slots * pitch + 10;
    out << "<figure class=\"chart\"><svg id=\"boards-chart\" role=\"img\" viewBox=\"0 0 " << width << " "
        << height + above + below << "\" width=\"" << width << "\" height=\"" << height + above + below
        << "\" xmlns=\"http://www.w3.org/2000/svg\"><title>Boards per " << per << ", per station</title>\n";
    for (int g = 0; g <= 4; ++g) {
        // SVG counts y downwards, so mark 0 lies at 210, the foot of the bars, and mark 4 at 10.
        // The labels come out whole because `top` is a multiple of 4.
        const double y = above + height - height * g / 4.0;
        out << "<line x1=\"" << left << "\" x2=\"" << width - 10 << "\" y1=\"" << fixed(y, 1) << "\" y2=\""
            << fixed(y, 1) << "\" class=\"grid\"/><text x=\"" << left - 4 << "\" y=\"" << fixed(y + 4, 1)
            << "\" class=\"scale\">" << top * static_cast<size_t>(g) / 4 << "</text>\n";
    }
    // Boards already drawn in each slot by the stations before; the next station's bar starts on
    // top of them.
    std::vector<size_t> stacked(slots->size(), 0);
    for (size_t k = 0; k < s.stations.size(); ++k) {
        const auto& st = s.stations[k];
        // Hours of one day come together when bars are days.
        std::map<size_t, size_t> per_slot;
        for (const auto& [hour, n] : st.hours)
            per_slot[index[slot_of(hour)]] += n;
        for (const auto& [i, n] : per_slot) {
            const double h = static_cast<double>(height) * static_cast<double>(n) / static_cast<double>(top);
            // The upper edge of the bar, so this station's own boards count too. With a top of 8,
            // a first station with 3 boards gets y 135 and height 75; a second with 2 gets y 85
            // and height 50, ending where the first begins. `stacked` may grow only after this.
            const double y = above + height - static_cast<double>(height) * static_cast<double>(stacked[i] + n) /
                                                  static_cast<double>(top);
            stacked[i] += n;
            out << "<rect class=\"bar\" x=\"" << left + static_cast<int>(i) * pitch + (pitch - bar) / 2 << "\" y=\""
                << fixed(y, 2) << "\" width=\"" << bar << "\" height=\"" << fixed(h, 2) << "\" fill=\""
                << palette[k % std::size(palette)] << "\" data-host=\"" << esc(st.host) << "\"><title>"
                << esc(st.host) << ", " << esc((*slots)[i]) << (by_day ? "" : ":00") << ": " << n
                << (n == 1 ? " board" : " boards") << "</title></rect>\n";
        }
    }
    // A time under the first bar and then under every bar 80 units on.
    const size_t step = static_cast<size_t>((80 + pitch - 1) / pitch);
    // The step is rounded up so that labels are at least 80 units apart: a pitch of 48 labels
    // every second bar, a pitch of 6 every 14th.
    for (size_t i = 0; i < slots->size(); i += step) {
        const std::string& t = (*slots)[i];
        // "2024-03-05T07" is shown as "03-05 07h", and a day as "03-05"; the year is left out.
        const std::string label = by_day ? t.substr(5) : t.substr(5, 5) + " " + t.substr(11, 2) + "h";
        out << "<text x=\"" << left + static_cast<int>(i) * pitch + pitch / 2 << "\" y=\"" << above + height + 14
            << "\" class=\"time\">" << esc(label) << "</text>\n";
    }
    out << "</svg></figure>\n";
}

void verdict(std::ostream& out, const check_result& r)
{
    // Chooses the class of the section: the style sheet draws the verdict in green and lets
    // "findings" override that with red.
    const bool clean = r.clean();
    out << "<section id=\"verdict\" class=\"" << (clean ? "clean" : "findings") << "\">\n<h2>Verdict</h2>\n"
        << "<div class=\"counts\">"
        << "<div><b>" << r.repeated.size() << "</b> numbers assigned more than once</div>"
        << "<div><b>" << r.boards.size() << "</b> boards to check</div>"
        << "<div><b>" << r.cut_lines.size() << "</b> log lines cut short</div>";
    if (!r.shared_ids.empty())
        out << "<div><b>" << r.shared_ids.size() << "</b> run ids shared by two runs or more</div>";
    out << "</div>\n";
    // The check's own words, as `zantipor-log check` prints them.
    std::ostringstream text;
    // Printed into a string first, so that the whole text passes through esc() before it goes into
    // the page.
    print_report(text, r);
    out << "<pre class=\"check\">" << esc(text.str()) << "</pre>\n</section>\n";
}

void results(std::ostream& out, const log_summary& s)
{
    out << "<h2 id=\"results\">Results</h2>\n<div class=\"wide\"><table><thead><tr><th>Result</th><th>What it "
           "means</th><th class=\"n\">Runs</th></tr></thead><tbody>\n";
    for (const auto& c : s.results)
        out << "<tr><td>" << esc(c.result) << "</td><td>" << esc(c.meaning) << "</td><td class=\"n\">" << c.runs
            << "</td></tr>\n";
    // The heading gives the full number of failed runs, even when the table below is left out or
    // stops at max_rows.
    out << "</tbody></table></div>\n<h3 id=\"failed\">Runs that did not end \"ok\": " << s.failed.size() << "</h3>\n";
    if (s.failed.empty())
        return;
    out << "<div class=\"wide\"><table><thead><tr><th>Time</th><th>Station</th><th>Command</th><th>Result</th>"
           "<th>What it means</th><th>Flash changed</th><th>Log line</th></tr></thead><tbody>\n";
    for (size_t i = 0; i < s.failed.size() && i < max_rows; ++i) {
        const auto& f = s.failed[i];
        // `changed` has three states: when it holds no value the cell says "not told", so that a
        // missing answer is not read as "no".
        out << "<tr><td>" << esc(f.run.time) << "</td><td>" << esc(f.run.host) << "</td><td>" << esc(f.run.command)
            << "</td><td>" << esc(f.result) << "</td><td>" << esc(f.meaning) << "</td><td>"
            << (f.changed ? (*f.changed ? "yes" : "no") : "not told") << "</td><td>" << esc(place_of(f.run))
            << "</td></tr>\n";
    }
    out << "</tbody></table></div>\n";
    if (s.failed.size() > max_rows)
        out << "<p>And " << s.failed.size() - max_rows << " more; zantipor-log check names every board to check.</p>\n";
}

void durations(std::ostream& out, const log_summary& s)
{
    out << "<h2 id=\"durations\">Duration per command</h2>\n";
    if (s.durations.empty()) {
        out << "<p>No run with both its start and its end.</p>\n";
        return;
    }
    out << "<div class=\"wide\"><table><thead><tr><th>Command</th><th class=\"n\">Runs</th><th class=\"n\">Median "
           "(s)</th><th class=\"n\">Slowest (s)</th><th>Slowest run</th></tr></thead><tbody>\n";
    // Median and slowest are printed under a heading in seconds without conversion, so the summary
    // has to supply them in seconds.
    for (const auto& c : s.durations)
        out << "<tr><td>" << esc(c.command) << "</td><td class=\"n\">" << c.runs << "</td><td class=\"n\">"
            << fixed(c.median, 1) << "</td><td class=\"n\">" << fixed(c.slowest, 1) << "</td><td>"
            << esc(c.slowest_run.time) << ", " << esc(c.slowest_run.host) << " (" << esc(place_of(c.slowest_run))
            << ")</td></tr>\n";
    out << "</tbody></table></div>\n";
}

void logs_read(std::ostream& out, const log_summary& s)
{
    out << "<h2 id=\"logs\">Logs read</h2>\n<p>" << s.logs.size() << (s.logs.size() == 1 ? " log, " : " logs, ")
        << s.runs << (s.runs == 1 ? " run" : " runs");
    if (!s.first_time.empty())
        out << ", from " << esc(s.first_time) << " to " << esc(s.last_time);
    out << ".</p>\n<ul class=\"logs\">";
    for (size_t i = 0; i < s.logs.size() && i < max_rows; ++i)
        out << "<li>" << esc(s.logs[i]) << "</li>";
    out << "</ul>\n";
    if (s.logs.size() > max_rows)
        out << "<p>And " << s.logs.size() - max_rows << " more.</p>\n";
}

// The selectors here must match the ids and classes the functions above write; renaming one on one
// side only loses its look without any error.
constexpr const char* style = R"(
:root{color-scheme:light;font-family:system-ui,sans-serif;line-height:1.4}
body{margin:0 auto;padding:0 12px 24px;max-width:1200px;color:#111;background:#fff}
h1{font-size:1.4em;margin:.6em 0 .2em}h2{font-size:1.2em;margin:1.2em 0 .4em}
#verdict{border-left:6px solid #0a7d2c;padding:4px 12px;background:#f1f8f3}
#verdict.findings{border-color:#b00020;background:#fdf1f2}
.counts{display:flex;flex-wrap:wrap;gap:6px 24px}.counts b{font-size:1.6em;margin-right:4px}
pre{white-space:pre-wrap;overflow-wrap:anywhere;font-size:.85em}
.wide{overflow-x:auto}table{border-collapse:collapse;font-size:.9em}
th,td{text-align:left;padding:3px 8px;border-bottom:1px solid #ddd;vertical-align:top}.n{text-align:right}
.chart{margin:0;overflow-x:auto}.chart svg{max-width:100%;height:auto}
.legend{list-style:none;padding:0;display:flex;flex-wrap:wrap;gap:4px 16px}
.swatch{display:inline-block;width:12px;height:12px;margin-right:6px;vertical-align:middle}
.grid{stroke:#ddd;stroke-width:1}.scale{font-size:10px;text-anchor:end;fill:#444}
.time{font-size:10px;text-anchor:middle;fill:#444}
.logs{font-family:monospace;font-size:.85em;overflow-wrap:anywhere}
)";

} // namespace

void write_report_page(std::ostream& out, const check_result& r, const log_summary& s)
{
    // The policy blocks all loading except images from data: URLs. 'unsafe-inline' is needed for
    // the style block and for the style attributes that colour the legend's swatches.
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
           "img-src data:; base-uri 'none'; form-action 'none'\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>ZANTIPOR production logs"
        << (s.first_time.empty() ? "" : ", " + esc(s.first_time) + " to " + esc(s.last_time)) << "</title>\n<style>"
        << style << "</style></head><body>\n<h1>ZANTIPOR production logs</h1>\n";
    verdict(out, r);
    chart(out, s);
    results(out, s);
    durations(out, s);
    logs_read(out, s);
    out << "</body></html>\n";
}

// Returns 0 when the check is clean, 1 when it has findings, and 2 when the page is one of the
// logs, a log could not be read or the page could not be written.
int report_logs(const std::vector<std::string>& paths, const std::string& page, std::ostream& out,
                std::ostream& err)
{
    // A page written over a log would lose the log.
    for (const auto& p : paths)
        if (p != "-" && os_same_file(p.c_str(), page.c_str())) {
            err << "zantipor-log: the report page " << page << " is the log " << p << ": give the page a name of its own\n";
            return 2;
        }
    log_checker c;
    if (!read_logs(c, paths, err))
        return 2;
    const check_result r = c.result();
    // The page is built whole in memory before its file is opened, so logs that cannot be read end
    // the run without touching an earlier page.
    std::ostringstream html;
    write_report_page(html, r, c.summary());
    const std::string text = html.str();

    // A refusal to replace a file is said on the console: here, standard
    // error.
    con_redirect(stderr);
    synced_replacement file(page);
    std::string why;
    // The steps stop at the first that fails, which leaves its reason in `why`; commit is reached
    // only after the whole text was written.
    const bool written = file.open(why) == 0 &&
                         file.write(reinterpret_cast<const uint8_t*>(text.data()), text.size(), why) == 0 &&
                         file.commit(why) == 0;
    // Undone before the result is looked at, so that both ways out leave the console as it was.
    con_redirect(nullptr);
    if (!written) {
        err << "zantipor-log: " << with_reason("cannot write the report page " + page, why) << "\n";
        return 2;
    }
    // The verdict line of the check: the last line of its text.
    std::ostringstream check;
    print_report(check, r);
    std::string lines = check.str();
    // Takes off the final line end, which rfind would otherwise find, giving an empty line:
    // "a\nb\n" becomes "a\nb" and yields "b". With a single line rfind gives npos, and npos + 1 is
    // 0, so all of it is taken. The report must not be empty here.
    lines.pop_back();
    out << lines.substr(lines.rfind('\n') + 1) << "\nReport page written to " << page << ".\n";
    return r.clean() ? 0 : 1;
}

} // namespace zlog
