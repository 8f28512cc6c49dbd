#include "log_check.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace zlog {

namespace {

// Lines are a few hundred bytes; a file without line ends (a ROM image given
// by mistake) is refused before it fills the memory.
constexpr size_t max_line = 1u << 20;

// What is wrong with a line; the caller adds the file and line.
struct line_error {
    std::string what;
};

std::string where(const std::string& file, uint64_t line)
{
    return file + ":" + std::to_string(line);
}

bool same_word(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The records a log names, how their values are written, and which numbers
// they are.
struct record_format {
    const char* name;
    number_kind kind;
    char separator;
    const char* what;
};

constexpr record_format records[] = {
    {"mac0", number_kind::mac, ':', "a MAC address (six hex bytes separated by \":\")"},
    {"mac1", number_kind::mac, ':', "a MAC address (six hex bytes separated by \":\")"},
    {"serial", number_kind::serial, ' ', "a serial number (six hex bytes separated by blanks)"},
};

constexpr size_t value_bytes = 6;

const record_format& format_of(std::string_view record)
{
    for (const auto& f : records)
        if (record == f.name)
            return f;
    throw std::logic_error("no record " + std::string(record));
}

// Six hex bytes with `sep` between them, in upper case; nullopt when `s` is
// not that.
std::optional<std::string> canonical_value(std::string_view s, char sep)
{
    if (s.size() != value_bytes * 3 - 1)
        return std::nullopt;
    std::string v(s);
    for (size_t i = 0; i < v.size(); ++i) {
        const auto c = static_cast<unsigned char>(v[i]);
        if (i % 3 == 2 ? c != static_cast<unsigned char>(sep) : !std::isxdigit(c))
            return std::nullopt;
        v[i] = static_cast<char>(std::toupper(c));
    }
    return v;
}

std::string quoted(const json& v)
{
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

const json& field(const json& j, const char* key)
{
    const auto it = j.find(key);
    if (it == j.end())
        throw line_error{std::string("no \"") + key + "\""};
    return *it;
}

std::string text_field(const json& j, const char* key)
{
    const json& v = field(j, key);
    if (!v.is_string())
        throw line_error{std::string("\"") + key + "\" is not a string: " + quoted(v)};
    return v.get<std::string>();
}

std::string value_field(const json& v, const record_format& f, const std::string& label)
{
    std::optional<std::string> c;
    if (v.is_string())
        c = canonical_value(v.get_ref<const std::string&>(), f.separator);
    if (!c)
        throw line_error{label + " is not " + f.what + ": " + quoted(v)};
    return *c;
}

std::optional<std::string>& slot(board_records& b, std::string_view record)
{
    return record == "mac0" ? b.mac0 : record == "mac1" ? b.mac1 : b.serial;
}

const std::optional<std::string>& slot(const board_records& b, std::string_view record)
{
    return record == "mac0" ? b.mac0 : record == "mac1" ? b.mac1 : b.serial;
}

// "mac0", "mac1" and "serial" of a line: what the board holds.
board_records board_of(const json& j)
{
    board_records b;
    for (const auto& f : records) {
        const json& v = field(j, f.name);
        if (!v.is_null())
            slot(b, f.name) = value_field(v, f, std::string("\"") + f.name + "\"");
    }
    return b;
}

// The numbers in "assign". Other records a later tool may assign are not
// numbers this check is about.
std::vector<assignment> assign_of(const json& j)
{
    const json& a = field(j, "assign");
    if (!a.is_object())
        throw line_error{"\"assign\" is not an object: " + quoted(a)};
    std::vector<assignment> out;
    for (const auto& f : records)
        if (const auto it = a.find(f.name); it != a.end())
            out.push_back({f.name, value_field(*it, f, std::string("\"assign\" \"") + f.name + "\"")});
    return out;
}

// A line as far as a power cut let it get, fit to print on one line.
std::string printable(std::string_view s)
{
    constexpr size_t shown = 80;
    std::string out;
    for (size_t i = 0; i < s.size() && i < shown; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (s.size() > shown)
        out += "...";
    return out;
}

bool blank(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The object a line holds; nullopt and what is wrong when it holds none.
std::optional<json> parse_object(std::string_view s, std::string* wrong = nullptr)
{
    try {
        json j = json::parse(s);
        if (j.is_object())
            return j;
        if (wrong)
            *wrong = "not a JSON object";
    } catch (const json::parse_error& e) {
        if (wrong)
            *wrong = "not JSON (column " + std::to_string(e.byte) + ")";
    }
    return std::nullopt;
}

// Whether `s` is what a power cut leaves of a line: the beginning of a JSON
// object that runs out of text before it closes, or nothing at all. A file
// system that had grown the file but not yet written its data gives back
// NUL bytes for what was lost.
bool cut_short(std::string_view s)
{
    while (!s.empty() && s.back() == '\0')
        s.remove_suffix(1);
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return true;
    if (s[first] != '{')
        return false;
    try {
        [[maybe_unused]] const json whole = json::parse(s);
        return false; // a whole object, then more on the same line
    } catch (const json::parse_error& e) {
        return e.byte > s.size();
    }
}

// How many places a line is tried at for a record that the next append
// began where a cut line stopped. A cut line holds at most two braces of its
// own (the line and its "assign"), more only in file names.
constexpr int max_restarts = 64;

struct pending_start {
    run_ref run;
    board_records held;
    std::vector<assignment> assign;
};

// A successful run giving a value, before the values are grouped.
struct given {
    number_kind kind;
    std::string value;
    handout h;
};

auto run_key(const run_ref& r)
{
    return std::tie(r.host, r.time, r.command);
}

} // namespace

struct log_checker::state {
    struct file_state {
        std::string name;
        size_t index = 0;
        uint64_t line = 0;
        std::string carry; // a line whose end has not been read yet
        std::map<std::string, pending_start> pending; // by host
    };

    size_t logs = 0, runs = 0;
    std::vector<fs::path> paths_read;
    std::vector<given> given_values;
    std::vector<board_to_check> boards;
    std::vector<cut_line> cut_lines;

    file_state open(const std::string& name)
    {
        file_state f;
        f.name = name;
        f.index = logs++;
        return f;
    }

    void feed(file_state& f, std::string_view chunk)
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

    void close(file_state& f)
    {
        if (!f.carry.empty()) {
            ++f.line;
            take_line(f, f.carry);
            f.carry.clear();
        }
        for (auto& [host, p] : f.pending)
            cut(p);
        f.pending.clear();
    }

    // `n` bytes of the line after f.line, read so far.
    void check_length(const file_state& f, size_t n)
    {
        if (n > max_line)
            throw log_error(where(f.name, f.line + 1) + ": a line of more than 1 MiB: not a log");
    }

    void take_line(file_state& f, std::string_view text)
    {
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        if (blank(text))
            return;
        try {
            std::string wrong;
            if (auto j = parse_object(text, &wrong)) {
                take_record(f, *j);
                return;
            }
            if (cut_short(text)) {
                cut_lines.push_back({f.name, f.line, printable(text)});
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
                    take_record(f, *j);
                    return;
                }
            }
            throw line_error{wrong};
        } catch (const line_error& e) {
            throw log_error(where(f.name, f.line) + ": " + e.what);
        }
    }

    void take_record(file_state& f, const json& j)
    {
        const std::string event = text_field(j, "event");
        if (event == "start")
            take_start(f, j);
        else if (event == "end")
            take_end(f, j);
        // Other events are for other readers.
    }

    void take_start(file_state& f, const json& j)
    {
        pending_start p;
        p.run = {f.name, f.index, f.line, text_field(j, "time"), text_field(j, "host"), text_field(j, "command")};
        p.held = board_of(j);
        p.assign = assign_of(j);
        ++runs;
        const auto it = f.pending.find(p.run.host);
        if (it != f.pending.end()) {
            cut(it->second);
            it->second = std::move(p);
        } else {
            f.pending.emplace(p.run.host, std::move(p));
        }
    }

    void take_end(file_state& f, const json& j)
    {
        const std::string host = text_field(j, "host");
        const std::string command = text_field(j, "command");
        const std::string result = text_field(j, "result");
        if (result != "ok" && result != "error" && result != "interrupted")
            throw line_error{"\"result\" is not \"ok\", \"error\" or \"interrupted\": " + quoted(field(j, "result"))};
        text_field(j, "time"); // not used, but a line without it is not a log line
        const board_records now = board_of(j);

        const auto it = f.pending.find(host);
        if (it == f.pending.end())
            return;
        pending_start p = std::move(it->second);
        f.pending.erase(it);
        if (!same_word(p.run.command, command)) {
            cut(p);
            return;
        }
        if (result == "ok") {
            for (const auto& a : p.assign)
                given_values.push_back(
                    {format_of(a.record).kind, a.value, {p.run, a.record, slot(p.held, a.record) == a.value, false}});
            return;
        }
        if (std::tie(now.mac0, now.mac1, now.serial) != std::tie(p.held.mac0, p.held.mac1, p.held.serial))
            boards.push_back({board_doubt::failed_changed, std::move(p.run), result, std::move(p.held), now,
                              std::move(p.assign), {}});
    }

    void cut(pending_start& p)
    {
        boards.push_back({board_doubt::cut, std::move(p.run), "", std::move(p.held), {}, std::move(p.assign), {}});
    }
};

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

check_result log_checker::result() const
{
    check_result r;
    r.logs = m->logs;
    r.runs = m->runs;
    r.cut_lines = m->cut_lines;

    // Group the handouts by number, each group in time order. The times are
    // UTC in one format, so their text sorts as they do.
    std::vector<given> g = m->given_values;
    std::stable_sort(g.begin(), g.end(), [](const given& a, const given& b) {
        return std::tie(a.kind, a.value, a.h.run.time, a.h.run.file_index, a.h.run.line) <
               std::tie(b.kind, b.value, b.h.run.time, b.h.run.file_index, b.h.run.line);
    });
    // The same run read from two copies of a log is one run.
    g.erase(std::unique(g.begin(), g.end(),
                        [](const given& a, const given& b) {
                            return a.kind == b.kind && a.value == b.value && run_key(a.h.run) == run_key(b.h.run);
                        }),
            g.end());
    for (size_t i = 0; i < g.size();) {
        size_t end = i;
        size_t boards = 0;
        for (; end < g.size() && g[end].kind == g[i].kind && g[end].value == g[i].value; ++end) {
            g[end].h.counted = end == i || !g[end].h.held_before;
            boards += g[end].h.counted;
        }
        if (boards > 1) {
            repeated_number n{g[i].kind, g[i].value, {}};
            for (size_t k = i; k < end; ++k)
                n.runs.push_back(g[k].h);
            r.repeated.push_back(std::move(n));
        }
        i = end;
    }

    std::set<std::tuple<board_doubt, std::string, std::string, std::string>> seen;
    for (const auto& b : m->boards) {
        if (!seen.insert({b.why, b.run.host, b.run.time, b.run.command}).second)
            continue;
        board_to_check c = b;
        for (const auto& a : c.assign)
            for (const auto& x : g)
                if (x.kind == format_of(a.record).kind && x.value == a.value)
                    c.also.emplace_back(a.value, x.h);
        r.boards.push_back(std::move(c));
    }
    std::stable_sort(r.boards.begin(), r.boards.end(), [](const board_to_check& a, const board_to_check& b) {
        return std::tie(a.run.file_index, a.run.line) < std::tie(b.run.file_index, b.run.line);
    });
    return r;
}

namespace {

// "TIME host HOST, COMMAND[, as RECORD] (FILE:LINE)"
std::string describe(const run_ref& r, const std::string& record = "")
{
    return r.time + " host " + r.host + ", " + r.command + (record.empty() ? "" : ", as " + record) + " (" +
           where(r.file, r.line) + ")";
}

std::string plural(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string held_text(const board_records& b)
{
    std::string s;
    for (const auto& f : records)
        s += std::string(s.empty() ? "" : ", ") + f.name + " " + slot(b, f.name).value_or("none");
    return s;
}

} // namespace

void print_report(std::ostream& out, const check_result& r)
{
    for (const auto& n : r.repeated) {
        out << (n.kind == number_kind::mac ? "MAC address " : "Serial number ") << n.value
            << " assigned to more than one board:\n";
        for (const auto& h : n.runs) {
            out << "  " << describe(h.run, h.record);
            if (!h.counted)
                out << " (a rerun: the board held it already)";
            else if (h.held_before)
                out << " (the board held it before this run)";
            out << "\n";
        }
    }
    for (const auto& b : r.boards) {
        switch (b.why) {
        case board_doubt::cut:
            out << "Run without an end (cut short, or still running), check that board:\n";
            break;
        case board_doubt::failed_changed:
            out << "Run ended \"" << b.result << "\" after changing the board's numbers, check that board:\n";
            break;
        }
        out << "  " << describe(b.run) << "\n";
        out << "  the board held " << held_text(b.held);
        if (b.why == board_doubt::failed_changed)
            out << "; holds " << held_text(b.now);
        out << "; the run was assigning ";
        if (b.assign.empty())
            out << "nothing";
        for (size_t i = 0; i < b.assign.size(); ++i)
            out << (i ? ", " : "") << b.assign[i].record << " " << b.assign[i].value;
        out << "\n";
        for (const auto& [value, h] : b.also)
            out << "  " << value << " also assigned by " << describe(h.run, h.record) << "\n";
    }
    for (const auto& c : r.cut_lines)
        out << "Log line cut short (power lost while it was written), check the board of the run that wrote it:\n"
            << "  " << where(c.file, c.line) << ": " << c.text << "\n";

    out << "Checked " << plural(r.logs, "log", "logs") << ", " << plural(r.runs, "run", "runs") << ": ";
    if (r.clean()) {
        out << "no number assigned twice, no board to check.\n";
        return;
    }
    out << plural(r.repeated.size(), "number", "numbers") << " assigned more than once, "
        << plural(r.boards.size(), "board", "boards") << " to check, "
        << plural(r.cut_lines.size(), "line", "lines") << " cut short.\n";
}

int check_logs(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err)
{
    log_checker c;
    try {
        for (const auto& p : paths)
            c.add_file(p);
    } catch (const log_error& e) {
        err << "zantipor-log: " << e.what() << "\n";
        return 2;
    }
    const check_result r = c.result();
    print_report(out, r);
    return r.clean() ? 0 : 1;
}

} // namespace zlog
