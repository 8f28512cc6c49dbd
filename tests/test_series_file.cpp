// Series files on a production line, run in-process: the MAC address files
// (both formats, MAC0 and MAC1) and the serial-number file shared by
// stations, reached through links, kept with their owner and mode, locked
// against a second run, and the records that a run cut off left half
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/locked_file.h"
#include "records_support.h"
#include "util/series_file.h"

using namespace rec_test;
namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t mac0 = 0x3FFB0;
constexpr uint32_t mac1 = 0x3FA00;
constexpr uint32_t serial_plain = 0x3FF58;
constexpr uint32_t serial_scrambled = 0x3FFC0;
constexpr uint32_t iso_checksum = 0x3FFA0;

// One kind of series file and the command that uses it up.
struct kind {
    const char* name;
    const char* command;
    const char* before; // the file's content
    const char* after;  // once one board took its value
    std::vector<range> record;
    bytes value;        // what the record holds afterwards (each range in turn)
};

const std::vector<kind>& kinds()
{
    static const std::vector<kind> k = {
        {"wmac intel", "wmac", "001122AABBCC [5]", "001122AABBCD [4]",
         {{mac0, 6}}, {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}},
        {"wmac plain", "wmac", "00 11 22 aa bb cc\n", "00 11 22 AA BB CD",
         {{mac0, 6}}, {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}},
        {"wmac1 intel", "wmac1", "0090FB12FFFF [2]", "0090FB130000 [1]",
         {{mac1, 6}}, {0x00, 0x90, 0xFB, 0x12, 0xFF, 0xFF}},
        {"wserial", "wserial", "00 01 02 03 04 05", "00 01 02 03 04 06",
         {{serial_plain, 6}, {serial_scrambled, 6}},
         {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xA5, 0x93, 0x7D, 0x6F, 0x5D, 0x43}},
    };
    return k;
}

// Model LH (it has MAC1) with every record a series file feeds blank, amid
// noise.
bytes blank_flash(uint32_t seed = 11)
{
    auto flash = noisy_flash(flash_size, seed);
    for (const range& r : {range{mac0, 6}, range{mac1, 6}, range{serial_plain, 6},
                           range{serial_scrambled, 6}, range{iso_checksum, 8}})
        fill(flash, r.offset, r.len, 0xFF);
    return flash;
}

sim::board blank_board(uint32_t seed = 11)
{
    return board_with("LH", blank_flash(seed));
}

bytes record_of(const bytes& flash, const kind& k)
{
    bytes held;
    for (const range& r : k.record) {
        const bytes part = at(flash, r.offset, r.len);
        held.insert(held.end(), part.begin(), part.end());
    }
    return held;
}

// The last `n` lines a run printed.
std::string op_output_tail(const std::string& out, size_t n)
{
    size_t end = out.size();
    if (end > 0 && out[end - 1] == '\n')
        --end; // the newline of the last line
    for (size_t i = 0; i < n; ++i) {
        const size_t nl = end == 0 ? std::string::npos : out.rfind('\n', end - 1);
        if (nl == std::string::npos)
            return out;
        if (i + 1 == n)
            return out.substr(nl + 1);
        end = nl;
    }
    return "";
}

// The board and the file as they were: nothing written, nothing advanced.
void expect_untouched(const sim::board& b, const bytes& before, const std::string& file,
                      const std::string& content)
{
    EXPECT_EQ(b.flash(), before);
    EXPECT_EQ(b.erase_count(), 0u);
    EXPECT_EQ(b.program_count(), 0u);
    EXPECT_EQ(read_text(file), content);
}

// The wait limits of a test, put back when it ends.
class SeriesFile : public testing::Test {
protected:
    void TearDown() override { lock_wait_times() = lock_wait_times_t{}; }
    temp_dir dir;
};

