// Helpers of the production-information tests: boards with prepared record
// sectors, the part of the output an operation printed, flash comparisons.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace iso_test {

using bytes = std::vector<uint8_t>;

inline constexpr uint32_t region_size = 0x40000;

inline uint32_t bios_base_of(const sim::board& b)
{
    return b.config().size - region_size;
}

// A board whose erased flash `prepare` fills, given the flash and the BIOS
// region base.
inline sim::board board_with(const std::string& model, uint32_t size,
                             const std::function<void(bytes&, uint32_t)>& prepare)
{
    bytes flash(size, 0xFF);
    prepare(flash, size - region_size);
    return sim::board(board_config_for(model, size), std::move(flash));
}

inline void put(bytes& flash, uint32_t addr, const bytes& value)
{
    std::copy(value.begin(), value.end(), flash.begin() + addr);
}

// A board whose 0x3F000 record sector is full of other records and BIOS
// code, with the ISO info area, the checksum and the ISO data area blank.
inline sim::board busy_board(const std::string& model = "LG", uint32_t size = 0x800000)
{
    return board_with(model, size, [](bytes& flash, uint32_t base) {
        put(flash, base + 0x3F000, random_bytes(0x1000, 42));
        put(flash, base + 0x3FE00, bytes(416, 0xFF));
        put(flash, base + 0x3FFA0, bytes(8, 0xFF));
        put(flash, base + 0x3FFC0, bytes(32, 0xFF));
    });
}

// An erased 8 MB LG board whose byte at BIOS-region `offset` does not take
// a program.
inline sim::board board_with_weak_byte(uint32_t offset)
{
    auto cfg = board_config_for("LG", 0x800000);
    cfg.faults.weak_bytes = {0x800000 - region_size + offset};
    return sim::board(cfg, bytes(0x800000, 0xFF));
}

// `len` bytes at BIOS-region offset `offset`.
inline bytes region(const sim::board& b, uint32_t offset, uint32_t len)
{
    const auto& f = b.flash();
    const auto start = f.begin() + bios_base_of(b) + offset;
    return bytes(start, start + len);
}

// What the operation printed: the output after the start-up lines.
inline std::string op_output(const std::string& out)
{
    size_t pos = out.find("\nFlash type = ");
    if (pos == std::string::npos)
        pos = out.find("\nFlash ROM size = ");
    if (pos == std::string::npos)
        return out;
    pos = out.find('\n', pos + 1) + 1;
    const std::string mode = "Flash ROM size > 16MB, use 32bit address mode.\n";
    if (out.compare(pos, mode.size(), mode) == 0)
        pos += mode.size();
    return out.substr(pos);
}

// BIOS-region offsets of the bytes that differ between two flash images.
inline std::vector<uint32_t> changed_offsets(const bytes& before, const bytes& after,
                                             uint32_t bios_base)
{
    std::vector<uint32_t> changed;
    for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (before[i] != after[i])
            changed.push_back(static_cast<uint32_t>(i) - bios_base);
    return changed;
}

struct span {
    uint32_t first;
    uint32_t len;
};

// The offsets of `changed` that lie in none of `allowed`.
inline std::vector<uint32_t> outside(const std::vector<uint32_t>& changed,
                                     const std::vector<span>& allowed)
{
    std::vector<uint32_t> rest;
    for (uint32_t off : changed) {
        bool in = false;
        for (const auto& s : allowed)
            in = in || (off >= s.first && off - s.first < s.len);
        if (!in)
            rest.push_back(off);
    }
    return rest;
}

} // namespace iso_test
