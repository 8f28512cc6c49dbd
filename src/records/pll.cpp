#include "records/pll.h"

#include <cstring>
#include <memory>
#include <new>

#include "hw/console.h"
#include "records/record_map.h"
#include "records/record_util.h"
#include "records/records.h"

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
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < num_bytes; ++i) {
        if (i)
            text += ':';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

int parse_pll_byte_text(const char* text, int num_bytes, uint8_t* bytes)
{
    // Exactly two digits per pair and nothing after the last one: an LF
    // byte text given on an LG board, or a pair with a digit missing, would
    // otherwise be read as some other clock setting.
    const size_t len = std::strlen(text);
    if (num_bytes <= 0 || len != static_cast<size_t>(3 * num_bytes - 1))
        return 1;
    for (int i = 0; i < num_bytes; ++i) {
        const int value = hex_pair_value(&text[3 * i]);
        if (value < 0)
            return 1;
        bytes[i] = static_cast<uint8_t>(value);
    }
    return 0;
}

bool pll_setting_matches(const pll_info_t* info, const char* text, const uint8_t* bytes)
{
    if (equal_ignoring_case(text, format_pll_bytes(bytes, info->num_bytes).c_str()))
        return true;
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

void read_pll(flash_device& flash, unsigned long bios_base, const pll_info_t* info, uint8_t* bytes)
{
    flash.get_spi()->enable_spi_access(1);
    for (int i = 0; i < info->num_bytes; ++i)
        read_region(flash, bios_base, info->offsets[i], &bytes[i], 1);
}

int read_pll_show(flash_device& flash, unsigned long bios_base, const pll_info_t* info)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(info->num_bytes));
    read_pll(flash, bios_base, info, bytes.data());
    con_printf("PLL bytes = %s\n", format_pll_bytes(bytes.data(), info->num_bytes).c_str());
    if (const pll_entry_t* e = find_pll_entry_by_bytes(info, bytes.data()))
        con_printf("PLL setting = %s\n", e->name);
    else
        con_line("PLL setting unknown.");
    return 0;
}

int check_pll(flash_device& flash, unsigned long bios_base, const pll_info_t* info,
              const char* text)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(info->num_bytes));
    read_pll(flash, bios_base, info, bytes.data());
    if (pll_setting_matches(info, text, bytes.data())) {
        con_line("PLL setting match.");
        return 0;
    }
    con_line("PLL setting not match.");
    return 1;
}

int write_pll(flash_device& flash, unsigned long bios_base, const pll_info_t* info,
              const char* text)
{
    const size_t n = static_cast<size_t>(info->num_bytes);
    std::vector<uint8_t> wanted(n);
    if (pll_bytes_for_text(info, text, wanted.data()) != 0) {
        con_printf("Bad PLL data byte or name : %s\n", text);
        return 1;
    }
    con_printf("New PLL bytes = %s\n", format_pll_bytes(wanted.data(), info->num_bytes).c_str());

    std::vector<uint8_t> current(n);
    read_pll(flash, bios_base, info, current.data());
    if (current == wanted) {
        con_line("PLL bytes in ROM are the same, skip writing.");
        return 0;
    }

    std::unique_ptr<uint8_t[]> sector(new (std::nothrow) uint8_t[rec::sector_len]);
    if (!sector) {
        con_line("Out of memory.");
        return 1;
    }
    const unsigned long sector_offset = info->offsets[0] & ~static_cast<unsigned long>(rec::sector_len - 1);
    read_region(flash, bios_base, sector_offset, sector.get(), rec::sector_len);
    for (size_t i = 0; i < n; ++i)
        sector[info->offsets[i] - sector_offset] = wanted[i];
    // The sector is read back whole, PLL bytes included.
    return rewrite_sector_checked(flash, bios_base, sector_offset, sector.get(),
                                  "Verify PLL bytes failed");
}