TEST_F(SeriesFile, AdvancesTheTargetOfASymbolicLink)
{
    for (const kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        temp_dir t;
        fs::create_directory(t.path() / "share");
        fs::create_directory(t.path() / "station");
        const std::string target = t.file("share/series.txt");
        write_text(target, k.before);
        // station/line -> station/series -> ../share/series.txt: relative
        // links, one leading to another.
        fs::create_symlink("../share/series.txt", t.path() / "station/series");
        fs::create_symlink("series", t.path() / "station/line");
        const std::string link = t.file("station/line");

        auto b = blank_board();
        auto r = run_tool(b, {k.command, link});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(record_of(b.flash(), k), k.value);
        EXPECT_EQ(read_text(target), k.after);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), "series");
        EXPECT_EQ(fs::read_symlink(t.path() / "station/series"), "../share/series.txt");
        EXPECT_EQ(names_in(t.path() / "share"), std::vector<std::string>{"series.txt"});
        EXPECT_EQ(names_in(t.path() / "station"), (std::vector<std::string>{"line", "series"}));

        // The next board through the same link gets the next value.
        auto second = blank_board(12);
        ASSERT_EQ(run_tool(second, {k.command, link}).status, 0);
        EXPECT_NE(record_of(second.flash(), k), k.value);
        EXPECT_NE(read_text(target), k.after);
    }
}

// The advance puts a new file under one name; the other names would keep
// the old value and hand it out again. Such a file is refused before the
// board is read.
TEST_F(SeriesFile, FileWithSeveralHardLinksIsRefusedBeforeTheBoard)
{
    for (const kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        temp_dir t;
        const std::string file = t.file("series.txt");
        const std::string other = t.file("other-name.txt");
        write_text(file, k.before);
        fs::create_hard_link(file, other);
        auto b = blank_board();
        const bytes before = b.flash();
        auto r = run_tool(b, {k.command, file});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(op_output_tail(r.out, 2),
                  file + " has 2 hard links; a series file must have only one name\nError\n");
        expect_untouched(b, before, file, k.before);
        EXPECT_EQ(read_text(other), k.before);
    }
}

TEST_F(SeriesFile, OwnerAndModeStay)
{
    const bool root = ::geteuid() == 0;
    for (const kind& k : kinds()) {
        for (const mode_t mode :
             {mode_t{0600}, mode_t{0640}, mode_t{0604}, mode_t{0666}, mode_t{0646}}) {
            SCOPED_TRACE(std::string(k.name) + " mode " + std::to_string(mode));
            temp_dir t;
            const std::string file = t.file("series.txt");
            write_text(file, k.before);
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);
            // As root the file can belong to anyone: it stays theirs. Root
            // writes over another user's file only where any user may.
            if (root && (mode & S_IWOTH) != 0) {
                ASSERT_EQ(::chown(file.c_str(), 4321, 8765), 0);
            }
            struct stat st_before;
            ASSERT_EQ(::stat(file.c_str(), &st_before), 0);

            auto b = blank_board();
            auto r = run_tool(b, {k.command, file});
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(read_text(file), k.after);
            struct stat st;
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_NE(st.st_ino, st_before.st_ino) << "the file was replaced, not rewritten";
            EXPECT_EQ(st.st_mode & 07777, mode);
            EXPECT_EQ(st.st_uid, st_before.st_uid);
            EXPECT_EQ(st.st_gid, st_before.st_gid);
        }
    }
}

// FF FF FF FF FF FF is what a blank record reads: as a value it would be
// "written" while the board stays blank, and the file would move on.
TEST_F(SeriesFile, AllFFValueIsABadFile)
{
    const struct {
        const char* name;
        std::vector<std::string> words; // after the file name
        const char* content;
        const char* message;
        bool serial_set;
    } cases[] = {
        {"wmac intel", {"wmac"}, "FFFFFFFFFFFF [5]", "Bad MAC address in file", false},
        {"wmac intel ifempty", {"wmac", "", "ifempty"}, "ffffffffffff [5]", "Bad MAC address in file", false},
        {"wmac plain", {"wmac0"}, "FF FF FF FF FF FF", "Bad MAC address in file", false},
        {"wmac1 plain", {"wmac1"}, "ff ff ff ff ff 0xff\n", "Bad MAC address in file", false},
        {"wserial", {"wserial"}, "FF FF FF FF FF FF", "Bad CPU serial data in file", false},
        {"wserial force", {"wserial", "", "force"}, "ff ff ff ff ff ff\n", "Bad CPU serial data in file", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file("series.txt");
        write_text(file, c.content);
        auto flash = blank_flash();
        if (c.serial_set) {
            put(flash, serial_plain, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05});
            put(flash, serial_scrambled, {0xA5, 0x93, 0x7D, 0x6F, 0x5D, 0x43});
        }
        auto b = board_with("LH", flash);
        std::vector<std::string> args = c.words;
        if (args.size() == 1)
            args.push_back(file);
        else
            args[1] = file;
        auto r = run_tool(b, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(op_output_tail(r.out, 2), std::string(c.message) + "\nError\n");
        expect_untouched(b, flash, file, c.content);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"series.txt"});
    }
}

