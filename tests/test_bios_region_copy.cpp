// "rbios" and "wrecords": the BIOS region saved whole, and a board's own
// records put back from it after the board was re-flashed from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "bios_models.h"
#include "ops/bios/bios_image.h"
#include "util/md5.h"
#include "progress_line.h"
#include "records_support.h"
#include "support/harness.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;
// The BIOS region is the top 256 KB of the flash, whatever the part's size; the offsets used below
// count from its first byte.
constexpr uint32_t region = 0x40000;
// Erase unit. It has to stay a power of two, since sectors_changed rounds addresses down with a
// mask made from it.
constexpr uint32_t sector = 0x1000;

// Counts back from the end, so `flash` must hold at least `region` bytes; on a 256 KB part the
// result is the whole flash.
bytes region_of(const bytes& flash)
{
    return {flash.end() - region, flash.end()};
}

// Sectors (flash addresses) the part erased or programmed during `fn`.
template <class Fn>
std::set<uint32_t> sectors_changed(sim::board& b, Fn fn)
{
    std::set<uint32_t> changed;
    // A change may start inside a sector and run into the next: a = 0x3CFF0 with n = 0x20 begins
    // at s = 0x3C000 and records 0x3C000 and 0x3D000. The set merges repeated changes to one
    // sector.
    b.on_flash_change([&](uint32_t a, uint32_t n) {
        for (uint32_t s = a & ~(sector - 1); s < a + n; s += sector)
            changed.insert(s);
    });
    fn();
    // The callback holds a reference to the local set, so it has to be detached before the
    // function returns; a later flash change would otherwise write through a dangling reference.
    b.on_flash_change(nullptr);
    return changed;
}

class Rbios : public testing::TestWithParam<uint32_t> {};

