// Rewriting flash sector by sector while keeping preserved ranges: the common
// core of the BIOS update and the TRELMO update.
//
// Each 4 KB sector is assembled in a buffer from the new image and, inside
// preserved ranges, from the flash's own bytes read just before the erase. A
// sector covered whole by one range is neither erased nor written; pages that
// are all 0xFF after merging are not programmed, since the erase left them so.
// Given a second buffer, each sector is first compared with the flash and
// written only as far as it differs (flash/erase_unit.h).
#pragma once

#include <cstdint>
#include <string>

#include "flash/erase_unit.h"
#include "flash/flash_device.h"
#include "ops/bios/skip_area.h"

// Progress step codes of one engine.
struct merge_steps {
    int untouched;     // sector wholly preserved, left alone
    int before_erase;
    int after_erase;
    int erase_status;  // controller status of the erase read
    int programming;   // erase clean, pages follow
    int before_page;
    int after_page;
    int page_status;   // controller status of the page read
    int sector_done;
};

struct sector_merger {
    flash_device& flash;
    uint32_t flash_base; // flash address of image offset 0
    uint32_t total;      // image size, for the progress line
    uint8_t* buf;        // one sector
    merge_steps steps;
    skip_copier copier{};
    // One sector for the flash's bytes: when set, each sector is compared
    // before it is written.
    uint8_t* have = nullptr;
    uint32_t unchanged_sectors = 0;
    uint32_t blank_blocks = 0;
    unit_tally* tally = nullptr; // counted into when set

    // Assembles the sector at image offset `p` in `buf`. `image(off, dst, len)`
    // copies image bytes and returns false after reporting a failure. Result:
    // -1 on such a failure, 1 when one range covers the sector whole, else 0.
    template <class Image>
    int gather(uint32_t p, Image image)
    {
        skip_copier_enter_block(&copier, p, static_cast<int32_t>(flash_device::sector_size));
        int whole = 0;
        skip_copier_iteration it;
        for (skip_copier_iterate(&copier, &it); it.piece_kind != skip_piece_end;
             skip_copier_iterate(&copier, &it)) {
            uint8_t* dst = buf + (it.piece_offset - p);
            if (it.piece_kind == skip_piece_copy) {
                if (!image(it.piece_offset, dst, it.piece_len))
                    return -1;
            } else if (it.piece_kind == skip_piece_preserve) {
                if (it.piece_len == static_cast<int32_t>(flash_device::sector_size))
                    whole = 1;
                else
                    flash.read(flash_base + it.piece_offset, dst,
                               static_cast<uint32_t>(it.piece_len));
            }
        }
        return whole;
    }

    // Erases and programs the assembled sector at image offset `p`, or only
    // counts it when it is wholly preserved. Comparing first, it leaves a
    // sector that holds its data alone and programs a blank one without an
    // erase. Done, or failed with the controller's error status.
    outcome write(uint32_t p, bool wholly_preserved);

    // Done, closing with the two counters, after the last sector.
    outcome report() const;
};
