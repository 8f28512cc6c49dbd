// Port back end for a real board: direct x86 port I/O from a Linux process.
// Needs the I/O privilege level, which only root can raise.
#include "platform/ports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/io.h>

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

int ports_open(char* why, unsigned why_len)
{
    // The SPI controller's base is set by the firmware and may lie anywhere
    // in the 64 KB I/O space, so ioperm's range is not enough: take the
    // whole space.
    if (iopl(3) == 0)
        return 0;
    std::snprintf(why, why_len, "Cannot get I/O port access (%s); run as root on the board.",
                  std::strerror(errno));
    return 1;
}
