// The byte ranges of the BIOS region that a BIOS update or verify leaves
// alone: the board's own records, as the model has them and as the
// operator's options leave them to the board.
#pragma once

#include <vector>

#include "board/cpu_info.h"
#include "board/record_map.h"
#include "ops/bios/skip_area.h"

// The board's own data that an update or verify takes from the image
// instead, as the operator's options ("u file kbd pll") name them; the
// rest stays the board's.
struct image_parts {
    bool frontdoor = false;
    bool kbd = false;  // keyboard firmware
    bool fdd = false;  // flash-disk driver
    bool mtbf = false; // MTBF upper limit
    bool pll = false;  // PLL clock setting
};

// What the list is for.
struct skipcopy_use {
    // An update, which writes the 0x38000 sector; a verify leaves it alone.
    bool updating = false;
    image_parts with;
    // The LF ACPI data area is left out (a verify of an LF image above
    // 512 KB).
    bool skip_acpi = false;
};

// A new sorted, overlap-free list of the ranges to leave alone, as file
// offsets of the loaded image; nullptr after printing the reason. Release
// the list with skip_area_list_deleter.
skip_area_list* make_std_skipcopy_list(const cpu_info* cpu, const skipcopy_use& use);

// What a BIOS update without options keeps from the board, as BIOS-region
// offsets: the list make_std_skipcopy_list gives an update of a 256 KB image
// taking nothing from it. It holds no image data, so no image need be
// loaded.
skip_area_list* make_board_records_list(const cpu_info* cpu);

// How the value of one of the board's records is written for the operator.
enum class record_shown {
    mac,         // 00:90:FB:01:02:03
    serial,      // 00 00 00 00 10 01, from its first copy
    bytes_colon, // each byte in hex, ":" between them (PLL bytes)
    bytes_blank, // each byte in hex, " " between them (counters, checksum)
    digest,      // a record too long to print: the MD5 digest of its bytes
};

// One of the board's own records, by the name the operator knows it by.
struct board_record {
    const char* name;
    std::vector<rec::area> areas; // its bytes, BIOS-region offsets; a number's second copy last
    record_shown shown;
};

// The board's records of make_board_records_list one by one, each byte of
// that list in exactly one record: first the numbers that tell boards apart
// (MAC0, MAC1 on models that have it, the CPU serial number), then the
// others in the order they lie in the region. The serial number's bytes are
// no part of the ISO information or the ISO data around them.
std::vector<board_record> board_records(const cpu_info* cpu);
