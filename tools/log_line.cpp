// Reading one line of a production log: its fields, their types and the
// forms of their values, and what a power cut leaves of a line.
#include "log_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <vector>

#include "util/text.h"

namespace zlog {

namespace {

constexpr unsigned min_id_digits = 24, max_id_digits = 32;

} // namespace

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
std::optional<json> parse_object(std::string_view s, std::string* wrong)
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

uint64_t text_hash(std::string_view s, uint64_t h)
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

namespace {

// `key` as the messages name it.
std::string name_of(std::string_view key)
{
    return "\"" + std::string(key) + "\"";
}

// Words as the messages list them: "\"a\", \"b\" or \"c\"".
std::string listed(const std::vector<std::string_view>& words)
{
    std::string s;
    for (size_t i = 0; i < words.size(); ++i)
        s += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + name_of(words[i]);
    return s;
}

// Every word a result may be and what it means: the tool's table, then the
// older logs' words.
const std::vector<std::pair<std::string_view, std::string_view>>& result_table()
{
    static const std::vector<std::pair<std::string_view, std::string_view>> words = [] {
        std::vector<std::pair<std::string_view, std::string_view>> w;
        for (const auto& row : run_result_rows())
            w.emplace_back(row.word, row.meaning);
        for (const auto& older : prodlog::older_result_words)
            w.emplace_back(older.word, older.meaning);
        return w;
    }();
    return words;
}

std::vector<std::string_view> result_words()
{
    std::vector<std::string_view> w;
    for (const auto& [word, meaning] : result_table())
        w.push_back(word);
    return w;
}

// The value `v` of the field `f`, as its type says; throws line_error.
void check_value(const prodlog::field& f, const json& v)
{
    using prodlog::value_type;
    const std::string label = name_of(f.name);
    const auto fault = [&](const std::string& should) {
        throw line_error{label + " is not " + should + ": " + quoted(v)};
    };
    switch (f.type) {
    case value_type::text:
        if (!v.is_string())
            fault("a string");
        return;
    case value_type::run_id:
        id_of(json{{std::string(f.name), v}});
        return;
    case value_type::mac_or_null:
    case value_type::serial_or_null:
        if (!v.is_null())
            value_field(v, format_for(f), label);
        return;
    case value_type::result:
        if (!v.is_string() || !logged_result_named(v.get_ref<const std::string&>()))
            fault(listed(result_words()));
        return;
    case value_type::count:
        if (!v.is_number_unsigned())
            fault("a whole number, 0 or more");
        return;
    case value_type::seconds:
        if (!v.is_number() || v.get<double>() < 0)
            fault("a number of seconds, 0 or more");
        return;
    case value_type::flag:
        if (!v.is_boolean())
            fault("true or false");
        return;
    case value_type::flag_or_null:
        if (!v.is_boolean() && !v.is_null())
            fault("true, false or null");
        return;
    case value_type::texts:
        if (!v.is_array() || !std::all_of(v.begin(), v.end(), [](const json& x) { return x.is_string(); }))
            fault("an array of strings");
        return;
    case value_type::assignment:
        assign_of(json{{std::string(f.name), v}});
        return;
    }
}

} // namespace

const prodlog::event_schema& checked_line(const json& j)
{
    const json& event = field(j, prodlog::event.name.data());
    check_value(prodlog::event, event);
    const prodlog::event_schema* e = prodlog::event_named(event.get_ref<const std::string&>());
    if (!e) {
        std::vector<std::string_view> names;
        for (const auto* known : prodlog::events())
            names.push_back(known->name);
        throw line_error{name_of(prodlog::event.name) + " is not " + listed(names) + ": " + quoted(event)};
    }
    for (const prodlog::field_use& u : e->fields) {
        const auto v = j.find(std::string(u.what->name));
        if (v == j.end()) {
            if (u.needed == prodlog::presence::required)
                field(j, u.what->name.data()); // "no ..."
            continue;
        }
        check_value(*u.what, *v);
    }
    return *e;
}

std::string_view logged_result::word() const
{
    return result_table()[index].first;
}

std::string_view logged_result::meaning() const
{
    return result_table()[index].second;
}

std::optional<logged_result> logged_result_named(std::string_view word)
{
    const auto& words = result_table();
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i].first == word)
            return logged_result{static_cast<uint8_t>(i)};
    return std::nullopt;
}

size_t logged_result_count()
{
    return result_table().size();
}

// The id as the logs write it, in lower case.
std::string id_text(const run_id& id)
{
    char text[40];
    std::snprintf(text, sizeof text, "%0*llx%016llx", static_cast<int>(id.digits - 16),
                  static_cast<unsigned long long>(id.high), static_cast<unsigned long long>(id.low));
    return text;
}

} // namespace zlog
