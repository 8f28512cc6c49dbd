#include "ports/sim_ports.h"

#include <cstdio>
#include <utility>

#include "platform/ports.h"

namespace {
sim::board* g_board = nullptr;
std::function<sim::board*()> g_bring_up;
}

void attach_sim_board(sim::board* b)
{
    g_board = b;
    g_bring_up = nullptr;
}

void attach_sim_board_on_open(std::function<sim::board*()> bring_up)
{
    g_board = nullptr;
    g_bring_up = std::move(bring_up);
}

uint8_t inportb(uint16_t port)
{
    return g_board ? g_board->inb(port) : 0xFF;
}

uint32_t inportl(uint16_t port)
{
    return g_board ? g_board->inl(port) : 0xFFFFFFFFu;
}

void outportb(uint16_t port, uint8_t value)
{
    if (g_board)
        g_board->outb(port, value);
}

void outportw(uint16_t port, uint16_t value)
{
    if (g_board)
        g_board->outw(port, value);
}

void outportl(uint16_t port, uint32_t value)
{
    if (g_board)
        g_board->outl(port, value);
}

int ports_open(char* why, unsigned why_len)
{
    if (!g_board && g_bring_up)
        g_board = std::exchange(g_bring_up, nullptr)();
    if (g_board)
        return 0;
    std::snprintf(why, why_len, "No simulated board is attached.");
    return 1;
}
