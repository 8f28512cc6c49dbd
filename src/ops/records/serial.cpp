// "rserial" and "wserial": the CPU serial number, kept plain in the ISO info
// area and scrambled at the start of the ISO data area.
#include "ops/records/serial.h"

#include <cstring>
#include <string>

#include "board/record_text.h"
#include "ops/records/serial_num.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "util/file_util.h"
#include "util/hex_scan.h"
#include "util/series_file.h"

namespace {

constexpr const char* verify_message = "Verify CPU serial number failed";

bool is_blank(const uint8_t* serial)
{
    return is_buf_all_ff(serial, serial_num_len) != 0;
}

// Six hexadecimal numbers separated by white space, each at most 0xFF.
// FF FF FF FF FF FF is what a blank copy reads: no number at all.
int read_serial_text(const std::string& text, uint8_t* serial)
{
    hex_scan::text_source src{text.c_str()};
    for (int i = 0; i < serial_num_len; ++i) {
        uint32_t value;
        if (hex_scan::scan_number(src, &serial[i], &value) || value > 0xFF)
            return 1;
    }
    return is_blank(serial) ? 1 : 0;
}

// How far the board got with `serial`, whose scrambled form is `scrambled`:
// a run programs the plain copy first and then the scrambled one, so a run
// cut short leaves the plain copy partly written and the scrambled one
// blank, or the plain copy whole and the scrambled one partly written.
record_match match_serial(const uint8_t* plain, const uint8_t* scrambled, const uint8_t* serial,
                          const uint8_t* serial_scrambled)
{
    const record_match p = match_record(plain, serial, serial_num_len);
    const record_match s = match_record(scrambled, serial_scrambled, serial_num_len);
    if (p == record_match::blank && s == record_match::blank)
        return record_match::blank;
    if (p == record_match::same && s == record_match::same)
        return record_match::same;
    if ((p == record_match::partial && s == record_match::blank) ||
        (p == record_match::same && (s == record_match::blank || s == record_match::partial)))
        return record_match::partial;
    return record_match::other;
}

// Both copies and the checksum, whose sums cover them, back to blank. The
// rest of the sector (flash-disk driver, MAC0, PLL bytes, BIOS code) exists
// only in the buffer between the erase and the last page, so the whole
// sector is read back.
outcome clear_serial_num(const bios_region& bios)
{
    static sector_buffer data_3f000_4k;
    return bios.edit_sector(data_3f000_4k, rec::sector_3f000, verify_message, [](sector_edit& s) {
        s.blank(rec::serial_plain);
        s.blank(rec::serial_scrambled);
        s.blank(rec::iso_checksum);
    });
}

} // namespace

void read_serial_num(const bios_region& bios, uint8_t* plain, uint8_t* scrambled)
{
    bios.enable_access();
    bios.read(rec::serial_plain.offset, plain, serial_num_len);
    bios.read(rec::serial_scrambled.offset, scrambled, serial_num_len);
}

void next_serial_num(uint8_t* serial)
{
    // FF FF FF FF FF FF is what a blank record reads, no number: the number
    // after FF FF FF FF FF FE is 00 00 00 00 00 00.
    do {
        for (int i = serial_num_len - 1; i >= 0; --i)
            if (++serial[i] != 0)
                break;
    } while (is_blank(serial));
}

outcome print_serial_num(const bios_region& bios)
{
    uint8_t plain[serial_num_len];
    uint8_t scrambled[serial_num_len];
    read_serial_num(bios, plain, scrambled);
    if (is_blank(plain))
        return outcome::done("CPU serial not set yet");
    xor_serial_num(scrambled);
    if (std::memcmp(plain, scrambled, serial_num_len) != 0)
        return outcome::failed("Serial number error");
    return outcome::done("Serial number = " + serial_text(plain));
}

outcome write_serial_num(const bios_region& bios, const char* path, int force)
{
    uint8_t plain[serial_num_len];
    uint8_t scrambled[serial_num_len];
    read_serial_num(bios, plain, scrambled);
    const bool is_set = !is_blank(plain) || !is_blank(scrambled);
    // A set number is replaced only with force, unless it is the file's own
    // number, whole or cut short by an earlier run: the file tells which, so
    // it is read even then, and when it cannot be, the number stays.
    const bool only_to_finish = is_set && !force;
    const auto already_set = [] {
        return outcome::refused("CPU serial number is already set, abort");
    };

    // The file stays locked from here to the end of the run: no other
    // station reads the number until this one has used it and moved the
    // file on, or has failed.
    series_file file(path);
    uint8_t serial[serial_num_len];
    {
        std::string text;
        const series_file::opened o = file.open(&text);
        if (o != series_file::opened::ok && only_to_finish)
            return already_set();
        if (o == series_file::opened::missing || o == series_file::opened::refused)
            return file.refusal();
        if (o != series_file::opened::ok || read_serial_text(text, serial)) {
            if (only_to_finish)
                return already_set();
            return file.refusal("Bad CPU serial data in file");
        }
    }
    uint8_t serial_scrambled[serial_num_len];
    std::memcpy(serial_scrambled, serial, serial_num_len);
    xor_serial_num(serial_scrambled);
    const record_match held = match_serial(plain, scrambled, serial, serial_scrambled);
    if (only_to_finish && held == record_match::other)
        return already_set();

    // The advanced file is written out before the flash changes: a file that
    // cannot be written stops the run while the board is untouched, instead
    // of leaving a programmed number that the unchanged file would hand to
    // the next board as well. It replaces the old file only once the board
    // holds the number.
    uint8_t next[serial_num_len];
    std::memcpy(next, serial, serial_num_len);
    next_serial_num(next);
    const std::string text = serial_text(next);
    const std::string number = "CPU serial number " + serial_text(serial);
    // A board that holds the number already (from a run before this one)
    // leaves the file naming a number that is taken.
    if (outcome staged = file.stage(text, held == record_match::same ? number : ""); !staged.ok())
        return staged;

    // A stop request waits until the board holds the number and the file
    // has moved on: stopped in between, the next board would get it too.
    const interrupt_hold until_file_advanced;
    bios.assigning(rec::serial_plain, serial);
    if (held == record_match::other) {
        con_line("CPU serial number in flash ROM is already set, clear data");
        outcome cleared = clear_serial_num(bios);
        if (!cleared.ok())
            return cleared;
    }
    con_printf("CPU serial data in FILE %s = %s\n", path, serial_text(serial).c_str());

    if (held == record_match::same) {
        // A run before this one programmed the number and ended before the
        // file moved on. The board keeps it (with its checksum, also under
        // force) and the file moves on, or it would number the next board
        // the same.
        con_line("CPU serial number in flash ROM is already this number, skip");
    } else {
        if (held == record_match::partial)
            con_line("CPU serial number in flash ROM is partly written, complete it");
        bios.program_record(rec::serial_plain.offset, serial, serial_num_len);
        bios.program_record(rec::serial_scrambled.offset, serial_scrambled, serial_num_len);
    }
    // The file must not move on to the next number unless this board really
    // holds this one; otherwise the number would be lost to the series.
    if (bios.verify(rec::serial_plain.offset, serial, serial_num_len) ||
        bios.verify(rec::serial_scrambled.offset, serial_scrambled, serial_num_len))
        return outcome::verify_failed(verify_message);

    if (outcome committed = file.commit(number); !committed.ok()) {
        bios.not_advanced(path, file.moved_on_unsynced());
        return committed;
    }
    return outcome::done("Next CPU serial will be    = " + text);
}
