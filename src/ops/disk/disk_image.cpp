// "wdisk", "rdisk", "vdisk": the raw image of the internal flash disk, the
// flash below the BIOS region. Disk byte x is flash address x and file
// offset x; nothing of a file system is interpreted.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/record_map.h"
#include "ops/disk/disk.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/os_files.h"
#include "util/file_util.h"
#include "util/synced_file.h"

namespace {
constexpr uint32_t read_chunk = flash_device::read_chunk;
constexpr uint32_t sector = flash_device::sector_size;
constexpr uint32_t block = flash_device::block_size;

// vdisk's file, opened after the command has named it; null when it
// cannot be.
file_ptr open_disk_input(const char* path)
{
    file_ptr f(std::fopen(path, "rb"));
    if (!f) {
        interrupt_point(); // opening a FIFO waits for its other end; a stop ends that
        return f;
    }
    // The disk moves a page at a time: a larger buffer than stdio's own
    // spares thousands of system calls on a full disk.
    std::setvbuf(f.get(), nullptr, _IOFBF, 1 << 16);
    return f;
}
} // namespace

outcome write_flash_disk_image(flash_device& flash, const char* path, unsigned long flash_size,
                               bool fast, bool diff, unit_tally* tally)
{
    con_printf("Write flash disk image from %s:\n", path);
    const unsigned long disk_size = flash_size - bios_region_len;
    // Every sector's data is in hand before that sector is erased. A plain
    // file that reports its size is read a sector at a time (a block at a
    // time where a block is erased whole), so a run keeps
    // no copy of the disk; anything else (a pipe or FIFO, which reports no
    // size, a file of /proc, which reports 0) is known only at its end and
    // is read whole before the first erase.
    std::vector<uint8_t> image;
    file_ptr stream;
    uint32_t total = 0;
    const unsigned long long reported = os_plain_file_size(path);
    if (reported > 0) {
        if (reported > disk_size || reported % sector != 0)
            return outcome::refused("file size error");
        stream.reset(std::fopen(path, "rb"));
        if (!stream)
            return outcome::refused("unable to open input file " + std::string(path));
        total = static_cast<uint32_t>(reported);
    } else {
        if (outcome read = load_input(path, disk_size, &image, "Read file data error"); !read.ok())
            return read;
        if (image.size() % sector != 0)
            return outcome::refused("file size error");
        total = static_cast<uint32_t>(image.size());
    }
    static uint8_t unit_data[block];
    static uint8_t unit_flash[block]; // what the flash holds, when comparing first

    flash.get_spi()->enable_spi_access(1);
    // Only a part's own 64 KB erase erases a block: an opcode that erases
    // more would take the neighbours with it.
    const bool blocks = fast && flash.has_block_erase();
    if (fast && !blocks)
        con_line("The flash part has no 64 KB block erase; erasing 4 KB sectors.");
    const uint32_t page = flash.page_size();
    uint32_t blank_blocks = 0;
    unit_tally uncounted;
    unit_tally& counts = tally ? *tally : uncounted;
    // Only the sectors the file reaches are erased, each once before its
    // first page; the rest of the disk keeps its contents. With `fast` a
    // 64 KB block that the file covers whole is erased at once (one block
    // erase costs about what three sector erases do); a block the file ends
    // inside is erased sector by sector. With `diff` each such unit is read
    // and compared first (flash/erase_unit.h).
    for (uint32_t s = 0, unit = sector; s < total; s += unit) {
        const bool whole_block = blocks && s % block == 0 && total - s >= block;
        unit = whole_block ? block : sector;
        if (stream) {
            if (std::fread(unit_data, 1, unit, stream.get()) != unit)
                return outcome::failed("Read file data error");
        } else {
            std::copy_n(image.begin() + s, unit, unit_data);
        }
        counts.sectors += unit / sector;
        const unit_state state =
            diff ? compare_unit(flash, s, unit_data, unit_flash, unit) : unit_state::differs;
        if (state == unit_state::holds) {
            // Nothing to write; the pages are counted as a plain write
            // counts them, so that the output is the same.
            for (uint32_t p = s; p < s + unit; p += page) {
                print_progress(p, total, 846);
                blank_blocks += is_buf_all_ff(unit_data + (p - s), page) ? 1 : 0;
            }
            counts.held += unit / sector;
            continue;
        }
        // Between its erase and its last page the unit holds neither the
        // old disk nor the new: a stop request waits for the last page.
        const interrupt_hold whole_unit;
        for (uint32_t p = s; p < s + unit; p += page) {
            print_progress(p, total, 846);
            if (p == s && state == unit_state::differs) {
                if (whole_block)
                    flash.block_erase_with_check(p);
                else
                    flash.sector_erase_with_check(p);
                counts.counted_erase(unit);
                // An erase failure is checked here rather than left to the
                // next page program: a sector whose pages are all 0xFF
                // programs nothing and would otherwise pass unnoticed.
                if (outcome status = check_spi_error(*flash.get_spi()); !status.ok())
                    return status;
            }
            const uint8_t* data = unit_data + (p - s);
            // Erased flash already reads 0xFF.
            if (is_buf_all_ff(data, page)) {
                ++blank_blocks;
                continue;
            }
            print_progress(p, total, 859);
            flash.write(p, data, page);
            counts.counted_page(p);
            print_progress(p, total, 861);
            // A controller error is sticky until cleared, so reading it
            // after every erase and every page pins a failure to its step.
            if (outcome status = check_spi_error(*flash.get_spi()); !status.ok())
                return status;
        }
    }
    con_printf("\n");
    return outcome::done(std::to_string(blank_blocks) + " blank data block(s) skipped");
}

