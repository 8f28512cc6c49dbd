/*
 * Holds the tables that say which fields each log event has, and builds log lines that are checked
 * against them. A log_line is tied to one event; each adding method passes its field through add()
 * before handing the value to the underlying JSON line. Calling line() comes last, because only
 * then can missing fields be told from fields still to come. A breach of the schema throws
 * std::logic_error.
 */
#include "util/log_schema.h"

#include <algorithm>
#include <stdexcept>

namespace prodlog {

namespace {

// The entries point at the shared field objects of the header, and log_line compares those
// addresses, so a field is identified by its object and not just by its name.
constexpr field_use start_fields[] = {
    {&event, presence::required},   {&run, presence::written},       {&time, presence::required},
    {&host, presence::required},    {&command, presence::required},  {&args, presence::written},
    {&mac0, presence::required},    {&mac1, presence::required},     {&serial, presence::required},
    {&assign, presence::required},  {&backup, presence::optional},
};

constexpr field_use end_fields[] = {
    {&event, presence::required},
    {&run, presence::written},
    {&time, presence::required},
    {&host, presence::required},
    {&command, presence::required},
    {&result, presence::required},
    {&exit_status, presence::written},
    {&seconds, presence::written},
    {&changed, presence::written},
    {&mac0, presence::required},
    {&mac1, presence::required},
    {&serial, presence::required},
    // false when the board no longer answered at the end: its numbers are
    // null, and unknown
    {&board_read, presence::optional},
    // The series file the board took its number from: still naming it, or
    // moved on with its directory not synced.
    {&not_advanced, presence::optional},
    {&not_synced, presence::optional},
    // A command that writes in 4 KB sectors (u, wdisk): sectors_held with
    // diff only.
    {&sectors_held, presence::optional},
    {&sectors_erased, presence::optional},
    {&sectors_programmed, presence::optional},
};

// Only the addresses of the two schemas are needed here, so the table can precede their
// definitions. An event left out of it is not found by event_named().
const event_schema* const all_events[] = {&start, &end};

} // namespace

// The schema keeps a view of the table, not a copy; the table's static storage keeps that view
// valid for the whole run.
const event_schema start{"start", start_fields};
const event_schema end{"end", end_fields};

std::span<const event_schema* const> events()
{
    return all_events;
}

const event_schema* event_named(std::string_view name)
{
    for (const event_schema* e : all_events)
        if (e->name == name)
            return e;
    return nullptr;
}

const field_use* use_in(const event_schema& e, std::string_view name)
{
    for (const field_use& u : e.fields)
        if (u.what->name == name)
            return &u;
    return nullptr;
}

// Only a reference to the schema is kept, so it must outlive the line. The event name is written
// here as the first member, and a caller adding it again is refused as a duplicate.
log_line::log_line(const event_schema& e) : m_event(e)
{
    text(event, e.name);
}

void log_line::add(const field& f, std::initializer_list<value_type> as)
{
    // The address test also refuses a separate field object that merely shares a name with one in
    // the table.
    if (!use_in(m_event, f.name) || use_in(m_event, f.name)->what != &f)
        throw std::logic_error("the log's " + std::string(m_event.name) + " line has no field " + std::string(f.name));
    if (std::find(as.begin(), as.end(), f.type) == as.end())
        throw std::logic_error("the log's field " + std::string(f.name) + " takes another type of value");
    // The JSON line does not notice repeated names, so duplicates have to be caught here.
    if (std::find(m_added.begin(), m_added.end(), &f) != m_added.end())
        throw std::logic_error("the log's field " + std::string(f.name) + " given twice");
    m_added.push_back(&f);
}

log_line& log_line::text(const field& f, std::string_view value)
{
    // These types are all written as JSON strings. Only the type is checked, not the form of the
    // value, so a malformed MAC address would pass.
    add(f, {value_type::text, value_type::run_id, value_type::result, value_type::mac_or_null,
            value_type::serial_or_null});
    m_line.string(f.name, value);
    return *this;
}

log_line& log_line::text_or_null(const field& f, const std::optional<std::string>& value)
{
    add(f, {value_type::mac_or_null, value_type::serial_or_null});
    m_line.string_or_null(f.name, value);
    return *this;
}

log_line& log_line::number(const field& f, long long value)
{
    add(f, {value_type::count});
    if (value < 0)
        throw std::logic_error("the log's field " + std::string(f.name) + " below 0");
    m_line.number(f.name, value);
    return *this;
}

log_line& log_line::seconds(const field& f, unsigned long long ns)
{
    add(f, {value_type::seconds});
    // Whole milliseconds with three decimals give seconds. The division drops the rest:
    // 12,345,678,901 ns becomes 12345 and prints as 12.345, and 999,999 ns prints as 0.000.
    m_line.decimal(f.name, ns / 1'000'000, 3);
    return *this;
}

log_line& log_line::flag(const field& f, bool value)
{
    // A field that may be null also accepts a known value here, whereas flag_or_null() refuses a
    // plain flag field even when it is given a value.
    add(f, {value_type::flag, value_type::flag_or_null});
    m_line.boolean(f.name, value);
    return *this;
}

log_line& log_line::flag_or_null(const field& f, std::optional<bool> value)
{
    add(f, {value_type::flag_or_null});
    m_line.boolean_or_null(f.name, value);
    return *this;
}

log_line& log_line::texts(const field& f, const std::vector<std::string>& values)
{
    add(f, {value_type::texts});
    m_line.strings(f.name, values);
    return *this;
}

log_line& log_line::members(const field& f, const std::vector<std::pair<std::string, std::string>>& values)
{
    add(f, {value_type::assignment});
    m_line.object(f.name, values);
    return *this;
}

std::string log_line::line() const
{
    // Both required and written fields must be present; only optional ones may be absent. The
    // order of adding is not checked against the table.
    for (const field_use& u : m_event.fields)
        if (u.needed != presence::optional &&
            std::find(m_added.begin(), m_added.end(), u.what) == m_added.end())
            throw std::logic_error("the log's " + std::string(m_event.name) + " line without " +
                                   std::string(u.what->name));
    return m_line.text();
}

} // namespace prodlog
