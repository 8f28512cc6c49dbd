// "u", "v", "md5" and "utrelmo" run whole on simulated boards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bios_models.h"
#include "progress_line.h"
#include "support/harness.h"

using namespace bios_test;

namespace {

constexpr uint32_t sector = 0x1000;
// Program unit; a sector holds 16 of them.
constexpr uint32_t page = 0x100;

bool ends_run(const std::string& out)
{
    // An early exit prints its message without either closing line; the capital and the line break
    // keep "MD5 checksum error" from passing for one.
    return has(out, "\nOk\n") || has(out, "\nError\n");
}

bios_options parse_options(const std::vector<std::string>& words)
{
    bios_options o;
    // Each word is a copy, put in lower case before the comparison, so "FrontDoor" counts. Words
    // that match none of the five names, such as "nomd5", change nothing. The cast keeps tolower
    // within the range it accepts.
    for (std::string w : words) {
        for (auto& ch : w)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        o.frontdoor |= w == "frontdoor";
        o.kbd |= w == "kbd";
        o.fdd |= w == "fdd";
        o.mtbf |= w == "mtbf";
        o.pll |= w == "pll";
    }
    return o;
}

// A BIOS image as a vendor ships it: random code with blank stretches, and
// the customer CMOS defaults area blank, since every update clears it.
std::vector<uint8_t> make_image(uint32_t size, uint32_t seed)
{
    auto img = random_bytes(size, seed);
    // Offset of the BIOS region inside the image, 0x40000 for a 512 KB image; `size` must not be
    // below 0x40000, or the subtraction wraps.
    const uint32_t region = size - 0x40000;
    std::fill_n(img.begin() + region + 0x3BC00, 0x400, uint8_t{0xFF});
    std::fill_n(img.begin() + region + 0x20000, sector, uint8_t{0xFF}); // a blank sector
    std::fill_n(img.begin() + region + 0x10300, page, uint8_t{0xFF});   // a blank page
    return img;
}

// A board with something in every byte, so that erased and kept bytes show.
struct bench {
    std::string model;
    uint32_t flash_size;
    // Members are initialised in the order declared here: board reads old_flash and image_path
    // asks dir for a name, so both have to stay above the members that use them.
    std::vector<uint8_t> old_flash;
    sim::board board;
    temp_dir dir;
    std::string image_path;
    std::vector<uint8_t> image;
    std::ostringstream trace;

    // The old flash takes seed + 100 and the image seed, so that a byte kept from one can be told
    // from a byte written from the other.
    bench(const std::string& m, uint32_t fsize, uint32_t image_size, uint32_t seed = 1)
        : model(m), flash_size(fsize), old_flash(random_bytes(fsize, seed + 100)),
          board(board_config_for(m, fsize), old_flash), image_path(dir.file("BIOS.ROM")),
          image(make_image(image_size, seed))
    {
        write_file(image_path, image);
        // The "md5" command writes the companion BIOS.MD5 that "u" and "v" look for, so it has to
        // follow write_file. A test that changes the image afterwards needs "nomd5" or a new
        // digest.
        const tool_run r = run_tool_offline({"md5", image_path});
        EXPECT_EQ(r.status, 0) << r.out;
        board.trace_spi(&trace);
    }

    unsigned long bios_base() const { return flash_size - 0x40000; }
    // 16 MB is the most that three address bytes reach, so 0x1000000 itself still uses three.
    // trace_addresses needs the right width to read the frames.
    int addr_bytes() const { return flash_size > 0x1000000 ? 4 : 3; }
    // The trace grows over all runs on this board; after two updates the addresses of both are
    // returned. Opcode 0x20 erases a sector and 0x02 programs a page.
    std::vector<uint32_t> frames(uint8_t opcode) const
    {
        return trace_addresses(trace.str(), opcode, addr_bytes());
    }
    bool flash_unchanged() const { return board.flash() == old_flash; }

