// The end-of-run check of a writing command: does the part hold what the run
// wrote into it?
//
// The flash reports nothing when a byte does not take a program (a worn or
// weak cell), and several commands write records without reading them back.
// The tool therefore keeps, for every sector the run erased or programmed,
// what the part should now hold, and reads those sectors back once the
// command has finished.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "flash/flash_device.h"

class write_check final : public flash_write_observer {
public:
    void erased(uint32_t addr, uint32_t len) override;
    void programmed(uint32_t addr, const uint8_t* data, uint32_t len) override;

    bool anything_written() const { return !m_sectors.empty(); }

    // Reads back every sector the run changed. 0 when the part holds what
    // was written; else prints the first address that does not and returns 1.
    int verify(flash_device& flash) const;

private:
    struct sector {
        // Erased in this run: every byte is known. Otherwise only the bits
        // programmed to 0 are, the rest is whatever the sector held before.
        bool erased = false;
        std::array<uint8_t, flash_device::sector_size> expect;
    };
    sector& at(uint32_t sector_addr);

    std::map<uint32_t, sector> m_sectors;
};
