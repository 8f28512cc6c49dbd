// The findings: numbers handed out to two boards, boards to check, lines
// cut short, run ids shared, from the runs the pairing made.
#include "log_state.h"

#include <algorithm>
#include <tuple>

namespace zlog {

namespace {

// Whether a run took a value off its board.
enum class loss { none, maybe, sure };

// A successful run giving a value, or a run that took a value off its board
// or may have; in the order of the runs.
struct value_event {
    number_kind kind;
    value48 value;
    size_t run;    // index in the ordered runs
    size_t record; // index in `records`; for a release, the record that held it
    loss release;  // none for a handout
    bool held_before = false;
};

// Whether `n` holds `v` as a number of `kind` in any record.
bool holds(const numbers& n, number_kind kind, value48 v)
{
    for (size_t r = 0; r < record_count; ++r)
        if (records[r].kind == kind && n.v[r] == v)
            return true;
    return false;
}

// What a run gave its board: what it assigned, and every number its end
// shows that its start did not (one change per record, beside the
// assignment when they differ).
std::vector<std::pair<size_t, value48>> given_by(const run& r)
{
    std::vector<std::pair<size_t, value48>> g;
    if (!r.start)
        return g;
    for (size_t k = 0; k < record_count; ++k)
        if (r.start->assign.v[k] != no_value)
            g.emplace_back(k, r.start->assign.v[k]);
    if (r.end && r.end->board_read)
        for (size_t k = 0; k < record_count; ++k) {
            const value48 now = r.end->now.v[k];
            if (now != no_value && now != r.start->held.v[k] && now != r.start->assign.v[k])
                g.emplace_back(k, now);
        }
    return g;
}

// Whether the run left its board without the value it held in record `k` at
// its start: surely when the board was read at the end and shows the value
// on none of its records; maybe when the run has no end, or failed and the
// board was not read at its end (such a run is a board to check). A run
// that ended "ok" kept what it was to keep.
loss lost_by(const run& r, size_t k)
{
    const value48 v = r.start->held.v[k];
    if (v == no_value)
        return loss::none;
    if (!r.end)
        return loss::maybe;
    if (!r.end->board_read)
        return r.end->result.ok() ? loss::none : loss::maybe;
    return holds(r.end->now, records[k].kind, v) ? loss::none : loss::sure;
}

// Why the board of a run needs checking, if it does.
std::optional<board_doubt> doubt_of(const run& r)
{
    if (!r.end)
        return board_doubt::cut;
    if (!r.start)
        return board_doubt::no_start;
    if (r.end->series != no_text)
        return r.end->series_unsynced ? board_doubt::not_synced : board_doubt::not_advanced;
    const bool assigning = r.start->assign != numbers{};
    if (!r.end->board_read && (!r.end->result.ok() || assigning))
        return board_doubt::unread;
    if (!r.end->result.ok() && r.end->now != r.start->held)
        return board_doubt::failed_changed;
    return std::nullopt;
}


} // namespace

check_result log_checker::result() const
{
    check_result r;
    r.logs = m->file_names.size();
    // A last line cut short that another log holds whole is a copy made
    // while the line was being appended, not a power cut.
    std::vector<bool> copied(m->cut_lines.size(), false);
    for (const auto& c : m->cut_last_lines)
        copied[c.cut] = m->whole_elsewhere(c);
    for (size_t i = 0; i < m->cut_lines.size(); ++i)
        if (!copied[i])
            r.cut_lines.push_back(m->cut_lines[i]);
    std::vector<shared_runs> shared;
    const std::vector<run> runs = m->runs(shared);
    r.runs = runs.size();
    for (const auto& s : shared) {
        shared_id x{id_text(s.id), {}};
        for (const auto& sr : s.runs)
            x.runs.push_back(m->ref_of(sr));
        r.shared_ids.push_back(std::move(x));
    }

    // What successful runs handed out, and what runs in doubt may have
    // taken off their boards, grouped by number, each group in run order.
    std::vector<value_event> events;
    for (size_t i = 0; i < runs.size(); ++i) {
        const run& x = runs[i];
        if (x.start && x.end && x.end->result.ok())
            for (const auto& [k, v] : given_by(x))
                events.push_back({records[k].kind, v, i, k, loss::none, x.start->held.v[k] == v});
        if (x.start)
            for (size_t k = 0; k < record_count; ++k)
                if (const loss l = lost_by(x, k); l != loss::none)
                    events.push_back({records[k].kind, x.start->held.v[k], i, k, l, false});
    }
    std::stable_sort(events.begin(), events.end(), [](const value_event& a, const value_event& b) {
        return std::tie(a.kind, a.value, a.run) < std::tie(b.kind, b.value, b.run);
    });

    // How each handout counts, beside its event; the texts of a handout
    // are made only for those reported.
    struct verdict {
        bool counted = false, freed_before = false, after_doubt = false;
    };
    std::vector<verdict> verdicts(events.size());
    auto handout_of = [&](size_t k) {
        const value_event& e = events[k];
        const verdict& v = verdicts[k];
        return handout{m->ref_of(runs[e.run]), records[e.record].name, e.held_before, v.counted, v.freed_before,
                       v.after_doubt};
    };
    auto same_number = [&](size_t a, size_t b) {
        return events[a].kind == events[b].kind && events[a].value == events[b].value;
    };
    for (size_t i = 0; i < events.size();) {
        size_t end = i;
        while (end < events.size() && same_number(end, i))
            ++end;
        // Boards that lost the number, surely or maybe: a handout to
        // another board after each makes no second holder (after a maybe,
        // the run in doubt is a board to check that names the handout).
        size_t sure = 0, maybe = 0;
        bool first = true;
        size_t boards = 0;
        for (size_t k = i; k < end; ++k) {
            const value_event& e = events[k];
            if (e.release != loss::none) {
                ++(e.release == loss::sure ? sure : maybe);
                continue;
            }
            verdict& v = verdicts[k];
            if (first) {
                v.counted = true;
                first = false;
            } else if (!e.held_before) {
                if (sure > 0) {
                    --sure;
                    v.freed_before = true;
                } else if (maybe > 0) {
                    --maybe;
                    v.freed_before = v.after_doubt = true;
                } else {
                    v.counted = true;
                }
            }
            boards += v.counted;
        }
        if (boards > 1) {
            repeated_number n{events[i].kind, "", {}};
            for (size_t k = i; k < end; ++k)
                if (events[k].release == loss::none)
                    n.runs.push_back(handout_of(k));
            n.value = text_of(events[i].value, format_of(n.runs.front().record));
            r.repeated.push_back(std::move(n));
        }
        i = end;
    }

    for (size_t i = 0; i < runs.size(); ++i) {
        const run& x = runs[i];
        const auto why = doubt_of(x);
        if (!why)
            continue;
        board_to_check c;
        c.why = *why;
        c.run = m->ref_of(x);
        if (x.end) {
            c.result = x.end->result.word();
            c.now_read = x.end->board_read;
            if (c.now_read)
                c.now = records_of(x.end->now);
            if (x.end->series != no_text)
                c.series = m->texts.text(x.end->series);
        }
        // The numbers to name other handouts of: kind, value, only those
        // after this run.
        std::vector<std::tuple<number_kind, value48, bool>> asked;
        if (x.start) {
            c.held = records_of(x.start->held);
            for (const auto& [k, v] : given_by(x)) {
                c.assign.push_back({records[k].name, text_of(v, records[k])});
                asked.emplace_back(records[k].kind, v, false);
            }
            for (size_t k = 0; k < record_count; ++k)
                if (lost_by(x, k) != loss::none)
                    asked.emplace_back(records[k].kind, x.start->held.v[k], true);
        }
        std::sort(asked.begin(), asked.end());
        for (size_t k = 0; k < asked.size(); ++k) {
            const auto [kind, v, later] = asked[k];
            if (k > 0 && std::get<0>(asked[k - 1]) == kind && std::get<1>(asked[k - 1]) == v)
                continue; // named already
            auto from = std::lower_bound(events.begin(), events.end(), std::make_pair(kind, v),
                                         [](const value_event& e, const std::pair<number_kind, value48>& n) {
                                             return std::tie(e.kind, e.value) < std::tie(n.first, n.second);
                                         });
            for (; from != events.end() && from->kind == kind && from->value == v; ++from)
                if (from->release == loss::none && from->run != i && (!later || from->run > i)) {
                    const handout h = handout_of(static_cast<size_t>(from - events.begin()));
                    c.also.emplace_back(text_of(v, format_of(h.record)), h);
                }
        }
        r.boards.push_back(std::move(c));
    }
    return r;
}

} // namespace zlog
