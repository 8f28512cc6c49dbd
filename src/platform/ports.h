// The five port operations that the tool needs from the platform, and the two
// PCI configuration accesses built on them (configuration mechanism #1).
//
// The port operations are defined by exactly one back end, chosen at link
// time: real x86 port I/O on the board, or the simulated board.
#pragma once

#include <cstdint>

uint8_t inportb(uint16_t port);
uint32_t inportl(uint16_t port);
void outportb(uint16_t port, uint8_t value);
void outportw(uint16_t port, uint16_t value);
void outportl(uint16_t port, uint32_t value);

// `address` packs bus (23-16), device (15-11), function (10-8) and register
// (7-0) as for configuration mechanism #1; the enable bit is added here.
unsigned long read_pci(uint32_t address);
void write_pci(uint32_t address, uint32_t value);

// Port back ends may need to prepare the process before the first access
// (on Linux, ask the kernel for the I/O privilege). Returns 0 on success, or
// non-zero after writing a one-line reason into `why`.
int ports_open(char* why, unsigned why_len);
