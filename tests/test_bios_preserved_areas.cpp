#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "bios/preserved_areas.h"
#include "bios_models.h"

using namespace bios_test;

namespace {

using list_ptr = std::unique_ptr<skip_area_list, skip_area_list_deleter>;

struct opts {
    int frontdoor = 0, kbd = 0, fdd = 0, mtbf = 0, pll = 0;
};

enum class use { update, verify_after_update, verify };

struct built {
    std::vector<skip_area> areas; // BIOS-region offsets
    std::string out;
};

built build(const char* model_name, use u, opts o, uint32_t image_size = 0x40000,
            int skip_acpi = 0)
{
    const cpu_info cpu = model(model_name);
    bios_file_size = image_size;
    const int updating = u == use::update ? 1 : 0;
    auto [list, out] = capture([&] {
        return list_ptr(make_std_skipcopy_list(&cpu, updating, o.frontdoor, o.kbd, o.fdd,
                                               o.mtbf, o.pll, skip_acpi));
    });
    EXPECT_TRUE(list);
    built b{{}, out};
    if (!list)
        return b;
    for (int i = 0; i < list->n_areas; ++i)
        b.areas.push_back({list->areas[i].area_offset - (image_size - 0x40000),
                           list->areas[i].area_size});
    return b;
}

std::string dump(const std::vector<skip_area>& areas)
{
    std::string s;
    char line[40];
    for (const auto& a : areas) {
        std::snprintf(line, sizeof line, "%X/%X ", a.area_offset, a.area_size);
        s += line;
    }
    return s;
}

bool preserved(const std::vector<skip_area>& areas, uint32_t region_offset)
{
    for (const auto& a : areas)
        if (region_offset >= a.area_offset && region_offset - a.area_offset < a.area_size)
            return true;
    return false;
}

} // namespace

TEST(PreservedAreas, NamedCases)
{
    struct {
        const char* name;
        const char* model;
        use u;
        opts o;
        int skip_acpi;
        const char* ranges;
        const char* lines;
    } cases[] = {
        {"LC update", "LC", use::update, {}, 0,
         "3C000/1000 3D000/1000 3E000/1000 3F000/800 3F800/600 3FE00/1A8 3FFB0/6 3FFB8/3 "
         "3FFC0/20 ",
         ""},
        {"LC verify adds the 0x38000 sector", "LC", use::verify, {}, 0,
         "38000/1000 3C000/1000 3D000/1000 3E000/1000 3F000/800 3F800/600 3FE00/1A8 3FFB0/6 "
         "3FFB8/3 3FFC0/20 ",
         ""},
        {"LC kbd", "LC", use::update, {.kbd = 1}, 0,
         "3D000/1000 3EFFE/2 3F000/800 3F800/600 3FE00/1A8 3FFB0/6 3FFB8/3 3FFC0/20 ",
         "With keyboard firmware\n"},
        {"LA every option", "LA", use::update, {1, 1, 1, 1, 1}, 0,
         "3D000/1000 3EFFE/2 3FE00/1A8 3FFB0/6 3FFC0/20 ",
         "With keyboard firmware\nWith flash disk driver\nWith front door code\n"
         "With PLL clock setting\nWith MTBF upper limit\n"},
        {"LG short front door and six PLL bytes", "LG", use::update, {}, 0,
         "3C000/1000 3D000/1000 3E000/1000 3F000/800 3F800/500 3FE00/1A8 3FFB0/6 3FFB6/1 "
         "3FFB7/1 3FFB8/3 3FFBB/1 3FFBC/1 3FFBD/1 3FFBF/1 3FFC0/20 ",
         ""},
        {"LG pll", "LG", use::update, {.pll = 1}, 0,
         "3C000/1000 3D000/1000 3E000/1000 3F000/800 3F800/500 3FE00/1A8 3FFB0/6 3FFB8/3 "
         "3FFC0/20 ",
         "With PLL clock setting\n"},
        {"LH no front door, MAC1", "LH", use::update, {.frontdoor = 1}, 0,
         "3C000/1000 3D000/1000 3E000/1000 3F000/800 3FA00/6 3FE00/1A8 3FFB0/6 3FFB8/3 "
         "3FFC0/20 ",
         ""},
        {"LF verify of a 512 KB image, longest list", "LF", use::verify, {}, 1,
         "2C000/4000 38000/1000 3C000/1000 3D000/1000 3E000/1000 3F000/800 3F800/600 "
         "3FE00/1A8 3FFB0/6 3FFB6/1 3FFB7/1 3FFB8/3 3FFBB/1 3FFBC/1 3FFBD/1 3FFBE/1 3FFBF/1 "
         "3FFC0/20 ",
         "Skip LF ACPI data area.\n"},
        {"LF mtbf fdd frontdoor", "LF", use::verify_after_update, {1, 0, 1, 1, 0}, 0,
         "38000/1000 3C000/1000 3D000/1000 3E000/1000 3FE00/1A8 3FFB0/6 3FFB6/1 3FFB7/1 "
         "3FFBB/1 3FFBC/1 3FFBD/1 3FFBE/1 3FFBF/1 3FFC0/20 ",
         "With flash disk driver\nWith front door code\nWith MTBF upper limit\n"},
    };
    for (const auto& c : cases) {
        const uint32_t size = c.skip_acpi ? 0x80000 : 0x40000;
        const built b = build(c.model, c.u, c.o, size, c.skip_acpi);
        EXPECT_EQ(dump(b.areas), c.ranges) << c.name;
        EXPECT_EQ(b.out, c.lines) << c.name;
    }
}