    tool_run run(std::vector<std::string> words)
    {
        return run_tool(board, words);
    }
};

struct expected_update {
    std::vector<uint8_t> flash;
    std::vector<uint32_t> erased;     // sector addresses
    std::vector<uint32_t> programmed; // page addresses
    // Counts kept sectors, which are neither erased nor programmed; `blank` counts 0xFF pages
    // within rewritten sectors only.
    unsigned unchanged = 0;
    unsigned blank = 0;
};

// What an update must leave, worked out byte by byte from the image, the old
// flash and the map of the board's records.
expected_update expect_update(const bench& b, const bios_options& o)
{
    const cpu_info cpu = model(b.model.c_str());
    const uint32_t size = static_cast<uint32_t>(b.image.size());
    // The image ends where the flash ends. With 8 MB of flash and a 512 KB image, `below` is
    // 0x40000 and `base` is 0x7C0000 - 0x40000 = 0x780000.
    const uint32_t below = size - 0x40000;
    const uint32_t base = static_cast<uint32_t>(b.bios_base()) - below;
    expected_update e{b.old_flash, {}, {}, 0, 0};
    for (uint32_t p = 0; p < size; p += sector) {
        bool whole = true;
        for (uint32_t i = 0; i < sector; ++i) {
            // Offset within the BIOS region; signed, because image bytes below the region give
            // negative values: p + i = 0 in a 512 KB image is -0x40000.
            const long r = long(p + i) - long(below);
            const bool keep = board_keeps(cpu, o, true, false, r);
            whole &= keep;
            uint8_t v = keep ? b.old_flash[base + p + i] : b.image[p + i];
            // The cleared area ignores the image, but a byte the board keeps goes first.
            if (!keep && r >= 0x3BC00 && r < 0x3C000)
                v = 0xFF;
            e.flash[base + p + i] = v;
        }
        // One byte to be replaced is enough to have the sector erased, since the erase takes a
        // whole sector; the kept bytes in it are then programmed back.
        if (whole) {
            ++e.unchanged;
            continue;
        }
        e.erased.push_back(base + p);
        for (uint32_t k = 0; k < sector; k += page) {
            // Looks at the merged contents, not at the image: a page is skipped only if kept and
            // new bytes alike are 0xFF, which the erase has left already.
            const auto* pg = &e.flash[base + p + k];
            if (std::all_of(pg, pg + page, [](uint8_t v) { return v == 0xFF; }))
                ++e.blank;
            else
                e.programmed.push_back(base + p + k);
        }
    }
    return e;
}

std::string counters(unsigned unchanged, unsigned blank)
{
    return std::to_string(unchanged) + " unchanged sector(s) skipped\n" + std::to_string(blank) +
           " blank data block(s) skipped\n";
}

void check_update(const std::string& m, uint32_t flash_size, uint32_t image_size,
                  const std::vector<std::string>& options)
{
    std::string name = m + " flash " + std::to_string(flash_size / 1024) + " KB image " +
                       std::to_string(image_size / 1024) + " KB";
    for (const auto& w : options)
        name += " " + w;
    SCOPED_TRACE(name);

    bench b(m, flash_size, image_size, flash_size ^ image_size);
    const bios_options o = parse_options(options);
    const expected_update e = expect_update(b, o);
    std::vector<std::string> words{"u", b.image_path};
    words.insert(words.end(), options.begin(), options.end());
    const tool_run r = b.run(words);

    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("Ok\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Checking MD5 checksum\n"));
    EXPECT_TRUE(has(r.out, "Updating flash BIOS ROM data from " + b.image_path + ":\n"));
    EXPECT_TRUE(has(r.out, counters(e.unchanged, e.blank))) << r.out;
    EXPECT_TRUE(has(r.out, "Verifying flash BIOS ROM data from " + b.image_path + ":\n"));
    char total[40];
    // Both totals appear as the last position of their pass: step 552 closes the update, step 634
    // the verify.
    std::snprintf(total, sizeof total, "\rADDR : %x/%x  [ 552]\n", image_size, image_size);
    EXPECT_TRUE(has(r.out, total));
    std::snprintf(total, sizeof total, "\rADDR : %x/%x  [ 634]\n", image_size, image_size);
    EXPECT_TRUE(has(r.out, total));

    EXPECT_TRUE(b.board.flash() == e.flash) << "flash contents differ";
    // Compared as lists, so the sectors and pages must come once each and in ascending order.
    EXPECT_EQ(b.frames(0x20), e.erased) << "sectors erased";
    EXPECT_EQ(b.frames(0x02), e.programmed) << "pages programmed";
    EXPECT_EQ(b.board.protocol_violations(), 0u);
}

} // namespace

