// What the check keeps of the logs it read (log_checker::state): the lines,
// as reading takes them (log_read.cpp), and the runs that pairing makes of
// them (log_pairing.cpp), for the findings (log_findings.cpp). Inside the
// check only.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "log_line.h"

namespace zlog {

// One run as the check sees it: its start, its end, or both.
struct run {
    const start_line* start = nullptr;
    const end_line* end = nullptr;
    const line_head& head() const { return start ? start->head : end->head; }
};

// Runs whose lines carry one id but differ (their stations drew the same
// random bytes): each a run of its own.
struct shared_runs {
    run_id id;
    std::vector<run> runs;
};

struct log_checker::state {
    struct file_state {
        std::string name;
        uint32_t index = 0;
        uint64_t line = 0;
        std::string carry; // a line whose end has not been read yet
        // Lines without run ids: the start of each host still waiting for
        // its end, as an index in `legacy`.
        std::map<uint32_t, size_t> pending;
    };

    std::vector<std::string> file_names;
    std::vector<std::filesystem::path> paths_read;
    text_store texts;
    std::string times;
    // Lines with run ids, paired once every log is read.
    std::vector<std::pair<run_id, start_line>> starts;
    std::vector<std::pair<run_id, end_line>> ends;
    // Lines without, paired as they are read: the start of each run and,
    // once it came, the place of its end in `legacy_ends`.
    std::vector<std::pair<start_line, size_t>> legacy; // start, index in legacy_ends or npos
    std::vector<end_line> legacy_ends;
    std::vector<cut_line> cut_lines;
    // Each log's lines as far as each one, hashed: chains[log][n] for lines
    // 1 to n. A copy of a log has the same chain up to where it stops.
    std::vector<std::vector<uint64_t>> chains;
    // A log's last line, cut short: in a copy made while the line was
    // being appended, another log may hold it whole.
    struct cut_last {
        size_t cut;           // in cut_lines
        place at;
        std::string text;     // as far as it got
    };
    std::vector<cut_last> cut_last_lines;

    // Reading (log_read.cpp).
    file_state open(const std::string& name);
    void feed(file_state& f, std::string_view chunk);
    void close(file_state& f);
    // `n` bytes of the line after f.line, read so far.
    void check_length(const file_state& f, size_t n);
    // `last`: the file ends in this line, without a line end.
    void take_line(file_state& f, std::string_view text, bool last = false);
    line_head head_of(const file_state& f, const json& j, std::string_view text);
    void take_record(file_state& f, const json& j, std::string_view text);
    void take_start(file_state& f, const json& j, std::string_view text);
    void take_end(file_state& f, const json& j, std::string_view text);

    // Pairing (log_pairing.cpp).
    std::string_view time_of(const line_head& h) const { return std::string_view(times).substr(h.time.at, h.time.len); }

    run_ref ref_of(const run& r) const;
    // The record of a whole line at `at`: its head, its id (digits 0 for
    // none) and whether it is a start; nullptr when the line is none.
    const line_head* record_at(place at, run_id& id, bool& is_start) const;
    // Whether another log holds the whole line that the last line of a log
    // holds as far as it got (a copy made while the line was appended).
    bool whole_elsewhere(const cut_last& c) const;
    std::vector<run> runs(std::vector<shared_runs>& shared) const;
    std::vector<run> pair_shared(std::vector<const start_line*> s, std::vector<const end_line*> e) const;
    std::vector<run> in_order(std::vector<run> all) const;
};

} // namespace zlog
