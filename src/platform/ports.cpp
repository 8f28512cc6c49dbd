/*
 * Sends PCI configuration accesses to the routed object while one is set, otherwise through the
 * port pair.
 */
#include "platform/ports.h"

namespace {
constexpr uint16_t pci_config_address = 0xCF8;
constexpr uint16_t pci_config_data = 0xCFC;
constexpr uint32_t pci_enable = 0x80000000u;

pci_config_access* g_route = nullptr;
} // namespace

void route_pci_config(pci_config_access* access)
{
    g_route = access;
}

unsigned long read_pci(uint32_t address)
{
    if (g_route)
        return g_route->read(address);
    // Address 0x90, for example, goes out as 0x80000090.
    outportl(pci_config_address, address | pci_enable);
    return inportl(pci_config_data);
}

void write_pci(uint32_t address, uint32_t value)
{
    if (g_route) {
        g_route->write(address, value);
        return;
    }
    // The address must go first: the data write lands in whichever register was selected last.
    outportl(pci_config_address, address | pci_enable);
    outportl(pci_config_data, value);
}
