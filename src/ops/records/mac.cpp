#include "ops/records/mac.h"

#include <cstring>

#include "board/record_text.h"
#include "ops/records/records.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "util/file_util.h"
#include "util/hex_scan.h"
#include "util/series_file.h"
#include "util/text.h"

namespace {
void skip_space(std::string_view text, size_t& pos)
{
    while (pos < text.size() && hex_scan::is_space(text[pos]))
        ++pos;
}

// The parsers below are strict where a lenient reading could program a
// wrong address into a board: every digit must be a hex digit, no sign, no
// value above FF, nothing left over after the address.

// One hex number at `pos` of at most FF, with an optional 0x prefix.
bool take_hex_byte(std::string_view text, size_t& pos, uint8_t* out)
{
    if (pos + 2 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X') &&
        hex_scan::digit_value(text[pos + 2]) >= 0)
        pos += 2;
    unsigned value = 0;
    size_t digits = 0;
    for (; pos < text.size() && hex_scan::digit_value(text[pos]) >= 0; ++pos, ++digits) {
        value = value * 16 + static_cast<unsigned>(hex_scan::digit_value(text[pos]));
        if (value > 0xFF)
            return false;
    }
    *out = static_cast<uint8_t>(value);
    return digits > 0;
}
} // namespace

int read_intel_format_mac(std::string_view text, uint8_t* mac, uint32_t* count)
{
    if (text.size() < 2 * mac_len)
        return 1;
    uint8_t bytes[mac_len];
    for (int i = 0; i < mac_len; ++i) {
        const int value = hex_scan::pair_value(&text[2 * i]);
        if (value < 0)
            return 1;
        bytes[i] = static_cast<uint8_t>(value);
    }
    size_t pos = 2 * mac_len;
    skip_space(text, pos);
    if (pos >= text.size() || text[pos] != '[')
        return 1;
    ++pos;
    skip_space(text, pos);
    uint64_t n = 0;
    size_t digits = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
        n = n * 10 + static_cast<unsigned>(text[pos] - '0');
        if (n > UINT32_MAX)
            return 1;
    }
    if (digits == 0)
        return 1;
    skip_space(text, pos);
    if (pos < text.size() && text[pos] == ']')
        ++pos;
    skip_space(text, pos);
    if (pos != text.size())
        return 1;
    std::memcpy(mac, bytes, mac_len);
    *count = static_cast<uint32_t>(n);
    return 0;
}

int read_plain_format_mac(std::string_view text, uint8_t* mac)
{
    uint8_t bytes[mac_len];
    size_t pos = 0;
    for (int i = 0; i < mac_len; ++i) {
        skip_space(text, pos);
        if (!take_hex_byte(text, pos, &bytes[i]))
            return 1;
        if (pos < text.size() && !hex_scan::is_space(text[pos]))
            return 1;
    }
    skip_space(text, pos);
    if (pos != text.size())
        return 1;
    std::memcpy(mac, bytes, mac_len);
    return 0;
}

int read_mac_file_text(std::string_view text, mac_file_t* out)
{
    if (read_intel_format_mac(text, out->mac, &out->count) == 0) {
        out->format = mac_file_format::intel;
        return 0;
    }
    out->count = 0;
    if (read_plain_format_mac(text, out->mac) == 0) {
        out->format = mac_file_format::plain;
        return 0;
    }
    return 1;
}

std::string format_mac_file(const mac_file_t& mf)
{
    switch (mf.format) {
    case mac_file_format::intel:
        return hex_text(mf.mac, mac_len) + " [" + std::to_string(mf.count) + "]";
    case mac_file_format::plain:
        break;
    }
    return hex_text(mf.mac, mac_len, " ");
}

void next_mac_address(uint8_t* mac)
{
    uint32_t low = (uint32_t{mac[3]} << 16) | (uint32_t{mac[4]} << 8) | mac[5];
    low = (low + 1) & 0xFFFFFF;
    mac[3] = static_cast<uint8_t>(low >> 16);
    mac[4] = static_cast<uint8_t>(low >> 8);
    mac[5] = static_cast<uint8_t>(low);
}

void read_mac(const bios_region& bios, const rec::area& where, uint8_t* mac)
{
    bios.enable_access();
    bios.read(where.offset, mac, mac_len);
}