// Another station holds the file for a while: this run says once that it
// waits, and takes the file's value once the other lets go.
TEST_F(SeriesFile, WaitsForAnotherStationThenGoesOn)
{
    lock_wait_times().limit = std::chrono::seconds(20);
    for (const kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        const std::string file = dir.file("series.txt");
        write_text(file, k.before);
        auto other = make_locked_file(file);
        ASSERT_EQ(other->try_lock(), locked_file::attempt::locked);
        const auto start = std::chrono::steady_clock::now();
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            other.reset();
        });
        auto b = blank_board();
        auto r = run_tool(b, {k.command, file});
        const auto waited = std::chrono::steady_clock::now() - start;
        release.join();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(count_of(r.out, "in use by another station"), 1u) << r.out;
        EXPECT_TRUE(has_line(r.out, file + " is in use by another station, waiting")) << r.out;
        EXPECT_GE(waited, std::chrono::milliseconds(300));
        EXPECT_EQ(record_of(b.flash(), k), k.value);
        EXPECT_EQ(read_text(file), k.after);
    }
}

// A station that holds the file longer than the limit: this run gives up
// with the board and the file untouched.
TEST_F(SeriesFile, GivesUpAfterTheLimitTouchingNothing)
{
    lock_wait_times().limit = std::chrono::milliseconds(250);
    for (const kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        const std::string file = dir.file("series.txt");
        write_text(file, k.before);
        auto other = make_locked_file(file);
        ASSERT_EQ(other->try_lock(), locked_file::attempt::locked);
        auto b = blank_board();
        const bytes before = b.flash();
        auto r = run_tool(b, {k.command, file});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(op_output_tail(r.out, 3), file + " is in use by another station, waiting\n" + file +
                                                " is still in use by another station after 250 ms, "
                                                "giving up\nError\n");
        expect_untouched(b, before, file, k.before);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"series.txt"});
    }
}

