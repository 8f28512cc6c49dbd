// PLL clock settings of models LF and LG: a handful of bytes scattered over
// the upper half of the 0x3F000 sector, and each model's table of named
// settings (see board/cpu_info.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/bios_region.h"
#include "board/cpu_info.h"

// The first entry whose name equals `name` (letter case ignored), or null.
// A name that the table repeats stands for its first entry.
const pll_entry_t* find_pll_entry_by_name(const pll_info_t* info, const char* name);
// The first entry whose bytes equal `bytes`, or null.
const pll_entry_t* find_pll_entry_by_bytes(const pll_info_t* info, const uint8_t* bytes);

// The bytes as upper-case hex pairs separated by ":".
std::string format_pll_bytes(const uint8_t* bytes, int num_bytes);

// Parses a byte text: `num_bytes` pairs of hex digits, pair i at character
// 3i, one character of any kind between two pairs and nothing after the
// last. 0 with `bytes` filled, else 1.
int parse_pll_byte_text(const char* text, int num_bytes, uint8_t* bytes);

// What "checkpll" accepts: the byte text of `bytes` (letter case ignored),
// or the name of any entry, repeated names included, whose bytes are `bytes`.
bool pll_setting_matches(const pll_info_t* info, const char* text, const uint8_t* bytes);

// What "wpll" writes for `text`: the bytes of the first entry of that name,
// else the bytes of the byte text. 0 with `bytes` filled, else 1.
int pll_bytes_for_text(const pll_info_t* info, const char* text, uint8_t* bytes);

// Reads the PLL bytes, one per offset of the descriptor.
void read_pll(const bios_region& bios, const pll_info_t* info, uint8_t* bytes);