TEST(BiosUpdate, ModelsAndOptions)
{
    // Every model without options, and two option sets each, taken in turn so
    // that every set meets several models.
    const std::vector<std::vector<std::string>> option_sets = {
        {"kbd"}, {"frontdoor", "fdd"}, {"mtbf", "kbd", "fdd"}, {"FrontDoor", "KBD", "fdd", "mtbf"},
        {"fdd"},
    };
    // Runs on across models: the first takes sets 0 and 1, the second 2 and 3, the third 4 and 0.
    size_t next = 0;
    for (const char* m : all_models) {
        check_update(m, 0x800000, 0x40000, {});
        for (int i = 0; i < 2; ++i)
            check_update(m, 0x800000, 0x40000, option_sets[next++ % option_sets.size()]);
    }
    for (const char* m : {"LF", "LG"}) {
        check_update(m, 0x800000, 0x40000, {"pll"});
        check_update(m, 0x800000, 0x80000, {"pll", "mtbf", "frontdoor"});
    }
}

// The progress line names each step of each sector as it is taken: a kept
// sector once, a rewritten one around its erase, around every page it
// programs and at its end; the verify once per 2 KB block; both once more at
// the end with the offset at the total.
TEST(BiosUpdate, EveryStepOfTheProgressLine)
{
    for (uint32_t image_size : {0x40000u, 0x50000u}) {
        SCOPED_TRACE(image_size);
        bench b("LC", 0x800000, image_size);
        const expected_update e = expect_update(b, {});
        const tool_run r = b.run({"u", b.image_path});
        ASSERT_EQ(r.status, 0) << r.out;

        const uint32_t base = static_cast<uint32_t>(b.bios_base()) - (image_size - 0x40000);
        auto listed = [](const std::vector<uint32_t>& v, uint32_t a) {
            return std::find(v.begin(), v.end(), a) != v.end();
        };
        std::vector<progress_step> expect;
        auto step = [&](uint32_t p, int code) { expect.push_back({p, image_size, code}); };
        for (uint32_t p = 0; p < image_size; p += sector) {
            // LC keeps three sectors whole, each shown by step 508 alone. A rewritten sector with
            // 16 programmed pages gives 4 + 16 * 3 + 1 = 53 steps; its blank pages, if it has
            // some, give none.
            if (!listed(e.erased, base + p)) {
                step(p, 508);
                continue;
            }
            for (int code : {514, 516, 519, 525})
                step(p, code);
            for (uint32_t k = 0; k < sector; k += page)
                if (listed(e.programmed, base + p + k))
                    for (int code : {533, 535, 538})
                        step(p, code);
            step(p, 550);
        }
        step(image_size, 552);
        for (uint32_t p = 0; p < image_size; p += 0x800)
            step(p, 632);
        step(image_size, 634);
        EXPECT_EQ(steps_differ(progress_steps(r.out), expect), "");
        EXPECT_EQ(e.unchanged, 3u);
        // The blank sector gives 16 pages, the blank page one and the cleared CMOS area 0x400 /
        // 0x100 = 4.
        EXPECT_GT(e.blank, 16u) << "a blank sector and a blank page among the rewritten ones";
    }
}

TEST(BiosUpdate, ImageAndFlashSizes)
{
    const uint32_t flash_sizes[] = {0x40000,  0x80000,  0x100000,  0x200000,
                                    0x400000, 0x800000, 0x1000000, 0x2000000};
    const char* models[] = {"LC", "LF", "LG", "LH"};
    // Advances only when a pair is run, so the models take turns over the 22 pairs that fit.
    int i = 0;
    for (uint32_t image : {0x40000u, 0x60000u, 0x80000u})
        for (uint32_t flash : flash_sizes)
            if (image - 0x40000 <= flash - 0x40000)
                check_update(models[i++ % 4], flash, image, {});
    // The two other accepted sizes, one on the smallest flash that holds it
    // and one in 4-byte addressing.
    check_update("LG", 0x80000, 0x50000, {});
    check_update("LF", 0x2000000, 0x70000, {"kbd"});
}

