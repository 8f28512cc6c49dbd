/*
 * Prints a simulated board as text in two independent parts: its configuration, one topic per
 * line, and then the records in the top 256 KB of its flash. The record part runs off a constant
 * table. For a row that applies to the board's processor model, the loop copies out the row's
 * bytes, marks them blank or set, and passes set bytes to the row's reading function if it has
 * one. Readings index fixed positions in those bytes, so a row's length must cover what its
 * reading touches. Nothing is kept between calls.
 */
#include "board_show.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "ops/records/kbd_firmware.h"
#include "sim/text.h"
#include "util/text.h"

namespace {

using sim::strprintf;

// Processor models as bits, for the rows that only some models have.
constexpr unsigned model_bit(char letter) { return 1u << (letter - 'A'); }
// Bits 0 to 7 stand for the letters A to H. A row with exactly this value is also shown for a
// foreign processor, so a row meant for known models only must leave a bit out.
constexpr unsigned all_models = 0xFF;
constexpr unsigned la_to_lg = all_models & ~model_bit('H');
constexpr unsigned lf = model_bit('F');
constexpr unsigned lg = model_bit('G');
constexpr unsigned lh = model_bit('H');

// The records' bytes as read from the flash, in order.
using bytes = std::vector<uint8_t>;

std::string as_colon_hex(const bytes& b) { return hex_text(b.data(), b.size(), ":"); }
std::string as_blank_hex(const bytes& b) { return hex_text(b.data(), b.size(), " "); }

// Keyboard firmware date version: DA 7E, then year, month, day in BCD.
// Either signature byte alone marks a date as present.
std::string as_kbd_date(const bytes& b)
{
    // Needs the five bytes its table row supplies: two of signature, then three of date.
    if (b[0] != 0xDA && b[1] != 0x7E)
        return "no date version";
    return kbd_date_text(&b[2]);
}

// Flash-disk driver: 55 AA, and somewhere in it CR LF "QRL SPI FLASH-DISK "
// followed by the version text up to a NUL.
std::string as_fdd_version(const bytes& b)
{
    if (b[0] != 0x55 || b[1] != 0xAA)
        return "no driver (no 55 AA signature)";
    static const char tag[] = "\r\nQRL SPI FLASH-DISK ";
    const size_t tag_len = sizeof tag - 1;
    // Adding on the left keeps the bound right for a record shorter than the tag, where an
    // unsigned b.size() - tag_len would wrap.
    for (size_t i = 2; i + tag_len <= b.size(); ++i) {
        if (std::memcmp(&b[i], tag, tag_len) != 0)
            continue;
        size_t n = 0;
        // Skipping two bytes drops the CR LF, so the quoted text starts at "QRL". It ends at a
        // NUL, the end of the record or 64 characters, whichever comes first; 19 of those 64 are
        // the tag itself.
        while (i + 2 + n < b.size() && b[i + 2 + n] != 0 && n < 64)
            ++n;
        const std::string_view text(reinterpret_cast<const char*>(&b[i + 2]), n);
        return "version \"" + printable_text(text, unprintable::dot) + "\"";
    }
    return "driver without a version tag";
}

// Crossbar data carries in bytes 4-7 (little-endian) the sum of its bytes
// 16-239.
std::string as_crossbar(const bytes& b)
{
    uint32_t sum = 0;
    // The row's length of 240 is what ends the sum at byte 239. 224 bytes add up to at most 57120,
    // so the sum can't overflow.
    for (size_t i = 16; i < b.size(); ++i)
        sum += b[i];
    // The top byte is widened to unsigned first, since shifting a value of 0x80 or more by 24
    // would reach the sign bit of an int.
    const uint32_t stored = b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24;
    if (stored == sum)
        return strprintf("checksum %08X ok", sum);
    return strprintf("checksum %08X, bytes 16-239 sum to %08X", stored, sum);
}

// Rows may overlap or share an offset: the date at 0x3E100 lies inside the keyboard firmware row,
// whose 4094 bytes stop at 0x3EFFE, where the MTBF high counter begins. With spots given, offset
// and len are only printed, so len should equal the number of spots.
struct record_row {
    uint32_t offset;           // BIOS-region offset of the first byte
    uint32_t len;
    const char* name;
    unsigned models;
    std::string (*reading)(const bytes&); // null: set or blank only
    std::span<const uint32_t> spots; // scattered bytes (PLL); empty: offset..offset+len
};

// PLL bytes lie around the MTBF upper limit, not in one piece.
constexpr uint32_t pll_lf[] = {0x3FFB6, 0x3FFB7, 0x3FFBB, 0x3FFBC, 0x3FFBD, 0x3FFBE, 0x3FFBF};
constexpr uint32_t pll_lg[] = {0x3FFB6, 0x3FFB7, 0x3FFBB, 0x3FFBC, 0x3FFBD, 0x3FFBF};

// The map of the record sectors, in address order.
const record_row rows[] = {
    {0x3BC00, 256, "customer CMOS defaults", all_models, nullptr, {}},
    {0x3C000, 4096, "keyboard firmware, second 4 KB", all_models, nullptr, {}},
    {0x3D000, 4096, "MTBF counter sector", all_models, nullptr, {}},
    {0x3E000, 4094, "keyboard firmware, first 4 KB", all_models, nullptr, {}},
    {0x3E100, 5, "keyboard firmware date", all_models, as_kbd_date, {}},
    {0x3EFFE, 2, "MTBF high counter", all_models, as_blank_hex, {}},
    {0x3F000, 2048, "flash-disk driver", all_models, as_fdd_version, {}},
    {0x3F800, 0x600, "front-door code", la_to_lg & ~lg, nullptr, {}},
    {0x3F800, 0x500, "front-door code", lg, nullptr, {}},
    {0x3FA00, 6, "MAC1", lh, as_colon_hex, {}},
    {0x3FD00, 240, "crossbar data", lg, as_crossbar, {}},
    {0x3FE00, 416, "ISO info", all_models, nullptr, {}},
    {0x3FF58, 6, "CPU serial number", all_models, as_blank_hex, {}},
    {0x3FFA0, 8, "ISO checksum", all_models, as_blank_hex, {}},
    {0x3FFB0, 6, "MAC0", all_models, as_colon_hex, {}},
    {0x3FFB6, 7, "PLL bytes", lf, as_colon_hex, pll_lf},
    {0x3FFB6, 6, "PLL bytes", lg, as_colon_hex, pll_lg},
    {0x3FFB8, 3, "MTBF upper limit", all_models, as_blank_hex, {}},
    {0x3FFC0, 32, "ISO data", all_models, nullptr, {}},
};

unsigned models_of(const sim::board_config& cfg)
{
    // The model's second letter picks the bit: "LG" gives 'G', bit 6, 0x40. An unknown signature
    // gives 0, which show_records takes as a foreign processor.
    const std::string_view m = sim::model_of_signature(cfg.signature_value());
    return m.empty() ? 0 : model_bit(m[1]);
}

std::string size_text(uint32_t size)
{
    // Only whole megabytes print as MB: 0x800000 is "8 MB", while 0x180000 is "1536 KB".
    if (size % 0x100000 == 0)
        return strprintf("%u MB", size / 0x100000);
    return strprintf("%u KB", size / 1024);
}

} // namespace

