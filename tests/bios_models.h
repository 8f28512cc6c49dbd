// The eight processor models as the BIOS update sees them, and a way to
// collect what the tool prints, for the BIOS tests.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "driver/cpu_info.h"
#include "hw/console.h"

namespace bios_test {

// PLL byte offsets of the two models that have PLL settings.
inline const unsigned long pll_offsets_lf[] = {0x3FFB6, 0x3FFB7, 0x3FFBB, 0x3FFBC,
                                               0x3FFBD, 0x3FFBE, 0x3FFBF};
inline const unsigned long pll_offsets_lg[] = {0x3FFB6, 0x3FFB7, 0x3FFBB,
                                               0x3FFBC, 0x3FFBD, 0x3FFBF};
inline const pll_info_t pll_lf{7, pll_offsets_lf, nullptr, 0};
inline const pll_info_t pll_lg{6, pll_offsets_lg, nullptr, 0};

inline cpu_info model(const char* name)
{
    cpu_info c{};
    std::strncpy(c.model_name, name, sizeof c.model_name - 1);
    c.has_frontdoor = 1;
    if (std::strcmp(name, "LF") == 0)
        c.pll_info = &pll_lf;
    if (std::strcmp(name, "LG") == 0) {
        c.has_crossbar = 1;
        c.pll_info = &pll_lg;
    }
    if (std::strcmp(name, "LH") == 0) {
        c.has_frontdoor = 0;
        c.has_mac1 = 1;
    }
    return c;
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
    for (int ch; (ch = std::fgetc(f)) != EOF;)
        s += static_cast<char>(ch);
    std::fclose(f);
    return {std::move(result), std::move(s)};
}

} // namespace bios_test
