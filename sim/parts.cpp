// Fixed data of the simulator: processor models, flash parts, and the SFDP
// area a generated part answers with.
#include <algorithm>
#include <bit>
#include <cctype>
#include <csignal>

#include "sim/board_config.h"
#include "sim/text.h"

namespace sim {

namespace {

bool same_text(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Register 0x90 holds "QRL" and the model digit, least significant byte at
// the lowest address.
constexpr uint32_t qrl(char digit)
{
    return 0x51u | 0x52u << 8 | 0x4Cu << 16 | uint32_t(uint8_t(digit)) << 24;
}

struct model_row {
    const char* name;
    uint32_t signature;
};

constexpr model_row models[] = {
    {"LA", qrl('1')}, {"LB", qrl('2')}, {"LC", qrl('3')}, {"LD", qrl('4')},
    {"LE", qrl('5')}, {"LF", qrl('6')}, {"LG", qrl('7')}, {"LH", qrl('8')},
};

// What an operator's Ctrl-C, a supervisor's stop or a closed terminal
// sends.
struct signal_row {
    const char* name;
    int number;
};

constexpr signal_row signals[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};

// The tool's own table first (so that a size maps to the part the tool
// knows), then parts that the tool must size from their SFDP data. Busy
// times are each datasheet's typical figures (Macronix: "Erase and
// programming performance"; Winbond: "AC electrical characteristics",
// tSE, tBE2, tCE, tPP): 4 KB sector erase, 64 KB block erase and chip erase
// in ms, page program in us. A part sized by SFDP alone is in no row and
// takes the board clock's defaults (see board_busy_times). The figures
// marked "checked" agree with the ones quoted from the revision named; the
// others were entered from the datasheets as known and still want checking
// against them.
constexpr part_info parts[] = {
    {"MX25L2005",   {0xC2, 0x20, 0x12}, 0x40000,   {60, 700, 2000, 1400}},      // MX25L2005C datasheet
    {"MX25L1605",   {0xC2, 0x20, 0x15}, 0x200000,  {60, 700, 14000, 1400}},     // MX25L1605D datasheet
    {"MX25U6435F",  {0xC2, 0x25, 0x37}, 0x800000,  {35, 400, 20000, 500}},      // MX25U6435F datasheet
    {"MX25U12835F", {0xC2, 0x25, 0x38}, 0x1000000, {35, 400, 50000, 500}},      // MX25U12835F datasheet
    {"MX25L3233F",  {0xC2, 0x20, 0x16}, 0x400000,  {30, 250, 10000, 500}},      // MX25L3233F datasheet
    {"MX25L6433F",  {0xC2, 0x20, 0x17}, 0x800000,  {25, 250, 20000, 330}},      // MX25L6433F datasheet PM2130 rev. 1.4, checked
    {"W25Q128JV",   {0xEF, 0x40, 0x18}, 0x1000000, {45, 150, 40000, 400}},      // W25Q128JV datasheet (tSE, tPP checked)
    {"MX25L25645G", {0xC2, 0x20, 0x19}, 0x2000000, {30, 250, 60000, 150}},      // MX25L25645G datasheet
    {"W25Q256JV",   {0xEF, 0x40, 0x19}, 0x2000000, {50, 150, 80000, 700}},      // W25Q256JV datasheet
    {"MX66L51235F", {0xC2, 0x20, 0x1A}, 0x4000000, {43, 400, 200000, 330}},     // MX66L51235F datasheet
    {"MX66L1G45G",  {0xC2, 0x20, 0x1B}, 0x8000000, {30, 250, 250000, 150}},     // MX66L1G45G datasheet
};

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (unsigned i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> 8 * i);
}

} // namespace

uint32_t model_signature(std::string_view model)
{
    for (const auto& m : models)
        if (same_text(model, m.name))
            return m.signature;
    return 0;
}

std::string_view model_of_signature(uint32_t sig)
{
    for (const auto& m : models)
        if (m.signature == sig)
            return m.name;
    return {};
}

int signal_number(std::string_view name)
{
    for (const auto& s : signals)
        if (same_text(name, s.name))
            return s.number;
    return 0;
}

uint32_t board_config::signature_value() const
{
    return signature ? *signature : model_signature(model);
}

std::span<const part_info> known_parts()
{
    return parts;
}

const part_info* find_part(std::string_view name)
{
    for (const auto& p : parts)
        if (same_text(name, p.name))
            return &p;
    return nullptr;
}

const part_info* find_part(const std::array<uint8_t, 3>& id)
{
    for (const auto& p : parts)
        if (p.id == id)
            return &p;
    return nullptr;
}

busy_times board_busy_times(const board_config& cfg)
{
    const part_info* p = find_part(cfg.jedec_id);
    const part_timing known = p ? p->timing : part_timing{};
    const timing_config& t = cfg.timing;
    // The configured figure, else the datasheet's, else the default.
    auto pick = [](const std::optional<uint32_t>& set, uint32_t datasheet, uint64_t fallback) {
        return set ? uint64_t{*set} : datasheet ? uint64_t{datasheet} : fallback;
    };
    constexpr uint64_t ms = 1000000, us = 1000;
    const uint64_t chip_default_ms = (uint64_t{cfg.size} * 1000 + 0xFFFFF) >> 20; // 1,000 ms per MB
    return busy_times{
        pick(t.sector_erase_ms, known.sector_erase_ms, 50) * ms,
        pick(t.block_erase_ms, known.block_erase_ms, 150) * ms,
        pick(t.chip_erase_ms, known.chip_erase_ms, chip_default_ms) * ms,
        pick(t.page_program_us, known.page_program_us, 700) * us,
    };
}

std::array<uint8_t, 3> generic_jedec_id(uint32_t size)
{
    // The usual capacity code: log2 of the size in bytes.
    const unsigned log2 = std::bit_width(size - 1);
    return {0xC8, 0x40, static_cast<uint8_t>(log2)};
}

std::vector<uint8_t> make_sfdp(uint32_t size_bytes)
{
    // JESD216 (revision 1.0): the SFDP header, one parameter header, and the
    // nine-dword basic flash parameter table at 0x30.
    constexpr size_t table = 0x30;
    std::vector<uint8_t> v(table + 9 * 4, 0xFF);
    const uint8_t header[] = {
        'S', 'F', 'D', 'P', // signature 0x50444653
        0x00, 0x01,         // minor, major revision
        0x00,               // number of parameter headers minus one
        0xFF,               // unused
        0x00, 0x00, 0x01,   // basic table: ID LSB, minor, major revision
        0x09,               // its length in dwords
        table, 0x00, 0x00,  // its pointer
        0xFF,               // ID MSB
    };
    std::copy(std::begin(header), std::end(header), v.begin());

    // Address bytes (bits 18:17): 00 = 3-byte only, 10 = 4-byte only; parts
    // above 16 MB come up in 4-byte addressing with the plain opcodes.
    const uint32_t addressing = size_bytes > 0x1000000 ? 0x2u << 17 : 0;
    // 4 KB erase everywhere (01), write granularity 64 bytes or more,
    // 4 KB erase opcode 20; no dual/quad reads; reserved bits set.
    put32(v, table + 0, 0xFF800000u | addressing | 0x20u << 8 | 0xE0u | 0x04u | 0x01u);

    // Density: up to 2 Gbit the size in bits minus one; above, bit 31 set and
    // the power of two of the size in bits.
    const uint64_t bits = uint64_t{size_bytes} * 8;
    const uint32_t density = bits <= (uint64_t{1} << 31)
                                 ? static_cast<uint32_t>(bits - 1)
                                 : 0x80000000u | static_cast<uint32_t>(std::bit_width(bits - 1));
    put32(v, table + 4, density);
    put32(v, table + 8, 0x00000000);  // no 1-4-4 / 1-1-4 fast read
    put32(v, table + 12, 0x00000000); // no 1-1-2 / 1-2-2 fast read
    put32(v, table + 16, 0xFFFFFFEE); // no 2-2-2 / 4-4-4 fast read
    put32(v, table + 20, 0x0000FFFF);
    put32(v, table + 24, 0x0000FFFF);
    // Erase types: 1 = 4 KB (2^12) with 20, 2 = 64 KB (2^16) with D8.
    put32(v, table + 28, 0xD8u << 24 | 0x10u << 16 | 0x20u << 8 | 0x0Cu);
    put32(v, table + 32, 0x00000000);
    return v;
}

std::array<uint8_t, 3> parse_jedec_id(std::string_view text)
{
    std::array<uint8_t, 3> id{};
    size_t i = 0;
    unsigned n = 0;
    auto bad = [&] { return board_error("a JEDEC ID is three hexadecimal bytes, like \"C2 25 37\": \"" +
                                        std::string(text) + "\""); };
    while (true) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == text.size())
            break;
        size_t j = i;
        while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j])))
            ++j;
        if (j == i || j - i > 2 || n == 3 || (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))))
            throw bad();
        id[n++] = static_cast<uint8_t>(std::stoul(std::string(text.substr(i, j - i)), nullptr, 16));
        i = j;
    }
    if (n != 3)
        throw bad();
    return id;
}

