/*
 * Keeps one constant table of run results and finds its rows by enumeration value or by log word.
 */
#include "util/run_result.h"

namespace {

constexpr run_result_row rows[] = {
    {run_result::ok, "ok", "Ok", 0, "done"},
    {run_result::refused, "refused", "Error", 1, "refused, nothing written"},
    {run_result::failed_unchanged, "failed_unchanged", "Error", 1, "failed, the flash unchanged"},
    {run_result::failed_changed, "failed_changed", "Error", 1, "failed after changing the flash, or while writing it"},
    {run_result::interrupted, "interrupted", "Error", 1, "interrupted"},
    {run_result::verify_failed, "verify_failed", "Error", 1, "the flash does not hold what it should"},
};

} // namespace

std::span<const run_result_row> run_result_rows()
{
    return rows;
}

const run_result_row& row_of(run_result r)
{
    // The enumeration value is the index, so a new result needs its row at the same position.
    return rows[static_cast<size_t>(r)];
}

std::optional<run_result> run_result_named(std::string_view word)
{
    // The match is case-sensitive: "ok" gives run_result::ok, "Ok" gives nullopt.
    for (const auto& row : rows)
        if (row.word == word)
            return row.result;
    return std::nullopt;
}
