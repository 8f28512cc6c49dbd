// The MAC file targets' check: what the tool writes back into a MAC file
// must read again as the same address, count and format.
#pragma once

#include <cstdlib>
#include <cstring>

#include "ops/records/mac.h"

namespace fuzz {

inline void expect_round_trip(const mac_file_t& mf)
{
    mac_file_t again{};
    if (read_mac_file_text(format_mac_file(mf), &again) != 0 || again.format != mf.format ||
        std::memcmp(again.mac, mf.mac, mac_len) != 0 ||
        (mf.format == mac_file_format::intel && again.count != mf.count))
        std::abort();
}

} // namespace fuzz
