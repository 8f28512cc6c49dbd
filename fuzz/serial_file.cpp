// The serial-number file, through "wserial" on a blank board and forced over
// a set one.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto serial_blank =
        fuzz::service_flash({{0x3FF58, 6}, {0x3FFC0, 6}, {0x3FFA0, 8}});
    static const auto serial_set = fuzz::service_flash();
    const std::string path = fuzz::write_input("serial.txt", data, size);
    fuzz::run({"wserial", path}, serial_blank);
    fuzz::write_input("serial.txt", data, size); // the first run may have advanced it
    fuzz::run({"wserial", path, "force"}, serial_set);
    return 0;
}
