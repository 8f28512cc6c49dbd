// Reading logs: files, streams and directories, line by line, each line
// taken apart into the start or end it is, or reported cut short.
#include "log_state.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace zlog {

namespace {

// Lines are a few hundred bytes; a file without line ends (a ROM image given
// by mistake) is refused before it fills the memory.
constexpr size_t max_line = 1u << 20;

// How many places a line is tried at for a record that the next append
// began where a cut line stopped. A cut line holds at most two braces of its
// own (the line and its "assign"), more only in file names.
constexpr int max_restarts = 64;

} // namespace

log_checker::state::file_state log_checker::state::open(const std::string& name)
{
    file_state f;
    f.name = name;
    f.index = static_cast<uint32_t>(file_names.size());
    file_names.push_back(name);
    chains.push_back({fnv_basis});
    return f;
}

void log_checker::state::feed(file_state& f, std::string_view chunk)
{
    for (;;) {
        const size_t nl = chunk.find('\n');
        const std::string_view piece = chunk.substr(0, nl);
        check_length(f, f.carry.size() + piece.size());
        if (nl == std::string_view::npos) {
            f.carry.append(piece);
            return;
        }
        ++f.line;
        if (f.carry.empty()) {
            take_line(f, piece);
        } else {
            f.carry.append(piece);
            take_line(f, f.carry);
            f.carry.clear();
        }
        chunk.remove_prefix(nl + 1);
    }
}

void log_checker::state::close(file_state& f)
{
    if (!f.carry.empty()) {
        ++f.line;
        take_line(f, f.carry, true);
        f.carry.clear();
    }
    f.pending.clear(); // starts left without their end
}

// `n` bytes of the line after f.line, read so far.
void log_checker::state::check_length(const file_state& f, size_t n)
{
    if (n > max_line)
        throw log_error(where(f.name, f.line + 1) + ": a line of more than 1 MiB: not a log");
}

// `last`: the file ends in this line, without a line end.
void log_checker::state::take_line(file_state& f, std::string_view text, bool last)
{
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    auto& chain = chains[f.index];
    chain.push_back(chained(chain.back(), text));
    if (blank(text))
        return;
    try {
        std::string wrong;
        if (auto j = parse_object(text, &wrong)) {
            take_record(f, *j, text);
            return;
        }
        if (cut_short(text)) {
            cut_lines.push_back({f.name, f.line, printable(text)});
            if (last)
                cut_last_lines.push_back({cut_lines.size() - 1, {f.index, f.line}, std::string(text)});
            return;
        }
        // A cut line that the next append continued: a record starts
        // further on, after what the cut left.
        int tries = 0;
        for (size_t p = text.find('{', 1); p != std::string_view::npos && tries < max_restarts;
             p = text.find('{', p + 1), ++tries) {
            const auto j = parse_object(text.substr(p));
            if (j && j->contains("event") && cut_short(text.substr(0, p))) {
                cut_lines.push_back({f.name, f.line, printable(text.substr(0, p))});
                take_record(f, *j, text.substr(p));
                return;
            }
        }
        throw line_error{wrong};
    } catch (const line_error& e) {
        throw log_error(where(f.name, f.line) + ": " + e.what);
    }
}

line_head log_checker::state::head_of(const file_state& f, const json& j, std::string_view text)
{
    line_head h;
    h.at = {f.index, f.line};
    h.text = text_hash(text);
    const std::string time = text_field(j, "time");
    h.time = {times.size(), static_cast<uint32_t>(time.size())};
    times += time;
    h.host = texts.keep(text_field(j, "host"));
    h.command = texts.keep(text_field(j, "command"));
    return h;
}

void log_checker::state::take_record(file_state& f, const json& j, std::string_view text)
{
    if (&checked_line(j) == &prodlog::start)
        take_start(f, j, text);
    else
        take_end(f, j, text);
}

