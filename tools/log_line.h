// One line of a production log as the check reads it: the records a log
// names and how their values are written, a run id, where a line is, and
// what a start and an end line tell. Inside the check only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "log_check.h"
#include "util/log_schema.h"
#include "util/run_result.h"

namespace zlog {

using json = nlohmann::json;

// What is wrong with a line; the caller adds the file and line.
struct line_error {
    std::string what;
};

// "FILE:LINE"
std::string where(const std::string& file, uint64_t line);

// Whether `a` and `b` are the same word, letters without regard to case.
bool same_word(std::string_view a, std::string_view b);

// The records a log names (the log's numbers, util/log_schema.h), how their
// values are written, and which numbers they are.
struct record_format {
    const char* name;
    number_kind kind;
    char separator;
    const char* what;
};

constexpr record_format format_for(const prodlog::field& f)
{
    return f.type == prodlog::value_type::mac_or_null
               ? record_format{f.name.data(), number_kind::mac, ':',
                               "a MAC address (six hex bytes separated by \":\")"}
               : record_format{f.name.data(), number_kind::serial, ' ',
                               "a serial number (six hex bytes separated by blanks)"};
}

inline constexpr record_format records[] = {format_for(*prodlog::numbers[0]), format_for(*prodlog::numbers[1]),
                                            format_for(*prodlog::numbers[2])};
static_assert(std::size(records) == std::size(prodlog::numbers));

inline constexpr size_t value_bytes = 6;
inline constexpr size_t record_count = std::size(records);

const record_format& format_of(std::string_view record);

// The value of the hex digits `s`, which all must be; nullopt otherwise.
std::optional<uint64_t> hex_value(std::string_view s);

// A MAC address or serial number: its six bytes, first byte highest. A
// record that is blank (or absent on the model) holds no_value.
using value48 = uint64_t;
inline constexpr value48 no_value = ~value48{0};

// Six hex bytes with `sep` between them; nullopt when `s` is not that.
std::optional<value48> value_in(std::string_view s, char sep);

// A JSON value as a line shows it, for messages.
std::string quoted(const json& v);

// Field `key` of a line, which must be there; of a string, its text.
const json& field(const json& j, const char* key);
std::string text_field(const json& j, const char* key);
value48 value_field(const json& v, const record_format& f, const std::string& label);

// The numbers of a line, one per record of `records`.
struct numbers {
    value48 v[record_count] = {no_value, no_value, no_value};
    bool operator==(const numbers&) const = default;
};

std::string text_of(value48 v, const record_format& f);

// "mac0", "mac1" and "serial" of a line: what the board holds.
numbers board_of(const json& j);

// The numbers in "assign". Other records a later tool may assign are not
// numbers this check is about.
numbers assign_of(const json& j);

board_records records_of(const numbers& n);

// A run id: up to 32 hex digits in two halves, and how many there were (so
// that "0abc" and "abc" stay apart).
struct run_id {
    uint64_t high = 0, low = 0;
    unsigned digits = 0; // 0: the line has no id
    auto operator<=>(const run_id&) const = default;
};

// The "run" of a line; digits 0 when it has none.
run_id id_of(const json& j);

// The id as the logs write it, in lower case.
std::string id_text(const run_id& id);

// A line as far as a power cut let it get, fit to print on one line.
std::string printable(std::string_view s);

bool blank(std::string_view s);

// The object a line holds; nullopt and what is wrong when it holds none.
std::optional<json> parse_object(std::string_view s, std::string* wrong = nullptr);

// Whether `s` is what a power cut leaves of a line: the beginning of a JSON
// object that runs out of text before it closes, or nothing at all. A file
// system that had grown the file but not yet written its data gives back
// NUL bytes for what was lost.
bool cut_short(std::string_view s);

// FNV-1a, 64 bits: lines told apart by their text, and a log's lines up to
// one told apart from another log's.
inline constexpr uint64_t fnv_basis = 0xcbf29ce484222325, fnv_prime = 0x100000001b3;

uint64_t text_hash(std::string_view s, uint64_t h = fnv_basis);

// The hash of a log's lines up to one (its text up to there, line ends
// as "\n"), with the next line.
uint64_t chained(uint64_t chain, std::string_view line);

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

cut_fields fields_of_cut(std::string_view cut);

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

// The line's event once every field of it is as the log's schema says
// (util/log_schema.h, the table the tool writes its lines from): the fields
// every line of the event has are there, and each field the schema knows
// holds a value of its type. Fields the schema does not know are passed
// over.
const prodlog::event_schema& checked_line(const json& j);

// The result of an end line: a word of the tool's table of results
// (util/run_result.h), or of an older log's.
struct logged_result {
    uint8_t index = 0; // the table's words, then the older ones
    bool ok() const { return index == static_cast<uint8_t>(run_result::ok); }
    std::string_view word() const;
    // What the word says of the run, for the report.
    std::string_view meaning() const;
};
std::optional<logged_result> logged_result_named(std::string_view word);
// How many words there are: every index is below it.
size_t logged_result_count();

// "changed" of an end line: whether the run wrote the flash.
enum class flash_written : uint8_t {
    not_said, // a line of an older log
    no,
    yes,
    unknown, // null: the run could not tell
};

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
    logged_result result;
    bool board_read = true;
    // The run's duration in milliseconds; -1 when the line does not say.
    int32_t milliseconds = -1;
    flash_written changed = flash_written::not_said;
    numbers now;
    uint32_t series = no_text; // "not_advanced" or "not_synced"
    bool series_unsynced = false; // "not_synced": moved on, may come back
};

} // namespace zlog