TEST(PreservedAreas, RangesSitAtTheirImageOffsetForEveryImageSize)
{
    const cpu_info cpu = model("LF");
    for (uint32_t size = 0x40000; size <= 0x80000; size += 0x10000) {
        bios_file_size = size;
        auto [list, out] = capture(
            [&] { return list_ptr(make_std_skipcopy_list(&cpu, 0, 0, 0, 0, 0, 0, 1)); });
        ASSERT_TRUE(list);
        EXPECT_EQ(list->areas[0].area_offset, size - 0x40000 + 0x2C000) << std::hex << size;
        EXPECT_EQ(list->areas[list->n_areas - 1].area_offset, size - 0x40000 + 0x3FFC0);
    }
    // A 384 KB image: every range 0x20000 above its BIOS-region offset.
    bios_file_size = 0x60000;
    auto [list, out] =
        capture([&] { return list_ptr(make_std_skipcopy_list(&cpu, 1, 0, 0, 0, 0, 0, 0)); });
    ASSERT_TRUE(list);
    EXPECT_EQ(list->areas[0].area_offset, 0x5C000u);
}

// What every list must and must not keep, for every model, option set,
// engine use and image size, probed byte by byte.
TEST(PreservedAreas, EveryModelOptionSetUseAndSize)
{
    for (const char* name : all_models) {
        const cpu_info cpu = model(name);
        const bool lf = std::string(name) == "LF";
        for (int bits = 0; bits < 32; ++bits) {
            const opts o{bits & 1, (bits >> 1) & 1, (bits >> 2) & 1, (bits >> 3) & 1,
                         (bits >> 4) & 1};
            for (use u : {use::update, use::verify_after_update, use::verify}) {
                for (uint32_t size = 0x40000; size <= 0x80000; size += 0x10000) {
                    const int acpi = u == use::verify && lf && size > 0x7FFFF;
                    const built b = build(name, u, o, size, acpi);
                    const auto& a = b.areas;
                    SCOPED_TRACE(std::string(name) + " options " + std::to_string(bits) +
                                 " use " + std::to_string(int(u)) + " size " +
                                 std::to_string(size / 1024) + " KB: " + dump(a));
                    ASSERT_LE(a.size(), 18u);
                    for (size_t i = 1; i < a.size(); ++i)
                        ASSERT_LE(a[i - 1].area_offset + a[i - 1].area_size, a[i].area_offset);

                    // Always the board's: MTBF sector, MTBF high counter, ISO
                    // info and checksum, MAC0, ISO data.
                    for (uint32_t x : {0x3D000u, 0x3DFFFu, 0x3EFFEu, 0x3EFFFu, 0x3FE00u,
                                       0x3FFA7u, 0x3FFB0u, 0x3FFB5u, 0x3FFC0u, 0x3FFDFu})
                        EXPECT_TRUE(preserved(a, x)) << std::hex << x;
                    // Always the image's: CMOS defaults, the last 32 bytes,
                    // the gaps around the records.
                    for (uint32_t x : {0x00000u, 0x2BFFFu, 0x37FFFu, 0x39000u, 0x3BC00u,
                                       0x3BFFFu, 0x3FFA8u, 0x3FFAFu, 0x3FFE0u, 0x3FFFFu})
                        EXPECT_FALSE(preserved(a, x)) << std::hex << x;

                    EXPECT_EQ(preserved(a, 0x2C000) && preserved(a, 0x2FFFF), acpi != 0);
                    EXPECT_EQ(preserved(a, 0x38000) && preserved(a, 0x38FFF), u != use::update);
                    EXPECT_EQ(preserved(a, 0x3C000), !o.kbd);
                    EXPECT_EQ(preserved(a, 0x3E000) && preserved(a, 0x3EFFD), !o.kbd);
                    EXPECT_EQ(preserved(a, 0x3F000) && preserved(a, 0x3F7FF), !o.fdd);
                    const bool door = cpu.has_frontdoor && !o.frontdoor;
                    EXPECT_EQ(preserved(a, 0x3F800) && preserved(a, 0x3FCFF), door);
                    // The front door area ends at the crossbar data, which
                    // always comes from the image.
                    for (uint32_t x : {0x3FD00u, 0x3FDEFu, 0x3FDFFu})
                        EXPECT_EQ(preserved(a, x), door && !cpu.has_crossbar) << std::hex << x;
                    EXPECT_EQ(preserved(a, 0x3FA00) && preserved(a, 0x3FA05),
                              door || cpu.has_mac1);
                    EXPECT_EQ(preserved(a, 0x3FFB8) && preserved(a, 0x3FFBA), !o.mtbf);
                    const bool pll = cpu.pll_info && !o.pll;
                    for (uint32_t x : {0x3FFB6u, 0x3FFB7u, 0x3FFBBu, 0x3FFBCu, 0x3FFBDu, 0x3FFBFu})
                        EXPECT_EQ(preserved(a, x), pll) << std::hex << x;
                    EXPECT_EQ(preserved(a, 0x3FFBE), pll && lf);

                    std::string lines;
                    if (acpi)
                        lines += "Skip LF ACPI data area.\n";
                    if (o.kbd)
                        lines += "With keyboard firmware\n";
                    if (o.fdd)
                        lines += "With flash disk driver\n";
                    if (o.frontdoor && cpu.has_frontdoor)
                        lines += "With front door code\n";
                    if (o.pll)
                        lines += "With PLL clock setting\n";
                    if (o.mtbf)
                        lines += "With MTBF upper limit\n";
                    EXPECT_EQ(b.out, lines);
                }
            }
        }
    }
}
