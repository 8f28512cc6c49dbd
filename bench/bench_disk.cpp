// Full-disk "rdisk" and "wdisk" on a 32 MB part (4-byte addressing), through
// the operations the command line calls, with the progress line going to a
// file as it would go to the console.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ops/disk/disk.h"
#include "platform/console.h"
#include "flash/flash_device.h"
#include "flash/spi_if.h"
#include "ports/sim_ports.h"
#include "sim/board.h"

namespace {

constexpr uint32_t flash_size = 0x2000000;
constexpr uint32_t disk_size = flash_size - 0x40000;

std::vector<uint8_t> pattern(size_t n)
{
    std::mt19937 rng(1);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// One board and one started controller for a benchmark, as the command line
// leaves them before it calls an operation.
struct started_board {
    sim::board board;
    std::unique_ptr<spi_if_caldrune> spi;
    std::unique_ptr<flash_device> flash;
    FILE* console;

    explicit started_board(std::vector<uint8_t> bytes)
        : board(config(), std::move(bytes)), console(std::tmpfile())
    {
        attach_sim_board(&board);
        std::string why;
        spi = spi_if_caldrune::auto_create(0xFC00, why);
        spi->clear_err();
        spi->set_ckdiv(12);
        spi->enable_spi_access(1);
        flash = std::make_unique<flash_device>(spi.get());
        flash->set_flash_array_addr_mode_4byte();
        con_redirect(console);
    }
    ~started_board()
    {
        con_redirect(nullptr);
        std::fclose(console);
        spi->enable_spi_access(0);
        spi.reset();
        attach_sim_board(nullptr);
    }
    static sim::board_config config()
    {
        sim::board_config cfg;
        cfg.model = "LG";
        cfg.jedec_id = {0xC2, 0x20, 0x19};
        cfg.size = flash_size;
        return cfg;
    }
};

std::string temp_file(const char* name)
{
    return (std::filesystem::temp_directory_path() / name).string();
}

void rdisk_32mb(benchmark::State& state)
{
    started_board b(pattern(flash_size));
    const auto path = temp_file("zantipor-bench-rdisk.img");
    for (auto _ : state)
        if (!read_flash_disk_image(*b.flash, path.c_str(), flash_size).ok())
            state.SkipWithError("rdisk failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * disk_size);
    std::filesystem::remove(path);
}

// A disk image of data pages, none blank, so every sector is erased and
// every page programmed.
void wdisk_32mb(benchmark::State& state)
{
    started_board b(std::vector<uint8_t>(flash_size, 0xFF));
    const auto path = temp_file("zantipor-bench-wdisk.img");
    {
        const auto img = pattern(disk_size);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(img.data(), 1, img.size(), f);
        std::fclose(f);
    }
    for (auto _ : state)
        if (!write_flash_disk_image(*b.flash, path.c_str(), flash_size).ok())
            state.SkipWithError("wdisk failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * disk_size);
    std::filesystem::remove(path);
}

BENCHMARK(rdisk_32mb)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(wdisk_32mb)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
