// Port back end for a real board: direct x86 port I/O from a Linux process,
// and PCI configuration space through the kernel where it offers it.
#include "platform/ports.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/io.h>
#include <unistd.h>

#include "ports/linux_platform.h"

namespace {
const char* const sysfs_root = "/sys";

// Where read_pci and write_pci go once ports_open has found sysfs.
sysfs_pci_config g_kernel_pci{sysfs_root};
} // namespace

uint8_t inportb(uint16_t port)
{
    return inb(port);
}

uint32_t inportl(uint16_t port)
{
    return inl(port);
}

void outportb(uint16_t port, uint8_t value)
{
    outb(value, port);
}

void outportw(uint16_t port, uint16_t value)
{
    outw(value, port);
}

void outportl(uint16_t port, uint32_t value)
{
    outl(value, port);
}

uint64_t ports_clock_ns()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

int ports_open(char* why, unsigned why_len)
{
    // The SPI controller's base is set by the firmware and may lie anywhere
    // in the 64 KB I/O space, so the tool needs all of it. ioperm has covered
    // all 65,536 ports since Linux 2.6.8; iopl(3) grants the same in one call,
    // and kernels before 5.5 grant it through the I/O privilege level instead
    // of an 8 KB permission bitmap copied at every task switch. Both are
    // refused alike: without CAP_SYS_RAWIO, under lockdown, and by kernels
    // built without port I/O for programs.
    if (iopl(3) != 0) {
        const int err = errno;
        std::snprintf(why, why_len, "%s",
                      port_access_message(err, geteuid(), read_lockdown_state(sysfs_root)).c_str());
        return 1;
    }
    // The kernel has no driver for the Caldrune SPI controller, so its
    // registers stay on the ports. PCI configuration space is the kernel's,
    // and goes through it wherever it offers it.
    if (sysfs_pci_config::present(sysfs_root)) {
        const std::string problem = g_kernel_pci.check();
        if (!problem.empty()) {
            std::snprintf(why, why_len, "%s", problem.c_str());
            return 1;
        }
        route_pci_config(&g_kernel_pci);
    }
    return 0;
}

board_lock_place ports_board_lock()
{
    return system_board_lock();
}

std::vector<board_file> ports_board_files()
{
    return {{ports_board_lock().path, "the board's lock"}};
}