TEST(BiosUpdate, ImageLargerThanTheFlashIsRefusedBeforeTheFlashIsTouched)
{
    // Only a 256 KB flash is smaller than some accepted images.
    for (uint32_t image : {0x50000u, 0x60000u, 0x80000u}) {
        // The bench can be built with such a pair; it is the tool that refuses it, in the verify
        // as well as in the update.
        bench b("LC", 0x40000, image);
        for (const char* cmd : {"u", "v"}) {
            const tool_run r = b.run({cmd, b.image_path});
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(has(r.out, "Flash ROM too small for this BIOS image.\nError\n")) << r.out;
        }
        EXPECT_TRUE(b.flash_unchanged());
        EXPECT_TRUE(b.frames(0x20).empty());
        EXPECT_TRUE(b.frames(0x02).empty());
    }
}

TEST(BiosUpdate, OptionLinesAppearForTheUpdateAndAgainForItsVerify)
{
    bench b("LG", 0x800000, 0x40000);
    const tool_run r = b.run({"u", b.image_path, "kbd", "pll", "mtbf", "frontdoor", "fdd"});
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* line : {"With keyboard firmware\n", "With flash disk driver\n",
                             "With front door code\n", "With PLL clock setting\n",
                             "With MTBF upper limit\n"})
        EXPECT_EQ(count_of(r.out, line), 2u) << line;
}

TEST(BiosUpdate, LcTopSectorsKeepTheBoardsRecords)
{
    // With flash and image both 256 KB, region offsets are flash addresses as well, and 0x40000 /
    // 0x1000 gives 64 sectors.
    bench b("LC", 0x40000, 0x40000);
    const tool_run r = b.run({"u", b.image_path});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "3 unchanged sector(s) skipped\n"));
    const auto erased = b.frames(0x20);
    EXPECT_EQ(erased.size(), 64u - 3);
    for (uint32_t s : {0x3C000u, 0x3D000u, 0x3E000u})
        EXPECT_EQ(std::count(erased.begin(), erased.end(), s), 0) << std::hex << s;
    const auto& f = b.board.flash();
    // The top sector: the image's bytes only outside the records.
    for (uint32_t x = 0x3F000; x < 0x40000; ++x) {
        // Only 47 of the 4096 bytes come from the image: 8 from 0x3FFA8, 2 from 0x3FFB6, 5 from
        // 0x3FFBB and 32 from 0x3FFE0. The sector is erased for their sake, so the other bytes
        // show that the records were put back.
        const bool from_image = (x >= 0x3FFA8 && x < 0x3FFB0) || x == 0x3FFB6 || x == 0x3FFB7 ||
                                (x >= 0x3FFBB && x < 0x3FFC0) || x >= 0x3FFE0;
        ASSERT_EQ(f[x], from_image ? b.image[x] : b.old_flash[x]) << std::hex << x;
    }
}

TEST(BiosUpdate, KbdOptionKeepsOnlyTheMtbfSectorAndTheHighCounter)
{
    bench b("LC", 0x40000, 0x40000);
    const tool_run r = b.run({"u", b.image_path, "kbd"});
    ASSERT_EQ(r.status, 0) << r.out;
    // 0x3D000 is the one sector still kept whole. The one at 0x3E000 is rewritten from the image,
    // yet its last two bytes have to survive the erase.
    EXPECT_TRUE(has(r.out, "1 unchanged sector(s) skipped\n"));
    const auto& f = b.board.flash();
    EXPECT_EQ(f[0x3EFFE], b.old_flash[0x3EFFE]);
    EXPECT_EQ(f[0x3EFFF], b.old_flash[0x3EFFF]);
    EXPECT_TRUE(std::equal(f.begin() + 0x3E000, f.begin() + 0x3EFFE, b.image.begin() + 0x3E000));
    EXPECT_TRUE(std::equal(f.begin() + 0x3C000, f.begin() + 0x3D000, b.image.begin() + 0x3C000));
}

