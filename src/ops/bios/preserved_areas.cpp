#include "ops/bios/preserved_areas.h"

#include <memory>
#include <new>

#include "board/board_numbers.h"
#include "board/record_map.h"
#include "ops/bios/bios.h"
#include "platform/console.h"

namespace {

// Enters BIOS-region ranges at their place in the image, which may begin up
// to 256 KB below the BIOS region. Remembers the first failure.
struct range_adder {
    skip_area_list* list;
    uint32_t shift;
    bool failed = false;

    void add(unsigned long region_offset, uint32_t size)
    {
        if (append_skip_area_list(list, shift + static_cast<uint32_t>(region_offset), size) != 0)
            failed = true;
    }
    void add(const rec::area& a) { add(a.offset, a.len); }
};

// The list, with BIOS-region offset r entered as shift + r.
skip_area_list* make_skipcopy_list_at(uint32_t shift, const cpu_info* cpu,
                                      const skipcopy_use& use)
{
    const image_parts& with = use.with;
    std::unique_ptr<skip_area_list, skip_area_list_deleter> list(new (std::nothrow)
                                                                     skip_area_list{});
    if (!list || init_skip_area_list(list.get()) != 0) {
        con_line("alloc error.");
        return nullptr;
    }
    range_adder r{list.get(), shift};

    if (use.skip_acpi) {
        con_line("Skip LF ACPI data area.");
        r.add(rec::acpi_lf);
    }
    if (!use.updating) {
        r.add(rec::sector_38000);
        // The board's CMOS defaults, or the blank an update left there: no
        // image holds them, the update clears the area whatever the image has.
        r.add(rec::cmos_cleared);
    }
    if (with.kbd)
        con_line("With keyboard firmware");
    else
        r.add(rec::kbd_fw_high);
    r.add(rec::mtbf_counters);
    // The MTBF high counter sits in the last two bytes of the firmware
    // sector; it stays the board's even when the firmware comes from the image.
    if (with.kbd)
        r.add(rec::mtbf_high);
    else
        r.add(rec::kbd_fw_low.offset, rec::sector_len); // with the MTBF high counter
    if (with.fdd)
        con_line("With flash disk driver");
    else
        r.add(rec::fdd_driver);
    if (cpu->has_frontdoor) {
        if (with.frontdoor)
            con_line("With front door code");
        else
            // On crossbar models the front door area ends where the crossbar
            // data begins, and the crossbar data comes from the image.
            r.add(rec::frontdoor.offset, cpu->has_crossbar
                                               ? rec::crossbar.offset - rec::frontdoor.offset
                                               : rec::frontdoor.len);
    }
    if (cpu->has_mac1)
        r.add(rec::mac1);
    r.add(rec::iso_info.offset, rec::iso_checksum.end() - rec::iso_info.offset); // and checksum
    r.add(rec::mac0);
    if (with.pll)
        con_line("With PLL clock setting");
    else if (const pll_info_t* pll = cpu->pll_info)
        for (int i = 0; i < pll->num_bytes; ++i)
            r.add(pll->offsets[i], 1);
    if (with.mtbf)
        con_line("With MTBF upper limit");
    else
        r.add(rec::mtbf_limit);
    r.add(rec::iso_data);

    if (r.failed) {
        con_line("alloc error.");
        return nullptr;
    }
    sort_skip_area_list(list.get());
    if (check_skip_area_list_order(list.get()) != 0) {
        con_line("skip_area_list order error.");
        return nullptr;
    }
    return list.release();
}

} // namespace

skip_area_list* make_std_skipcopy_list(const cpu_info* cpu, const skipcopy_use& use)
{
    return make_skipcopy_list_at(bios_file_size - bios_min_size, cpu, use);
}

skip_area_list* make_board_records_list(const cpu_info* cpu)
{
    return make_skipcopy_list_at(0, cpu, {.updating = true, .with = {}, .skip_acpi = false});
}

std::vector<board_record> board_records(const cpu_info* cpu)
{
    using rec::area;
    std::vector<board_record> r;
    for (const board_number& n : board_numbers) {
        if (!n.on(*cpu))
            continue;
        board_record number{n.name, {n.area}, n.shown == board_number::form::mac ? record_shown::mac
                                                                                 : record_shown::serial};
        if (n.second_copy.len != 0)
            number.areas.push_back(n.second_copy);
        r.push_back(number);
    }
    r.push_back({"keyboard firmware", {rec::kbd_fw_low, rec::kbd_fw_high}, record_shown::digest});
    r.push_back({"MTBF counters", {rec::mtbf_counters}, record_shown::digest});
    r.push_back({"MTBF high counter", {rec::mtbf_high}, record_shown::bytes_blank});
    r.push_back({"flash disk driver", {rec::fdd_driver}, record_shown::digest});
    if (cpu->has_frontdoor)
        r.push_back({"front door code",
                     {{rec::frontdoor.offset, cpu->has_crossbar
                                                  ? static_cast<uint32_t>(rec::crossbar.offset -
                                                                          rec::frontdoor.offset)
                                                  : rec::frontdoor.len}},
                     record_shown::digest});
    r.push_back({"ISO information",
                 {{rec::iso_info.offset,
                   static_cast<uint32_t>(rec::serial_plain.offset - rec::iso_info.offset)},
                  {rec::serial_plain.end(),
                   static_cast<uint32_t>(rec::iso_info.end() - rec::serial_plain.end())}},
                 record_shown::digest});
    r.push_back({"ISO checksum", {rec::iso_checksum}, record_shown::bytes_blank});
    if (const pll_info_t* pll = cpu->pll_info) {
        board_record bytes{"PLL bytes", {}, record_shown::bytes_colon};
        for (int i = 0; i < pll->num_bytes; ++i)
            bytes.areas.push_back({pll->offsets[i], 1});
        r.push_back(bytes);
    }
    r.push_back({"MTBF upper limit", {rec::mtbf_limit}, record_shown::bytes_blank});
    r.push_back({"ISO data",
                 {{rec::serial_scrambled.end(),
                   static_cast<uint32_t>(rec::iso_data.end() - rec::serial_scrambled.end())}},
                 record_shown::digest});
    return r;
}
