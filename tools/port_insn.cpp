/*
 * Turns the bytes at an instruction address into a port_insn: prefixes are consumed first, then
 * one opcode byte selects the string, immediate or DX form, and its low bits give width and
 * direction. A return before the opcode is recognised leaves kind at none and the other fields at
 * their defaults.
 */
#include "port_insn.h"

#include <cstdio>

namespace trap {
namespace {

const char* reg_name(unsigned width)
{
    return width == 1 ? "al" : width == 2 ? "ax" : "eax";
}

std::string hex_bytes(const uint8_t* code, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", code[i]);
        s += b;
    }
    return s;
}

} // namespace

port_insn decode_port_insn(const uint8_t* code, size_t n, bool long_mode)
{
    // An instruction is at most 15 bytes, prefixes included.
    constexpr size_t max_length = 15;
    port_insn r;
    bool operand_size = false;
    bool other_prefix = false;
    bool rep = false;
    size_t i = 0;
    // In 32-bit code 0x40 to 0x4F are INC and DEC, not prefixes, so they end the scan.
    for (; i < n && i < max_length; ++i) {
        const uint8_t b = code[i];
        if (b == 0x66)
            operand_size = true;
        else if (b == 0xF2 || b == 0xF3)
            rep = other_prefix = true;
        else if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 || b == 0x67 ||
                 b == 0xF0 || (long_mode && (b & 0xF0) == 0x40))
            other_prefix = true;
        else
            break;
    }
    if (i >= n || i >= max_length)
        return r;
    const uint8_t op = code[i];
    const bool is_string = op >= 0x6C && op <= 0x6F;
    const bool is_immediate = op >= 0xE4 && op <= 0xE7;
    const bool is_dx = op >= 0xEC && op <= 0xEF;
    if (!is_string && !is_immediate && !is_dx)
        return r;
    // Bit 0: a byte or a word/doubleword; bit 1: out rather than in (the
    // string forms alike).
    r.width = (op & 1) == 0 ? 1 : operand_size ? 2 : 4;
    const bool is_out = (op & 2) != 0;
    // For 66 e5 70, i is 1 and the port byte adds one, giving length 3 and width 2.
    r.length = static_cast<unsigned>(i + 1 + (is_immediate ? 1 : 0));
    if (is_string) {
        r.kind = port_insn::string;
        // Widths 1, 2 and 4 index b, w and d as 0, 1 and 2.
        r.text = std::string(rep ? "rep " : "") + (is_out ? "outs" : "ins") + "bwd"[r.width == 1 ? 0 : r.width / 2];
        return r;
    }
    // A lone e4 has length 2 but n is 1; stopping here keeps code[i + 1] below from reading past
    // the buffer. A 66 prefix alone passes, since it only changes the width.
    if (other_prefix || r.length > n) {
        r.kind = port_insn::undecodable;
        r.text = hex_bytes(code, r.length > n ? n : r.length);
        return r;
    }
    r.kind = is_out ? port_insn::out : port_insn::in;
    r.immediate = is_immediate;
    char where[8] = "dx";
    if (is_immediate) {
        r.port = code[i + 1];
        std::snprintf(where, sizeof where, "0x%02x", r.port);
    }
    r.text = is_out ? std::string("out ") + where + ", " + reg_name(r.width)
                    : std::string("in ") + reg_name(r.width) + ", " + where;
    return r;
}

} // namespace trap
