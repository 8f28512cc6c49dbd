#include "board/iso_areas.h"

#include <cstring>

static_assert(rec::serial_scrambled.offset == rec::iso_data.offset,
              "the scrambled serial number opens the ISO data area");

void xor_iso_data(uint8_t* buf, const uint8_t* select)
{
    // m(0) = 0x5A, m(i+1) = m(i) + 0x13 (mod 256). The BIOS and every
    // command that touches the ISO data area use the same masks.
    uint8_t mask = 0x5A;
    for (int i = 0; i < iso_data_len; ++i, mask = static_cast<uint8_t>(mask + 0x13))
        if (!select || select[i])
            buf[i] = static_cast<uint8_t>(~(buf[i] ^ mask));
}

void xor_serial_num(uint8_t* serial)
{
    uint8_t area[iso_data_len] = {};
    uint8_t select[iso_data_len] = {};
    std::memcpy(area, serial, serial_num_len);
    std::memset(select, 1, serial_num_len);
    xor_iso_data(area, select);
    std::memcpy(serial, area, serial_num_len);
}
