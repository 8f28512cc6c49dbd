// The MD5 companion file of a BIOS image, as "u" and "v" compare it.
#include <vector>

#include "ops/bios/bios.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quiet();
    static const std::string image = [] {
        const std::vector<uint8_t> bytes = fuzz::service_flash();
        const std::string path = fuzz::write_input("bios.rom", bytes.data(), bytes.size());
        if (!alloc_and_load_bios_buf(path.c_str()).ok())
            __builtin_trap();
        return path;
    }();
    fuzz::write_input("bios.MD5", data, size);
    cmp_bios_buf_and_file_md5(image.c_str());
    return 0;
}