void log_checker::state::take_start(file_state& f, const json& j, std::string_view text)
{
    const run_id id = id_of(j);
    start_line s{head_of(f, j, text), board_of(j), assign_of(j)};
    if (id.digits) {
        starts.emplace_back(id, s);
        return;
    }
    // Another start of the host first: the one before it has no end.
    f.pending[s.head.host] = legacy.size();
    legacy.emplace_back(s, std::string::npos);
}

void log_checker::state::take_end(file_state& f, const json& j, std::string_view text)
{
    const run_id id = id_of(j);
    end_line e;
    e.head = head_of(f, j, text);
    // The line is as the log's schema says (checked_line).
    e.result = *logged_result_named(text_field(j, "result"));
    if (const auto it = j.find("seconds"); it != j.end())
        e.milliseconds = static_cast<int32_t>(std::min(std::llround(it->get<double>() * 1000), 0x7FFFFFFFll));
    if (const auto it = j.find("changed"); it != j.end())
        e.changed = it->is_null() ? flash_written::unknown : it->get<bool>() ? flash_written::yes : flash_written::no;
    e.now = board_of(j);
    if (const auto it = j.find("board_read"); it != j.end())
        e.board_read = it->get<bool>();
    if (j.contains("not_advanced"))
        e.series = texts.keep(text_field(j, "not_advanced"));
    else if (j.contains("not_synced")) {
        e.series = texts.keep(text_field(j, "not_synced"));
        e.series_unsynced = true;
    }
    if (id.digits) {
        ends.emplace_back(id, e);
        return;
    }
    const auto it = f.pending.find(e.head.host);
    if (it == f.pending.end())
        return; // stopped before its first write, as such logs tell it
    auto& [start, end] = legacy[it->second];
    f.pending.erase(it);
    if (same_word(texts.text(start.head.command), texts.text(e.head.command))) {
        end = legacy_ends.size();
        legacy_ends.push_back(e);
    }
}

log_checker::log_checker() : m(std::make_unique<state>()) {}
log_checker::~log_checker() = default;

void log_checker::add_text(const std::string& name, std::string_view text)
{
    auto f = m->open(name);
    m->feed(f, text);
    m->close(f);
}

void log_checker::add_stream(const std::string& name, std::FILE* stream)
{
    auto f = m->open(name);
    std::vector<char> buf(1u << 16);
    for (;;) {
        const size_t n = std::fread(buf.data(), 1, buf.size(), stream);
        m->feed(f, std::string_view(buf.data(), n));
        if (n < buf.size())
            break;
    }
    if (std::ferror(stream)) {
        const int e = errno;
        throw log_error("cannot read " + name + (f.line ? " after line " + std::to_string(f.line) : "") + ": " +
                        std::strerror(e));
    }
    m->close(f);
}

void log_checker::add_file(const std::string& path)
{
    if (path == "-") {
        add_stream("standard input", stdin);
        return;
    }
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        // A log directory: the file of every run, in name order (the time
        // each run started), and logs and their rotated parts beside them.
        std::vector<std::string> logs;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const size_t dot = name.rfind(".log");
            const bool log_name = dot != std::string::npos && dot > 0 &&
                                  (dot + 4 == name.size() ||
                                   (name[dot + 4] == '.' && dot + 5 < name.size() &&
                                    name.find_first_not_of("0123456789", dot + 5) == std::string::npos));
            std::error_code kind;
            if (log_name && it->is_regular_file(kind))
                logs.push_back(it->path().string());
        }
        if (ec)
            throw log_error("cannot read " + path + ": " + ec.message());
        std::sort(logs.begin(), logs.end());
        for (const auto& l : logs)
            add_file(l);
        return;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw log_error("cannot read " + path + ": " + std::strerror(errno));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
    // The same file named twice (a link, a share mounted twice) would make
    // every number it hands out look handed out twice.
    for (const auto& p : m->paths_read) {
        std::error_code ec;
        if (fs::equivalent(p, path, ec))
            return;
    }
    m->paths_read.emplace_back(path);
    add_stream(path, f);
}

} // namespace zlog