void describe_board(std::ostream& os, const std::filesystem::path& dir, const sim::board_config& cfg)
{
    const uint32_t sig = cfg.signature_value();
    const std::string_view model = sim::model_of_signature(sig);
    char sig_bytes[4];
    // Lowest byte first, so 0x44434241 would read "ABCD".
    for (int i = 0; i < 4; ++i)
        sig_bytes[i] = static_cast<char>(sig >> 8 * i);
    const std::string text = printable_text(std::string_view(sig_bytes, 4), unprintable::dot);
    os << "board       " << dir.string() << "\n";
    os << "model       "
       << (model.empty() ? std::string("none (a foreign processor)") : std::string(model))
       << strprintf(", PCI 0/0/0 0x90 = 0x%08X \"%s\"\n", sig, text.c_str());

    // The ID alone doesn't earn the part's name; the configured size must match too.
    const sim::part_info* part = sim::find_part(cfg.jedec_id);
    os << "flash       " << (part && part->size == cfg.size ? part->name : "generic part") << ", JEDEC ID "
       << sim::format_jedec_id(cfg.jedec_id) << strprintf(", %u bytes (%s)\n", cfg.size, size_text(cfg.size).c_str());
    os << "sfdp        ";
    if (!cfg.sfdp)
        os << "none\n";
    else if (!cfg.sfdp_file.empty())
        os << "from " << cfg.sfdp_file << strprintf(" (%zu bytes)\n", cfg.sfdp_data.size());
    else
        os << "JESD216 table describing " << size_text(cfg.size) << "\n";

    // Bit 0 switches the decode on and the mask keeps bits 4 to 15 as the base, so 0xFC01 prints
    // as on, base 0xFC00.
    os << strprintf("pci         0/0/0 0x40 = 0x%08X (SPI I/O decode %s", cfg.spi_base,
                    cfg.spi_base & 1 ? "on" : "off");
    if (cfg.spi_base & 1)
        os << strprintf(", base 0x%04X", cfg.spi_base & 0xFFF0);
    os << strprintf("), 0/7/0 0xC4 = 0x%08X, 0/7/0 0x40 = 0x%08X\n", cfg.reg_38c4, cfg.reg_3840);
    os << strprintf("port 0x72   %u busy reads after the first write\n", cfg.port72_busy_reads);
    const auto& f = cfg.faults;
    os << strprintf("timing      WIP for %u status reads after a page program, %u after an erase\n", f.busy_reads,
                    f.erase_busy_reads);
    // The board clock's figures: [timing], else the part's datasheet's,
    // else the defaults.
    const sim::busy_times busy = sim::board_busy_times(cfg);
    // Times are held in nanoseconds, and the divisions drop any fraction.
    constexpr uint64_t ms = 1000000;
    os << strprintf("clock       port access %u ns; 4 KB erase %llu ms, 64 KB erase %llu ms, chip erase %llu ms, "
                    "page program %llu us\n",
                    cfg.timing.port_access_ns, static_cast<unsigned long long>(busy.sector_erase_ns / ms),
                    static_cast<unsigned long long>(busy.block_erase_ns / ms),
                    static_cast<unsigned long long>(busy.chip_erase_ns / ms),
                    static_cast<unsigned long long>(busy.page_program_ns / 1000));
    std::string faults;
    auto add = [&](const std::string& s) { faults += (faults.empty() ? "" : ", ") + s; };
    // A count of zero means the fault is off, here and for the two counts below.
    if (f.power_cut_after)
        add(strprintf("power cut at erase/program %u", f.power_cut_after));
    if (f.spi_error_after)
        add(strprintf("SPI error 0x%02X after erase/program %u", f.spi_error, f.spi_error_after));
    if (f.signal_after)
        add(strprintf("signal %s after erase/program %u", f.signal.c_str(), f.signal_after));
    if (f.stuck_wip)
        add("WIP stuck");
    if (f.stuck_controller)
        add("controller stuck");
    if (!f.weak_bytes.empty()) {
        std::string w;
        for (uint32_t a : f.weak_bytes)
            w += strprintf("%s0x%X", w.empty() ? "" : " ", a);
        add("weak bytes " + w);
    }
    os << "faults      " << (faults.empty() ? "none" : faults) << "\n";
}

