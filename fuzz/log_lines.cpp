// The line reader of the production-log check: any bytes as a log, read as
// one station's log and again as its copy, and the report of what was found.
// A line that is not a log line is an error the check reports, never a
// crash, a hang or a report it cannot print.
#include <sstream>
#include <string_view>

#include "tools/log_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zlog::log_checker check;
    try {
        check.add_text("a.log", text);
        check.add_text("copy/a.log", text);
    } catch (const zlog::log_error&) {
        return 0;
    }
    std::ostringstream out;
    zlog::print_report(out, check.result());
    return 0;
}
