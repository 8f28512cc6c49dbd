// "rserial" and "wserial": the CPU serial number, kept plain in the ISO info
// area and scrambled at the start of the ISO data area.
#include "records/serial.h"

#include <cstdio>
#include <cstring>

#include "bios/file_util.h"
#include "hw/console.h"
#include "iso/hex_scan.h"
#include "iso/iso_codec.h"
#include "records/file_replace.h"
#include "records/record_map.h"
#include "records/record_util.h"
#include "records/serial_num.h"

namespace {

constexpr const char* verify_failed = "Verify CPU serial number failed";

// The 0x3F000 sector as the forced write clears it.
uint8_t data_3f000_4k[rec::sector_len];

bool is_blank(const uint8_t* serial)
{
    return is_buf_all_ff(serial, serial_num_len) != 0;
}

void print_serial(const uint8_t* serial)
{
    dump_hex(con_stream(), serial, serial_num_len, ' ');
    con_printf("\n");
}

// Six hexadecimal numbers separated by white space, each at most 0xFF.
int read_serial_file(FILE* f, uint8_t* serial)
{
    hex_scan::file_source src{f};
    for (int i = 0; i < serial_num_len; ++i) {
        uint32_t value;
        if (hex_scan::scan_number(src, &serial[i], &value) || value > 0xFF)
            return 1;
    }
    return 0;
}

// Both copies and the checksum, whose sums cover them, back to blank. The
// rest of the sector (flash-disk driver, MAC0, PLL bytes, BIOS code) exists
// only in the buffer between the erase and the last page, so the whole
// sector is read back: 0 when it took.
int clear_serial_num(flash_device& flash, unsigned long bios_base)
{
    const auto in_sector = [](unsigned long offset) {
        return data_3f000_4k + (offset - rec::sector_3f000);
    };
    read_region(flash, bios_base, rec::sector_3f000, data_3f000_4k, sizeof data_3f000_4k);
    std::memset(in_sector(serial_num_pos1), 0xFF, serial_num_len);
    std::memset(in_sector(serial_num_pos2), 0xFF, serial_num_len);
    std::memset(in_sector(rec::iso_checksum), 0xFF, iso_checksum_len);
    return rewrite_sector_checked(flash, bios_base, rec::sector_3f000, data_3f000_4k,
                                  verify_failed);
}

} // namespace

void read_serial_num(flash_device& flash, unsigned long bios_base, uint8_t* plain,
                     uint8_t* scrambled)
{
    flash.get_spi()->enable_spi_access(1);
    read_region(flash, bios_base, serial_num_pos1, plain, serial_num_len);
    read_region(flash, bios_base, serial_num_pos2, scrambled, serial_num_len);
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

void next_serial_num(uint8_t* serial)
{
    for (int i = serial_num_len - 1; i >= 0; --i)
        if (++serial[i] != 0)
            break;
}

int print_serial_num(flash_device& flash, unsigned long bios_base)
{
    uint8_t plain[serial_num_len];
    uint8_t scrambled[serial_num_len];
    read_serial_num(flash, bios_base, plain, scrambled);
    if (is_blank(plain)) {
        con_line("CPU serial not set yet");
        return 0;
    }
    xor_serial_num(scrambled);
    if (std::memcmp(plain, scrambled, serial_num_len) != 0) {
        con_line("Serial number error");
        return 1;
    }
    con_printf("Serial number = ");
    print_serial(plain);
    return 0;
}

int write_serial_num(flash_device& flash, const char* path, unsigned long bios_base, int force)
{
    uint8_t plain[serial_num_len];
    uint8_t scrambled[serial_num_len];
    read_serial_num(flash, bios_base, plain, scrambled);
    const bool is_set = !is_blank(plain) || !is_blank(scrambled);
    if (is_set && !force) {
        con_line("CPU serial number is already set, abort");
        return 1;
    }

    uint8_t serial[serial_num_len];
    {
        file_ptr f(std::fopen(path, "r"));
        if (!f) {
            con_printf("unable to open input file %s\n", path);
            return 1;
        }
        if (read_serial_file(f.get(), serial)) {
            con_line("Bad CPU serial data in file");
            return 1;
        }
    }

    // The advanced file is written out before the flash changes: a file that
    // cannot be written stops the run while the board is untouched, instead
    // of leaving a programmed number that the unchanged file would hand to
    // the next board as well. It replaces the old file only once the board
    // holds the number.
    uint8_t next[serial_num_len];
    std::memcpy(next, serial, serial_num_len);
    next_serial_num(next);
    char text[3 * serial_num_len];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X", next[0], next[1], next[2],
                  next[3], next[4], next[5]);
    staged_file next_file(path);
    if (next_file.stage(text) != 0) {
        con_printf("unable to open output file %s\n", path);
        return 1;
    }

    if (is_set) {
        con_line("CPU serial number in flash ROM is already set, clear data");
        if (clear_serial_num(flash, bios_base))
            return 1;
    }
    con_printf("CPU serial data in FILE %s = ", path);
    print_serial(serial);

    uint8_t serial_scrambled[serial_num_len];
    std::memcpy(serial_scrambled, serial, serial_num_len);
    xor_serial_num(serial_scrambled);
    program_record(flash, bios_base, serial_num_pos1, serial, serial_num_len);
    program_record(flash, bios_base, serial_num_pos2, serial_scrambled, serial_num_len);
    // The file must not move on to the next number unless this board really
    // holds this one; otherwise the number would be lost to the series.
    if (verify_record(flash, bios_base, serial_num_pos1, serial, serial_num_len) ||
        verify_record(flash, bios_base, serial_num_pos2, serial_scrambled, serial_num_len)) {
        con_line(verify_failed);
        return 1;
    }

    if (next_file.commit() != 0) {
        con_printf("unable to open output file %s\n", path);
        return 1;
    }
    con_printf("Next CPU serial will be    = ");
    print_serial(next);
    return 0;
}
