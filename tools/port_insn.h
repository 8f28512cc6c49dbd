// The x86 port instructions as a tracer finds them at a faulting address:
// which one, how wide, which port, how long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace trap {

struct port_insn {
    enum kind_t {
        none,        // no port instruction: the fault is the program's own
        in,          // IN: a port into AL, AX or EAX
        out,         // OUT: AL, AX or EAX to a port
        string,      // INS or OUTS: not served
        undecodable, // a port instruction in a form this decoder does not take
    };
    kind_t kind = none;
    unsigned width = 0;      // bytes: 1, 2 or 4
    bool immediate = false;  // port in the instruction, else in DX
    uint8_t port = 0;        // the immediate port
    unsigned length = 0;     // bytes, prefixes included
    std::string text;        // "in al, dx", "out 0x72, al", "rep outsb", "67 ed"
};

// Decodes the instruction at `code` (`n` bytes readable). `long_mode`: the
// program runs 64-bit code (REX prefixes exist).
port_insn decode_port_insn(const uint8_t* code, size_t n, bool long_mode);

} // namespace trap
