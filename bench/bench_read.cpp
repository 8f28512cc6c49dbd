// Reading a whole 32 MB part through the tool's flash layer. Full-disk
// commands on the largest parts must take seconds, not minutes: the target
// is at least 30 MB/s.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "flash/flash_device.h"
#include "flash/spi_if.h"
#include "ports/sim_ports.h"
#include "sim/board.h"

namespace {

void read_whole_part(benchmark::State& state)
{
    const uint32_t size = 0x2000000;
    sim::board_config cfg;
    cfg.model = "LG";
    cfg.jedec_id = {0xC2, 0x20, 0x19};
    cfg.size = size;
    sim::board board(cfg, std::vector<uint8_t>(size, 0x5A));
    attach_sim_board(&board);
    {
        std::string why;
        std::unique_ptr<spi_if_caldrune> spi = spi_if_caldrune::auto_create(0xFC00, why);
        spi->clear_err();
        spi->set_ckdiv(12);
        spi->enable_spi_access(1);
        flash_device flash(spi.get());
        flash.set_flash_array_addr_mode_4byte();
        std::vector<uint8_t> buf(0x10000);
        for (auto _ : state) {
            for (uint32_t a = 0; a < size; a += buf.size()) {
                flash.read(a, buf.data(), static_cast<uint32_t>(buf.size()));
                benchmark::DoNotOptimize(buf.data());
            }
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
        spi->enable_spi_access(0);
    }
    attach_sim_board(nullptr);
}

BENCHMARK(read_whole_part)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