outcome read_flash_disk_image(flash_device& flash, const char* path, unsigned long flash_size)
{
    // A part without a disk is refused before the file is named or opened.
    con_printf("Read flash disk image and write to %s:\n", path);
    // The image appears under its name only once it is complete and on the
    // disk; until then it is a new file beside it, which a failed or stopped
    // run removes again, and an older image keeps its content. A FIFO or a
    // device takes the bytes as they come.
    synced_replacement out(path);
    std::string why;
    if (out.open(why) != 0)
        return outcome::refused(with_reason("unable to open output file " + std::string(path), why));
    const auto total = static_cast<uint32_t>(flash_size - bios_region_len);

    flash.get_spi()->enable_spi_access(1);
    // Pages are collected into writes of 64 KB: no copy of the disk is kept,
    // and a full disk takes a hundred writes, not thousands.
    constexpr uint32_t chunk_len = 0x10000;
    static uint8_t chunk[chunk_len];
    uint32_t held = 0;
    for (uint32_t p = 0; p < total; p += read_chunk) {
        const uint32_t n = std::min(read_chunk, total - p);
        print_progress(p, total, 904);
        flash.read(p, chunk + held, n);
        print_progress(p, total, 906);
        held += n;
        if (held + read_chunk > chunk_len || p + n >= total) {
            if (out.write(chunk, held, why) != 0)
                return outcome::failed(with_reason("Write file data error", why));
            held = 0;
        }
    }
    // A full disk or a network share may report a lost write only when the
    // file is synced or closed: the image is not saved until then.
    if (out.commit(why) != 0)
        return outcome::failed(with_reason("Write file data error", why));
    con_printf("\n");
    return outcome::done();
}

outcome verify_flash_disk_image(flash_device& flash, const char* path, unsigned long flash_size)
{
    // A part without a disk is refused before the file is named or opened.
    con_printf("Verify flash disk image and file %s:\n", path);
    file_ptr f = open_disk_input(path);
    if (!f)
        return outcome::refused("unable to open input file " + std::string(path));
    const auto total = static_cast<uint32_t>(flash_size - bios_region_len);

    flash.get_spi()->enable_spi_access(1);
    uint8_t file_buf[read_chunk];
    uint8_t rom_buf[read_chunk];
    // The whole disk is compared: a file shorter than the disk fails when it
    // runs out, and bytes beyond the disk are not read.
    for (uint32_t p = 0; p < total; p += read_chunk) {
        const uint32_t n = std::min(read_chunk, total - p);
        if (readfile(file_buf, static_cast<int>(n), f.get()))
            return outcome::failed("Read file data error");
        print_progress(p, total, 948);
        flash.read(p, rom_buf, n);
        print_progress(p, total, 950);
        if (std::memcmp(file_buf, rom_buf, n) != 0)
            return outcome::verify_failed("Verify file data error");
    }
    f.reset();
    con_printf("\n");
    return outcome::done();
}
