// The end-of-run check of a writing command: does the part hold what the run
// wrote into it?
//
// The flash reports nothing when a byte does not take a program (a worn or
// weak cell), and several commands write records without reading them back.
// The tool therefore keeps, for the sectors the run erases or programs, what
// the part should now hold, and reads them back.
//
// What it keeps does not grow with the part: only the sectors touched last
// (`window` of them) are held. Every command writes a sector whole before it
// goes on to the next, so a sector that falls out of the window is one the
// command has finished with; it is read back at the next moment the part is
// idle (the write disable after a completed wait), and the lowest address
// that did not hold its byte is remembered. The sectors still held are read
// back at the end, and the result is reported then, as one read-back of
// everything at the end would report it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "flash/flash_device.h"

class write_check final : public flash_write_observer {
public:
    // Sectors held: a 64 KB block, and both keyboard-firmware sectors that
    // are erased before either is programmed, fit with room to spare.
    static constexpr size_t window = 16;

    explicit write_check(flash_device& flash) : m_flash(flash) {}

    void erased(uint32_t addr, uint32_t len) override;
    void programmed(uint32_t addr, const uint8_t* data, uint32_t len) override;
    void idle() override;

    bool anything_written() const { return m_written; }

    // Reads back the sectors still held. 0 when the part holds everything
    // the run wrote; else prints the lowest address that does not and
    // returns 1.
    int verify();

private:
    struct sector {
        uint32_t addr = 0;
        // Erased in this run: every byte is known. Otherwise only the bits
        // programmed to 0 are, the rest is whatever the sector held before.
        bool erased = false;
        std::array<uint8_t, flash_device::sector_size> expect;
    };
    // The held sector at `sector_addr`, taken in (as not erased) when it is
    // not held yet; it becomes the most recently touched.
    sector& touch(uint32_t sector_addr);
    // Reads `s` back and remembers its first byte that differs.
    void read_back(const sector& s);

    flash_device& m_flash;
    std::vector<std::unique_ptr<sector>> m_held; // least recently touched first
    std::vector<std::unique_ptr<sector>> m_spare;
    bool m_written = false;

    bool m_failed = false;
    uint32_t m_fail_addr = 0;
    uint8_t m_fail_got = 0;
    uint8_t m_fail_expect = 0;
};
