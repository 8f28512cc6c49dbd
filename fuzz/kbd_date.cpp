// The date of "checkkbdver".
#include <algorithm>
#include <iterator>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first input only and const, so later inputs reuse the same image.
    static const auto flash = [] {
        auto f = fuzz::service_flash();
        const uint8_t version[] = {0xDA, 0x7E, 0x17, 0x05, 0x03}; // 2017/05/03
        // The date digits are BCD and land at 0x3E102 to 0x3E104, after two leading bytes.
        std::copy(std::begin(version), std::end(version), f.begin() + 0x3E100);
        return f;
    }();
    fuzz::run({"checkkbdver", fuzz::text_of(data, size)}, flash);
    return 0;
}
