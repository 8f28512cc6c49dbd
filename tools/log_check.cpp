#include "log_check.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <queue>
#include <tuple>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "util/text.h"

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

// The value of the hex digits `s`, which all must be; nullopt otherwise.
std::optional<uint64_t> hex_value(std::string_view s)
{
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

// A MAC address or serial number: its six bytes, first byte highest. A
// record that is blank (or absent on the model) holds no_value.
using value48 = uint64_t;
constexpr value48 no_value = ~value48{0};

// Six hex bytes with `sep` between them; nullopt when `s` is not that.
std::optional<value48> value_in(std::string_view s, char sep)
{
    if (s.size() != value_bytes * 3 - 1)
        return std::nullopt;
    value48 v = 0;
    for (size_t i = 0; i < s.size(); i += 3) {
        const auto byte = hex_value(s.substr(i, 2));
        if (!byte || (i + 2 < s.size() && s[i + 2] != sep))
            return std::nullopt;
        v = v << 8 | *byte;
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

value48 value_field(const json& v, const record_format& f, const std::string& label)
{
    std::optional<value48> c;
    if (v.is_string())
        c = value_in(v.get_ref<const std::string&>(), f.separator);
    if (!c)
        throw line_error{label + " is not " + f.what + ": " + quoted(v)};
    return *c;
}

constexpr size_t record_count = std::size(records);

// The numbers of a line, one per record of `records`.
struct numbers {
    value48 v[record_count] = {no_value, no_value, no_value};
    bool operator==(const numbers&) const = default;
};

std::string text_of(value48 v, const record_format& f)
{
    uint8_t bytes[value_bytes];
    for (size_t i = 0; i < value_bytes; ++i)
        bytes[i] = static_cast<uint8_t>(v >> 8 * (value_bytes - 1 - i));
    return hex_text(bytes, value_bytes, std::string_view(&f.separator, 1));
}

// "mac0", "mac1" and "serial" of a line: what the board holds.
numbers board_of(const json& j)
{
    numbers n;
    for (size_t r = 0; r < record_count; ++r) {
        const json& v = field(j, records[r].name);
        if (!v.is_null())
            n.v[r] = value_field(v, records[r], std::string("\"") + records[r].name + "\"");
    }
    return n;
}

// The numbers in "assign". Other records a later tool may assign are not
// numbers this check is about.
numbers assign_of(const json& j)
{
    const json& a = field(j, "assign");
    if (!a.is_object())
        throw line_error{"\"assign\" is not an object: " + quoted(a)};
    numbers n;
    for (size_t r = 0; r < record_count; ++r)
        if (const auto it = a.find(records[r].name); it != a.end())
            n.v[r] = value_field(*it, records[r], std::string("\"assign\" \"") + records[r].name + "\"");
    return n;
}

board_records records_of(const numbers& n)
{
    board_records b;
    std::optional<std::string>* slots[] = {&b.mac0, &b.mac1, &b.serial};
    for (size_t r = 0; r < record_count; ++r)
        if (n.v[r] != no_value)
            *slots[r] = text_of(n.v[r], records[r]);
    return b;
}

// A run id: up to 32 hex digits in two halves, and how many there were (so
// that "0abc" and "abc" stay apart).
struct run_id {
    uint64_t high = 0, low = 0;
    unsigned digits = 0; // 0: the line has no id
    auto operator<=>(const run_id&) const = default;
};

constexpr unsigned min_id_digits = 24, max_id_digits = 32;

run_id id_of(const json& j)
{
    const auto it = j.find("run");
    if (it == j.end())
        return {};
    const std::string_view s = it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : "";
    if (s.size() >= min_id_digits && s.size() <= max_id_digits) {
        // The last 16 digits, and those before them.
        const size_t split = s.size() - 16;
        const auto high = hex_value(s.substr(0, split)), low = hex_value(s.substr(split));
        if (high && low)
            return {*high, *low, static_cast<unsigned>(s.size())};
    }
    throw line_error{"\"run\" is not a run id (24 to 32 hex digits): " + quoted(*it)};
}

// A line as far as a power cut let it get, fit to print on one line.
std::string printable(std::string_view s)
{
    constexpr size_t shown = 80;
    return printable_text(s.substr(0, shown), unprintable::hex_escape) +
           (s.size() > shown ? "..." : "");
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
    } catch (const json::exception&) {
        // A number too large for a double (1e999).
        if (wrong)
            *wrong = "not JSON (a number out of range)";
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
    } catch (const json::exception&) {
        return false; // a number out of range: broken, not cut
    }
}

// How many places a line is tried at for a record that the next append
// began where a cut line stopped. A cut line holds at most two braces of its
// own (the line and its "assign"), more only in file names.
constexpr int max_restarts = 64;

// FNV-1a, 64 bits: lines told apart by their text, and a log's lines up to
// one told apart from another log's.
constexpr uint64_t fnv_basis = 0xcbf29ce484222325, fnv_prime = 0x100000001b3;

uint64_t text_hash(std::string_view s, uint64_t h = fnv_basis)
{
    for (const char c : s)
        h = (h ^ static_cast<unsigned char>(c)) * fnv_prime;
    return h;
}

// The hash of a log's lines up to one (its text up to there, line ends
// as "\n"), with the next line.
uint64_t chained(uint64_t chain, std::string_view line)
{
    return text_hash("\n", text_hash(line, chain));
}

// The strings at the top level of a line cut short ("event", "run",
// "time" and the others that come first): those it holds whole, and the
// one it ends in, as far as it got.
struct cut_fields {
    std::map<std::string, std::string> whole;
    std::string partial_key, partial; // partial_key empty: it ends in none

    // Whether `value` may be the field `key` of the whole line: the same
    // text, or one that begins with what the cut line holds of it;
    // `any_case`: letters compared without regard to case (hex digits).
    enum class field { whole, partial, absent };
    field agrees(const std::string& key, std::string_view value, bool any_case, bool& same) const
    {
        const auto eq = [&](std::string_view a, std::string_view b) {
            return any_case ? same_word(a, b) : a == b;
        };
        if (const auto it = whole.find(key); it != whole.end()) {
            same = eq(it->second, value);
            return field::whole;
        }
        if (key == partial_key) {
            same = partial.size() <= value.size() && eq(partial, value.substr(0, partial.size()));
            return field::partial;
        }
        same = true;
        return field::absent;
    }
};

cut_fields fields_of_cut(std::string_view cut)
{
    struct collect : nlohmann::json_sax<json> {
        cut_fields found;
        std::string key_now;
        int depth = 0;
        bool value()
        {
            key_now.clear();
            return true;
        }
        bool null() override { return value(); }
        bool boolean(bool) override { return value(); }
        bool number_integer(number_integer_t) override { return value(); }
        bool number_unsigned(number_unsigned_t) override { return value(); }
        bool number_float(number_float_t, const string_t&) override { return value(); }
        bool binary(binary_t&) override { return value(); }
        bool string(string_t& s) override
        {
            if (depth == 1 && !key_now.empty())
                found.whole[key_now] = s;
            return value();
        }
        bool key(string_t& k) override
        {
            key_now = depth == 1 ? k : "";
            return true;
        }
        bool start_object(std::size_t) override { return ++depth, value(); }
        bool end_object() override { return --depth, true; }
        bool start_array(std::size_t) override { return ++depth, value(); }
        bool end_array() override { return --depth, true; }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
        {
            return false;
        }
    } c;
    while (!cut.empty() && cut.back() == '\0')
        cut.remove_suffix(1);
    json::sax_parse(cut, &c);
    // Ended inside a string: an odd count of quotes not escaped.
    size_t quotes = 0, last = 0;
    for (size_t i = 0; i < cut.size(); ++i)
        if (cut[i] == '\\')
            ++i;
        else if (cut[i] == '"')
            ++quotes, last = i;
    if (quotes % 2 == 1 && c.depth == 1 && !c.key_now.empty()) {
        c.found.partial_key = c.key_now;
        c.found.partial = std::string(cut.substr(last + 1));
    }
    return c.found;
}

// Where a line is: the log (in the order the logs were read) and the line.
struct place {
    uint32_t file = 0;
    uint64_t line = 0;
    auto operator<=>(const place&) const = default;
};

// Texts that many lines repeat (host names, commands, series files) are kept
// once and named by number; times, which hardly repeat, are kept in one
// block of text. A million-line log fits in a few hundred bytes per run.
class text_store {
public:
    uint32_t keep(const std::string& s)
    {
        const auto [it, added] = m_ids.try_emplace(s, static_cast<uint32_t>(m_texts.size()));
        if (added)
            m_texts.push_back(&it->first);
        return it->second;
    }
    const std::string& text(uint32_t id) const { return *m_texts[id]; }

private:
    std::unordered_map<std::string, uint32_t> m_ids;
    std::vector<const std::string*> m_texts;
};

struct time_ref {
    uint64_t at = 0;
    uint32_t len = 0;
};

constexpr uint32_t no_text = ~uint32_t{0};

enum class run_result : uint8_t { ok, error, interrupted };

const char* result_text(run_result r)
{
    return r == run_result::ok ? "ok" : r == run_result::error ? "error" : "interrupted";
}

// What every line tells of its run, and the line's text as a hash: copies
// of a line are the same text.
struct line_head {
    place at;
    time_ref time;
    uint32_t host = 0, command = 0;
    uint64_t text = 0;
};

struct start_line {
    line_head head;
    numbers held, assign;
};

struct end_line {
    line_head head;
    run_result result = run_result::error;
    bool board_read = true;
    numbers now;
    uint32_t series = no_text; // "not_advanced" or "not_synced"
    bool series_unsynced = false; // "not_synced": moved on, may come back
};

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

// The id as the logs write it, in lower case.
std::string id_text(const run_id& id)
{
    char text[40];
    std::snprintf(text, sizeof text, "%0*llx%016llx", static_cast<int>(id.digits - 16),
                  static_cast<unsigned long long>(id.high), static_cast<unsigned long long>(id.low));
    return text;
}

// Whether a start and an end can be lines of one run.
bool one_run(const start_line& s, const end_line& e)
{
    return s.head.host == e.head.host && s.head.command == e.head.command;
}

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

} // namespace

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
    std::vector<fs::path> paths_read;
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

    file_state open(const std::string& name)
    {
        file_state f;
        f.name = name;
        f.index = static_cast<uint32_t>(file_names.size());
        file_names.push_back(name);
        chains.push_back({fnv_basis});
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
            take_line(f, f.carry, true);
            f.carry.clear();
        }
        f.pending.clear(); // starts left without their end
    }

    // `n` bytes of the line after f.line, read so far.
    void check_length(const file_state& f, size_t n)
    {
        if (n > max_line)
            throw log_error(where(f.name, f.line + 1) + ": a line of more than 1 MiB: not a log");
    }

    // `last`: the file ends in this line, without a line end.
    void take_line(file_state& f, std::string_view text, bool last = false)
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

    line_head head_of(const file_state& f, const json& j, std::string_view text)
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

    void take_record(file_state& f, const json& j, std::string_view text)
    {
        const std::string event = text_field(j, "event");
        if (event == "start")
            take_start(f, j, text);
        else if (event == "end")
            take_end(f, j, text);
        else
            throw line_error{"\"event\" is not \"start\" or \"end\": " + quoted(field(j, "event"))};
    }

    void take_start(file_state& f, const json& j, std::string_view text)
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

    void take_end(file_state& f, const json& j, std::string_view text)
    {
        const run_id id = id_of(j);
        end_line e;
        e.head = head_of(f, j, text);
        const std::string result = text_field(j, "result");
        if (result == "ok")
            e.result = run_result::ok;
        else if (result == "error")
            e.result = run_result::error;
        else if (result == "interrupted")
            e.result = run_result::interrupted;
        else
            throw line_error{"\"result\" is not \"ok\", \"error\" or \"interrupted\": " + quoted(field(j, "result"))};
        e.now = board_of(j);
        if (const auto it = j.find("board_read"); it != j.end()) {
            if (!it->is_boolean())
                throw line_error{"\"board_read\" is not true or false: " + quoted(*it)};
            e.board_read = it->get<bool>();
        }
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

    std::string_view time_of(const line_head& h) const { return std::string_view(times).substr(h.time.at, h.time.len); }

    run_ref ref_of(const run& r) const
    {
        const line_head& h = r.head();
        return {file_names[h.at.file], h.at.file, h.at.line, std::string(time_of(h)), texts.text(h.host),
                texts.text(h.command)};
    }

    // The record of a whole line at `at`: its head, its id (digits 0 for
    // none) and whether it is a start; nullptr when the line is none.
    const line_head* record_at(place at, run_id& id, bool& is_start) const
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
    bool whole_elsewhere(const cut_last& c) const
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

    std::vector<run> runs(std::vector<shared_runs>& shared) const;
    std::vector<run> pair_shared(std::vector<const start_line*> s, std::vector<const end_line*> e) const;
    std::vector<run> in_order(std::vector<run> all) const;
};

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