std::string format_jedec_id(const std::array<uint8_t, 3>& id)
{
    return strprintf("%02X %02X %02X", id[0], id[1], id[2]);
}

void validate(const board_config& cfg)
{
    if (model_signature(cfg.model) == 0)
        throw board_error("unknown model \"" + cfg.model + "\" (models are LA to LH)");
    if (cfg.size < min_flash_size || cfg.size > max_flash_size || cfg.size % flash_size_unit != 0)
        throw board_error(strprintf("flash size %u: sizes are 64 KB to 256 MB in steps of 64 KB", cfg.size));
    if (!cfg.sfdp_file.empty() && !cfg.sfdp)
        throw board_error("an SFDP file is named but the part has no SFDP (flash.sfdp = false)");
    if (cfg.sfdp_data.size() > max_sfdp_size)
        throw board_error("SFDP data beyond the 16 MB that a 3-byte SFDP address reaches");
    if (cfg.faults.spi_error_after != 0 && cfg.faults.spi_error == 0)
        throw board_error("faults.spi_error must be non-zero when faults.spi_error_after is set");
    if (signal_number(cfg.faults.signal) == 0)
        throw board_error("faults.signal \"" + cfg.faults.signal + "\" is not a signal the board sends (INT, TERM or HUP)");
    for (uint32_t a : cfg.faults.weak_bytes)
        if (a >= cfg.size)
            throw board_error(strprintf("weak byte 0x%X lies beyond the flash (%u bytes)", a, cfg.size));
}

} // namespace sim
