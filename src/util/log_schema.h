// The production log's lines, defined here and nowhere else: the events, the
// fields of each, the type of every field's value and whether every line of
// the event has it. The tool writes its lines through log_line (below); the
// log check (zantipor-log) reads every line against the same table, so a
// field added here is one both know.
//
// A log is JSON Lines: one object per line, its members in the order they
// are written. Logs written by earlier versions of the tool lack the fields
// added since ("run", "args", "exit", "seconds", "changed"), and their end
// lines say "error" where the result is now one of the words of
// util/run_result.h; they read all the same.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json_line.h"
#include "util/run_result.h"

namespace prodlog {

// What a field's value is.
enum class value_type {
    text,           // a string
    run_id,         // a string of 24 to 32 hex digits (the tool writes 32)
    mac_or_null,    // "00:90:FB:01:02:03", or null for a blank record
    serial_or_null, // "00 00 00 00 10 01", or null for a blank record
    result,         // a word of run_result_rows(), or an older log's "error"
    count,          // a whole number, 0 or more
    seconds,        // a number, 0 or more: a duration in seconds
    flag,           // true or false
    flag_or_null,   // true, false, or null when it cannot be told
    texts,          // an array of strings
    assignment,     // an object: the numbers a run gives its board, each in
                    // its form (mac_or_null, serial_or_null, not null);
                    // members of other names are strings
};

// Whether a line of its event has the field.
enum class presence {
    required, // every line, in every log
    written,  // every line the tool writes; lines of older logs may lack it
    optional, // written when there is something to say
};

struct field {
    std::string_view name;
    value_type type;
};

inline constexpr field event{"event", value_type::text};
inline constexpr field run{"run", value_type::run_id};
inline constexpr field time{"time", value_type::text}; // UTC, "2026-05-04T13:02:09Z"
inline constexpr field host{"host", value_type::text};
inline constexpr field command{"command", value_type::text};
inline constexpr field args{"args", value_type::texts};
// The board's numbers: what it holds at the start and at the end.
inline constexpr field mac0{"mac0", value_type::mac_or_null};
inline constexpr field mac1{"mac1", value_type::mac_or_null};
inline constexpr field serial{"serial", value_type::serial_or_null};
inline constexpr field assign{"assign", value_type::assignment};
inline constexpr field backup{"backup", value_type::text};
inline constexpr field result{"result", value_type::result};
inline constexpr field exit_status{"exit", value_type::count};
inline constexpr field seconds{"seconds", value_type::seconds};
inline constexpr field changed{"changed", value_type::flag_or_null};
inline constexpr field board_read{"board_read", value_type::flag};
inline constexpr field not_advanced{"not_advanced", value_type::text};
inline constexpr field not_synced{"not_synced", value_type::text};
inline constexpr field sectors_held{"sectors_held", value_type::count};
inline constexpr field sectors_erased{"sectors_erased", value_type::count};
inline constexpr field sectors_programmed{"sectors_programmed", value_type::count};

// The board's numbers among the fields, in the order the lines give them.
inline constexpr const field* numbers[] = {&mac0, &mac1, &serial};

struct field_use {
    const field* what;
    presence needed;
};

struct event_schema {
    std::string_view name; // the value of "event"
    std::span<const field_use> fields;
};

// "start", before the run's first write, and "end", after the command.
extern const event_schema start;
extern const event_schema end;
std::span<const event_schema* const> events();
const event_schema* event_named(std::string_view name);
// The use of `f` in `e`, or null when `e` has no such field.
const field_use* use_in(const event_schema& e, std::string_view name);

// Result words that older logs wrote and that are no longer written, and
// what they say of a run.
struct older_result {
    std::string_view word, meaning;
};
inline constexpr older_result older_result_words[] = {
    {"error", "failed (an older log: whether the flash was changed is not told)"},
};

// One line of the log, written field by field; text() refuses (std::logic_error) a line without a field the tool
// writes on every line of its event, a field the event does not have or one
// given as a value of another type: a mistake of the tool's, found by its
// tests.
class log_line {
public:
    explicit log_line(const event_schema& e);

    log_line& text(const field& f, std::string_view value);
    log_line& text_or_null(const field& f, const std::optional<std::string>& value);
    log_line& number(const field& f, long long value);
    // A duration of `ns` nanoseconds, in seconds to the millisecond: 12.345.
    log_line& seconds(const field& f, unsigned long long ns);
    log_line& flag(const field& f, bool value);
    log_line& flag_or_null(const field& f, std::optional<bool> value);
    log_line& texts(const field& f, const std::vector<std::string>& values);
    log_line& members(const field& f, const std::vector<std::pair<std::string, std::string>>& values);

    std::string line() const;

private:
    void add(const field& f, std::initializer_list<value_type> as);

    const event_schema& m_event;
    std::vector<const field*> m_added;
    json_line m_line;
};

} // namespace prodlog
