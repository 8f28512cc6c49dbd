// Writing only what differs: an erase unit (a 4 KB sector, or a 64 KB block
// erased at once) is read and compared with what it must hold before
// anything is erased or programmed in it.
//
// A unit that already holds its data is left alone, and the compare read is
// its read-back. A unit that differs but reads all 0xFF (a blank part, a
// unit erased by an earlier run) is only programmed: its pages are blank
// already. Any other unit is erased and programmed whole, so that no page
// is ever programmed twice without an erase between (parts with ECC forbid
// it); data that would only clear bits gets no shortcut either. A unit cut
// half-erased or half-programmed reads as different and is redone.
#pragma once

#include <cstdint>
#include <string>

#include "flash/flash_device.h"

// What a writing command did, counted in 4 KB sectors whatever unit it
// erases in (a 64 KB block counts as its 16 sectors).
struct unit_tally {
    uint32_t sectors = 0;    // the sectors the command writes
    uint32_t held = 0;       // of them: already held their data (compared only)
    uint32_t erased = 0;     // of them: erased
    uint32_t programmed = 0; // of them: at least one page programmed

    void counted_erase(uint32_t len) { erased += len / flash_device::sector_size; }
    // Counts the sector of a page programmed at `addr`; pages are
    // programmed in address order.
    void counted_page(uint32_t addr)
    {
        const uint32_t s = addr / flash_device::sector_size + 1;
        if (s != m_last_programmed)
            ++programmed;
        m_last_programmed = s;
    }
    // "112 of 128 sectors already held the data"
    std::string held_text() const;

private:
    uint32_t m_last_programmed = 0; // sector number + 1; 0: none yet
};

enum class unit_state {
    holds,   // already holds its data: nothing to do
    blank,   // differs and reads all 0xFF: program without an erase
    differs, // erase, then program
};

// Reads the `len` bytes at `addr` into `have` and compares them with `want`.
// A blank unit is taken by the flash's write observer as erased, so that
// the read-back after its programs checks every byte.
unit_state compare_unit(flash_device& flash, uint32_t addr, const uint8_t* want, uint8_t* have,
                        uint32_t len);
