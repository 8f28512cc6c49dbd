// SPI NOR flash commands as data: what one chip-select frame carries and
// what the command asks of the part. flash_device runs every one of them
// through the same two paths: a plain frame, or a write (write enable, the
// frame, wait while the part is busy, write disable).
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/poll.h"

struct flash_op {
    enum class address : uint8_t {
        none,  // opcode only, or opcode and data
        array, // 3 or 4 bytes, as the part addresses its array
        sfdp,  // always 3 bytes: the SFDP space ignores the array's mode
    };
    enum class effect : uint8_t {
        none,    // reads, or changes only the part's state
        erase,   // erases `erases` bytes at the address rounded down
        program, // programs the data sent
    };

    uint8_t opcode;
    address addr = address::none;
    uint8_t dummy = 0; // bytes clocked out between the address and the data
    effect does = effect::none;
    uint32_t erases = 0;
    // How long the part may stay busy after it (erases and programs only).
    std::chrono::milliseconds poll_limits_t::*busy_limit = nullptr;

    // An erase or a program: sent after a write enable, and the part is
    // waited for and write-disabled after it.
    constexpr bool writes() const { return does != effect::none; }
};

namespace flash_ops {
constexpr uint32_t sector_size = 0x1000;
constexpr uint32_t block_size = 0x10000;

constexpr flash_op write_enable{0x06};
constexpr flash_op write_disable{0x04};
constexpr flash_op read_status{0x05};
constexpr flash_op read_id{0x9F};
constexpr flash_op read{0x03, flash_op::address::array};
constexpr flash_op read_sfdp{0x5A, flash_op::address::sfdp, 1};
constexpr flash_op page_program{0x02, flash_op::address::array, 0, flash_op::effect::program, 0,
                                &poll_limits_t::flash_busy};

// The erases take the part's own opcode (flash_geometry).
constexpr flash_op erase(uint8_t opcode, uint32_t size)
{
    return {opcode, flash_op::address::array, 0, flash_op::effect::erase, size,
            &poll_limits_t::flash_busy};
}

constexpr uint8_t status_wip = 0x01;
} // namespace flash_ops
