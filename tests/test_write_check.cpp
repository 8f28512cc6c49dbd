// The write check on its own, driving a simulated part through the flash
// layer: what a run erased and programmed is read back, sectors that left the
// window of held sectors included.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flash/flash_device.h"
#include "flash/spi_if.h"
#include "flash/write_check.h"
#include "platform/console.h"
#include "ports/sim_ports.h"
#include "support/harness.h"

namespace {

constexpr uint32_t sector = flash_device::sector_size;
constexpr uint32_t page = flash_device::max_page_size;

// Erases and programs through the flash layer with a write check watching,
// then asks it; returns what it printed ("" when the part held everything).
std::string checked(const std::vector<uint32_t>& weak,
                    const std::function<void(flash_device&)>& writes)
{
    auto cfg = board_config_for("LG", 0x800000);
    cfg.faults.weak_bytes = weak;
    sim::board board(cfg, random_bytes(cfg.size, 5));
    attach_sim_board(&board);
    std::string said;
    {
        std::string why;
        std::unique_ptr<spi_if_caldrune> spi = spi_if_caldrune::auto_create(0xFC00, why);
        spi->clear_err();
        spi->enable_spi_access(1);
        flash_device flash(spi.get());
        write_check check(flash);
        flash.set_write_observer(&check);
        writes(flash);
        FILE* out = std::tmpfile();
        con_redirect(out);
        EXPECT_EQ(check.verify(), weak.empty() ? 0 : 1);
        con_redirect(nullptr);
        std::rewind(out);
        char buf[256];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;)
            said.append(buf, n);
        std::fclose(out);
        spi->enable_spi_access(0);
    }
    attach_sim_board(nullptr);
    EXPECT_EQ(board.protocol_violations(), 0u);
    return said;
}

std::vector<uint8_t> data_page(uint8_t fill)
{
    return std::vector<uint8_t>(page, fill);
}

std::string not_held(uint32_t addr, uint8_t got, uint8_t expect)
{
    char line[120];
    std::snprintf(line, sizeof line,
                  "Flash does not hold the data written: address %08X reads %02X, expected %02X\n",
                  addr, got, expect);
    return line;
}

// A sector programmed again, without an erase, long after the window let it
// go: what it held when it left was read back then, and the new program is
// checked at the end.
TEST(WriteCheck, SectorProgrammedAgainAfterLeavingTheWindow)
{
    const uint32_t later = 20 * sector;
    static_assert(20 > write_check::window);
    auto writes = [](flash_device& f) {
        for (uint32_t s = 0; s < 20; ++s) {
            f.sector_erase_with_check(s * sector);
            f.write(s * sector, data_page(0x3C).data(), page);
        }
        // Sector 0's second page is still erased: programmed now.
        f.write(page, data_page(0x5A).data(), page);
        f.sector_erase_with_check(later);
    };
    EXPECT_EQ(checked({}, writes), "");
    EXPECT_EQ(checked({page + 7}, writes), not_held(page + 7, 0xFF, 0x5A));
    EXPECT_EQ(checked({7}, writes), not_held(7, 0xFF, 0x3C));
}

// The keyboard firmware's two sectors are both erased before either is
// programmed; a byte of the first that does not take is found.
TEST(WriteCheck, TwoSectorsErasedBeforeEitherIsProgrammed)
{
    const uint32_t a = 0x7FE000, b = 0x7FC000;
    auto writes = [&](flash_device& f) {
        f.sector_erase_with_check(a);
        f.sector_erase_with_check(b);
        for (uint32_t k = 0; k < sector; k += page)
            f.write(a + k, data_page(0x11).data(), page);
        for (uint32_t k = 0; k < sector; k += page)
            f.write(b + k, data_page(0x22).data(), page);
    };
    EXPECT_EQ(checked({}, writes), "");
    EXPECT_EQ(checked({a + 0xFFF}, writes), not_held(a + 0xFFF, 0xFF, 0x11));
    EXPECT_EQ(checked({a + 0x10, b + 0x10}, writes), not_held(b + 0x10, 0xFF, 0x22));
}

} // namespace