// The update clears the customer CMOS defaults area whatever the image holds
// there; its verify leaves the area out, as it leaves out the board's records.
TEST(BiosUpdate, CmosDefaultsAreClearedAndTheVerifyLeavesThemOut)
{
    bench b("LC", 0x800000, 0x40000);
    // First, inner and last byte of the area from 0x3BC00 to 0x3BFFF. The companion digest no
    // longer fits the changed image, hence "nomd5" below.
    b.image[0x3BC00] = 0x00; // the image carries something in the cleared area
    b.image[0x3BD10] = 0x12;
    b.image[0x3BFFF] = 0x34;
    write_file(b.image_path, b.image);
    const tool_run r = b.run({"u", b.image_path, "nomd5"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nOk\n")) << r.out;
    const auto& f = b.board.flash();
    // The region starts at 0x7C0000, so the area lies at 0x7FBC00. It shares its sector with BIOS
    // code from 0x7FB000 on, which must be the image's.
    EXPECT_TRUE(std::all_of(f.begin() + 0x7FBC00, f.begin() + 0x7FC000,
                            [](uint8_t v) { return v == 0xFF; }));
    EXPECT_TRUE(std::equal(f.begin() + 0x7FB000, f.begin() + 0x7FBC00, b.image.begin() + 0x3B000));
    // Run again, the same: the update is repeatable.
    EXPECT_EQ(b.run({"u", b.image_path, "nomd5"}).status, 0);
}

// Customer CMOS defaults written after an update are the board's: the image
// still verifies, and the defaults stay.
TEST(BiosVerify, CustomerCmosDefaultsWrittenAfterTheUpdateVerify)
{
    for (const char* m : {"LC", "LG", "LH"}) {
        SCOPED_TRACE(m);
        bench b(m, 0x800000, 0x40000);
        ASSERT_EQ(b.run({"u", b.image_path}).status, 0);
        // These 256 bytes fill the first quarter of the 0x400-byte area; the verify must pass with
        // them there although the image is blank.
        const auto cmos = random_bytes(256, 9);
        const std::string cmos_path = b.dir.file("cmos.bin");
        write_file(cmos_path, cmos);
        ASSERT_EQ(b.run({"wcmos", cmos_path}).status, 0);
        const tool_run r = b.run({"v", b.image_path});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.out.ends_with("\nOk\n")) << r.out;
        const auto& f = b.board.flash();
        EXPECT_TRUE(std::equal(cmos.begin(), cmos.end(), f.begin() + b.bios_base() + 0x3BC00));
    }
}

TEST(BiosUpdate, RunningTheSameUpdateTwiceGivesTheSameCounts)
{
    bench b("LF", 0x800000, 0x80000);
    const tool_run first = b.run({"u", b.image_path});
    // Has to be a copy: the second run writes to the same board.
    const auto after_first = b.board.flash();
    const tool_run second = b.run({"u", b.image_path});
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_EQ(second.status, 0) << second.out;
    // The text starts at the last digit of the first count; 80 characters then cover both counter
    // lines and the start of what follows.
    const auto counts = [](const std::string& out) {
        return out.substr(out.find(" unchanged sector(s)") - 1);
    };
    EXPECT_EQ(counts(first.out).substr(0, 80), counts(second.out).substr(0, 80));
    EXPECT_TRUE(b.board.flash() == after_first);
    EXPECT_TRUE(has(first.out, "\rADDR : 80000/80000  [ 552]\n"));
}

// The error status is read after the erase (step 519) and after every page
// (538); the first one ends the update where it stands: the sectors before
// are written, the one under way is erased or partly programmed, the ones
// after it keep their old bytes, and no verify follows.
TEST(BiosUpdate, SpiErrorAfterAnEraseOrAPageEndsTheUpdateWithoutVerify)
{
    // `nth` counts erases and page programs together. Each full sector takes 1 + 16 = 17 of them,
    // so the third sector's erase is number 2 * 17 + 1 = 35, and number 40 is its fifth page.
    struct {
        uint32_t nth; // erase or page program that raises the error
        int step;
        uint32_t sector; // BIOS-region offset of the sector under way
    } cases[] = {{1, 519, 0}, {2, 538, 0}, {35, 519, 0x2000}, {40, 538, 0x2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nth);
        sim::board_config cfg = board_config_for("LG", 0x800000);
        cfg.faults.spi_error_after = c.nth;
        cfg.faults.spi_error = 0x24;
        bench b("LG", 0x800000, 0x40000);
        const expected_update e = expect_update(b, {});
        // The bench supplies the image, its digest and the expected result; the faulty board
        // starts from the same old flash.
        sim::board faulty(cfg, b.old_flash);
        const tool_run r = run_tool(faulty, {"u", b.image_path});
        EXPECT_EQ(r.status, 1);
        char line[64];
        std::snprintf(line, sizeof line, "\rADDR : %x/40000  [ %d]\nSPI error, status = 24\n",
                      c.sector, c.step);
        EXPECT_TRUE(has(r.out, line)) << r.out.substr(r.out.size() - 200);
        EXPECT_TRUE(r.out.ends_with("Error\n"));
        EXPECT_FALSE(has(r.out, "Verifying"));
        EXPECT_FALSE(has(r.out, "unchanged sector(s)"));

        const auto& f = faulty.flash();
        const auto at = static_cast<uint32_t>(b.bios_base()) + c.sector;
        EXPECT_TRUE(std::equal(f.begin(), f.begin() + at, e.flash.begin())) << "sectors before";
        // A byte of the sector under way is either still erased or already final, since
        // programming follows the erase page by page.
        for (uint32_t x = at; x < at + sector; ++x)
            ASSERT_TRUE(f[x] == 0xFF || f[x] == e.flash[x]) << std::hex << x;
        EXPECT_TRUE(std::equal(f.begin() + at + sector, f.end(), b.old_flash.begin() + at + sector))
            << "sectors after";
    }
}

TEST(BiosVerify, ToleratesChangesInPreservedRangesAndThe38000Sector)
{
    for (const char* m : {"LC", "LF", "LG", "LH"}) {
        SCOPED_TRACE(m);
        bench b(m, 0x800000, 0x60000);
        ASSERT_EQ(b.run({"u", b.image_path}).status, 0);
        // The board changes its records and the BIOS its 0x38000 sector.
        sim::board_config cfg = board_config_for(m, 0x800000);
        // The update's result is copied, altered and loaded into a new board, because these
        // changes are made from outside the tool.
        auto flash = b.board.flash();
        const cpu_info cpu = model(m);
        // Only offsets the verify is to tolerate are touched: the third argument is false here,
        // where expect_update passes true. XOR with 0x5A changes each such byte, whatever its
        // value.
        for (long r = 0x38000; r < 0x40000; ++r)
            if (board_keeps(cpu, {}, false, false, r))
                flash[b.bios_base() + r] ^= 0x5A;
        sim::board changed(cfg, flash);
        const tool_run r = run_tool(changed, {"v", b.image_path});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.out.ends_with("Ok\n"));
        EXPECT_TRUE(has(r.out, "\rADDR : 60000/60000  [ 634]\n"));
        EXPECT_TRUE(changed.flash() == flash) << "a verify changes nothing";
        EXPECT_EQ(changed.protocol_violations(), 0u);
    }
}