// The station before this one advances the file while this one waits: the
// advance puts a new file under the name, and this run must read that one,
// not the old file it was waiting for.
TEST_F(SeriesFile, ReadsTheFileTheStationBeforeItPutInPlace)
{
    lock_wait_times().limit = std::chrono::seconds(20);
    for (const kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        const std::string file = dir.file("series.txt");
        write_text(file, "not a value: the station before this one replaces it");
        auto other = make_locked_file(file);
        ASSERT_EQ(other->try_lock(), locked_file::attempt::locked);
        std::thread advance([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            ASSERT_EQ(other->stage(k.before), 0);
            ASSERT_EQ(other->commit(), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            other.reset();
        });
        auto b = blank_board();
        auto r = run_tool(b, {k.command, file});
        advance.join();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(record_of(b.flash(), k), k.value);
        EXPECT_EQ(read_text(file), k.after);
    }
}

// A station that died holding the lock (killed, or its board lost power)
// holds nothing: the kernel drops a lock with its holder.
TEST_F(SeriesFile, LockOfAStationThatDiedIsGone)
{
    lock_wait_times().limit = std::chrono::seconds(5);
    const kind& k = kinds().front();
    const std::string file = dir.file("series.txt");
    write_text(file, k.before);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = make_locked_file(file);
        const char c = held->try_lock() == locked_file::attempt::locked ? 'L' : 'F';
        if (::write(ready[1], &c, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'L');
    {
        // While it lives, it holds the file.
        auto probe = make_locked_file(file);
        EXPECT_EQ(probe->try_lock(), locked_file::attempt::busy);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    auto b = blank_board();
    auto r = run_tool(b, {k.command, file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(has(r.out, "another station")) << r.out;
    EXPECT_EQ(read_text(file), k.after);
}

// What an interrupted run may leave in the directory never stops the next:
// a staged copy it had not renamed yet (removed), names like the staged
// copies of the tool's earlier versions (left alone), and a file whose name
// is as long as the file system allows, beside which no longer name fits.
TEST_F(SeriesFile, NothingLeftBehindStopsTheNextRun)
{
    for (const kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        temp_dir t;
        const std::string file = t.file("series.txt");
        write_text(file, k.before);
        write_text(t.file("series.txt.~Zq9x0A"), k.after);
        write_text(t.file("series.~00"), "someone else's");
        for (int n = 1; n < 100; ++n)
            fs::create_directory(t.file(std::string("series.~") + char('0' + n / 10) + char('0' + n % 10)));
        auto b = blank_board();
        auto r = run_tool(b, {k.command, file});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_text(file), k.after);
        EXPECT_FALSE(fs::exists(t.file("series.txt.~Zq9x0A")));
        EXPECT_EQ(read_text(t.file("series.~00")), "someone else's");
        EXPECT_EQ(names_in(t.path()).size(), 101u);

        for (const std::string& name : {std::string(255, 'm'), std::string(126, 'n') + "\xC3\xA9" + std::string(127, 'n')}) {
            ASSERT_EQ(name.size(), 255u);
            temp_dir u;
            const std::string longest = u.file(name);
            write_text(longest, k.before);
            auto board = blank_board();
            auto run = run_tool(board, {k.command, longest});
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_EQ(read_text(longest), k.after);
            EXPECT_EQ(names_in(u.path()), std::vector<std::string>{name});
        }
    }
}

TEST_F(SeriesFile, FileThatIsNotPlainIsRefusedBeforeTheBoard)
{
    const kind& k = kinds().front();
    const std::string fifo = dir.file("series.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir.file("series.dir"));
    for (const std::string& file : {fifo, dir.file("series.dir")}) {
        auto b = blank_board();
        const bytes before = b.flash();
        auto r = run_tool(b, {k.command, file});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(op_output_tail(r.out, 2), file + " is not a plain file\nError\n");
        EXPECT_EQ(b.flash(), before);
        EXPECT_EQ(b.program_count(), 0u);
    }
}

// Advancing a series file writes over it, by the rule of the output files
// (a shell redirect's, root counted as any user): a read-only file (chmod
// 444) is refused before the board is read, for root as well. Links that
// lead round in a circle name no file: the system says why.
TEST_F(SeriesFile, FileThatCannotBeWrittenOrReachedIsRefusedBeforeTheBoard)
{
    const bool root = ::geteuid() == 0;
    for (const kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        temp_dir t;
        const std::string read_only = t.file("read-only.txt");
        write_text(read_only, k.before);
        ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
        const std::string others = t.file("others.txt");
        write_text(others, k.before);
        if (root) {
            ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
        }
        const std::string loop = t.file("loop.txt");
        fs::create_symlink("loop-back.txt", loop);
        fs::create_symlink("loop.txt", t.path() / "loop-back.txt");
        const auto names = names_in(t.path());
        const struct {
            std::string file;
            std::string tail;
        } cases[] = {
            {read_only, read_only + ": the file is read-only (mode 0444)\nunable to open output file " +
                            read_only + "\nError\n"},
            {loop, loop + ": " + std::strerror(ELOOP) + "\nunable to open input file " + loop +
                       "\nError\n"},
            {others, others + ": the file belongs to another user (uid 65534) and is not writable "
                              "for this one (mode 0644)\nunable to open output file " + others +
                         "\nError\n"},
        };
        for (const auto& c : cases) {
            if (c.file == others && !root)
                continue; // only root can give a file to another user
            SCOPED_TRACE(c.file);
            auto b = blank_board();
            const bytes before = b.flash();
            auto r = run_tool(b, {k.command, c.file});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(op_output_tail(r.out, 3), c.tail);
            EXPECT_EQ(b.flash(), before);
            EXPECT_EQ(b.erase_count() + b.program_count(), 0u);
            EXPECT_EQ(names_in(t.path()), names);
        }
        EXPECT_EQ(read_text(read_only), k.before);
    }
}

// A MAC write cut off part-way (power lost during its page program) leaves
// the first bytes of the address and the rest blank. Run again with the same
// file, with or without "ifempty", the address is finished, read back and
// the file moves on; never "already set, skip" over half an address.
TEST_F(SeriesFile, MacCutShortIsFinished)
{
    for (const kind& k : kinds()) {
        if (std::string(k.command) == "wserial")
            continue;
        for (const char* option : {"ifempty", ""}) {
            SCOPED_TRACE(std::string(k.name) + " " + option);
            const std::string file = dir.file("mac.txt");
            write_text(file, k.before);
            auto cfg = board_config_for("LH", flash_size);
            cfg.faults.power_cut_after = 1;
            sim::board cut(cfg, blank_flash());
            EXPECT_THROW(run_tool(cut, {k.command, file}), sim::power_lost);
            const bytes half = cut.flash();
            bytes partial = k.value;
            std::fill(partial.begin() + 3, partial.end(), 0xFF);
            ASSERT_EQ(record_of(half, k), partial) << "the cut leaves the first half";
            ASSERT_EQ(read_text(file), k.before);

            auto again = board_with("LH", half);
            std::vector<std::string> args{k.command, file};
            if (*option)
                args.push_back(option);
            tool_run r;
            EXPECT_TRUE(erases_during(again, args, &r).empty());
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(has_line(r.out, "MAC address in flash ROM is partly written, complete it")) << r.out;
            EXPECT_FALSE(has(r.out, "already set")) << r.out;
            EXPECT_EQ(record_of(again.flash(), k), k.value);
            expect_only_changed(half, again.flash(), k.record);
            EXPECT_EQ(read_text(file), k.after);
        }
    }
}

// The serial number is programmed plain copy first, then the scrambled one:
// a cut in either leaves the number half written. "wserial" with the same
// file, without force, finishes it and moves the file on.
TEST_F(SeriesFile, SerialCutShortIsFinished)
{
    const kind& k = kinds().back();
    for (uint32_t cut_at : {1u, 2u}) {
        SCOPED_TRACE("cut at program " + std::to_string(cut_at));
        const std::string file = dir.file("serial.txt");
        write_text(file, k.before);
        auto cfg = board_config_for("LH", flash_size);
        cfg.faults.power_cut_after = cut_at;
        sim::board cut(cfg, blank_flash());
        EXPECT_THROW(run_tool(cut, {"wserial", file}), sim::power_lost);
        const bytes half = cut.flash();
        ASSERT_NE(record_of(half, k), k.value);
        ASSERT_NE(record_of(half, k), bytes(12, 0xFF));
        ASSERT_EQ(read_text(file), k.before);

        auto again = board_with("LH", half);
        tool_run r;
        EXPECT_TRUE(erases_during(again, {"wserial", file}, &r).empty());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(op_output_tail(r.out, 4), "CPU serial data in FILE " + file + " = 00 01 02 03 04 05\n"
                                            "CPU serial number in flash ROM is partly written, complete it\n"
                                            "Next CPU serial will be    = 00 01 02 03 04 06\nOk\n");
        EXPECT_EQ(record_of(again.flash(), k), k.value);
        expect_only_changed(half, again.flash(), k.record);
        EXPECT_EQ(read_text(file), k.after);
        EXPECT_EQ(op_output_tail(run_tool(again, {"rserial"}).out, 2),
                  "Serial number = 00 01 02 03 04 05\nOk\n");
    }
}

// A run that programmed the number and ended before the file moved on: the
// board holds exactly the file's number. Run again, with or without force,
// the board keeps it (and its checksum) and the file moves on, so that the
// next board does not get the same number.
TEST_F(SeriesFile, SerialAlreadyHoldingTheFilesNumberUsesItUp)
{
    const kind& k = kinds().back();
    for (const char* option : {"", "force"}) {
        SCOPED_TRACE(option);
        const std::string file = dir.file("serial.txt");
        write_text(file, k.before);
        auto flash = blank_flash();
        put(flash, serial_plain, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05});
        put(flash, serial_scrambled, {0xA5, 0x93, 0x7D, 0x6F, 0x5D, 0x43});
        put(flash, iso_checksum, {1, 2, 3, 4, 5, 6, 7, 8});
        auto b = board_with("LH", flash);
        std::vector<std::string> args{"wserial", file};
        if (*option)
            args.push_back(option);
        auto r = run_tool(b, args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(op_output_tail(r.out, 4), "CPU serial data in FILE " + file + " = 00 01 02 03 04 05\n"
                                            "CPU serial number in flash ROM is already this number, skip\n"
                                            "Next CPU serial will be    = 00 01 02 03 04 06\nOk\n");
        EXPECT_EQ(b.flash(), flash);
        EXPECT_EQ(b.erase_count(), 0u);
        EXPECT_EQ(b.program_count(), 0u);
        EXPECT_EQ(read_text(file), k.after);
    }
}

// A record that holds something else than a part of the file's value is not
// taken for a cut write: "ifempty" skips it and "wserial" without force
// aborts, the file staying as it is.
TEST_F(SeriesFile, OtherValuesAreNotTakenForACutWrite)
{
    const struct {
        const char* name;
        std::vector<std::string> words;
        range where;
        bytes held;
        const char* message;
        int status;
    } cases[] = {
        {"mac differs in a programmed byte", {"wmac", "", "ifempty"}, {mac0, 6},
         {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCD}, "MAC address in flash ROM is already set, skip", 0},
        {"mac prefix of another", {"wmac", "", "ifempty"}, {mac0, 6},
         {0x00, 0x11, 0x23, 0xFF, 0xFF, 0xFF}, "MAC address in flash ROM is already set, skip", 0},
        {"serial plain differs", {"wserial"}, {serial_plain, 6},
         {0x00, 0x01, 0x02, 0xFF, 0xFF, 0x06}, "CPU serial number is already set, abort", 1},
        {"serial scrambled alone", {"wserial"}, {serial_scrambled, 6},
         {0xA5, 0x93, 0x7D, 0xFF, 0xFF, 0xFF}, "CPU serial number is already set, abort", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool mac = c.words[0] == "wmac";
        const std::string file = dir.file("series.txt");
        const char* content = mac ? "001122AABBCC [5]" : "00 01 02 03 04 05";
        write_text(file, content);
        auto flash = blank_flash();
        put(flash, c.where.offset, c.held);
        auto b = board_with("LH", flash);
        std::vector<std::string> args = c.words;
        if (args.size() == 1)
            args.push_back(file);
        else
            args[1] = file;
        auto r = run_tool(b, args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(has_line(r.out, c.message)) << r.out;
        expect_untouched(b, flash, file, content);
    }
}

TEST(RecordMatch, TellsBlankSamePartialAndOther)
{
    const bytes value{0x00, 0x11, 0x22, 0xFF, 0xFF, 0xFF};
    const struct {
        bytes held;
        record_match want;
    } cases[] = {
        {bytes(6, 0xFF), record_match::blank},
        {value, record_match::same},
        {{0x00, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}, record_match::partial},
        {{0x00, 0xFF, 0x22, 0xFF, 0xFF, 0xFF}, record_match::partial},
        {{0x00, 0x11, 0x23, 0xFF, 0xFF, 0xFF}, record_match::other},
        {{0x00, 0x11, 0x22, 0x00, 0xFF, 0xFF}, record_match::other},
    };
    for (const auto& c : cases) {
        bytes held = c.held;
        EXPECT_EQ(match_record(held.data(), value.data(), value.size()), c.want);
    }
}

} // namespace
