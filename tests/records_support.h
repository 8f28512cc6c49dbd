// Boards for the record command tests: a flash full of pseudo-random bytes,
// so that "nothing else changed" means something, with chosen records set.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace rec_test {

// Most record tests use a 2 MB part; the BIOS region is its top 256 KB.
inline constexpr uint32_t flash_size = 0x200000;
inline constexpr uint32_t bios_base = flash_size - 0x40000;

struct range {
    uint32_t offset; // BIOS-region offset
    uint32_t len;
};

// A flash image of `size` bytes of noise.
inline std::vector<uint8_t> noisy_flash(uint32_t size, uint32_t seed = 7)
{
    return random_bytes(size, seed);
}

inline uint32_t bios_base_of(const std::vector<uint8_t>& flash)
{
    return static_cast<uint32_t>(flash.size()) - 0x40000;
}

// Puts `bytes` at BIOS-region `offset`.
inline void put(std::vector<uint8_t>& flash, uint32_t offset, const std::vector<uint8_t>& bytes)
{
    std::copy(bytes.begin(), bytes.end(), flash.begin() + bios_base_of(flash) + offset);
}

inline void fill(std::vector<uint8_t>& flash, uint32_t offset, uint32_t len, uint8_t value)
{
    put(flash, offset, std::vector<uint8_t>(len, value));
}

inline std::vector<uint8_t> at(const std::vector<uint8_t>& flash, uint32_t offset, uint32_t len)
{
    const auto start = flash.begin() + bios_base_of(flash) + offset;
    return {start, start + len};
}

inline sim::board board_with(const std::string& model, std::vector<uint8_t> flash)
{
    const auto size = static_cast<uint32_t>(flash.size());
    return sim::board(board_config_for(model, size), std::move(flash));
}

// Every byte outside `changed` (BIOS-region ranges) is as it was.
inline void expect_only_changed(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                const std::vector<range>& changed)
{
    ASSERT_EQ(before.size(), after.size());
    const uint32_t base = bios_base_of(before);
    size_t differing = 0;
    for (size_t a = 0; a < before.size(); ++a) {
        if (before[a] == after[a])
            continue;
        bool inside = false;
        for (const auto& r : changed)
            inside = inside || (a >= base + r.offset && a < base + r.offset + r.len);
        if (!inside && ++differing <= 5)
            ADD_FAILURE() << "flash byte " << std::hex << a << " changed from " << int(before[a])
                          << " to " << int(after[a]);
    }
    EXPECT_EQ(differing, 0u);
}

inline bool has_line(const std::string& out, const std::string& line)
{
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// Sector erases (opcode 0x20) that a run sent, with their flash addresses.
inline std::vector<uint32_t> erases_during(sim::board& b, const std::vector<std::string>& args,
                                           tool_run* run = nullptr)
{
    std::ostringstream trace;
    b.trace_spi(&trace);
    tool_run r = run_tool(b, args);
    b.trace_spi(nullptr);
    if (run)
        *run = r;
    return trace_addresses(trace.str(), 0x20, 3);
}

} // namespace rec_test