TEST(BiosVerify, OneByteDifferenceElsewhereFails)
{
    bench b("LG", 0x800000, 0x80000);
    ASSERT_EQ(b.run({"u", b.image_path}).status, 0);
    const auto good = b.board.flash();
    const uint32_t low = 0x800000 - 0x80000;
    // Flash addresses: image start, below the region, just below the CMOS
    // area, crossbar data, between the records, the last byte.
    for (uint32_t addr : {low, low + 0x3FFFFu, 0x7C0000u + 0x2C000u, 0x7C0000u + 0x3BBFFu,
                          0x7C0000u + 0x3FD00u, 0x7C0000u + 0x3FFA8u, 0x7FFFFFu}) {
        // Each pass starts from the verified contents again, so a failure can come only from the
        // one flipped bit.
        auto flash = good;
        flash[addr] ^= 0x01;
        sim::board board(board_config_for("LG", 0x800000), flash);
        const tool_run r = run_tool(board, {"v", b.image_path});
        EXPECT_EQ(r.status, 1) << std::hex << addr;
        EXPECT_TRUE(has(r.out, "Verify error.\nError\n")) << r.out;
    }
}

TEST(BiosVerify, LfWith512KImageSkipsTheAcpiArea)
{
    // The area is left out only for LF with a full 512 KB image; the same model with 448 KB and LG
    // with 512 KB have to report the difference.
    for (auto [m, image, skips] : {std::tuple{"LF", 0x80000u, true}, std::tuple{"LF", 0x70000u, false},
                                   std::tuple{"LG", 0x80000u, false}}) {
        SCOPED_TRACE(std::string(m) + " " + std::to_string(image));
        bench b(m, 0x800000, image);
        ASSERT_EQ(b.run({"u", b.image_path}).status, 0);
        auto flash = b.board.flash();
        // First and last byte of the area, region offsets 0x2C000 to 0x2FFFF: both must fall
        // inside what is skipped.
        flash[0x7C0000 + 0x2C000] ^= 0xFF;
        flash[0x7C0000 + 0x2FFFF] ^= 0xFF;
        sim::board board(board_config_for(m, 0x800000), flash);
        const tool_run r = run_tool(board, {"v", b.image_path});
        EXPECT_EQ(has(r.out, "Skip LF ACPI data area.\n"), skips);
        EXPECT_EQ(r.status, skips ? 0 : 1) << r.out;
    }
}

