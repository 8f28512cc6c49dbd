// PLL texts: names and byte texts of both models, as "checkpll" and "wpll"
// take them, and the parsers behind them.
#include <cstdlib>

#include "board/cpu_info.h"
#include "fuzz_support.h"
#include "ops/records/pll.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto flash = fuzz::service_flash();
    const std::string text = fuzz::text_of(data, size);
    for (const pll_info_t* info : {&pll_info_lf, &pll_info_lg}) {
        uint8_t bytes[16];
        // Whatever "wpll" would write, "checkpll" must accept afterwards: by
        // the name it was written with, or as the bytes it shows. (A byte
        // text with other separators is compared as text and need not.)
        if (pll_bytes_for_text(info, text.c_str(), bytes) == 0) {
            if (!pll_setting_matches(info, format_pll_bytes(bytes, info->num_bytes).c_str(), bytes))
                std::abort();
            if (find_pll_entry_by_name(info, text.c_str()) &&
                !pll_setting_matches(info, text.c_str(), bytes))
                std::abort();
        }
        parse_pll_byte_text(text.c_str(), info->num_bytes, bytes);
    }
    fuzz::run({"checkpll", text}, flash, "LG");
    fuzz::run({"wpll", text}, flash, "LF");
    return 0;
}