outcome read_mac_show(const bios_region& bios, const rec::area& where)
{
    uint8_t mac[mac_len];
    read_mac(bios, where, mac);
    return outcome::done("MAC ADDRESS = " + mac_text(mac));
}

// The address, and for the Intel format the addresses left.
static std::string mac_and_count(const mac_file_t& mf)
{
    std::string text = mac_text(mf.mac);
    if (mf.format == mac_file_format::intel)
        text += ", remained length = " + std::to_string(mf.count);
    return text;
}

static outcome announce_next(const mac_file_t& next)
{
    return outcome::done("Next MAC address will be    = " + mac_and_count(next));
}

outcome write_mac(const bios_region& bios, const char* path, const rec::area& where, int ifempty)
{
    static sector_buffer data_3f000_4k;

    // The file stays locked from here to the end of the run: no other
    // station reads the address until this one has used it and moved the
    // file on, or has failed.
    series_file file(path);
    mac_file_t mf{};
    {
        std::string text;
        const series_file::opened o = file.open(&text);
        if (o == series_file::opened::missing || o == series_file::opened::refused)
            return file.refusal();
        // FF FF FF FF FF FF is what a blank record reads: no address at all.
        if (o != series_file::opened::ok || read_mac_file_text(text, &mf) != 0 ||
            is_buf_all_ff(mf.mac, mac_len))
            return file.refusal("Bad MAC address in file");
    }

    con_printf("MAC address in FILE %s = %s\n", path, mac_and_count(mf).c_str());
    if (mf.format == mac_file_format::intel && mf.count == 0)
        return outcome::refused("No more remained MAC address to write");
    mac_file_t next = mf;
    next_mac_address(next.mac);
    if (next.format == mac_file_format::intel)
        --next.count;

    uint8_t current[mac_len];
    read_mac(bios, where, current);
    const record_match held = match_record(current, mf.mac, mac_len);
    if (held == record_match::other && ifempty)
        return outcome::skipped("MAC address in flash ROM is already set, skip");
    // How the messages name the address once the board holds it, and what
    // the run does when the file cannot be moved on past it then.
    const std::string number = "MAC address " + mac_text(mf.mac);
    const auto not_advanced = [&](outcome why) {
        bios.not_advanced(path, file.moved_on_unsynced());
        return why;
    };
    // The advanced file is written out before the flash changes, so that a
    // file that cannot be written stops the run while the board is still
    // untouched. A board that holds the file's address already (a run
    // before this one programmed it and ended before the file moved on)
    // leaves the file naming an address that is taken, whatever this run
    // was to do.
    outcome staged = file.stage(format_mac_file(next), held == record_match::same ? number : "");
    if (held == record_match::same && ifempty) {
        // Left as it is, the file would give the same address to the next
        // board.
        con_line("MAC address in flash ROM is already set, skip");
        if (!staged.ok())
            return not_advanced(std::move(staged));
        if (outcome committed = file.commit(number); !committed.ok())
            return not_advanced(std::move(committed));
        return announce_next(next);
    }

    // The staged file replaces the old file only once the address is in the
    // flash and read back: from then on the old file would hand the same
    // address to the next board.
    if (!staged.ok())
        return staged;

    // A stop request waits until the board holds the address and the file
    // has moved on: stopped in between, the next board would get it too.
    const interrupt_hold until_file_advanced;
    bios.assigning(where, mf.mac);
    if (held == record_match::partial) {
        // A run before this one was cut off while it programmed this very
        // address: the bytes it got are the address's, the rest still
        // blank. Programming the whole address finishes it.
        con_line("MAC address in flash ROM is partly written, complete it");
    } else if (held != record_match::blank) {
        con_line("MAC address in flash ROM is already set, clear data");
        outcome cleared = bios.edit_sector(data_3f000_4k, rec::sector_3f000,
                                           "Verify MAC address failed",
                                           [&](sector_edit& s) { s.blank(where); });
        if (!cleared.ok())
            return cleared;
    }

    bios.program_record(where.offset, mf.mac, mac_len);
    if (bios.verify(where.offset, mf.mac, mac_len) != 0)
        return outcome::verify_failed("Verify MAC address failed");

    if (outcome committed = file.commit(number); !committed.ok())
        return not_advanced(std::move(committed));
    return announce_next(next);
}