TEST(BiosEarlyExit, NothingIsWrittenAndNoFinalLine)
{
    // The size case gives the companion the text "-", which is no digest either, yet the size
    // error is the message expected.
    struct {
        const char* name;
        std::string md5_text; // empty: no companion file
        uint32_t image_size;
        std::string message;
    } cases[] = {
        {"no MD5 file", "", 0x40000, "No MD5 file : "},
        {"wrong digest", "00000000000000000000000000000000\n", 0x40000,
         "Checking MD5 checksum\nMD5 checksum error\n"},
        {"not hexadecimal", "xyz\n", 0x40000, "MD5 checksum error\n"},
        {"image size", "-", 0x48000, "File size error\n"},
    };
    for (const auto& c : cases) {
        for (const char* cmd : {"u", "v"}) {
            SCOPED_TRACE(std::string(c.name) + " " + cmd);
            bench b("LC", 0x800000, 0x40000);
            // The bench has made a valid companion; it goes first, so that each case has only the
            // text it names, or none.
            std::filesystem::remove(b.dir.file("BIOS.MD5"));
            if (c.image_size != 0x40000)
                write_file(b.image_path, random_bytes(c.image_size, 3));
            if (!c.md5_text.empty())
                write_text(b.dir.file("BIOS.MD5"), c.md5_text);
            const tool_run r = b.run({cmd, b.image_path});
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(has(r.out, c.message)) << r.out;
            EXPECT_FALSE(ends_run(r.out)) << r.out;
            EXPECT_TRUE(b.flash_unchanged());
            EXPECT_TRUE(b.frames(0x20).empty());
        }
    }
    bench b("LC", 0x800000, 0x40000);
    const tool_run r = b.run({"u", b.dir.file("missing.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "Unable to open input file " + b.dir.file("missing.bin") + "\n"));
    EXPECT_FALSE(ends_run(r.out));
}

TEST(BiosUpdate, Nomd5SkipsTheCompanionFile)
{
    bench b("LH", 0x400000, 0x40000);
    std::filesystem::remove(b.dir.file("BIOS.MD5"));
    const tool_run r = b.run({"u", b.image_path, "NOMD5"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(has(r.out, "MD5"));
    EXPECT_TRUE(b.board.flash() == expect_update(b, {}).flash);
}

TEST(Md5Command, WritesTheCompanionFileBesideTheImage)
{
    temp_dir d;
    // The directory name has a dot and the file name has none. The extension must be sought in the
    // last path component alone, or the companion would land under a wrong name instead of
    // v1.2/ROM.MD5.
    const std::string image = d.file("v1.2/ROM");
    std::filesystem::create_directory(d.file("v1.2"));
    write_file(image, random_bytes(0x50000, 9));
    const tool_run r = run_tool_offline({"MD5", image});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string text = read_text(image + ".MD5");
    // 32 hexadecimal digits and a line break.
    EXPECT_EQ(text.size(), 33u);
    EXPECT_TRUE(r.out.ends_with(text)) << r.out;
    EXPECT_FALSE(has(r.out, "ZANTIPOR")) << "no banner";

    const tool_run bad = run_tool_offline({"md5", d.file("nothing.bin")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "Unable to open input file " + d.file("nothing.bin") + "\n");
}

// An image whose extension is MD5 is its own companion file; the command
// must not replace the image with its digest.
TEST(Md5Command, RefusesAnImageThatIsItsOwnCompanion)
{
    temp_dir d;
    // The extension counts in upper, lower and mixed case, also below a directory with a dot in
    // its name.
    for (const char* name : {"ROM.MD5", "rom.md5", "v1.2/Rom.Md5"}) {
        std::filesystem::create_directories(d.file("v1.2"));
        const std::string image = d.file(name);
        const auto bytes = random_bytes(0x40000, 21);
        write_file(image, bytes);
        const tool_run r = run_tool_offline({"md5", image});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, "The image and its MD5 file have the same name: " + image + "\n");
        EXPECT_EQ(read_file(image), bytes) << name;
    }
}

TEST(Trelmo, WritesTheTop512KOfA2MFlashKeepingMac)
{
    temp_dir d;
    const std::string path = d.file("trelmo.bin");
    auto image = random_bytes(0x80000, 77);
    // Gives 16 blank pages; the sector is still erased, so 128 erases stand against 2048 - 16
    // programs.
    std::fill_n(image.begin() + 0x4000, 0x1000, uint8_t{0xFF}); // a blank sector
    write_file(path, image);
    const auto old_flash = random_bytes(0x200000, 78);
    sim::board b(board_config_for("LC", 0x200000), old_flash);
    std::ostringstream trace;
    b.trace_spi(&trace);

    const tool_run r = run_tool(b, {"utrelmo", path});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Updating TRELMO flash BIOS ROM data from " + path + ":\n"));
    EXPECT_TRUE(has(r.out, "\rADDR : 80000/80000  [ 780]\n0 unchanged sector(s) skipped\n16 "
                           "blank data block(s) skipped\n"))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("Ok\n"));

    auto expect = old_flash;
    // The image lands at 0x200000 - 0x80000 = 0x180000. Only the 0x30 bytes from 0x1FFFB0 keep
    // their old values within it; no sector is left whole, which is why the run reports 0
    // unchanged.
    std::copy(image.begin(), image.end(), expect.begin() + 0x180000);
    std::copy(old_flash.begin() + 0x1FFFB0, old_flash.begin() + 0x1FFFE0,
              expect.begin() + 0x1FFFB0);
    EXPECT_TRUE(b.flash() == expect);
    const auto erased = trace_addresses(trace.str(), 0x20, 3);
    ASSERT_EQ(erased.size(), 128u);
    for (uint32_t i = 0; i < 128; ++i)
        EXPECT_EQ(erased[i], 0x180000 + i * 0x1000);
    EXPECT_EQ(trace_addresses(trace.str(), 0x02, 3).size(), 128u * 16 - 16);
    EXPECT_EQ(b.protocol_violations(), 0u);

    std::vector<progress_step> steps;
    auto step = [&](uint32_t p, int code) { steps.push_back({p, 0x80000, code}); };
    for (uint32_t p = 0; p < 0x80000; p += sector) {
        for (int code : {742, 744, 747, 753})
            step(p, code);
        // The blank sector at 0x4000 shows its erase steps and its end, but no page steps.
        if (p != 0x4000)
            for (uint32_t k = 0; k < sector; k += page)
                for (int code : {761, 763, 766})
                    step(p, code);
        step(p, 778);
    }
    step(0x80000, 780);
    EXPECT_EQ(steps_differ(progress_steps(r.out), steps), "");
}

TEST(Trelmo, RefusedOnOtherFlashSizesAndOtherImageSizes)
{
    temp_dir d;
    const std::string path = d.file("trelmo.bin");
    write_file(path, random_bytes(0x80000, 1));
    // The message speaks of a small flash, but 4 MB and 8 MB parts are refused with it too.
    for (uint32_t flash : {0x40000u, 0x400000u, 0x800000u}) {
        sim::board b(board_config_for("LG", flash), random_bytes(flash, 2));
        const auto before = b.flash();
        const tool_run r = run_tool(b, {"utrelmo", path});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.out, "Flash BIOS size too small for TRELMO BIOS.\nError\n")) << r.out;
        EXPECT_TRUE(b.flash() == before);
    }
    // Unlike "u", this command refuses 256 KB images as well; one byte beyond 512 KB is refused
    // too.
    for (uint32_t size : {0x40000u, 0x80001u}) {
        write_file(path, random_bytes(size, 1));
        sim::board b(board_config_for("LG", 0x200000), random_bytes(0x200000, 2));
        const auto before = b.flash();
        const tool_run r = run_tool(b, {"utrelmo", path});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.out, "file size error\nError\n")) << r.out;
        EXPECT_TRUE(b.flash() == before);
    }
    sim::board b(board_config_for("LG", 0x200000), random_bytes(0x200000, 2));
    // Here the closing "Error" follows the message, unlike the missing image of "u" and "md5".
    const tool_run r = run_tool(b, {"utrelmo", d.file("none.bin")});
    EXPECT_TRUE(has(r.out, "unable to open input file " + d.file("none.bin") + "\nError\n"));
}
