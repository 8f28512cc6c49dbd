// The console: the progress line's exact bytes, and when what the tool
// prints reaches the file behind the console.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "support/harness.h"
#include "util/file_util.h"

namespace {

struct progress_case {
    uint32_t offset;
    uint32_t total;
    int step;
};

class ProgressText : public testing::TestWithParam<progress_case> {};

// The line is put together by hand; it must be what printf makes of
// "\rADDR : %lx/%lx  [%4d]".
TEST_P(ProgressText, IsWhatPrintfWouldPrint)
{
    const auto c = GetParam();
    temp_dir dir;
    const auto path = dir.file("con.txt");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    con_redirect(f);
    print_progress(c.offset, c.total, c.step);
    con_redirect(nullptr);
    std::fclose(f);
    char want[64];
    std::snprintf(want, sizeof want, "\rADDR : %lx/%lx  [%4d]",
                  static_cast<unsigned long>(c.offset), static_cast<unsigned long>(c.total), c.step);
    EXPECT_EQ(read_text(path), want);
}

INSTANTIATE_TEST_SUITE_P(
    Console, ProgressText,
    testing::Values(progress_case{0, 0, 0}, progress_case{0, 0x1fc0000, 846},
                    progress_case{0x1fbff00, 0x1fc0000, 906}, progress_case{0xF, 0x10, 7},
                    progress_case{0xFFFFFFFFu, 0xFFFFFFFFu, 9999},
                    progress_case{0x12300, 0x7c0000, 12345}, progress_case{1, 2, -1},
                    progress_case{1, 2, -999}, progress_case{1, 2, -1000},
                    progress_case{3, 4, INT_MAX}, progress_case{3, 4, INT_MIN}));

// Sets the flush interval for one test and puts it back.
class FlushInterval {
public:
    explicit FlushInterval(std::chrono::milliseconds ms) : m_saved(con_flush_interval())
    {
        con_flush_interval() = ms;
    }
    ~FlushInterval() { con_flush_interval() = m_saved; }

private:
    std::chrono::milliseconds m_saved;
};

// Messages and prompts reach the file at once; progress text waits for the
// interval to pass, while printing or while waiting on the hardware, and
// goes out with the next message in any case. Nothing is lost or reordered.
TEST(ConsoleFlush, MessagesAtOnceProgressWithinTheInterval)
{
    const FlushInterval hour(std::chrono::hours(1));
    temp_dir dir;
    const auto path = dir.file("con.txt");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    con_redirect(f);

    con_line("Write flash disk image from x:");
    EXPECT_EQ(read_text(path), "Write flash disk image from x:\n");
    print_progress(0, 0x100, 846);
    print_progress(0, 0x100, 859);
    EXPECT_EQ(read_text(path), "Write flash disk image from x:\n");
    con_printf("\nSPI error, status = %02x\n", 0x10);
    EXPECT_EQ(read_text(path), "Write flash disk image from x:\n"
                               "\rADDR : 0/100  [ 846]\rADDR : 0/100  [ 859]"
                               "\nSPI error, status = 10\n");

    print_progress(0x100, 0x200, 846);
    con_printf("Check keyboard firmware version : ");
    EXPECT_TRUE(has(read_text(path), "[ 846]Check keyboard firmware version : "));

    print_progress(0x100, 0x200, 859);
    con_waiting(std::chrono::steady_clock::now());
    EXPECT_FALSE(has(read_text(path), "100/200  [ 859]"));
    {
        const FlushInterval none(std::chrono::milliseconds(0));
        con_waiting(std::chrono::steady_clock::now());
        EXPECT_TRUE(has(read_text(path), "version : \rADDR : 100/200  [ 859]"));
        print_progress(0x100, 0x200, 861);
        EXPECT_TRUE(has(read_text(path), "[ 859]\rADDR : 100/200  [ 861]"));
    }
    print_progress(0x200, 0x200, 861);
    con_flush();
    EXPECT_TRUE(has(read_text(path), "[ 861]\rADDR : 200/200  [ 861]"));
    con_redirect(nullptr);
    std::fclose(f);
}

} // namespace