namespace {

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
        return r.end->result == run_result::ok ? loss::none : loss::maybe;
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
    if (!r.end->board_read && (r.end->result != run_result::ok || assigning))
        return board_doubt::unread;
    if (r.end->result != run_result::ok && r.end->now != r.start->held)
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
        if (x.start && x.end && x.end->result == run_result::ok)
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
            c.result = result_text(x.end->result);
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
    return "mac0 " + b.mac0.value_or("none") + ", mac1 " + b.mac1.value_or("none") + ", serial " +
           b.serial.value_or("none");
}

} // namespace

void print_report(std::ostream& out, const check_result& r)
{
    for (const auto& n : r.repeated) {
        out << (n.kind == number_kind::mac ? "MAC address " : "Serial number ") << n.value
            << " assigned to more than one board:\n";
        for (const auto& h : n.runs) {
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
        if (b.why == board_doubt::no_start) {
            out << "  what the board held and was being assigned is in the run's start; it holds " << now << "\n";
        } else {
            out << "  the board held " << held_text(b.held);
            if (b.why != board_doubt::cut)
                out << "; holds " << now;
            out << "; the run was assigning ";
            if (b.assign.empty())
                out << "nothing";
            for (size_t i = 0; i < b.assign.size(); ++i)
                out << (i ? ", " : "") << b.assign[i].record << " " << b.assign[i].value;
            out << "\n";
        }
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
        << plural(r.cut_lines.size(), "line", "lines") << " cut short";
    if (!r.shared_ids.empty())
        out << ", " << plural(r.shared_ids.size(), "run id", "run ids") << " shared by two runs or more";
    out << ".\n";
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
