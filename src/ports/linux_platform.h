// The parts of the real port back end that ask the Linux kernel for
// something without executing port I/O themselves: PCI configuration space
// through sysfs, and the reason the kernel gives when it refuses port access.
// Kept apart from the port instructions so that the tests can use them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ports.h"

// PCI configuration registers read and written through the kernel's files
// SYSFS/bus/pci/devices/0000:BB:DD.F/config, one whole 32-bit register per
// pread or pwrite at the register's offset. The kernel serialises these
// accesses with its own, which a process's own 0xCF8/0xCFC pair cannot do:
// the kernel may put another address into 0xCF8 between the process's two
// accesses, and the data then goes to a register of another device.
//
// A device the kernel does not list reads all ones and ignores writes, as a
// configuration access to an absent device does on the bus.
class sysfs_pci_config final : public pci_config_access {
public:
    // `sysfs_root` is where sysfs is mounted: "/sys" on a running system.
    explicit sysfs_pci_config(std::string sysfs_root);

    // Whether the kernel offers PCI configuration space under `sysfs_root`
    // (sysfs mounted, kernel built with PCI).
    static bool present(const std::string& sysfs_root);

    // Empty when the host bridge's configuration file takes reads and writes
    // of its registers up to 0x90; else a one-line reason. The kernel shows
    // only the first 64 bytes of configuration space to a process without
    // CAP_SYS_ADMIN, and a read-only sysfs takes no writes.
    std::string check() const;

    // The file that holds the register at configuration address `address`.
    std::string config_path(uint32_t address) const;

    uint32_t read(uint32_t address) override;
    void write(uint32_t address, uint32_t value) override;

private:
    std::string m_root;
};

// What the kernel says in SYSFS/kernel/security/lockdown ("none [integrity]
// confidentiality": the selected mode in brackets); empty when it cannot be
// read (securityfs not mounted, or a kernel without the lockdown module).
std::string read_lockdown_state(const std::string& sysfs_root);

// The one line that tells the engineer why the kernel refused port access
// and what to do about it. `err` is the errno of the refusal, `euid` the
// process's effective user, `lockdown` as read_lockdown_state returns it.
std::string port_access_message(int err, unsigned long euid, const std::string& lockdown);

// Where the board's lock lives on a real board (ports_board_lock of the
// real back end): one file per system, in a directory of the tool's own.
board_lock_place system_board_lock();
