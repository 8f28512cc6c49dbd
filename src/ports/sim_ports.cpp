#include "ports/sim_ports.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/ports.h"

namespace {
sim::board* g_board = nullptr;
std::function<sim::board*()> g_bring_up;
std::function<board_lock_place()> g_lock;
std::vector<board_file> g_files;

// The attached board, brought up at the first access that needs it.
sim::board* board()
{
    if (!g_board && g_bring_up)
        g_board = std::exchange(g_bring_up, nullptr)();
    return g_board;
}
} // namespace

void set_sim_board_lock_path(std::string path, std::string private_directory)
{
    g_lock = nullptr;
    if (!path.empty())
        g_lock = [place = board_lock_place{std::move(path), std::move(private_directory)}] {
            return place;
        };
}

void set_sim_board_lock(std::function<board_lock_place()> where)
{
    g_lock = std::move(where);
}

board_lock_place ports_board_lock()
{
    return g_lock ? g_lock() : board_lock_place{};
}

void set_sim_board_files(std::vector<board_file> files)
{
    g_files = std::move(files);
}

std::vector<board_file> ports_board_files()
{
    return g_files;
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
    sim::board* b = board();
    return b ? b->inb(port) : 0xFF;
}

uint32_t inportl(uint16_t port)
{
    sim::board* b = board();
    return b ? b->inl(port) : 0xFFFFFFFFu;
}

void outportb(uint16_t port, uint8_t value)
{
    if (sim::board* b = board())
        b->outb(port, value);
}

void outportw(uint16_t port, uint16_t value)
{
    if (sim::board* b = board())
        b->outw(port, value);
}

void outportl(uint16_t port, uint32_t value)
{
    if (sim::board* b = board())
        b->outl(port, value);
}

uint64_t ports_clock_ns()
{
    // The board's clock runs with the accesses the tool makes, not with the
    // host's. Before a board is there (nothing to wait for on it), and on a
    // board whose port accesses take no time (its clock stands still while
    // the tool polls), the host's clock stands in.
    if (g_board && g_board->config().timing.port_access_ns != 0)
        return g_board->time().total_ns();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

int ports_open(char* why, unsigned why_len)
{
    if (g_board || g_bring_up)
        return 0;
    std::snprintf(why, why_len, "No simulated board is attached.");
    return 1;
}
