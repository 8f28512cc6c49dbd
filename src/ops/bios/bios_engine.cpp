// The update and verify engines behind the "u" and "v" commands.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "ops/bios/bios_image.h"
#include "ops/bios/preserved_areas.h"
#include "ops/bios/sector_merge.h"
#include "platform/console.h"
#include "util/file_util.h"

namespace {

// Sizes both buffers of the verify and is the block length given to the copier, so no piece may be
// longer than this.
constexpr uint32_t verify_block = 0x800;
// The customer CMOS defaults and the rest of their sector above them are
// cleared by every update, whatever the image holds there.
constexpr uint32_t cmos_sector = rec::sector_of(rec::cmos_cleared.offset);
// Both bounds are offsets inside the sector, so they index the sector buffer directly; the upper
// one is exclusive.
constexpr uint32_t cmos_clear_from = rec::cmos_cleared.offset - cmos_sector;
constexpr uint32_t cmos_clear_to = rec::cmos_cleared.end() - cmos_sector;

// Step codes of the progress line.
constexpr merge_steps update_steps{508, 514, 516, 519, 525, 533, 535, 538, 550};
constexpr int update_done = 552;
constexpr int verify_block_done = 632;
constexpr int verify_done = 634;

// The engines write at bios_base - size_before_min_bios; an image reaching
// below the start of the flash would wrap round to its top. Null when the
// loaded image fits, else why not.
const char* image_misfit(unsigned long bios_base)
{
    if (!bios_buf)
        return "No BIOS image loaded.";
    // Equal values pass, as the image then starts at flash address 0. With a base of 0x20000 and
    // 0x60000 bytes before it, the 32-bit start would be 0xFFFC0000.
    if (size_before_min_bios > bios_base)
        return "Flash ROM too small for this BIOS image.";
    return nullptr;
}

using list_ptr = std::unique_ptr<skip_area_list, skip_area_list_deleter>;

constexpr const char* list_failed = "call make_std_skipcopy_list error.";

} // namespace

// Works upward through the image one sector at a time: gather the contents, clear the CMOS
// defaults, write. The first sector that fails ends the run, and the sectors before it stay as
// written.
outcome update_flash_from_file(const bios_region& bios, const char* path, const cpu_info* cpu,
                               const image_parts& with, bool diff, unit_tally* tally)
{
    if (const char* why = image_misfit(bios.base()))
        return outcome::refused(why);
    // Static, so all calls share these two buffers and must not overlap.
    static sector_buffer sector_buf;
    static sector_buffer flash_buf;
    uint8_t* const sector = sector_buf.fresh();
    con_printf("Updating flash BIOS ROM data from %s:\n", path);
    // Must outlive the copier set up from it below; list_ptr frees it on every way out.
    list_ptr list(
        make_std_skipcopy_list(cpu, {.updating = true, .with = with, .skip_acpi = false}));
    if (!list)
        return outcome::failed(list_failed);

    bios.enable_access();
    flash_device& flash = bios.flash();
    // Flash address of image offset 0. image_misfit() has ruled out that the subtraction goes
    // below zero.
    const uint32_t image_base = static_cast<uint32_t>(bios.base()) - size_before_min_bios;
    sector_merger m{flash, image_base, bios_file_size, sector, update_steps};
    // The second buffer is handed over only for a differential update, which has to hold the flash
    // contents beside the new ones.
    if (diff)
        m.have = flash_buf.fresh();
    m.tally = tally;
    init_skip_copier(&m.copier, list.get());
    // The CMOS sector is counted from the start of the BIOS region, p from the start of the image.
    // With 0x60000 bytes before the region, region offset 0x2000 is image offset 0x62000.
    const uint32_t cmos_block = size_before_min_bios + cmos_sector;

    for (uint32_t p = 0; p < bios_file_size; p += flash_device::sector_size) {
        const int whole = m.gather(p, [](uint32_t off, uint8_t* dst, int len) {
            copy_from_bios_buf(off, dst, len);
            return true;
        });
        // Has to stand between gather and write: an earlier fill would be overwritten by the
        // gathered bytes, a later one would miss the flash.
        if (p == cmos_block)
            std::fill(sector + cmos_clear_from, sector + cmos_clear_to, uint8_t{0xFF});
        if (outcome written = m.write(p, whole == 1); !written.ok())
            return written;
    }
    print_progress(bios_file_size, bios_file_size, update_done);
    con_printf("\n");
    return m.report();
}

// Compares just the pieces that the list marks as copied, so areas that stay the board's may
// differ from the image without an error. The first mismatch ends the run.
outcome verify_flash_from_file(const bios_region& bios, const char* path, const cpu_info* cpu,
                               const image_parts& with, bool skip_acpi)
{
    if (const char* why = image_misfit(bios.base()))
        return outcome::refused(why);
    // The nothrow form gives null when memory is short, which becomes a failed outcome instead of
    // an exception.
    std::unique_ptr<uint8_t[]> rom_buf(new (std::nothrow) uint8_t[verify_block]);
    if (!rom_buf)
        return outcome::failed("malloc rom_buf error.");
    std::unique_ptr<uint8_t[]> file_buf(new (std::nothrow) uint8_t[verify_block]);
    if (!file_buf)
        return outcome::failed("malloc file_buf error.");
    con_printf("Verifying flash BIOS ROM data from %s:\n", path);
    list_ptr list(
        make_std_skipcopy_list(cpu, {.updating = false, .with = with, .skip_acpi = skip_acpi}));
    if (!list)
        return outcome::failed(list_failed);

    bios.enable_access();
    flash_device& flash = bios.flash();
    const uint32_t image_base = static_cast<uint32_t>(bios.base()) - size_before_min_bios;
    skip_copier copier;
    init_skip_copier(&copier, list.get());
    for (uint32_t p = 0; p < bios_file_size; p += verify_block) {
        // One copier serves the whole image, and each block must be entered before its pieces are
        // fetched; the end marker then closes the inner loop.
        skip_copier_enter_block(&copier, p, static_cast<int32_t>(verify_block));
        skip_copier_iteration it;
        for (skip_copier_iterate(&copier, &it); it.piece_kind != skip_piece_end;
             skip_copier_iterate(&copier, &it)) {
            if (it.piece_kind != skip_piece_copy)
                continue;
            const auto len = static_cast<uint32_t>(it.piece_len);
            copy_from_bios_buf(it.piece_offset, file_buf.get(), it.piece_len);
            // piece_offset counts from the start of the image, not of the block, so the same value
            // finds the bytes in the image and, added to image_base, in the flash.
            flash.read(image_base + it.piece_offset, rom_buf.get(), len);
            if (std::memcmp(file_buf.get(), rom_buf.get(), len) != 0)
                return outcome::verify_failed("Verify error.");
        }
        print_progress(p, bios_file_size, verify_block_done);
    }
    print_progress(bios_file_size, bios_file_size, verify_done);
    con_printf("\n");
    return outcome::done();
}
