#include "ops/bios/preserved_areas.h"

#include <memory>
#include <new>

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
    if (!use.updating)
        r.add(rec::sector_38000);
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
