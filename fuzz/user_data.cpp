// The user-defined-data text of "checkud".
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto flash = fuzz::service_flash();
    fuzz::run({"checkud", fuzz::text_of(data, size)}, flash);
    return 0;
}
