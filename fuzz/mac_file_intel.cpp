// MAC files in the Intel format: the parser, its round trip, and "wmac".
#include <string_view>

#include "fuzz_support.h"
#include "mac_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto mac_set = fuzz::service_flash();
    mac_file_t mf{mac_file_format::intel, {}, 0};
    if (read_intel_format_mac(std::string_view(reinterpret_cast<const char*>(data), size), mf.mac,
                              &mf.count) == 0)
        fuzz::expect_round_trip(mf);
    fuzz::run({"wmac", fuzz::write_input("mac.txt", data, size)}, mac_set);
    return 0;
}
