// The five port operations that the tool needs from the platform, and the two
// PCI configuration accesses built on them (configuration mechanism #1).
//
// The port operations are defined by exactly one back end, chosen at link
// time: real x86 port I/O on the board, or the simulated board. A back end
// whose kernel owns PCI configuration space routes the two configuration
// accesses through the kernel instead (see route_pci_config).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

uint8_t inportb(uint16_t port);
uint32_t inportl(uint16_t port);
void outportb(uint16_t port, uint8_t value);
void outportw(uint16_t port, uint16_t value);
void outportl(uint16_t port, uint32_t value);

// The board's clock, in nanoseconds from an arbitrary start: what the
// tool's deadlines for the hardware are measured on. On a board, the
// system's monotonic clock; on a simulated board, the board's own clock, so
// that a deadline costs the same board time as on a board, whatever the
// host's speed.
uint64_t ports_clock_ns();

// `address` packs bus (23-16), device (15-11), function (10-8) and register
// (7-0) as for configuration mechanism #1; the enable bit is added here.
unsigned long read_pci(uint32_t address);
void write_pci(uint32_t address, uint32_t value);

// Another way to PCI configuration space than the port pair 0xCF8/0xCFC:
// one whole 32-bit register per access. `address` is laid out as for
// read_pci; bit 31 and bits 30-24 carry no part of the register's location.
class pci_config_access {
public:
    virtual ~pci_config_access() = default;
    virtual uint32_t read(uint32_t address) = 0;
    virtual void write(uint32_t address, uint32_t value) = 0;
};

// Sends read_pci and write_pci to `access` (not owned) from now on; nullptr
// sends them back to the port pair, where they start.
void route_pci_config(pci_config_access* access);

// Port back ends may need to prepare the process before the first access
// (on Linux, ask the kernel for the I/O privilege). Returns 0 on success, or
// non-zero after writing a one-line reason into `why`.
int ports_open(char* why, unsigned why_len);

// Where the lock that lets one run at a time work on the board lives, as the
// back end knows its board.
struct board_lock_place {
    // The lock file: on a real board a file in a directory of the tool's own
    // under the system's run-time directory, for a simulated board one in
    // the board's directory. Empty when there is no such place (a simulated
    // board kept in memory only): the run then takes no lock.
    std::string path;
    // The directory that holds it when it is the tool's own ("" when it is
    // not): made when missing, and used only while it belongs to the user
    // the tool runs as and no one else may write into it, so that no other
    // user can put a lock file there first, or hold one.
    std::string private_directory;
};
board_lock_place ports_board_lock();

// A file the back end keeps the board in, which no output of the tool may
// replace: `what` names it for the messages ("the board's lock").
struct board_file {
    std::string path;
    std::string what;
};
// The board's own files: a simulated board's flash contents and
// description, the board's lock. Found without making anything.
std::vector<board_file> ports_board_files();