void show_records(std::ostream& os, const sim::board_config& cfg, const std::vector<uint8_t>& flash)
{
    // The first test keeps the subtraction below from wrapping, the second keeps the table's
    // offsets inside the buffer.
    if (cfg.size < bios_region_len || flash.size() != cfg.size) {
        os << "\nno BIOS region: the flash is smaller than 256 KB\n";
        return;
    }
    // For an 8 MB flash the base is 0x7C0000, so MAC0 at 0x3FFB0 is read from 0x7FFFB0.
    const auto bios_base = static_cast<uint32_t>(cfg.size - bios_region_len);
    const unsigned model = models_of(cfg);
    os << strprintf("\nBIOS region records (BIOS region at flash 0x%X):\n", bios_base);
    for (const auto& r : rows) {
        // A foreign processor: show only what every model has.
        if (model ? !(r.models & model) : r.models != all_models)
            continue;
        bytes b;
        if (!r.spots.empty()) {
            for (uint32_t s : r.spots)
                b.push_back(flash[bios_base + s]);
        } else {
            b.assign(flash.begin() + bios_base + r.offset, flash.begin() + bios_base + r.offset + r.len);
        }
        // 0xFF is what erased flash reads as. A blank record skips its reading, which would
        // otherwise report on bytes nobody wrote.
        const bool blank = std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0xFF; });
        std::string line = strprintf("  0x%05X %5u  %-32s %-5s", r.offset, r.len, r.name, blank ? "blank" : "set");
        if (!blank && r.reading)
            line += "  " + r.reading(b);
        // "set" is padded to five columns, so a row without a reading would end in blanks.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        os << line << "\n";
    }
    show_iso_info(os, flash, bios_base);
}
