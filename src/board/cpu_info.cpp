/*
 * Identifies the board model by the signature read from PCI configuration space and fills cpu_info
 * with that model's properties. model_table holds one row per model, and a row may point to a
 * pll_info_t that ties register byte patterns to readable clock settings. fix_mtbf_timer() is a
 * separate step that works on the hardware directly; need_fix_mtbf_timer is the model's flag for
 * it.
 */
#include "board/cpu_info.h"

#include <cstring>
#include <iterator>

#include "board/record_map.h"
#include "platform/poll.h"
#include "platform/ports.h"

namespace {
// Row order matters: pll_table_lg refers to these rows by index, so a row inserted in the middle
// would shift the texts of those after it.
constexpr uint8_t lg_bytes[][6] = {
    {0x30, 0x03, 0x0F, 0x1A, 0x1F, 0x07}, {0x48, 0x03, 0x0F, 0x1A, 0xBF, 0x07},
    {0x48, 0x03, 0x23, 0x1A, 0x0F, 0x07}, {0x60, 0x43, 0x0F, 0x1A, 0x8F, 0x07},
    {0x60, 0x43, 0x23, 0x1A, 0xEF, 0x07}, {0x60, 0x03, 0x0F, 0x02, 0xBF, 0x09},
    {0x50, 0x42, 0x0F, 0x1A, 0x6F, 0x07}, {0x78, 0x03, 0x0F, 0x02, 0x4F, 0x09},
    {0x90, 0x53, 0x0F, 0x1A, 0xDF, 0x07}, {0x90, 0x53, 0x23, 0x1A, 0x3F, 0x07},
    {0xA0, 0x53, 0x0F, 0x1A, 0xEF, 0x08}, {0xA8, 0x53, 0x0F, 0x02, 0xDF, 0x09},
    {0xB4, 0x53, 0x0F, 0x02, 0xAF, 0x09}, {0x30, 0x03, 0x0F, 0x02, 0x8F, 0x07},
    {0x48, 0x03, 0x0F, 0x02, 0x1F, 0x07}, {0x48, 0x03, 0x23, 0x02, 0x7F, 0x07},
    {0x60, 0x43, 0x0F, 0x02, 0x3F, 0x07}, {0x60, 0x43, 0x23, 0x02, 0x4F, 0x07},
    {0x50, 0x42, 0x0F, 0x02, 0xDF, 0x07}, {0x90, 0x53, 0x0F, 0x02, 0x3F, 0x07},
    {0x90, 0x53, 0x23, 0x02, 0x9F, 0x07}, {0xA0, 0x53, 0x0F, 0x02, 0x5F, 0x08},
};

constexpr uint8_t lf_bytes[][7] = {
    {0x78, 0xC0, 0x63, 0x35, 0x50, 0x80, 0x1D},
    {0x78, 0xC0, 0x63, 0x35, 0x54, 0x80, 0x1D},
};

struct model_row {
    uint32_t signature;
    const char* name;
    uint8_t spi_ckdiv;
    int need_fix_mtbf_timer;
    int has_frontdoor;
    int has_crossbar;
    const pll_info_t* pll_info;
    int has_mac1;
};

// The digit lands in the top byte: '1' is 0x31, giving 0x314C5251, which is "QRL1" in
// little-endian byte order. The cast to uint8_t prevents sign extension into the other bits.
constexpr uint32_t sig(char digit)
{
    return 0x004C5251u | static_cast<uint32_t>(static_cast<uint8_t>(digit)) << 24; // "QRL" + digit
}
} // namespace

// The text does not identify a row: entries 0 and 13 both read 200/200/33 but have different
// bytes.
const pll_entry_t pll_table_lg[] = {
    {lg_bytes[0], "200/200/33"},   {lg_bytes[1], "300/300/33"},   {lg_bytes[2], "300/300/100"},
    {lg_bytes[3], "400/200/33"},   {lg_bytes[4], "400/200/100"},  {lg_bytes[5], "400/400/33"},
    {lg_bytes[6], "500/250/33"},   {lg_bytes[7], "500/500/33"},   {lg_bytes[8], "400/300/33"},
    {lg_bytes[9], "400/300/100"},  {lg_bytes[10], "444/333/33"},  {lg_bytes[11], "466/350/33"},
    {lg_bytes[12], "500/375/33"},  {lg_bytes[13], "200/200/33"},  {lg_bytes[14], "300/300/33"},
    {lg_bytes[15], "300/300/100"}, {lg_bytes[16], "400/200/33"},  {lg_bytes[17], "400/200/100"},
    {lg_bytes[18], "500/250/33"},  {lg_bytes[19], "400/300/33"},  {lg_bytes[20], "400/300/100"},
    {lg_bytes[21], "444/333/33"},
};
const int pll_table_len_lg = sizeof pll_table_lg / sizeof pll_table_lg[0];

