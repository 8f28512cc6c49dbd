// MAC files in the plain format: the parser, its round trip, and "wmac" with
// "ifempty" on a board whose MAC0 is blank.
#include <string_view>

#include "fuzz_support.h"
#include "mac_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto mac_blank = fuzz::service_flash({{0x3FFB0, 6}});
    mac_file_t mf{mac_file_format::plain, {}, 0};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (read_plain_format_mac(text, mf.mac) == 0) {
        // Text that reads as both formats is taken as the Intel one.
        mac_file_t either{};
        if (read_mac_file_text(text, &either) == 0 && either.format == mac_file_format::plain)
            fuzz::expect_round_trip(mf);
    }
    fuzz::run({"wmac", fuzz::write_input("mac.txt", data, size), "ifempty"}, mac_blank);
    return 0;
}
