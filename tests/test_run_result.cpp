// How a run ended: the one table that gives the production log's result
// word, the console's closing line and the exit status, and the result a
// command's outcome gives with what the run did to the flash.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "util/run_result.h"

namespace {

// The words are what the line's report pages read: exactly these.
TEST(RunResult, TheTableHoldsEveryResultOnceWithItsClosingLine)
{
    const std::vector<std::string> words = {"ok",          "refused",      "failed_unchanged", "failed_changed",
                                            "interrupted", "verify_failed"};
    const auto rows = run_result_rows();
    ASSERT_EQ(rows.size(), words.size());
    std::set<std::string> seen;
    for (size_t i = 0; i < rows.size(); ++i) {
        const run_result_row& row = rows[i];
        SCOPED_TRACE(std::string(row.word));
        EXPECT_EQ(row.word, words[i]);
        EXPECT_EQ(static_cast<size_t>(row.result), i);
        EXPECT_EQ(&row_of(row.result), &row);
        EXPECT_EQ(run_result_named(row.word), row.result);
        // The console's closing line and the exit status the callers rely
        // on: "Ok" and 0 for a run that did what it was asked, "Error" and 1
        // for every other.
        const bool ok = row.result == run_result::ok;
        EXPECT_EQ(row.closing, ok ? "Ok" : "Error");
        EXPECT_EQ(row.exit_status, ok ? 0 : 1);
        seen.insert(std::string(row.word));
    }
    EXPECT_EQ(seen.size(), rows.size());
    for (const char* other : {"error", "OK", "", "failed"})
        EXPECT_FALSE(run_result_named(other).has_value()) << other;
}

TEST(RunResult, FromTheOutcomeAndWhatTheRunDidToTheFlash)
{
    using k = outcome::kind;
    using c = flash_changes;
    const auto make = [](k kind) {
        switch (kind) {
        case k::done:
            return outcome::done();
        case k::skipped:
            return outcome::skipped("already set");
        case k::refused:
            return outcome::refused("no");
        case k::failed:
            return outcome::failed("broke");
        case k::verify_failed:
            return outcome::verify_failed("differs");
        }
        return outcome::failed("no such kind");
    };
    const struct {
        k kind;
        c changes;
        run_result result;
    } cases[] = {
        {k::done, c::none, run_result::ok},
        {k::done, c::made, run_result::ok},
        {k::skipped, c::none, run_result::ok},
        {k::refused, c::none, run_result::refused},
        // A refusal after a write is no refusal: the flash is not as it was.
        {k::refused, c::made, run_result::failed_changed},
        {k::refused, c::unknown, run_result::failed_changed},
        {k::failed, c::none, run_result::failed_unchanged},
        {k::failed, c::made, run_result::failed_changed},
        // A write cut off where it stood may have changed the flash.
        {k::failed, c::unknown, run_result::failed_changed},
        {k::verify_failed, c::none, run_result::verify_failed},
        {k::verify_failed, c::made, run_result::verify_failed},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(t.kind)) + "/" + std::to_string(static_cast<int>(t.changes)));
        EXPECT_EQ(result_of(make(t.kind), t.changes), t.result);
    }
}

} // namespace