// Every flash size the tool works with, from the smallest (nothing but the
// BIOS region) to parts in 4-byte addressing; 512 KB is sized by SFDP.
TEST_P(Rbios, SavesTheWholeRegion)
{
    const uint32_t size = GetParam();
    temp_dir dir;
    const std::string file = dir.file("board.rom");
    const bytes flash = random_bytes(size, size);
    sim::board b(board_config_for("LG", size), flash);

    const tool_run r = run_tool(b, {"rbios", file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Read BIOS region and write to " + file + ":\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nOk\n")) << r.out;
    // Two steps are shown for each 256-byte piece: 2 * 0x40000 / 0x100 = 2048. The count is
    // asserted first because front() and back() need a non-empty list. The last step stands at
    // 0x3FF00, the start of the last piece, not at the total.
    const auto steps = progress_steps(r.out);
    ASSERT_EQ(steps.size(), 2u * region / 0x100);
    EXPECT_EQ(steps.front(), (progress_step{0, region, 960}));
    EXPECT_EQ(steps.back(), (progress_step{region - 0x100, region, 962}));

    EXPECT_EQ(read_file(file), region_of(flash));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"board.rom"});
    EXPECT_EQ(b.flash(), flash);
    // Zero erases and programs says more than an equal flash: a sector rewritten with its own
    // bytes would compare equal too.
    EXPECT_EQ(b.erase_count() + b.program_count(), 0u);
    EXPECT_EQ(b.protocol_violations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(FlashSizes, Rbios,
                         testing::Values(0x40000u, 0x80000u, 0x200000u, 0x800000u, 0x1000000u,
                                         0x2000000u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             // Test names have to be unique and alphanumeric: 0x40000 / 1024 gives
                             // "256KB", 0x2000000 gives "32768KB".
                             return std::to_string(info.param / 1024) + "KB";
                         });

TEST(RbiosFile, ReplacesAnOlderFileWhole)
{
    temp_dir dir;
    const std::string file = dir.file("board.rom");
    // The old file is 0x1000 bytes longer than a region, so writing over it without truncation
    // would leave a tail of 0x5A bytes and fail the comparison below.
    write_file(file, bytes(region + 0x1000, 0x5A));
    const bytes flash = random_bytes(0x200000, 3);
    sim::board b(board_config_for("LH", 0x200000), flash);

    const tool_run r = run_tool(b, {"rbios", file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(file), region_of(flash));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"board.rom"});
}

TEST(RbiosFile, LeavesNothingWhenTheFileCannotBeCreated)
{
    temp_dir dir;
    const std::string file = dir.file("missing/board.rom");
    auto b = make_board("LG", 0x200000);

    const tool_run r = run_tool(b, {"rbios", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "unable to open output file " + file + " (")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nError\n")) << r.out;
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// The numbers that tell boards apart, as BIOS-region offsets and lengths:
// MAC0, MAC1 (LH), both copies of the CPU serial number.
const std::pair<uint32_t, uint32_t> identity_areas[] = {
    {0x3FFB0, 6}, {0x3FA00, 6}, {0x3FF58, 6}, {0x3FFC0, 6}};

// The region of `flash` with no numbers: as a generic image leaves a board.
bytes without_numbers(bytes flash)
{
    // Works on its own copy of the flash and fills all four areas whatever the model, with offsets
    // counted from the start of the region.
    for (const auto& [off, len] : identity_areas)
        std::fill_n(flash.end() - region + off, len, 0xFF);
    return flash;
}

// A board of each model, saved; then re-flashed from outside with an image
// that carries other values everywhere but no numbers of its own; then given
// its saved records back.
class Wrecords : public testing::TestWithParam<const char*> {};

// Runs in three stages: refused without "force", which leaves the flash alone; written with it;
// and run once more without it, when file and board agree and the guard has nothing to name.
TEST_P(Wrecords, PutsTheBoardsOwnRecordsBackAndNothingElse)
{
    const char* model = GetParam();
    const cpu_info cpu = bios_test::model(model);
    constexpr uint32_t size = 0x200000;
    constexpr uint32_t base = size - region;
    temp_dir dir;
    const std::string saved = dir.file("saved.rom");

    const bytes original = random_bytes(size, 11);
    {
        // This board lives only in the inner scope; the saved file alone carries its contents over
        // to the re-flashed board.
        sim::board b(board_config_for(model, size), original);
        ASSERT_EQ(run_tool(b, {"rbios", saved}).status, 0);
    }

    const bytes reflashed = without_numbers(random_bytes(size, 12));
    sim::board b(board_config_for(model, size), reflashed);
    tool_run r;
    // The image carried records of its own (firmware, counters, driver...):
    // each is named, and nothing is written without "force".
    r = run_tool(b, {"wrecords", saved});
    EXPECT_EQ(r.status, 1) << r.out;
    // The names stand in the order the tool prints them; the search below resumes where the last
    // match was, so a changed order fails as a missing name does. Front door code and PLL bytes
    // are expected only on models that have them.
    std::vector<std::string> names{"keyboard firmware", "MTBF counters", "MTBF high counter",
                                   "flash disk driver"};
    if (cpu.has_frontdoor)
        names.push_back("front door code");
    names.insert(names.end(), {"ISO information", "ISO checksum"});
    if (cpu.pll_info)
        names.push_back("PLL bytes");
    names.insert(names.end(), {"MTBF upper limit", "ISO data"});
    // If the heading is absent, `at` becomes npos and the first search from there fails in turn.
    // The line break, two spaces and trailing space tie each name to the start of its own line.
    size_t at = r.out.find("The records in ");
    for (const std::string& n : names) {
        at = r.out.find("\n  " + n + " ", at);
        ASSERT_NE(at, std::string::npos) << n << " in " << r.out;
    }
    EXPECT_EQ(count_of(r.out, " on the board, "), names.size()) << r.out;
    EXPECT_FALSE(has(r.out, "  MAC0 ")) << "a blank number takes the file's: " << r.out;
    EXPECT_EQ(b.flash(), reflashed);
    EXPECT_EQ(b.erase_count() + b.program_count(), 0u);

    const auto changed =
        sectors_changed(b, [&] { r = run_tool(b, {"wrecords", saved, "force"}); });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "force: the board takes the file's records\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Write board records from " + saved + ":\n")) << r.out;
    EXPECT_TRUE(has(r.out, "4 of 4 record sector(s) rewritten\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nOk\n")) << r.out;
    EXPECT_EQ(b.protocol_violations(), 0u);

    // What an update without options keeps comes from the saved board;
    // every other byte (the 0x38000 sector, LF's ACPI data, the customer
    // CMOS defaults, BIOS code between the records) stays as re-flashed.
    bytes want = reflashed;
    // Starting from the re-flashed contents makes a stray write anywhere in the 2 MB show up; just
    // the offsets that board_keeps selects with default options take the saved board's bytes.
    for (uint32_t off = 0; off < region; ++off)
        if (bios_test::board_keeps(cpu, {}, true, false, off))
            want[base + off] = original[base + off];
    const bytes& now = b.flash();
    // Stops at the first difference, since a misplaced region could otherwise report hundreds of
    // thousands of bytes.
    for (uint32_t a = 0; a < size; ++a)
        if (now[a] != want[a]) {
            ADD_FAILURE() << std::hex << "flash address " << a << " holds " << unsigned{now[a]}
                          << ", expected " << unsigned{want[a]};
            break;
        }
    // At base 0x1C0000 these are flash addresses 0x1FC000 to 0x1FF000, the top 16 KB. Nothing
    // lower in the region is written back by this command, so no other sector may be erased.
    EXPECT_EQ(changed, (std::set<uint32_t>{base + 0x3C000, base + 0x3D000, base + 0x3E000,
                                           base + 0x3F000}));

    // Run again: the board holds its records now, and nothing is written.
    const auto again = sectors_changed(b, [&] { r = run_tool(b, {"wrecords", saved}); });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "0 of 4 record sector(s) rewritten\n")) << r.out;
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(b.flash(), want);
}

