// The ISO info file reader, through "wiso" with and without "force".
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Blank ISO areas take the merge of the file's items; the forced write
    // rewrites areas that hold a board's items.
    static const auto blank_iso = fuzz::service_flash({{0x3FE00, 416}, {0x3FFA0, 8}, {0x3FFC0, 32}});
    static const auto in_service = fuzz::service_flash();
    const std::string path = fuzz::write_input("iso.txt", data, size);
    fuzz::run({"wiso", path}, blank_iso);
    fuzz::run({"wiso", path, "force"}, in_service);
    return 0;
}
