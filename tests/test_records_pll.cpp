// PLL settings on LG (six bytes) and LF (seven): display, check by name or
// byte text, and write, which touches only the PLL bytes.
#include <gtest/gtest.h>

#include "records_support.h"

using namespace rec_test;

namespace {

// The order here is the order of the bytes in PLL text: the sixth LG byte sits at 0x3FFBF. The
// gaps, 0x3FFB8 to 0x3FFBA and on this model 0x3FFBE, are not part of the record.
const std::vector<uint32_t> lg_offsets = {0x3FFB6, 0x3FFB7, 0x3FFBB, 0x3FFBC, 0x3FFBD, 0x3FFBF};
// LF also uses 0x3FFBE, as its sixth byte, which moves the byte at 0x3FFBF to seventh place.
const std::vector<uint32_t> lf_offsets = {0x3FFB6, 0x3FFB7, 0x3FFBB, 0x3FFBC, 0x3FFBD, 0x3FFBE, 0x3FFBF};

// Every model name except "LF" gets the six LG offsets.
const std::vector<uint32_t>& offsets_of(const std::string& model)
{
    return model == "LF" ? lf_offsets : lg_offsets;
}

// The loop does not check the length, so pll must hold no more bytes than the model has offsets.
// For lf_entry0 the last two bytes, 0x80 and 0x1D, land at 0x3FFBE and 0x3FFBF.
std::vector<uint8_t> flash_with_pll(const std::string& model, const std::vector<uint8_t>& pll)
{
    auto flash = noisy_flash(flash_size, 21);
    for (size_t i = 0; i < pll.size(); ++i)
        put(flash, offsets_of(model)[i], {pll[i]});
    return flash;
}

// Collects the bytes in the order flash_with_pll lays them out, so the result compares directly
// with a case's byte list.
std::vector<uint8_t> pll_of(const std::string& model, const std::vector<uint8_t>& flash)
{
    std::vector<uint8_t> bytes;
    for (uint32_t off : offsets_of(model))
        bytes.push_back(at(flash, off, 1)[0]);
    return bytes;
}

// One range of length 1 per byte instead of a single span, so that a change in the gaps between
// PLL bytes still counts as a stray write.
std::vector<range> pll_ranges(const std::string& model)
{
    std::vector<range> r;
    for (uint32_t off : offsets_of(model))
        r.push_back({off, 1});
    return r;
}

// These two LG settings share the name 200/200/33 and differ in the fourth and fifth bytes, 1A:1F
// against 02:8F. The cases use the pair to pin down how a repeated name is shown, checked and
// written.
const std::vector<uint8_t> lg_entry0 = {0x30, 0x03, 0x0F, 0x1A, 0x1F, 0x07};
const std::vector<uint8_t> lg_entry13 = {0x30, 0x03, 0x0F, 0x02, 0x8F, 0x07};
// The two LF settings differ only in the fifth byte, 0x50 without address mirroring and 0x54 with
// it.
const std::vector<uint8_t> lf_entry0 = {0x78, 0xC0, 0x63, 0x35, 0x50, 0x80, 0x1D};
const std::vector<uint8_t> lf_entry1 = {0x78, 0xC0, 0x63, 0x35, 0x54, 0x80, 0x1D};

struct show_case {
    const char* name;
    const char* model;
    std::vector<uint8_t> pll;
    const char* bytes_line;
    const char* setting_line;
};

class ReadPll : public testing::TestWithParam<show_case> {};

TEST_P(ReadPll, ShowsBytesAndSetting)
{
    const auto& c = GetParam();
    auto flash = flash_with_pll(c.model, c.pll);
    auto b = board_with(c.model, flash);
    auto r = run_tool(b, {"rpll"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(r.out, c.bytes_line)) << r.out;
    EXPECT_TRUE(has_line(r.out, c.setting_line)) << r.out;
    EXPECT_EQ(b.flash(), flash);
}

// Bytes that match no named setting are still a successful read: LgUnknown expects status 0 with
// the "unknown" line.
INSTANTIATE_TEST_SUITE_P(
    Pll, ReadPll,
    testing::Values(show_case{"LgEntry0", "LG", lg_entry0, "PLL bytes = 30:03:0F:1A:1F:07", "PLL setting = 200/200/33"},
                    show_case{"LgRepeatedName", "LG", lg_entry13, "PLL bytes = 30:03:0F:02:8F:07",
                              "PLL setting = 200/200/33"},
                    show_case{"LgUnknown", "LG", {0, 1, 2, 3, 4, 5}, "PLL bytes = 00:01:02:03:04:05",
                              "PLL setting unknown."},
                    show_case{"LfEntry1", "LF", lf_entry1, "PLL bytes = 78:C0:63:35:54:80:1D",
                              "PLL setting = 1G/800/33,Addr-mirror,No-Add-Cmd-2T,2Rank"}),
    [](const auto& info) { return std::string(info.param.name); });

struct check_case {
    const char* name;
    const char* model;
    std::vector<uint8_t> pll;
    const char* text;
    bool match;
};

class CheckPll : public testing::TestWithParam<check_case> {};

// A mismatch must show in the exit status as well as in the text, so that a calling script can act
// on it.
TEST_P(CheckPll, MatchesNameOrByteText)
{
    const auto& c = GetParam();
    auto b = board_with(c.model, flash_with_pll(c.model, c.pll));
    auto r = run_tool(b, {"checkpll", c.text});
    EXPECT_EQ(r.status, c.match ? 0 : 1);
    EXPECT_TRUE(has_line(r.out, c.match ? "PLL setting match." : "PLL setting not match.")) << r.out;
}

// A repeated name matches any of its entries, here the later one. Only colons make byte text for
// checkpll: the dashed case holds the very bytes on the board and still does not match.
// LfSeventhByteDiffers ends in 0x1E instead of 0x1D, so the last LF byte has to count.
INSTANTIATE_TEST_SUITE_P(
    Pll, CheckPll,
    testing::Values(
        check_case{"NameFirstEntry", "LG", lg_entry0, "200/200/33", true},
        check_case{"NameRepeatedEntry", "LG", lg_entry13, "200/200/33", true},
        check_case{"OtherName", "LG", lg_entry13, "300/300/33", false},
        check_case{"ByteTextLowerCase", "LG", lg_entry0, "30:03:0f:1a:1f:07", true},
        check_case{"ByteTextOtherSeparatorIsText", "LG", lg_entry0, "30-03-0F-1A-1F-07", false},
        check_case{"LfName", "LF", lf_entry0, "1G/800/33,NO-Addr-mirror,No-Add-Cmd-2T,2Rank", true},
        check_case{"LfSeventhByteDiffers", "LF", {0x78, 0xC0, 0x63, 0x35, 0x50, 0x80, 0x1E},
                   "1G/800/33,NO-Addr-mirror,No-Add-Cmd-2T,2Rank", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The length of want also sets the length of the starting record, so it must be six for LG and
// seven for LF.
struct write_case {
    const char* name;
    const char* model;
    const char* text;
    std::vector<uint8_t> want;
    const char* new_line;
};

class WritePll : public testing::TestWithParam<write_case> {};

TEST_P(WritePll, ChangesOnlyThePllBytes)
{
    const auto& c = GetParam();
    // Programming flash can only clear bits, so going from 0x00 to a value such as 0x30 needs an
    // erase. That is why a write from this start must show one.
    std::vector<uint8_t> start(c.want.size(), 0x00);
    auto flash = flash_with_pll(c.model, start);
    auto b = board_with(c.model, flash);
    tool_run r;
    const auto erases = erases_during(b, {"wpll", c.text}, &r);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, c.new_line)) << r.out;
    EXPECT_EQ(pll_of(c.model, b.flash()), c.want);
    // All PLL offsets lie in the one 4 KB sector at 0x3F000, so a single erase is enough.
    EXPECT_EQ(erases.size(), 1u);
    // The erase takes the whole sector, so this also proves that its other bytes were put back.
    expect_only_changed(flash, b.flash(), pll_ranges(c.model));
    EXPECT_EQ(b.protocol_violations(), 0u);

    // The same setting again: nothing to do.
    const auto after = b.flash();
    const auto again = erases_during(b, {"wpll", c.text}, &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(r.out, "PLL bytes in ROM are the same, skip writing."));
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(b.flash(), after);
}

// A repeated name writes its first entry, never lg_entry13. Unlike checkpll, wpll takes dashes
// between bytes, and the LfName case shows that letter case in names is ignored.
INSTANTIATE_TEST_SUITE_P(
    Pll, WritePll,
    testing::Values(write_case{"RepeatedNameWritesFirstEntry", "LG", "200/200/33", lg_entry0,
                               "New PLL bytes = 30:03:0F:1A:1F:07"},
                    write_case{"ByteText", "LG", "30:03:0F:02:8F:07", lg_entry13,
                               "New PLL bytes = 30:03:0F:02:8F:07"},
                    write_case{"ByteTextAnySeparator", "LG", "30-03-0f-02-8f-07", lg_entry13,
                               "New PLL bytes = 30:03:0F:02:8F:07"},
                    write_case{"LfName", "LF", "1g/800/33,addr-mirror,no-add-cmd-2t,2rank", lf_entry1,
                               "New PLL bytes = 78:C0:63:35:54:80:1D"},
                    write_case{"LfSevenBytes", "LF", "78:C0:63:35:50:80:1E",
                               {0x78, 0xC0, 0x63, 0x35, 0x50, 0x80, 0x1E},
                               "New PLL bytes = 78:C0:63:35:50:80:1E"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers a name LF does not have, one byte too many, one too few, and a group that is not hex
// (0G).
TEST(WritePll, BadTextChangesNothing)
{
    struct {
        const char* model;
        const char* text;
    } cases[] = {{"LF", "400/400/33"},
                 {"LG", "78:C0:63:35:50:80:1D"}, // seven groups on a six-byte model
                 {"LG", "30:03:0F:02:8F"},
                 {"LG", "30:03:0G:02:8F:07"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Sized from the offsets, so the zeroed record fits either model.
        auto flash = flash_with_pll(c.model, std::vector<uint8_t>(offsets_of(c.model).size(), 0));
        auto b = board_with(c.model, flash);
        auto r = run_tool(b, {"wpll", c.text});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has_line(r.out, std::string("Bad PLL data byte or name : ") + c.text)) << r.out;
        EXPECT_EQ(b.flash(), flash);
    }
}

} // namespace