const pll_entry_t pll_table_lf[] = {
    {lf_bytes[0], "1G/800/33,NO-Addr-mirror,No-Add-Cmd-2T,2Rank"},
    {lf_bytes[1], "1G/800/33,Addr-mirror,No-Add-Cmd-2T,2Rank"},
};
const int pll_table_len_lf = sizeof pll_table_lf / sizeof pll_table_lf[0];

// pll_info_t carries a single length for the rec array and the byte rows, so a mismatch has to
// stop the build.
static_assert(std::size(rec::pll_lg) == std::size(lg_bytes[0]));
static_assert(std::size(rec::pll_lf) == std::size(lf_bytes[0]));

const pll_info_t pll_info_lg = {static_cast<int>(std::size(rec::pll_lg)), rec::pll_lg,
                                pll_table_lg, pll_table_len_lg};
const pll_info_t pll_info_lf = {static_cast<int>(std::size(rec::pll_lf)), rec::pll_lf,
                                pll_table_lf, pll_table_len_lf};

namespace {
// A null pll_info marks a model without a PLL table; only LF and LG have one. Signatures must stay
// distinct, because the search takes the first match.
const model_row model_table[] = {
    {sig('1'), "LA", 7, 1, 1, 0, nullptr, 0},
    {sig('2'), "LB", 12, 1, 1, 0, nullptr, 0},
    {sig('3'), "LC", 12, 0, 1, 0, nullptr, 0},
    {sig('4'), "LD", 12, 0, 1, 0, nullptr, 0},
    {sig('5'), "LE", 12, 0, 1, 0, nullptr, 0},
    {sig('6'), "LF", 12, 0, 1, 0, &pll_info_lf, 0},
    {sig('7'), "LG", 12, 0, 1, 1, &pll_info_lg, 0},
    {sig('8'), "LH", 12, 0, 0, 0, nullptr, 1},
};

constexpr uint32_t pci_signature = 0x90;
// Device 7 sits in bits 15-11: 7 << 11 is 0x3800, plus register 0x40.
constexpr uint32_t pci_mtbf_timer = 0x3840; // 0/7/0 register 0x40
constexpr uint16_t port_mtbf = 0x72;
} // namespace

// Returns 0 for a known model and 1 otherwise. On 1 only the four defaults below have been set;
// model_name, spi_ckdiv and need_fix_mtbf_timer keep what the caller had there.
int get_cpu_info(cpu_info* info)
{
    info->has_frontdoor = 1;
    info->has_crossbar = 0;
    info->pll_info = nullptr;
    info->has_mac1 = 0;

    const uint32_t signature = static_cast<uint32_t>(read_pci(pci_signature));
    for (const auto& row : model_table) {
        if (row.signature != signature)
            continue;
        std::strncpy(info->model_name, row.name, sizeof info->model_name - 1);
        // strncpy adds no terminator when the name fills the space it is given.
        info->model_name[sizeof info->model_name - 1] = '\0';
        info->spi_ckdiv = row.spi_ckdiv;
        info->need_fix_mtbf_timer = row.need_fix_mtbf_timer;
        info->has_frontdoor = row.has_frontdoor;
        info->has_crossbar = row.has_crossbar;
        info->pll_info = row.pll_info;
        info->has_mac1 = row.has_mac1;
        return 0;
    }
    return 1;
}

// Sets bit 8 of the timer's PCI register for the duration of the wait, polls port 72h until it
// reads back 0, then restores the register.
void fix_mtbf_timer()
{
    const uint32_t saved = static_cast<uint32_t>(read_pci(pci_mtbf_timer));
    write_pci(pci_mtbf_timer, saved | 0x100);
    // The register must go back as found even when the wait times out.
    struct restore {
        uint32_t v;
        ~restore() { write_pci(pci_mtbf_timer, v); }
    } guard{saved};
    poll_until(
        [] {
            // The zero is written again on every try, so success means a read of 0 directly after
            // a write.
            outportb(port_mtbf, 0x00);
            return inportb(port_mtbf) == 0x00;
        },
        &poll_limits_t::port72, "MTBF timer timeout: port 72h never read 0");
}
