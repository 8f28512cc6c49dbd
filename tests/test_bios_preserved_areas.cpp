/*
 * Checks which ranges make_std_skipcopy_list sets apart in a BIOS image for a board model, option
 * set, use and image size. build() sets the global bios_file_size, makes the list and shifts its
 * offsets back to the last 256 KB, the BIOS region, so results compare alike for any image size.
 * Expectations come as literal range lists for a few cases, and from board_keeps, asked byte by
 * byte, for the full sweep. The last test holds board_records to the same map.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ops/bios/bios.h"
#include "ops/bios/preserved_areas.h"
#include "bios_models.h"

using namespace bios_test;

namespace {

using list_ptr = std::unique_ptr<skip_area_list, skip_area_list_deleter>;

// The field order matters: the tables fill it by position, so {1, 0, 1, 1, 0} asks for front door,
// flash disk and MTBF.
struct opts {
    int frontdoor = 0, kbd = 0, fdd = 0, mtbf = 0, pll = 0;
};

// build() gives both verify uses the same updating = false; they differ in the sweep, where only
// the plain verify may skip the ACPI area.
enum class use { update, verify_after_update, verify };

// For the test that calls the list function directly, since build() would take away the very shift
// it measures.
constexpr skipcopy_use plain_update{.updating = true, .with = {}, .skip_acpi = false};
constexpr skipcopy_use verify_skipping_acpi{.updating = false, .with = {}, .skip_acpi = true};

struct built {
    std::vector<skip_area> areas; // BIOS-region offsets
    std::string out;
};

built build(const char* model_name, use u, opts o, uint32_t image_size = 0x40000,
            int skip_acpi = 0)
{
    const cpu_info cpu = model(model_name);
    // Must be set before the call: the offsets in the list depend on the image size, which is
    // passed through this global and not as an argument.
    bios_file_size = image_size;
    const skipcopy_use how{.updating = u == use::update,
                           .with = {o.frontdoor != 0, o.kbd != 0, o.fdd != 0, o.mtbf != 0,
                                    o.pll != 0},
                           .skip_acpi = skip_acpi != 0};
    auto [list, out] = capture([&] { return list_ptr(make_std_skipcopy_list(&cpu, how)); });
    // ASSERT macros can't be used in a function that returns a value, so the failure is recorded
    // here and the early return below avoids the null list.
    EXPECT_TRUE(list);
    built b{{}, out};
    if (!list)
        return b;
    // Takes off what lies below the region: in a 0x60000 image, 0x5C000 - 0x20000 gives 0x3C000.
    // The values are copied, as the list is freed on return.
    for (int i = 0; i < list->n_areas; ++i)
        b.areas.push_back({list->areas[i].area_offset - (image_size - 0x40000),
                           list->areas[i].area_size});
    return b;
}

// Writes offset/size in hex with a space after each pair, which is why the expected strings end in
// a space.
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

// The end of a range is exclusive: 3F800/600 holds 0x3FDFF but not 0x3FE00. The offset is compared
// first, so the subtraction can't wrap below zero.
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
    // An option takes the matching board ranges out of the list. With kbd, 3C000/1000 goes and
    // 3E000/1000 shrinks to its last two bytes, 3EFFE/2. LH has no front door, so asking for one
    // prints no line.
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
        {"LC verify adds the 0x38000 sector and the CMOS defaults area", "LC", use::verify, {}, 0,
         "38000/1000 3BC00/400 3C000/1000 3D000/1000 3E000/1000 3F000/800 3F800/600 3FE00/1A8 3FFB0/6 "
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
         "2C000/4000 38000/1000 3BC00/400 3C000/1000 3D000/1000 3E000/1000 3F000/800 3F800/600 "
         "3FE00/1A8 3FFB0/6 3FFB6/1 3FFB7/1 3FFB8/3 3FFBB/1 3FFBC/1 3FFBD/1 3FFBE/1 3FFBF/1 "
         "3FFC0/20 ",
         "Skip LF ACPI data area.\n"},
        {"LF mtbf fdd frontdoor", "LF", use::verify_after_update, {1, 0, 1, 1, 0}, 0,
         "38000/1000 3BC00/400 3C000/1000 3D000/1000 3E000/1000 3FE00/1A8 3FFB0/6 3FFB6/1 3FFB7/1 "
         "3FFBB/1 3FFBC/1 3FFBD/1 3FFBE/1 3FFBF/1 3FFC0/20 ",
         "With flash disk driver\nWith front door code\nWith MTBF upper limit\n"},
    };
    for (const auto& c : cases) {
        // The ACPI row needs a 512 KB image; the others use the smallest size, where image and
        // region offsets are equal.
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
            [&] { return list_ptr(make_std_skipcopy_list(&cpu, verify_skipping_acpi)); });
        ASSERT_TRUE(list);
        // For a 0x50000 image the shift is 0x10000, so the first range, 0x2C000 in the region,
        // must sit at 0x3C000.
        EXPECT_EQ(list->areas[0].area_offset, size - 0x40000 + 0x2C000) << std::hex << size;
        EXPECT_EQ(list->areas[list->n_areas - 1].area_offset, size - 0x40000 + 0x3FFC0);
    }
    // A 384 KB image: every range 0x20000 above its BIOS-region offset.
    bios_file_size = 0x60000;
    auto [list, out] =
        capture([&] { return list_ptr(make_std_skipcopy_list(&cpu, plain_update)); });
    ASSERT_TRUE(list);
    // An update has neither the ACPI range nor the 0x38000 sector, so its first range is 0x3C000,
    // plus 0x20000.
    EXPECT_EQ(list->areas[0].area_offset, 0x5C000u);
}

// Every model, option set, engine use and image size, against the map of the
// board's records: the bytes on both sides of every record boundary, and every
// byte of the interleaved records at the top of the region.
TEST(PreservedAreas, EveryModelOptionSetUseAndSize)
{
    // 17 boundaries with two bytes each, plus the 112 bytes from 0x3FF90 up: 146 probes instead of
    // 262144 bytes for each combination.
    std::vector<long> probes;
    for (long b : {0x2C000L, 0x30000L, 0x38000L, 0x39000L, 0x3BC00L, 0x3BD00L, 0x3C000L, 0x3D000L,
                   0x3E000L, 0x3EFFEL, 0x3F000L, 0x3F800L, 0x3FA00L, 0x3FA06L, 0x3FD00L,
                   0x3FDF0L, 0x3FE00L})
        probes.insert(probes.end(), {b - 1, b});
    for (long r = 0x3FF90; r < 0x40000; ++r)
        probes.push_back(r);
    for (const char* name : all_models) {
        const cpu_info cpu = model(name);
        const bool lf = std::string(name) == "LF";
        for (int bits = 0; bits < 32; ++bits) {
            // One bit per option in field order: 9 is binary 01001, front door and MTBF.
            const opts o{bits & 1, (bits >> 1) & 1, (bits >> 2) & 1, (bits >> 3) & 1,
                         (bits >> 4) & 1};
            const bios_options bo{o.frontdoor != 0, o.kbd != 0, o.fdd != 0, o.mtbf != 0,
                                  o.pll != 0};
            for (use u : {use::update, use::verify_after_update, use::verify}) {
                for (uint32_t size = 0x40000; size <= 0x80000; size += 0x10000) {
                    // The ACPI area is skipped only in a plain verify of an LF image of 512 KB,
                    // the one size in this loop above 0x7FFFF.
                    const int acpi = u == use::verify && lf && size > 0x7FFFF;
                    const built b = build(name, u, o, size, acpi);
                    const auto& a = b.areas;
                    SCOPED_TRACE(std::string(name) + " options " + std::to_string(bits) +
                                 " use " + std::to_string(int(u)) + " size " +
                                 std::to_string(size / 1024) + " KB: " + dump(a));
                    // 19 is the length of the longest list, the LF verify with the ACPI area in
                    // the named cases.
                    ASSERT_LE(a.size(), 19u);
                    // Ranges must ascend without overlap, but may touch, as 3C000/1000 and
                    // 3D000/1000 do.
                    for (size_t i = 1; i < a.size(); ++i)
                        ASSERT_LE(a[i - 1].area_offset + a[i - 1].area_size, a[i].area_offset);
                    // Compared both ways: a byte missing from the list fails just as one listed
                    // wrongly.
                    for (long r : probes)
                        ASSERT_EQ(preserved(a, static_cast<uint32_t>(r)),
                                  board_keeps(cpu, bo, u == use::update, acpi, r))
                            << std::hex << r;
                    ASSERT_GE(a.front().area_offset, 0x2C000u);

                    // The lines have a fixed order of their own, which is not the field order of
                    // the options: PLL comes before MTBF, and front door third.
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

// The named records that "wrecords" guards are the bytes it writes: each
// byte an update without options keeps from the board lies in exactly one of
// them, and no other byte does; the numbers come first.
TEST(PreservedAreas, NamedBoardRecordsCoverWhatTheBoardKeepsOnce)
{
    for (const char* name : all_models) {
        SCOPED_TRACE(name);
        const cpu_info cpu = model(name);
        const std::vector<board_record> records = board_records(&cpu);
        // One counter per byte of the region. A plain flag would hide two records claiming the
        // same byte; here that shows as 2.
        std::vector<int> owners(0x40000, 0);
        for (const board_record& r : records)
            for (const rec::area& a : r.areas)
                for (unsigned long x = a.offset; x < a.end(); ++x)
                    ++owners[x];
        for (long r = 0; r < 0x40000; ++r)
            ASSERT_EQ(owners[static_cast<size_t>(r)], board_keeps(cpu, {}, true, false, r) ? 1 : 0)
                << std::hex << r;
        // Fatal, because the checks below index up to the third record.
        ASSERT_GE(records.size(), 3u);
        EXPECT_STREQ(records[0].name, "MAC0");
        // On models with a MAC1 that record takes the second place and moves the serial number to
        // the third.
        EXPECT_STREQ(records[cpu.has_mac1 ? 2 : 1].name, "CPU serial number");
    }
}
