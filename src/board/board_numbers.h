// The numbers that tell one board from another: its MAC addresses and its
// CPU serial number. One list, for everything that names them: the guard of
// "wrecords" against another board's records, the production log's lines,
// and what a command writing a whole BIOS region announces it gives the
// board.
#pragma once

#include <span>

#include "board/cpu_info.h"
#include "board/record_map.h"
#include "util/log_schema.h"

struct board_number {
    enum class form {
        mac,    // 00:90:FB:01:02:03
        serial, // 00 00 00 00 10 01
    };

    const char* name;           // as the operator knows it
    const prodlog::field* log;  // its field in the production log
    rec::area area;             // where the board holds it
    rec::area second_copy;      // a second, scrambled copy; len 0: none
    form shown;
    bool mac1_models_only;      // only models with MAC1 have it

    bool on(const cpu_info& cpu) const { return !mac1_models_only || cpu.has_mac1; }
};

inline constexpr board_number board_numbers[] = {
    {"MAC0", &prodlog::mac0, rec::mac0, {0, 0}, board_number::form::mac, false},
    {"MAC1", &prodlog::mac1, rec::mac1, {0, 0}, board_number::form::mac, true},
    {"CPU serial number", &prodlog::serial, rec::serial_plain, rec::serial_scrambled,
     board_number::form::serial, false},
};

inline constexpr size_t board_number_count = std::size(board_numbers);

// The entry of `board_numbers` whose record lies at `area`, or null.
inline const board_number* board_number_at(const rec::area& area)
{
    for (const board_number& n : board_numbers)
        if (n.area.offset == area.offset)
            return &n;
    return nullptr;
}
