// The production log's schema with both its users: every field of every
// event, written as the tool writes it (prodlog::log_line), reads in the
// check (`zantipor-log check`); the tool cannot leave out a field it writes
// on every line, nor write one the schema does not have; the check refuses
// a line without a required field and a value of the wrong type in any
// field, and reads older lines without the fields added since.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "tools/log_check.h"
#include "util/log_schema.h"

using json = nlohmann::json;
using prodlog::presence;
using prodlog::value_type;

namespace {

// A value of the field's type, as the tool writes it.
void write_sample(prodlog::log_line& line, const prodlog::field& f)
{
    switch (f.type) {
    case value_type::text:
        line.text(f, "text of " + std::string(f.name));
        return;
    case value_type::run_id:
        line.text(f, "0123456789abcdef0123456789abcdef");
        return;
    case value_type::mac_or_null:
        line.text_or_null(f, "00:90:FB:01:02:03");
        return;
    case value_type::serial_or_null:
        line.text_or_null(f, "00 00 00 00 10 01");
        return;
    case value_type::result:
        line.text(f, row_of(run_result::failed_changed).word);
        return;
    case value_type::count:
        line.number(f, 3);
        return;
    case value_type::seconds:
        line.seconds(f, 12'345'678'901);
        return;
    case value_type::flag:
        line.flag(f, true);
        return;
    case value_type::flag_or_null:
        line.flag_or_null(f, std::nullopt);
        return;
    case value_type::texts:
        line.texts(f, {"FILE", "force"});
        return;
    case value_type::assignment:
        line.members(f, {{"mac0", "00:90:FB:01:02:04"}, {"serial", "00 00 00 00 10 02"}, {"iso", "A1"}});
        return;
    }
    FAIL() << "no sample of " << f.name;
}

// A value of another type than the field's.
json wrong_value(value_type type)
{
    switch (type) {
    case value_type::text:
        return 7;
    case value_type::run_id:
        return "0123456789abcdef0123456g";
    case value_type::mac_or_null:
        return "00-90-FB-01-02-03";
    case value_type::serial_or_null:
        return "000000001001";
    case value_type::result:
        return "done";
    case value_type::count:
        return -1;
    case value_type::seconds:
        return "12.345";
    case value_type::flag:
        return nullptr;
    case value_type::flag_or_null:
        return 0;
    case value_type::texts:
        return json::array({1});
    case value_type::assignment:
        return json::array();
    }
    return nullptr;
}

// A line of `e` with every field of it, or every field but `left_out`.
std::string whole_line(const prodlog::event_schema& e, std::string_view left_out = "")
{
    prodlog::log_line line(e);
    for (const auto& u : e.fields)
        if (u.what != &prodlog::event && u.what->name != left_out)
            write_sample(line, *u.what);
    return line.line();
}

// The check of one log of `text`: the error's text, or empty when it reads.
std::string check_error(const std::string& text)
{
    try {
        zlog::log_checker check;
        check.add_text("a.log", text);
        (void)check.result();
        return "";
    } catch (const zlog::log_error& e) {
        return e.what();
    }
}

TEST(LogSchema, EveryFieldOfEveryEventAsTheToolWritesItReadsInTheCheck)
{
    const std::string text = whole_line(prodlog::start) + whole_line(prodlog::end);
    EXPECT_EQ(check_error(text), "") << text;
    zlog::log_checker check;
    check.add_text("a.log", text);
    const auto r = check.result();
    EXPECT_EQ(r.runs, 1u);
    EXPECT_TRUE(r.cut_lines.empty());
    // Both lines hold every field of their event, and the seconds as a
    // decimal to the millisecond.
    for (const auto* e : prodlog::events()) {
        const json j = json::parse(whole_line(*e));
        EXPECT_EQ(j.size(), e->fields.size()) << e->name;
        for (const auto& u : e->fields)
            EXPECT_TRUE(j.contains(std::string(u.what->name))) << e->name << " " << u.what->name;
    }
    EXPECT_NE(whole_line(prodlog::end).find("\"seconds\":12.345,"), std::string::npos) << whole_line(prodlog::end);
}

TEST(LogSchema, TheToolWritesEveryFieldItPromisesAndNoOther)
{
    for (const auto* e : prodlog::events())
        for (const auto& u : e->fields) {
            if (u.what == &prodlog::event)
                continue;
            SCOPED_TRACE(std::string(e->name) + " without " + std::string(u.what->name));
            if (u.needed == presence::optional)
                EXPECT_NO_THROW(whole_line(*e, u.what->name));
            else
                EXPECT_THROW(whole_line(*e, u.what->name), std::logic_error);
        }
    // A field of the other event, a field given as another type, twice.
    prodlog::log_line start(prodlog::start);
    EXPECT_THROW(start.text(prodlog::result, "ok"), std::logic_error);
    EXPECT_THROW(start.number(prodlog::host, 1), std::logic_error);
    start.text(prodlog::host, "st1");
    EXPECT_THROW(start.text(prodlog::host, "st2"), std::logic_error);
    prodlog::log_line end(prodlog::end);
    EXPECT_THROW(end.members(prodlog::assign, {}), std::logic_error);
}

TEST(LogSchema, TheCheckNeedsTheRequiredFieldsAndTheTypeOfEveryField)
{
    for (const auto* e : prodlog::events()) {
        const json whole = json::parse(whole_line(*e));
        for (const auto& u : e->fields) {
            const std::string name(u.what->name);
            SCOPED_TRACE(std::string(e->name) + " " + name);
            json without = whole;
            without.erase(name);
            const std::string missing = check_error(without.dump() + "\n");
            if (u.needed == presence::required)
                EXPECT_EQ(missing, "a.log:1: no \"" + name + "\"");
            else
                EXPECT_EQ(missing, "") << "an older log, or a line with nothing to say there";
            json wrong = whole;
            wrong[name] = wrong_value(u.what->type);
            const std::string refused = check_error(wrong.dump() + "\n");
            EXPECT_EQ(refused.rfind("a.log:1: \"" + name + "\" is not ", 0), 0u) << refused;
        }
    }
}

// Older end lines: "error" where the result is now a word of the table, no
// seconds, no changed.
TEST(LogSchema, OlderLinesStillRead)
{
    const std::string start_line = "{\"event\":\"start\",\"time\":\"2025-03-01T10:00:00Z\",\"host\":\"st1\","
                                   "\"command\":\"u\",\"mac0\":null,\"mac1\":null,\"serial\":null,\"assign\":{}}\n";
    for (const char* result : {"ok", "error", "interrupted"}) {
        SCOPED_TRACE(result);
        const std::string end_line = "{\"event\":\"end\",\"time\":\"2025-03-01T10:00:09Z\",\"host\":\"st1\","
                                     "\"command\":\"u\",\"result\":\"" +
                                     std::string(result) + "\",\"mac0\":null,\"mac1\":null,\"serial\":null}\n";
        EXPECT_EQ(check_error(start_line + end_line), "");
    }
    for (const auto& row : run_result_rows()) {
        json end = json::parse(whole_line(prodlog::end));
        end["result"] = row.word;
        EXPECT_EQ(check_error(end.dump() + "\n"), "") << row.word;
    }
}

} // namespace
