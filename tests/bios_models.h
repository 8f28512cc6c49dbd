// The eight processor models as the BIOS update sees them, and a way to
// collect what the tool prints, for the BIOS tests.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "board/cpu_info.h"
#include "platform/console.h"

namespace bios_test {

inline cpu_info model(const char* name)
{
    cpu_info c{};
    std::strncpy(c.model_name, name, sizeof c.model_name - 1);
    c.has_frontdoor = 1;
    if (std::strcmp(name, "LF") == 0)
        c.pll_info = &pll_info_lf;
    if (std::strcmp(name, "LG") == 0) {
        c.has_crossbar = 1;
        c.pll_info = &pll_info_lg;
    }
    if (std::strcmp(name, "LH") == 0) {
        c.has_frontdoor = 0;
        c.has_mac1 = 1;
    }
    return c;
}

// Whether a BIOS update (`updating`) or verify leaves BIOS-region offset `r`
// to the board, written straight from the map of the board's records.
struct bios_options {
    bool frontdoor = false, kbd = false, fdd = false, mtbf = false, pll = false;
};

inline bool board_keeps(const cpu_info& cpu, const bios_options& o, bool updating,
                        bool skip_acpi, long r)
{
    auto in = [r](long from, long len) { return r >= from && r < from + len; };
    const bool door = cpu.has_frontdoor && !o.frontdoor;
    bool pll_byte = false;
    if (cpu.pll_info && !o.pll) {
        const bool lf = std::strcmp(cpu.model_name, "LF") == 0;
        pll_byte = r == 0x3FFB6 || r == 0x3FFB7 || in(0x3FFBB, 3) || r == 0x3FFBF ||
                   (lf && r == 0x3FFBE);
    }
    return (skip_acpi && in(0x2C000, 0x4000)) || (!updating && in(0x38000, 0x1000)) ||
           (!updating && in(0x3BC00, 0x400)) ||
           (!o.kbd && in(0x3C000, 0x1000)) || in(0x3D000, 0x1000) ||
           (!o.kbd && in(0x3E000, 0x1000)) || in(0x3EFFE, 2) ||
           (!o.fdd && in(0x3F000, 0x800)) ||
           (door && in(0x3F800, cpu.has_crossbar ? 0x500 : 0x600)) ||
           (cpu.has_mac1 && in(0x3FA00, 6)) || in(0x3FE00, 0x1A8) || in(0x3FFB0, 6) ||
           pll_byte || (!o.mtbf && in(0x3FFB8, 3)) || in(0x3FFC0, 0x20);
}

inline const char* const all_models[] = {"LA", "LB", "LC", "LD", "LE", "LF", "LG", "LH"};

// Runs `fn` with the tool's output going to a string.
template <class Fn>
auto capture(Fn fn) -> std::pair<decltype(fn()), std::string>
{
    FILE* f = std::tmpfile();
    con_redirect(f);
    auto result = fn();
    con_redirect(nullptr);
    std::string s;
    std::rewind(f);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    std::fclose(f);
    return {std::move(result), std::move(s)};
}

} // namespace bios_test
