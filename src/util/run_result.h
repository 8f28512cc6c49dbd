// How a run ended: one word of a fixed set for the production log's end
// line, and the line the console closes the run with. One table gives both,
// and the exit status, so that the log and the console never tell a run
// two ways.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "util/outcome.h"

enum class run_result {
    ok,               // the command did what it was asked (or had nothing to do)
    refused,          // not started: nothing was written to the flash
    failed_unchanged, // failed, the flash as it was
    failed_changed,   // failed after writing, or while writing, to the flash
    interrupted,      // stopped by the operator where every write was whole
    verify_failed,    // the flash does not hold what it should
};

struct run_result_row {
    run_result result;
    std::string_view word;    // in the production log's "result"
    std::string_view closing; // the run's last console line
    int exit_status;
    std::string_view meaning; // what the word says of the run, for people reading a log
};

// Every result, once, in the order of the enumeration.
std::span<const run_result_row> run_result_rows();
const run_result_row& row_of(run_result r);
// The result whose word is `word` (exactly), or nullopt.
std::optional<run_result> run_result_named(std::string_view word);

// What a run did to the flash's contents, as far as it can tell.
enum class flash_changes {
    none,    // no erase or program reached the part
    made,    // the part finished an erase or program
    unknown, // one was sent, or being sent, and the part was not seen to finish it
};

// A failure's result from what it did to the flash: a failure that may have
// written is one that did.
inline run_result failed_with(flash_changes c)
{
    return c == flash_changes::none ? run_result::failed_unchanged : run_result::failed_changed;
}

// The result of a run whose command ended on `o`, having done `c` to the
// flash: a refusal after a write is a failure like any other.
inline run_result result_of(const outcome& o, flash_changes c)
{
    switch (o.what()) {
    case outcome::kind::done:
    case outcome::kind::skipped:
        return run_result::ok;
    case outcome::kind::refused:
        return c == flash_changes::none ? run_result::refused : failed_with(c);
    case outcome::kind::failed:
        break;
    case outcome::kind::verify_failed:
        return run_result::verify_failed;
    }
    return failed_with(c);
}
