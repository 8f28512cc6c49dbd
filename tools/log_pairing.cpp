// Pairing: the starts and ends of the logs read made into runs, each run
// once however many logs hold it, in the order of the logs.
#include "log_state.h"

#include <algorithm>
#include <queue>
#include <tuple>

namespace zlog {

namespace {

// Whether a start and an end can be lines of one run.
bool one_run(const start_line& s, const end_line& e)
{
    return s.head.host == e.head.host && s.head.command == e.head.command;
}

} // namespace

run_ref log_checker::state::ref_of(const run& r) const
{
    const line_head& h = r.head();
    return {file_names[h.at.file], h.at.file, h.at.line, std::string(time_of(h)), texts.text(h.host),
            texts.text(h.command)};
}

// The record of a whole line at `at`: its head, its id (digits 0 for
// none) and whether it is a start; nullptr when the line is none.
const line_head* log_checker::state::record_at(place at, run_id& id, bool& is_start) const
{
    // Each list holds its lines in the order they were read.
    const auto find = [&](const auto& lines, auto head) -> decltype(&*lines.begin()) {
        const auto it = std::lower_bound(lines.begin(), lines.end(), at,
                                         [&](const auto& x, const place& p) { return head(x).at < p; });
        return it != lines.end() && head(*it).at == at ? &*it : nullptr;
    };
    const auto with_id = [](const auto& x) -> const line_head& { return x.second.head; };
    id = {};
    is_start = true;
    if (const auto* x = find(starts, with_id))
        return id = x->first, &x->second.head;
    if (const auto* x = find(legacy, [](const auto& y) -> const line_head& { return y.first.head; }))
        return &x->first.head;
    is_start = false;
    if (const auto* x = find(ends, with_id))
        return id = x->first, &x->second.head;
    if (const auto* x = find(legacy_ends, [](const end_line& y) -> const line_head& { return y.head; }))
        return &x->head;
    return nullptr;
}

// Whether another log holds the whole line that the last line of a log
// holds as far as it got: a log whose lines up to there are the same,
// and whose next line is a record that begins as this one does (the
// fields the cut line holds, whole or in part, the same). The first
// line of a log follows no lines that would tell a copy: there the cut
// line must hold enough of the run id (or for a line without one, the
// time, host and command whole) to tell the run.
bool log_checker::state::whole_elsewhere(const cut_last& c) const
{
    constexpr size_t id_digits_that_tell = 8;
    const cut_fields cut = fields_of_cut(c.text);
    const bool first = c.at.line == 1;
    for (uint32_t g = 0; g < chains.size(); ++g) {
        const auto& chain = chains[g];
        if (g == c.at.file || chain.size() <= c.at.line || chain[c.at.line - 1] != chains[c.at.file][c.at.line - 1])
            continue;
        run_id id;
        bool is_start = false;
        const line_head* h = record_at({g, c.at.line}, id, is_start);
        if (!h)
            continue;
        bool same = true, all_same = true;
        const auto check = [&](const char* key, std::string_view value, bool any_case) {
            const auto f = cut.agrees(key, value, any_case, same);
            all_same = all_same && same;
            return f;
        };
        check("event", is_start ? "start" : "end", false);
        const auto run = check("run", id.digits ? id_text(id) : "", true);
        const bool told = (run == cut_fields::field::whole ||
                           (run == cut_fields::field::partial && cut.partial.size() >= id_digits_that_tell)) &&
                          id.digits;
        int whole_heads = 0;
        for (const auto& [key, value] : {std::pair<const char*, std::string_view>{"time", time_of(*h)},
                                         {"host", texts.text(h->host)},
                                         {"command", texts.text(h->command)}})
            whole_heads += check(key, value, false) == cut_fields::field::whole;
        if (all_same && (!first || told || (!id.digits && whole_heads == 3)))
            return true;
    }
    return false;
}

// Every run once. Lines with ids pair by id; copies of a line (the same
// text) are one line, the first read standing for the others. An id whose
// lines differ beyond what one run writes (two starts, two ends, or a start
// and an end of another host or command) is shared by several runs: each
// is a run of its own, in `shared` as well.
//
// Runs without ids pair within their log as they are read. A run of one
// log stands for the runs of other logs whose start and end are the same
// text (copies), and for those whose start is and that have no end (copies
// made before the end was written). Runs of one log are never copies of
// each other: stations of one host name write identical lines in one second.
std::vector<run> log_checker::state::runs(std::vector<shared_runs>& shared) const
{
    std::vector<run> all;
    auto by_id_then_text = [](const auto& a, const auto& b) {
        return std::tie(a->first, a->second.head.text, a->second.head.at) <
               std::tie(b->first, b->second.head.text, b->second.head.at);
    };
    std::vector<const std::pair<run_id, start_line>*> s;
    std::vector<const std::pair<run_id, end_line>*> e;
    for (const auto& x : starts)
        s.push_back(&x);
    for (const auto& x : ends)
        e.push_back(&x);
    std::sort(s.begin(), s.end(), by_id_then_text);
    std::sort(e.begin(), e.end(), by_id_then_text);
    for (size_t i = 0, k = 0; i < s.size() || k < e.size();) {
        const run_id id = i < s.size() && (k == e.size() || s[i]->first <= e[k]->first) ? s[i]->first : e[k]->first;
        std::vector<const start_line*> ss;
        std::vector<const end_line*> ee;
        for (; i < s.size() && s[i]->first == id; ++i)
            if (ss.empty() || ss.back()->head.text != s[i]->second.head.text)
                ss.push_back(&s[i]->second);
        for (; k < e.size() && e[k]->first == id; ++k)
            if (ee.empty() || ee.back()->head.text != e[k]->second.head.text)
                ee.push_back(&e[k]->second);
        if (ss.size() <= 1 && ee.size() <= 1 && (ss.empty() || ee.empty() || one_run(*ss[0], *ee[0]))) {
            all.push_back({ss.empty() ? nullptr : ss[0], ee.empty() ? nullptr : ee[0]});
            continue;
        }
        shared.push_back({id, pair_shared(std::move(ss), std::move(ee))});
        all.insert(all.end(), shared.back().runs.begin(), shared.back().runs.end());
    }

    std::vector<run> old;
    for (const auto& [start, end] : legacy)
        old.push_back({&start, end == std::string::npos ? nullptr : &legacy_ends[end]});
    // By start, then the runs with an end by end, then those without; each
    // such group by log.
    auto key = [](const run& r) {
        return std::make_tuple(r.start->head.text, r.end == nullptr, r.end ? r.end->head.text : 0);
    };
    std::sort(old.begin(), old.end(), [&](const run& a, const run& b) {
        return std::make_tuple(key(a), a.start->head.at) < std::make_tuple(key(b), b.start->head.at);
    });
    for (size_t i = 0; i < old.size();) {
        size_t stop = i;
        while (stop < old.size() && old[stop].start->head.text == old[i].start->head.text)
            ++stop;
        // Runs with an end: as many as the log that holds most of them.
        // Runs without: as many as a log holds beyond the ended runs of
        // other logs they may be copies of.
        std::map<uint32_t, size_t> ended_in;
        size_t ended = 0;
        for (size_t g = i; g < stop;) {
            size_t h = g;
            std::map<uint32_t, size_t> count;
            while (h < stop && key(old[h]) == key(old[g]))
                ++count[old[h++].start->head.at.file];
            // The log to take them from, and how many.
            uint32_t from = 0;
            size_t keep = 0;
            for (const auto& [file, n] : count) {
                const size_t elsewhere = ended - ended_in[file];
                const size_t k = old[g].end ? n : n > elsewhere ? n - elsewhere : 0;
                if (k > keep) {
                    keep = k;
                    from = file;
                }
            }
            if (old[g].end) {
                ended += keep;
                for (const auto& [file, n] : count)
                    ended_in[file] += n;
            }
            for (size_t x = g; x < h && keep > 0; ++x)
                if (old[x].start->head.at.file == from) {
                    all.push_back(old[x]);
                    --keep;
                }
            g = h;
        }
        i = stop;
    }
    return in_order(std::move(all));
}

// The runs of lines that share one id, in the order of their places: each
// start with the end of its host and command that follows it in its log,
// else the first such end at or after its time in another log, else any
// such end; the ends left over are runs without their start.
std::vector<run> log_checker::state::pair_shared(std::vector<const start_line*> s,
                                                 std::vector<const end_line*> e) const
{
    auto by_place = [](const auto* a, const auto* b) { return a->head.at < b->head.at; };
    std::sort(s.begin(), s.end(), by_place);
    std::sort(e.begin(), e.end(), by_place);
    std::vector<bool> taken(e.size(), false);
    std::vector<run> runs;
    for (const start_line* x : s) {
        size_t best = e.size();
        int rank = 3; // 0: after it in its log, 1: at or after its time elsewhere, 2: any
        for (size_t k = 0; k < e.size(); ++k) {
            if (taken[k] || !one_run(*x, *e[k]))
                continue;
            const line_head& h = e[k]->head;
            const int r = h.at.file == x->head.at.file ? (h.at.line > x->head.at.line ? 0 : 2)
                          : time_of(h) >= time_of(x->head) ? 1
                                                           : 2;
            const bool better = r < rank || (r == rank && r == 1 && time_of(h) < time_of(e[best]->head));
            if (better) {
                best = k;
                rank = r;
            }
        }
        if (best < e.size())
            taken[best] = true;
        runs.push_back({x, best < e.size() ? e[best] : nullptr});
    }
    for (size_t k = 0; k < e.size(); ++k)
        if (!taken[k])
            runs.push_back({nullptr, e[k]});
    return runs;
}

// Each log's runs in their order in it; the logs interleaved by time.
std::vector<run> log_checker::state::in_order(std::vector<run> all) const
{
    std::sort(all.begin(), all.end(), [](const run& a, const run& b) { return a.head().at < b.head().at; });
    // The runs of each log lie together now: [next[f], stop[f]).
    std::vector<size_t> next(file_names.size(), 0), stop(file_names.size(), 0);
    for (size_t i = 0; i < all.size(); ++i) {
        const uint32_t f = all[i].head().at.file;
        if (i == 0 || all[i - 1].head().at.file != f)
            next[f] = i;
        stop[f] = i + 1;
    }

    using head = std::pair<std::string_view, uint32_t>; // time of the log's next run, log
    std::priority_queue<head, std::vector<head>, std::greater<>> heads;
    for (uint32_t f = 0; f < file_names.size(); ++f)
        if (next[f] < stop[f])
            heads.emplace(time_of(all[next[f]].head()), f);
    std::vector<run> ordered;
    ordered.reserve(all.size());
    while (!heads.empty()) {
        const uint32_t f = heads.top().second;
        heads.pop();
        ordered.push_back(all[next[f]++]);
        if (next[f] < stop[f])
            heads.emplace(time_of(all[next[f]].head()), f);
    }
    return ordered;
}

} // namespace zlog
