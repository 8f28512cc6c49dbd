/*
 * Turns a clock setting given as text into bytes, and reads, checks or rewrites those bytes in the
 * flash. The pll_info_t descriptor ties it together: byte i of a buffer belongs to offsets[i], and
 * each buffer passed in must hold num_bytes bytes. Text is looked up as a table name first and
 * parsed as hex pairs only when no name fits. Writing compares with the current bytes before it
 * edits the sector.
 */
#include "ops/records/pll.h"

#include <cstring>

#include "ops/records/records.h"
#include "platform/console.h"
#include "util/hex_scan.h"
#include "util/text.h"

namespace {
bool same_bytes(const pll_info_t* info, const uint8_t* a, const uint8_t* b)
{
    return std::memcmp(a, b, static_cast<size_t>(info->num_bytes)) == 0;
}
} // namespace

const pll_entry_t* find_pll_entry_by_name(const pll_info_t* info, const char* name)
{
    for (int i = 0; i < info->table_len; ++i)
        if (equal_ignoring_case(info->table[i].name, name))
            return &info->table[i];
    return nullptr;
}

const pll_entry_t* find_pll_entry_by_bytes(const pll_info_t* info, const uint8_t* bytes)
{
    for (int i = 0; i < info->table_len; ++i)
        if (same_bytes(info, info->table[i].bytes, bytes))
            return &info->table[i];
    return nullptr;
}

std::string format_pll_bytes(const uint8_t* bytes, int num_bytes)
{
    return hex_text(bytes, static_cast<size_t>(num_bytes), ":");
}

int parse_pll_byte_text(const char* text, int num_bytes, uint8_t* bytes)
{
    // Exactly two digits per pair and nothing after the last one: an LF
    // byte text given on an LG board, or a pair with a digit missing, would
    // otherwise be read as some other clock setting.
    const size_t len = std::strlen(text);
    // Each pair takes two characters and each gap one, so 4 bytes need 3 * 4 - 1 = 11 characters.
    // The length test also keeps every index 3 * i + 1 below inside the text.
    if (num_bytes <= 0 || len != static_cast<size_t>(3 * num_bytes - 1))
        return 1;
    for (int i = 0; i < num_bytes; ++i) {
        const int value = hex_scan::pair_value(&text[3 * i]);
        // Pairs before the bad one are already stored in `bytes`, so a caller must not use the
        // buffer after a 1.
        if (value < 0)
            return 1;
        bytes[i] = static_cast<uint8_t>(value);
    }
    return 0;
}

bool pll_setting_matches(const pll_info_t* info, const char* text, const uint8_t* bytes)
{
    // Only ":" matches as separator here, while parse_pll_byte_text takes any character between
    // pairs.
    if (equal_ignoring_case(text, format_pll_bytes(bytes, info->num_bytes).c_str()))
        return true;
    // The search goes on past the first entry of that name: if entries 2 and 5 share it with
    // different bytes, a board holding either set matches.
    for (int i = 0; i < info->table_len; ++i)
        if (equal_ignoring_case(info->table[i].name, text) &&
            same_bytes(info, info->table[i].bytes, bytes))
            return true;
    return false;
}

int pll_bytes_for_text(const pll_info_t* info, const char* text, uint8_t* bytes)
{
    if (const pll_entry_t* e = find_pll_entry_by_name(info, text)) {
        std::memcpy(bytes, e->bytes, static_cast<size_t>(info->num_bytes));
        return 0;
    }
    return parse_pll_byte_text(text, info->num_bytes, bytes);
}

void read_pll(const bios_region& bios, const pll_info_t* info, uint8_t* bytes)
{
    bios.enable_access();
    // The offsets need not be adjacent, so each byte is read on its own.
    for (int i = 0; i < info->num_bytes; ++i)
        bios.read(info->offsets[i], &bytes[i], 1);
}

outcome read_pll_show(const bios_region& bios, const pll_info_t* info)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(info->num_bytes));
    read_pll(bios, info, bytes.data());
    con_printf("PLL bytes = %s\n", format_pll_bytes(bytes.data(), info->num_bytes).c_str());
    // When several names share the same bytes, the first in the table is shown.
    if (const pll_entry_t* e = find_pll_entry_by_bytes(info, bytes.data()))
        return outcome::done(std::string("PLL setting = ") + e->name);
    return outcome::done("PLL setting unknown.");
}

outcome check_pll(const bios_region& bios, const pll_info_t* info, const char* text)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(info->num_bytes));
    read_pll(bios, info, bytes.data());
    if (pll_setting_matches(info, text, bytes.data()))
        return outcome::done("PLL setting match.");
    return outcome::failed("PLL setting not match.");
}

outcome write_pll(const bios_region& bios, const pll_info_t* info, const char* text)
{
    static sector_buffer data_3f000_4k;

    const size_t n = static_cast<size_t>(info->num_bytes);
    std::vector<uint8_t> wanted(n);
    // Text is resolved before the flash is accessed, so bad input leaves the board untouched.
    if (pll_bytes_for_text(info, text, wanted.data()) != 0)
        return outcome::refused(std::string("Bad PLL data byte or name : ") + text);
    con_printf("New PLL bytes = %s\n", format_pll_bytes(wanted.data(), info->num_bytes).c_str());

    std::vector<uint8_t> current(n);
    read_pll(bios, info, current.data());
    if (current == wanted)
        return outcome::skipped("PLL bytes in ROM are the same, skip writing.");

    // The sector is read back whole, PLL bytes included.
    return bios.edit_sector(data_3f000_4k, rec::sector_of(info->offsets[0]),
                            "Verify PLL bytes failed", [&](sector_edit& s) {
                                // The sector is chosen from offsets[0] alone, so all offsets of a
                                // descriptor must lie in that one sector.
                                for (size_t i = 0; i < n; ++i)
                                    *s.at(info->offsets[i]) = wanted[i];
                            });
}