INSTANTIATE_TEST_SUITE_P(Models, Wrecords, testing::ValuesIn(bios_test::all_models));

TEST(WrecordsFile, RefusesAFileOfAnotherSizeWithNothingWritten)
{
    temp_dir dir;
    // Only the exact length is taken: empty, one byte short (0x3FFFF), one byte long (0x40001) and
    // twice the region (0x80000) are refused alike.
    for (const uint32_t len : {0u, region - 1, region + 1, 2 * region}) {
        SCOPED_TRACE(len);
        const std::string file = dir.file("other.rom");
        write_file(file, random_bytes(len, 5));
        const bytes flash = random_bytes(0x200000, 6);
        sim::board b(board_config_for("LG", 0x200000), flash);
        const tool_run r = run_tool(b, {"wrecords", file});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.out, "file size error\nError\n")) << r.out;
        EXPECT_EQ(b.flash(), flash);
        EXPECT_EQ(b.erase_count() + b.program_count(), 0u);
    }
}

TEST(WrecordsFile, ReportsARecordSectorThatDoesNotReadBack)
{
    temp_dir dir;
    const std::string saved = dir.file("saved.rom");
    constexpr uint32_t size = 0x200000;
    bytes original = random_bytes(size, 21);
    const uint32_t weak = size - region + 0x3D123; // in the MTBF counters
    // The saved byte is set to 0x00 so that it has to be programmed; a random value could be 0xFF,
    // which an erased cell already holds.
    original[weak] = 0x00;
    {
        sim::board b(board_config_for("LG", size), original);
        ASSERT_EQ(run_tool(b, {"rbios", saved}).status, 0);
    }
    sim::board_config cfg = board_config_for("LG", size);
    cfg.faults.weak_bytes = {weak};
    sim::board b(cfg, without_numbers(random_bytes(size, 22)));
    const tool_run r = run_tool(b, {"wrecords", saved, "force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "\nVerify board records failed\nError\n")) << r.out;
}

// The board's records against the file's: a set record of the board that
// the file would change, to another board's or to blank, stops the run
// before the flash is touched, unless "force" follows the file.
struct identity_case {
    const char* name;
    const char* model;
    // Changes to the board's and to the file's region before the run.
    std::function<void(bytes& board, bytes& file)> setup;
    // Empty when the run must succeed without "force"; otherwise the lines stand in printing
    // order, without their indent, and nothing may come between them.
    std::vector<std::string> named; // the lines that name the records
};

// Offsets count from the start of the region, and off + value.size() must not pass the end of
// region_bytes.
void put(bytes& region_bytes, uint32_t off, const bytes& value)
{
    std::copy(value.begin(), value.end(), region_bytes.begin() + off);
}

const bytes mac_a{0x00, 0x90, 0xFB, 0x01, 0x02, 0x03};
const bytes mac_b{0x00, 0x90, 0xFB, 0x01, 0x02, 0x09};
const bytes serial_a{0x00, 0x00, 0x00, 0x00, 0x10, 0x01};
const bytes serial_a_scrambled{0x5A, 0x5A, 0x5A, 0x5A, 0x4A, 0x5B}; // any bytes: both copies compared

// A record too long to print, as the guard names it.
std::string digest_of(const bytes& v)
{
    md5_digest_state st;
    md5_init(&st);
    md5_append(&st, v.data(), static_cast<int>(v.size()));
    uint8_t d[md5_digest_len];
    md5_finish(&st, d);
    return "MD5 " + md5_to_ascii(d);
}

bytes filled(size_t len, uint8_t v)
{
    return bytes(len, v);
}

// The keyboard firmware as the guard reads it: its first 4 KB but the MTBF
// high counter, then the second 4 KB.
std::string firmware_digest(const bytes& region_bytes)
{
    // The higher sector goes in first: 0xFFE bytes from 0x3E000, then 0x1000 from 0x3C000, 0x1FFE
    // in all. MD5 depends on the order, so swapping the two parts would give a digest the tool
    // does not print.
    bytes v(region_bytes.begin() + 0x3E000, region_bytes.begin() + 0x3EFFE);
    v.insert(v.end(), region_bytes.begin() + 0x3C000, region_bytes.begin() + 0x3D000);
    return digest_of(v);
}

// The ISO information but the serial number inside it.
std::string iso_info_digest(const bytes& region_bytes)
{
    // Skips the six serial bytes at 0x3FF58: 0x158 bytes before them and 0x42 after make 0x19A.
    // The serial number is reported on a line of its own.
    bytes v(region_bytes.begin() + 0x3FE00, region_bytes.begin() + 0x3FF58);
    v.insert(v.end(), region_bytes.begin() + 0x3FF5E, region_bytes.begin() + 0x3FFA0);
    return digest_of(v);
}

const bytes pll_lg_bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

void put_pll_lg(bytes& region_bytes, const bytes& v)
{
    // The six bytes do not lie together: 0x3FFB8 to 0x3FFBA and 0x3FFBE between them are left as
    // they are. `v` must hold at least six bytes.
    const uint32_t at[] = {0x3FFB6, 0x3FFB7, 0x3FFBB, 0x3FFBC, 0x3FFBD, 0x3FFBF};
    for (size_t i = 0; i < 6; ++i)
        region_bytes[at[i]] = v[i];
}

// A board with production information, keyboard firmware and PLL bytes but
// no MAC address or serial number yet.
void put_iso_firmware_pll(bytes& b)
{
    put(b, 0x3FE00, filled(0x40, 0x41));
    // 0xFFE bytes stop just below the MTBF high counter at 0x3EFFE, which stays blank and so gets
    // no line in the messages.
    put(b, 0x3E000, filled(0xFFE, 0x5A));
    put_pll_lg(b, pll_lg_bytes);
}

class WrecordsIdentity : public testing::TestWithParam<identity_case> {};

TEST_P(WrecordsIdentity, RefusesToChangeTheBoardsRecordsUnlessForced)
{
    const identity_case& c = GetParam();
    constexpr uint32_t size = 0x200000;
    temp_dir dir;
    const std::string file = dir.file("saved.rom");
    // BIOS code everywhere, no record set but those the case sets.
    const cpu_info cpu = bios_test::model(c.model);
    bytes board_region = region_of(random_bytes(size, 41));
    bytes file_region = region_of(random_bytes(size, 42));
    // Blanks the record bytes of both regions and leaves BIOS code that differs between them,
    // which must not trigger the guard. This has to precede setup, whose records it would wipe.
    for (uint32_t off = 0; off < region; ++off)
        if (bios_test::board_keeps(cpu, {}, true, false, off))
            board_region[off] = file_region[off] = 0xFF;
    c.setup(board_region, file_region);
    write_file(file, file_region);
    bytes flash(size, 0xFF);
    std::copy(board_region.begin(), board_region.end(), flash.end() - region);

    sim::board b(board_config_for(c.model, size), flash);
    tool_run r = run_tool(b, {"wrecords", file});
    if (c.named.empty()) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(has(r.out, "not this board's")) << r.out;
        EXPECT_TRUE(r.out.ends_with("\nOk\n")) << r.out;
        return;
    }
    EXPECT_EQ(r.status, 1);
    std::string lines = "The records in " + file + " are not this board's:\n";
    for (const auto& l : c.named)
        lines += "  " + l + "\n";
    EXPECT_TRUE(has(r.out, lines + "Nothing was written; \"wrecords " + file +
                               " force\" gives the board the file's records.\nError\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "Write board records")) << r.out;
    EXPECT_EQ(b.erase_count() + b.program_count(), 0u);
    EXPECT_EQ(b.flash(), flash);

    // Upper case here, lower case elsewhere: the option word is accepted in both. The same record
    // lines are printed, followed by the notice and the writing itself.
    r = run_tool(b, {"wrecords", file, "FORCE"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, lines + "force: the board takes the file's records\nWrite board records"))
        << r.out;
    // With "force" the file wins at each record offset, also where it is blank: a MAC address set
    // on the board becomes 0xFF if the file has none.
    const bytes now = region_of(b.flash());
    for (uint32_t off = 0; off < region; ++off) {
        if (bios_test::board_keeps(cpu, {}, true, false, off)) {
            ASSERT_EQ(now[off], file_region[off]) << std::hex << off;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrecordsIdentity,
    testing::Values(
        identity_case{"BlankBoardTakesTheFilesNumbers", "LH",
                      [](bytes&, bytes& f) {
                          // All four areas of the board are blank, so nothing is lost and no line
                          // is expected, although the file sets every number.
                          put(f, 0x3FFB0, mac_a);
                          put(f, 0x3FA00, mac_b);
                          put(f, 0x3FF58, serial_a);
                          put(f, 0x3FFC0, serial_a_scrambled);
                      },
                      {}},
        identity_case{"SameNumbers", "LG",
                      [](bytes& b, bytes& f) {
                          put(b, 0x3FFB0, mac_a);
                          put(f, 0x3FFB0, mac_a);
                          put(b, 0x3FF58, serial_a);
                          put(f, 0x3FF58, serial_a);
                      },
                      {}},
        identity_case{"NumberCutShortOnItsWayToTheFiles", "LG",
                      [](bytes& b, bytes& f) {
                          // The board has the first three bytes of the file's address and 0xFF
                          // after them. Blank bytes may still take the file's values, so this
                          // counts as an unfinished write rather than another board's number.
                          put(b, 0x3FFB0, {0x00, 0x90, 0xFB});
                          put(f, 0x3FFB0, mac_a);
                      },
                      {}},
        identity_case{"AnotherBoardsMac", "LG",
                      [](bytes& b, bytes& f) {
                          put(b, 0x3FFB0, mac_a);
                          put(f, 0x3FFB0, mac_b);
                      },
                      {"MAC0 00:90:FB:01:02:03 on the board, 00:90:FB:01:02:09 in the file"}},
        identity_case{"ABiosImageWithBlankNumbers", "LG",
                      [](bytes& b, bytes&) {
                          // Both copies of the serial number would go blank, yet one line reports
                          // them, with the bytes of the copy at 0x3FF58.
                          put(b, 0x3FFB0, mac_a);
                          put(b, 0x3FF58, serial_a);
                          put(b, 0x3FFC0, serial_a_scrambled);
                      },
                      {"MAC0 00:90:FB:01:02:03 on the board, blank in the file",
                       "CPU serial number 00 00 00 00 10 01 on the board, blank in the file"}},
        identity_case{"AnotherBoardsSecondMac", "LH",
                      [](bytes& b, bytes& f) {
                          put(b, 0x3FA00, mac_a);
                          put(f, 0x3FA00, mac_b);
                      },
                      {"MAC1 00:90:FB:01:02:03 on the board, 00:90:FB:01:02:09 in the file"}},
        identity_case{"ABiosImageOnABoardWithoutNumbersYet", "LG",
                      [](bytes& b, bytes&) { put_iso_firmware_pll(b); },
                      {"keyboard firmware " + firmware_digest([] {
                           // Builds a blank region with the same records that setup puts on the
                           // board, so the digest covers the same bytes: 0xFFE times 0x5A, then
                           // 0x1000 times 0xFF.
                           bytes r(region, 0xFF);
                           put_iso_firmware_pll(r);
                           return r;
                       }()) + " on the board, blank in the file",
                       "ISO information " + iso_info_digest([] {
                           bytes r(region, 0xFF);
                           put_iso_firmware_pll(r);
                           return r;
                       }()) + " on the board, blank in the file",
                       "PLL bytes 11:22:33:44:55:66 on the board, blank in the file"}},
        identity_case{"AnotherFirmwareAndOtherCounters", "LH",
                      [](bytes& b, bytes& f) {
                          put(b, 0x3C000, filled(0x1000, 0x01));
                          put(f, 0x3C000, filled(0x1000, 0x02));
                          // The first byte agrees and the second would go from 0x7F to 0xFF:
                          // clearing part of a set record to blank also counts as a change.
                          put(b, 0x3EFFE, {0x00, 0x7F});
                          put(f, 0x3EFFE, {0x00, 0xFF});
                          put(b, 0x3FFB8, {0x10, 0x20, 0x30});
                          put(f, 0x3FFB8, {0x10, 0x20, 0x30});
                      },
                      {"keyboard firmware " + digest_of([] {
                           bytes v(0xFFE, 0xFF);
                           v.insert(v.end(), 0x1000, 0x01);
                           return v;
                       }()) + " on the board, " + digest_of([] {
                           bytes v(0xFFE, 0xFF);
                           v.insert(v.end(), 0x1000, 0x02);
                           return v;
                       }()) + " in the file",
                       "MTBF high counter 00 7F on the board, 00 FF in the file"}},
        identity_case{"RecordsCutShortOnTheirWayToTheFiles", "LG",
                      [](bytes& b, bytes& f) {
                          put_iso_firmware_pll(f);
                          // Every record byte on the board is either the file's or still 0xFF:
                          // 0x800 of 0xFFE firmware bytes, the whole production information and
                          // one PLL byte out of six. A rerun may finish such a write without
                          // "force".
                          put(b, 0x3E000, filled(0x800, 0x5A)); // half the firmware's pages
                          put(b, 0x3FE00, filled(0x40, 0x41));
                          b[0x3FFB6] = 0x11;
                      },
                      {}},
        identity_case{"OnlyTheScrambledSerialCopySet", "LA",
                      [](bytes& b, bytes& f) {
                          // The copy at 0x3FFC0 would go blank while the one at 0x3FF58 is only
                          // filled in. The line says that the second copy is set instead of
                          // printing its bytes.
                          put(b, 0x3FFC0, serial_a_scrambled);
                          put(f, 0x3FF58, serial_a);
                      },
                      {"CPU serial number set in its second copy only on the board, 00 00 00 00 10 01 in the file"}}),
    [](const testing::TestParamInfo<identity_case>& info) { return info.param.name; });

} // namespace
