// zantipor-board and zantipor-sim run as processes in temporary directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/board_config.h"
#include "support/harness.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

// Runs `exe` with `args` in `cwd`; `env` is prefixed to the command line.
proc_result run(const temp_dir& cwd, const char* exe, const std::vector<std::string>& args,
                const std::string& env = "env -u ZANTIPOR_BOARD")
{
    // The default prefix removes ZANTIPOR_BOARD from the environment, so a board set in the shell
    // that starts the tests cannot take the place of the one in the temporary directory.
    return run_program(cwd, exe, args, env);
}

proc_result board_cmd(const temp_dir& cwd, const std::vector<std::string>& args)
{
    return run(cwd, ZANTIPOR_BOARD_EXE, args);
}

// Tests that need the variable, or a shell limit or wrapper around the program, pass their own
// prefix. It replaces the default one, so it has to clear the variable itself where that matters.
proc_result sim_cmd(const temp_dir& cwd, const std::vector<std::string>& args,
                    const std::string& env = "env -u ZANTIPOR_BOARD")
{
    return run(cwd, ZANTIPOR_SIM_EXE, args, env);
}

size_t lines(const std::string& s)
{
    // Newlines are counted, so text that does not end in one counts a line less. A refusal
    // therefore has to end its message with a newline to count as one line.
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

std::string slurp(const fs::path& p)
{
    // Opening at the end makes tellg return the file size. The seek back to the start is needed
    // before the read, which would otherwise find nothing left.
    std::ifstream f(p, std::ios::binary | std::ios::ate);
    std::string s(static_cast<size_t>(f.tellg()), '\0');
    f.seekg(0);
    f.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
}

// Every file under `dir` with its contents: "nothing changed on disk".
std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    // Directories are entered with a fixed mark, so an empty directory left behind makes two
    // snapshots differ just as a changed file does. Keys are full paths, and a renamed file shows
    // up too.
    std::map<std::string, std::string> m;
    // The board's lock file stays, empty, once a run has used the board.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename() != "zantipor.lock")
            m[e.path().string()] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
    return m;
}

// A refusal by the programs themselves has status 2, one line on stderr and nothing on stdout.
// Failures of the tool that runs on the simulated board have status 1 and are reported on stdout,
// so the two can be told apart.
void expect_refused(const proc_result& r, const std::string& what)
{
    EXPECT_EQ(r.status, 2) << what << ": " << r.err;
    EXPECT_EQ(lines(r.err), 1u) << what << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << what << ": " << r.out;
}

TEST(SimBoardProgram, CreateMakesAnErasedDefaultBoard)
{
    temp_dir t;
    const auto r = board_cmd(t, {"create", "b"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The result is read through the library, which also proves that the directory the program
    // wrote is one that load_board_config and load_flash accept.
    const auto cfg = sim::load_board_config(t.path() / "b");
    EXPECT_EQ(cfg.model, "LG");
    EXPECT_EQ(sim::format_jedec_id(cfg.jedec_id), "C2 25 37");
    EXPECT_EQ(sim::load_flash(t.path() / "b", cfg), bytes(0x800000, 0xFF));
}

TEST(SimBoardProgram, CreateWithPartModelImageAndSfdpFile)
{
    temp_dir t;
    const bytes image = random_bytes(0x40000, 7);
    write_file(t.file("bios.bin"), image);
    write_file(t.file("table.sfdp"), {'S', 'F', 'D', 'P', 0, 1});
    // The model and the part are given in lower case and are matched all the same. The part sets
    // both the size, 32 MB, and the JEDEC ID.
    auto r = board_cmd(t, {"create", "b", "--model", "lh", "--flash", "w25q256jv", "--image", "bios.bin",
                           "--sfdp-file", "table.sfdp", "--spi-base", "0xE001"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto cfg = sim::load_board_config(t.path() / "b");
    EXPECT_EQ(cfg.model, "LH");
    EXPECT_EQ(cfg.size, 0x2000000u);
    EXPECT_EQ(sim::format_jedec_id(cfg.jedec_id), "EF 40 19");
    EXPECT_EQ(cfg.spi_base, 0xE001u);
    // The table is copied into the board under a fixed name, whatever the source file was called,
    // so the board does not depend on table.sfdp afterwards.
    EXPECT_EQ(cfg.sfdp_file, "sfdp.bin");
    EXPECT_EQ(read_file(t.file("b/sfdp.bin")), (bytes{'S', 'F', 'D', 'P', 0, 1}));
    const bytes flash = sim::load_flash(t.path() / "b", cfg);
    // The 256 KB image fills the last 0x40000 bytes of the 0x2000000 byte flash, from 0x1FC0000
    // on. What lies below it stays erased.
    EXPECT_EQ(bytes(flash.end() - 0x40000, flash.end()), image) << "a short image lies at the top";
    EXPECT_EQ(bytes(flash.begin(), flash.end() - 0x40000), bytes(cfg.size - 0x40000, 0xFF));

    // Without --flash the part is described by hand. The suffix M counts in units of 1024 * 1024,
    // so 1M is 0x100000.
    r = board_cmd(t, {"create", "g", "--size", "1M", "--no-sfdp", "--jedec", "C2 20 14"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto g = sim::load_board_config(t.path() / "g");
    EXPECT_EQ(g.size, 0x100000u);
    EXPECT_FALSE(g.sfdp);
    EXPECT_EQ(sim::format_jedec_id(g.jedec_id), "C2 20 14");

    // A size may also be hexadecimal, and this is the smallest one allowed. Neither a part nor an
    // ID is given, so create picks a generic ID that the parts table does not contain.
    r = board_cmd(t, {"create", "s", "--size", "0x10000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto s = sim::load_board_config(t.path() / "s");
    EXPECT_EQ(s.size, 0x10000u);
    EXPECT_EQ(sim::find_part(s.jedec_id), nullptr) << "a generic part is sized by SFDP";
}

TEST(SimBoardProgram, EmptySfdpFileIsAPartThatAnswersFF)
{
    temp_dir t;
    write_file(t.file("empty.sfdp"), {});
    // A generic part: the tool can only size it by SFDP.
    const auto r = board_cmd(t, {"create", "b", "--size", "1M", "--sfdp-file", "empty.sfdp"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto cfg = sim::load_board_config(t.path() / "b");
    EXPECT_EQ(cfg.sfdp_file, "sfdp.bin");
    EXPECT_TRUE(cfg.sfdp_data.empty());
    EXPECT_EQ(fs::file_size(t.path() / "b" / "sfdp.bin"), 0u);
    EXPECT_NE(board_cmd(t, {"show", "b"}).out.find("sfdp        from sfdp.bin (0 bytes)"), std::string::npos);
    // The tool's SFDP probe reads FF and is no protocol violation.
    const auto s = sim_cmd(t, {"--board", "b", "--trace", "spi.txt", "rmac"});
    // The program ran and the tool gave up, hence status 1 and a message on stdout. With FF in
    // place of a table and an ID it does not know, the tool has no way to learn the size.
    EXPECT_EQ(s.status, 1) << s.out;
    EXPECT_NE(s.out.find("Unknown flash type"), std::string::npos) << s.out;
    // The trace line holds the bytes sent followed by the bytes read: the SFDP read command 5A, a
    // three-byte address of 0, one dummy byte, then four bytes of FF.
    EXPECT_NE(read_text(t.file("spi.txt")).find("\n5A 00 00 00 00 FF FF FF FF\n"), std::string::npos);
    EXPECT_TRUE(s.err.empty()) << s.err;
}

TEST(SimBoardProgram, ExistingDirectoryNeedsForce)
{
    temp_dir t;
    ASSERT_EQ(board_cmd(t, {"create", "b", "--model", "LC", "--size", "64K"}).status, 0);
    const auto before = snapshot(t.path());
    // The refusal has to come before any file is touched, so the old board, model LC, is still
    // there byte for byte.
    expect_refused(board_cmd(t, {"create", "b", "--model", "LD"}), "existing board");
    EXPECT_EQ(snapshot(t.path()), before);
    // With --force the description is replaced as a whole: the new model is in effect, and nothing
    // has to be deleted by hand first.
    ASSERT_EQ(board_cmd(t, {"create", "b", "--model", "LD", "--size", "64K", "--force"}).status, 0);
    EXPECT_EQ(sim::load_board_config(t.path() / "b").model, "LD");
}

TEST(SimBoardProgram, BadCreateInputChangesNothing)
{
    temp_dir t;
    // One byte more than the default 8 MB flash, so the image is too long by the smallest possible
    // amount.
    write_file(t.file("big.bin"), bytes(0x800001, 0));
    // Among the sizes, 12345 is no multiple of 64 KB, 512M is twice the maximum, and -65536 must
    // not wrap round to a large positive number. --flash already fixes the size, so --size beside
    // it is refused, as is an SFDP file together with --no-sfdp.
    const std::vector<std::vector<std::string>> cases = {
        {"create", "b", "--colour", "red"},
        {"create", "b", "--flash", "MX99X"},
        {"create", "b", "--model", "LI"},
        {"create", "b", "--size", "12345"},
        {"create", "b", "--size", "512M"},
        {"create", "b", "--size", "lots"},
        {"create", "b", "--size", "-65536"},
        {"create", "b", "--flash", "MX25L1605", "--size", "2M"},
        {"create", "b", "--jedec", "C2 25"},
        {"create", "b", "--spi-base", "zz"},
        {"create", "b", "--image", "big.bin"},
        {"create", "b", "--image", "missing.bin"},
        {"create", "b", "--no-sfdp", "--sfdp-file", "big.bin"},
        {"create"},
        {"frobnicate", "b"},
        {},
    };
    // One snapshot serves all cases. Since every case must leave the directory as it was, each one
    // starts from the same state and their order does not matter.
    const auto before = snapshot(t.path());
    for (const auto& c : cases) {
        std::string what;
        for (const auto& w : c)
            what += w + " ";
        expect_refused(board_cmd(t, c), what);
        EXPECT_EQ(snapshot(t.path()), before) << what;
    }
}

TEST(SimBoardProgram, RefusalsNameTheirCause)
{
    temp_dir t;
    fs::create_directory(t.path() / "somedir");
    struct row {
        std::vector<std::string> args;
        const char* says;
    };
    // The message names the path as it was typed and tells a directory from a missing file. An
    // unknown subcommand is quoted back, so a slip such as "crate" is easy to see.
    const row rows[] = {
        {{"create", "b", "--image", "somedir"}, "cannot read somedir: it is a directory"},
        {{"create", "b", "--sfdp-file", "somedir"}, "cannot read somedir: it is a directory"},
        {{"create", "b", "--image", "missing.bin"}, "cannot read missing.bin: No such file or directory"},
        {{"frobnicate", "b"}, "unknown subcommand \"frobnicate\""},
        {{"crate", "b"}, "unknown subcommand \"crate\""},
    };
    const auto before = snapshot(t.path());
    for (const auto& r : rows) {
        const auto p = board_cmd(t, r.args);
        expect_refused(p, r.args[0] + " " + r.says);
        EXPECT_NE(p.err.find(r.says), std::string::npos) << p.err;
        EXPECT_TRUE(snapshot(t.path()) == before) << r.says;
    }
}

TEST(SimBoardProgram, FailedCreateLeavesNothingBehind)
{
    // A file size limit that flash.bin runs into: the write fails (the
    // signal that would end the process is ignored), as on a full disk.
    const std::string limited = "trap '' XFSZ; ulimit -f 1000; env -u ZANTIPOR_BOARD";
    temp_dir t;
    ASSERT_EQ(board_cmd(t, {"create", "old", "--size", "64K"}).status, 0);
    const auto before = snapshot(t.path());
    // Three kinds of target: a new directory, one whose parents have to be made as well, and an
    // existing board replaced by force. After the failure the new directories, parents included,
    // must be gone and the old board must still hold its 64 KB flash.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"create", "b"},
             {"create", "new/parents/b"},
             {"create", "old", "--force"},
         }) {
        const auto r = run(t, ZANTIPOR_BOARD_EXE, args, limited);
        expect_refused(r, args[1]);
        // The path in the message is the one the user asked for. A temporary name used while the
        // board is being built must not show here.
        EXPECT_NE(r.err.find("cannot write " + args[1] + "/flash.bin"), std::string::npos) << r.err;
        EXPECT_TRUE(snapshot(t.path()) == before) << args[1];
    }
}

TEST(SimBoardProgram, SetChangesKeysAndRefusesBadOnes)
{
    temp_dir t;
    ASSERT_EQ(board_cmd(t, {"create", "b", "--flash", "MX25L2005"}).status, 0);
    // Several keys are set in one call. The part has 256 KB, so the weak bytes 0x3FFB0 and 0x3FFB1
    // lie inside it. The new JEDEC ID does not change the size, which is a key of its own.
    auto r = board_cmd(t, {"set", "b", "faults.power_cut_after=3", "pci.spi_base=0", "model=LH",
                           "flash.jedec_id=C2 20 16", "faults.weak_bytes=[0x3FFB0, 0x3FFB1]"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto cfg = sim::load_board_config(t.path() / "b");
    EXPECT_EQ(cfg.faults.power_cut_after, 3u);
    EXPECT_EQ(cfg.spi_base, 0u);
    EXPECT_EQ(cfg.model, "LH");
    EXPECT_EQ(sim::format_jedec_id(cfg.jedec_id), "C2 20 16");
    EXPECT_EQ(cfg.faults.weak_bytes.size(), 2u);

    // The signal name is stored in upper case, whichever way it is typed, and show prints it in
    // that form.
    r = board_cmd(t, {"set", "b", "faults.signal=term", "faults.signal_after=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    cfg = sim::load_board_config(t.path() / "b");
    EXPECT_EQ(cfg.faults.signal, "TERM");
    EXPECT_EQ(cfg.faults.signal_after, 2u);
    const auto show = board_cmd(t, {"show", "b"});
    EXPECT_NE(show.out.find("signal TERM after erase/program 2"), std::string::npos) << show.out;

    const auto before = snapshot(t.path());
    // 0x40000 is the first address past this 256 KB part. The value 9 reads as an integer where a
    // name is needed. In the call with two keys the first is good and the second is not: neither
    // may be stored, so the whole set is checked before board.toml is written.
    for (const auto& c : std::vector<std::vector<std::string>>{
             {"set", "b", "faults.nothing=1"},
             {"set", "b", "flash.size=abc"},
             {"set", "b", "model=LZ"},
             {"set", "b", "faults.weak_bytes=[0x40000]"},
             {"set", "b", "faults.stuck_wip=maybe"},
             {"set", "b", "faults.signal=KILL"},
             {"set", "b", "faults.signal=9"},
             {"set", "b", "faults.busy_reads=1", "pci.nothing=2"},
             {"set", "b", "busy_reads"},
             {"set", "missing", "model=LA"},
             {"set", "b"},
         }) {
        expect_refused(board_cmd(t, c), c.back());
        EXPECT_EQ(snapshot(t.path()), before) << c.back();
    }
}

TEST(SimBoardProgram, SetSizeKeepsTheTopOfTheFlash)
{
    temp_dir t;
    bytes image = random_bytes(0x40000, 3);
    write_file(t.file("bios.bin"), image);
    ASSERT_EQ(board_cmd(t, {"create", "b", "--size", "1M", "--image", "bios.bin"}).status, 0);
    ASSERT_EQ(board_cmd(t, {"set", "b", "flash.size=0x200000"}).status, 0);
    // The board grows from 1 MB to 2 MB. The image moves from 0xC0000 to 0x1C0000, because its
    // place counts from the end of the flash. flash.bin has to be rewritten along with board.toml,
    // or loading would find a file of the wrong size.
    const bytes flash = read_file(t.file("b/flash.bin"));
    ASSERT_EQ(flash.size(), 0x200000u);
    EXPECT_EQ(bytes(flash.end() - 0x40000, flash.end()), image);
}

TEST(SimBoardProgram, ShowMapsTheRecords)
{
    temp_dir t;
    // The addresses below are offsets in the top 256 KB of the flash. In the 8 MB default part,
    // offset 0x3FFB0 ends up at 0x7C0000 + 0x3FFB0 = 0x7FFFB0.
    bytes region(0x40000, 0xFF);
    auto put = [&](uint32_t at, const bytes& b) { std::copy(b.begin(), b.end(), region.begin() + at); };
    put(0x3FFB0, {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC});
    // The last three bytes are the date, with their hexadecimal digits read as decimal ones: 17 05
    // 03 is shown as 2017/05/03.
    put(0x3E100, {0xDA, 0x7E, 0x17, 0x05, 0x03});
    put(0x3F000, {0x55, 0xAA});
    const std::string tag = "\r\nQRL SPI FLASH-DISK 1.0";
    put(0x3F010, bytes(tag.begin(), tag.end()));
    // The zero byte ends the version text. Without it the FF bytes behind the tag would follow
    // directly. The line break in front of the tag is not part of what show prints.
    put(0x3F010 + static_cast<uint32_t>(tag.size()), {0x00});
    put(0x3FF58, {1, 2, 3, 4, 5, 6});
    put(0x3FFA0, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7});
    // Each byte holds the low part of its own address, so the expected text B6:B7:BB:BC:BD:BF
    // shows which addresses were read and in what order.
    for (uint32_t a : {0x3FFB6u, 0x3FFB7u, 0x3FFBBu, 0x3FFBCu, 0x3FFBDu, 0x3FFBFu})
        region[a] = static_cast<uint8_t>(a & 0xFF);
    region[0x3FFBE] = 0x77; // an LF PLL byte, not one of LG's
    write_file(t.file("bios.bin"), region);
    ASSERT_EQ(board_cmd(t, {"create", "b", "--image", "bios.bin"}).status, 0);
    const auto r = board_cmd(t, {"show", "b"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Finds the name with two spaces before it and one after, and returns the whole line around
    // it. On the first line rfind gives npos, and adding 1 turns that into 0, the start of the
    // text.
    auto line_of = [&](const std::string& name) {
        const size_t p = r.out.find("  " + name + " ");
        if (p == std::string::npos)
            return std::string("(missing)");
        const size_t start = r.out.rfind('\n', p) + 1;
        return r.out.substr(start, r.out.find('\n', p) - start);
    };
    EXPECT_NE(r.out.find("model       LG"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MX25U6435F, JEDEC ID C2 25 37, 8388608 bytes"), std::string::npos) << r.out;
    struct row {
        const char* name;
        const char* shown;
    };
    // "set" is followed by the decoded contents, while "blank" stands for an area that is still
    // erased. The last three areas were not filled above and are FF throughout.
    for (row w : {row{"MAC0", "set    00:11:22:AA:BB:CC"}, row{"keyboard firmware date", "set    2017/05/03"},
                  row{"flash-disk driver", "set    version \"QRL SPI FLASH-DISK 1.0\""},
                  row{"CPU serial number", "set    01 02 03 04 05 06"},
                  row{"ISO checksum", "set    A0 A1 A2 A3 A4 A5 A6 A7"},
                  row{"PLL bytes", "set    B6:B7:BB:BC:BD:BF"}, row{"customer CMOS defaults", "blank"},
                  row{"crossbar data", "blank"}, row{"front-door code", "blank"}})
        EXPECT_NE(line_of(w.name).find(w.shown), std::string::npos) << line_of(w.name);
    EXPECT_EQ(r.out.find("MAC1"), std::string::npos) << "LG has no MAC1";

    // The flash stays the same and just the model changes, yet the list differs: the map of
    // records belongs to the model, not to what the flash contains.
    ASSERT_EQ(board_cmd(t, {"set", "b", "model=LH"}).status, 0);
    const auto lh = board_cmd(t, {"show", "b"});
    EXPECT_NE(lh.out.find("  MAC1 "), std::string::npos);
    EXPECT_EQ(lh.out.find("front-door"), std::string::npos) << "LH has no front-door area";
    EXPECT_EQ(lh.out.find("PLL bytes"), std::string::npos);

    expect_refused(board_cmd(t, {"show", "nothing"}), "show of a missing board");
}

TEST(SimProgram, DefaultBoardIsCreatedOnce)
{
    temp_dir t;
    // With neither --board nor the variable set, the program makes its default board in the
    // working directory. It says so in one line on stderr, which keeps the tool's own output on
    // stdout unmixed.
    auto r = sim_cmd(t, {"rmac"});
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("zantipor-board"), std::string::npos);
    ASSERT_TRUE(fs::exists(t.path() / "zantipor-board" / "board.toml"));
    EXPECT_EQ(fs::file_size(t.path() / "zantipor-board" / "flash.bin"), 0x800000u);
    // The second run finds the board and has nothing to announce, so an empty stderr shows that it
    // was used and not made again.
    r = sim_cmd(t, {"rmac"});
    EXPECT_TRUE(r.err.empty()) << r.err;
}

// Ten first runs started together where there is no board yet: one makes
// the default board, whole, and the others use it; none undoes what
// another did on it. Each gives a board a MAC address unless it has one:
// the board ends with the first address of the file, and the file moved on
// once.
TEST(SimProgram, FirstRunsStartedTogetherShareOneDefaultBoard)
{
    temp_dir t;
    // The file holds the next address and, in brackets, how many are left. A run that uses one
    // moves the address up by one and the count down by one.
    write_text(t.file("mac.txt"), "0090FB010203 [20]");
    const std::string sim = shell_quote(ZANTIPOR_SIM_EXE);
    constexpr int runs = 10;
    // Each run waits for the same signal to start, a file that appears.
    std::string script = "cd " + shell_quote(t.path().string()) + " || exit 1; unset ZANTIPOR_BOARD; ";
    for (int i = 0; i < runs; ++i) {
        const std::string n = std::to_string(i);
        // Each run is a background subshell with its own output, error and status files, numbered
        // so that the runs do not overwrite each other. The status must be written by echo right
        // after the program, before another command replaces it.
        script += "(while [ ! -e go ]; do sleep 0.01; done; " + sim + " wmac mac.txt ifempty >out." + n +
                  " 2>err." + n + "; echo $? >status." + n + ") & ";
    }
    // The pause gives the subshells time to reach their waiting loops, so that creating the file
    // releases them close together. The final wait keeps the script from ending while runs are
    // still going.
    script += "sleep 0.3; : >go; wait";
    // This checks that the script itself ran. A plain wait does not pass on how the background
    // jobs ended, so their results are read from the status files below.
    ASSERT_EQ(std::system(("bash -c " + shell_quote(script)).c_str()), 0);

    size_t made = 0;
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(i);
        const std::string out = read_text(t.file("out." + n));
        const std::string err = read_text(t.file("err." + n));
        EXPECT_EQ(read_text(t.file("status." + n)), "0\n") << out << err;
        EXPECT_TRUE(out.ends_with("\nOk\n")) << out;
        made += count_of(err, "created the default board");
        // The announcement is the one line allowed on stderr, so a run that did not make the board
        // must have been silent, also about waiting or losing the race.
        EXPECT_EQ(lines(err), count_of(err, "created the default board")) << err;
    }
    EXPECT_EQ(made, 1u);
    const bytes flash = read_file(t.file("zantipor-board/flash.bin"));
    // The six bytes from 0x50 before the end of the flash are MAC0. The first address of the file
    // must be there: a later one would mean that a second run had found the area blank and written
    // it again.
    EXPECT_EQ(bytes(flash.end() - 0x50, flash.end() - 0x4A), (bytes{0x00, 0x90, 0xFB, 0x01, 0x02, 0x03}));
    EXPECT_EQ(read_text(t.file("mac.txt")), "0090FB010204 [19]");
    // Nothing of the runs that lost the race is left.
    EXPECT_EQ(names_in(t.path() / "zantipor-board"),
              (std::vector<std::string>{"board.toml", "flash.bin", "zantipor.lock"}));
    for (const std::string& name : names_in(t.path()))
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

// The files the board is kept in are no output file: a save named after
// one of them (or reaching it through a link of ours) is refused with the
// reason, and the board stays as it was.
TEST(SimProgram, SaveOverTheBoardsOwnFilesIsRefused)
{
    temp_dir t;
    write_file(t.file("image.bin"), random_bytes(0x40000, 14));
    ASSERT_EQ(board_cmd(t, {"create", "b", "--image", "image.bin"}).status, 0);
    ASSERT_EQ(sim_cmd(t, {"--board", "b", "rmac"}).status, 0); // the lock file is there too
    // The link is resolved from its own directory, so it leads to the board's flash. A check that
    // compares names alone would let current.rom through.
    fs::create_symlink("b/flash.bin", t.path() / "current.rom");
    const auto before = snapshot(t.path());
    // The message gives the board's own path for the file, also where the command named the link,
    // so the user sees which file is meant.
    const struct {
        const char* command;
        const char* file;
        const char* what;
    } cases[] = {
        {"rbios", "b/flash.bin", "the simulated board's flash contents (b/flash.bin)"},
        {"rbios", "current.rom", "the simulated board's flash contents (b/flash.bin)"},
        {"rdisk", "b/flash.bin", "the simulated board's flash contents (b/flash.bin)"},
        {"rcmos", "b/board.toml", "the simulated board's description (b/board.toml)"},
        {"rcmos", "b/zantipor.lock", "the board's lock (b/zantipor.lock)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.file);
        const auto r = sim_cmd(t, {"--board", "b", c.command, c.file});
        // The refusal comes while the tool opens its output file, after it has started, so the
        // status is the tool's 1 and the reason is followed by its usual error lines on stdout.
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(r.out.ends_with(std::string(c.file) + ": the file is " + c.what +
                                    "\nunable to open output file " + c.file + "\nError\n"))
            << r.out;
        EXPECT_TRUE(snapshot(t.path()) == before);
    }
}

TEST(SimProgram, OutputAndStatusAreTheTools)
{
    temp_dir t;
    ASSERT_EQ(board_cmd(t, {"create", "b", "--model", "LE", "--flash", "MX25L3233F"}).status, 0);
    const auto r = sim_cmd(t, {"--board", "b", "rmac"});
    auto cfg = sim::load_board_config(t.path() / "b");
    // The same board is loaded into this process and the same command is run on it directly. rmac
    // does not write to the flash, so both runs start from the same contents and must agree in
    // output and status.
    sim::board b(cfg, sim::load_flash(t.path() / "b", cfg));
    const auto in_process = run_tool(b, {"rmac"});
    EXPECT_EQ(r.out, in_process.out);
    EXPECT_EQ(r.status, in_process.status);
    EXPECT_TRUE(r.err.empty()) << r.err;
    // The environment names the board when --board does not.
    const auto e = sim_cmd(t, {"rmac"}, "env ZANTIPOR_BOARD=b");
    EXPECT_EQ(e.out, in_process.out);
    // A board named by the variable counts as given, so the default one must not be made beside
    // it.
    EXPECT_FALSE(fs::exists(t.path() / "zantipor-board"));
}

TEST(SimProgram, TracesAreAppended)
{
    temp_dir t;
    ASSERT_EQ(board_cmd(t, {"create", "b", "--flash", "MX25L2005", "--model", "LG"}).status, 0);
    // Both ways of writing an option are used: the value as the next argument and the value after
    // an equals sign.
    ASSERT_EQ(sim_cmd(t, {"--board", "b", "--trace", "spi.txt", "--trace-ports=ports.txt", "rmac"}).err, "");
    const std::string spi1 = read_text(t.file("spi.txt"));
    const std::string ports1 = read_text(t.file("ports.txt"));
    EXPECT_EQ(spi1.substr(0, 12), "9F FF FF FF\n");
    // The first port accesses select a PCI configuration register through 0CF8 and read it through
    // 0CFC. The value 374C5251 is the signature of model LG, which the board was created with.
    EXPECT_EQ(ports1.substr(0, 37), "outl 0CF8 80000090\ninl 0CFC 374C5251\n");
    sim_cmd(t, {"--board", "b", "--trace", "spi.txt", "--trace-ports", "ports.txt", "rmac"});
    // The same command on an unchanged board gives the same trace, so the file must hold it
    // exactly twice. A trace that was cut off at the start of a run would be half as long.
    EXPECT_EQ(read_text(t.file("spi.txt")), spi1 + spi1);
    EXPECT_EQ(read_text(t.file("ports.txt")), ports1 + ports1);
}

TEST(SimProgram, SignalFaultReachesTheProcessAfterItsOperation)
{
    temp_dir t;
    write_file(t.file("image.bin"), random_bytes(0x40000, 5)); // MAC0 set
    write_text(t.file("mac.txt"), "0090FB010203 [4]");
    ASSERT_EQ(board_cmd(t, {"create", "b", "--flash", "MX25L2005", "--image", "image.bin"}).status, 0);
    // The count is of erase and program operations, so 1 sends the signal after the first of them.
    ASSERT_EQ(board_cmd(t, {"set", "b", "faults.signal=TERM", "faults.signal_after=1"}).status, 0);
    const auto r = sim_cmd(t, {"--board", "b", "--trace", "spi.txt", "wmac", "mac.txt"});
    EXPECT_NE(r.status, 0) << "the run was stopped: " << r.out;
    // The first erase of the MAC sector went out before the signal came.
    EXPECT_NE(read_text(t.file("spi.txt")).find("\n20 03 F0 00\n"), std::string::npos);
}

TEST(SimProgram, CommandsThatTouchNoHardwareMakeNoBoard)
{
    temp_dir t;
    write_file(t.file("bios.bin"), random_bytes(0x40000, 2));
    // A file command, an unknown command and no command at all. The board is made when the
    // hardware is needed, not at the start, so none of these may leave one behind.
    for (const auto& args : std::vector<std::vector<std::string>>{{"md5", "bios.bin"}, {"frobnicate"}, {}}) {
        const auto r = sim_cmd(t, args);
        EXPECT_TRUE(r.err.empty()) << r.err;
        EXPECT_FALSE(fs::exists(t.path() / "zantipor-board")) << (args.empty() ? "" : args[0]);
    }
    EXPECT_TRUE(fs::exists(t.path() / "bios.MD5")) << "md5 did its work";
}

TEST(SimProgram, BadInputWithoutABoardMakesNothing)
{
    temp_dir t;
    fs::create_directory(t.path() / "somedir");
    const auto before = snapshot(t.path());
    // A trace file that cannot be opened stops the run before a default board is made. In the last
    // case t.txt can be opened and the second file cannot, so t.txt must not stay behind either,
    // although md5 would not use the board.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--trace", "nodir/t.txt", "rmac"},
             {"--trace-ports", "nodir/p.txt", "rmac"},
             {"--trace", "somedir", "rmac"},
             {"--trace", "t.txt", "--trace-ports", "nodir/p.txt", "md5", "x.bin"},
         }) {
        const auto r = sim_cmd(t, args);
        expect_refused(r, args[1]);
        EXPECT_NE(r.err.find("cannot open trace file"), std::string::npos) << r.err;
        EXPECT_TRUE(snapshot(t.path()) == before) << args[1];
    }
    // A board that cannot be read is refused before a trace file is made.
    ASSERT_EQ(board_cmd(t, {"create", "b", "--size", "64K"}).status, 0);
    // The TOML is well formed, but the model is a number and not a string. The error therefore
    // comes from reading the description, and t.txt must not exist afterwards.
    write_text(t.file("b/board.toml"), "model = 3\n");
    const auto broken = snapshot(t.path());
    expect_refused(sim_cmd(t, {"--board", "b", "--trace", "t.txt", "rmac"}), "broken board");
    EXPECT_TRUE(snapshot(t.path()) == broken);
}

TEST(SimProgram, ReadOnlyFlashServesCommandsThatOnlyRead)
{
    temp_dir t;
    const bytes image = random_bytes(0x40000, 9); // MAC0 set
    write_file(t.file("image.bin"), image);
    write_text(t.file("mac.txt"), "0090FB010203 [4]");
    ASSERT_EQ(board_cmd(t, {"create", "b", "--flash", "MX25L2005", "--image", "image.bin"}).status, 0);
    // Just flash.bin loses its write permission. The directory stays as it is, so the error below
    // concerns this file and not the board as a whole.
    fs::permissions(t.path() / "b" / "flash.bin", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Root may write any file; in a user namespace of its own it is an
    // ordinary user to the files of the real root.
    std::string runner = "env -u ZANTIPOR_BOARD";
    if (::geteuid() == 0) {
        // Root writes every file: the read-only board is tried as an
        // ordinary user in a user namespace.
        ASSERT_EQ(std::system("unshare --user true >/dev/null 2>&1"), 0)
            << "running as root, the test needs user namespaces (unshare --user)";
        // This goes between env and the program, so the program runs inside the new namespace
        // while the test process itself stays outside it.
        runner += " unshare --user";
    }
    const auto before = snapshot(t.path() / "b");
    // Reading the address must not ask for write access to flash.bin, which is why flash_file
    // reports a failure at its first write and not when it is constructed.
    const auto r = sim_cmd(t, {"--board", "b", "rmac"}, runner);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find("Ok"), std::string::npos) << r.out;

    // A write is refused when it reaches flash.bin, with the reason.
    const auto w = sim_cmd(t, {"--board", "b", "wmac", "mac.txt"}, runner);
    // The error comes in the middle of a tool run but is a fault of the board's storage, so the
    // status is 2 with one line on stderr, not the tool's own failure status.
    EXPECT_EQ(w.status, 2) << w.out;
    EXPECT_EQ(lines(w.err), 1u) << w.err;
    EXPECT_NE(w.err.find("cannot write b/flash.bin: Permission denied"), std::string::npos) << w.err;
    EXPECT_TRUE(snapshot(t.path() / "b") == before) << "the board is as it was";
    // The address was not written, so it is not used up: the file keeps its address and its count
    // of 4.
    EXPECT_EQ(read_text(t.file("mac.txt")), "0090FB010203 [4]");
}

TEST(SimProgram, BadInputChangesNothing)
{
    temp_dir t;
    ASSERT_EQ(board_cmd(t, {"create", "b", "--flash", "MX25L2005"}).status, 0);
    ASSERT_EQ(board_cmd(t, {"create", "broken", "--size", "64K"}).status, 0);
    write_text(t.file("broken/board.toml"), "[flash]\nsize = \"big\"\n");
    ASSERT_EQ(board_cmd(t, {"create", "short", "--size", "64K"}).status, 0);
    // The description is valid and says 64 KB, while flash.bin holds 1000 bytes. The mismatch has
    // to be refused before the tool starts.
    write_file(t.file("short/flash.bin"), bytes(1000, 0xFF));
    const auto before = snapshot(t.path());
    struct row {
        std::vector<std::string> args;
        std::string env;
    };
    // A board that is named but missing is refused, whether the option or the variable names it.
    // Making one is reserved for runs that name no board, so a mistyped path does not silently
    // give an empty board.
    const row rows[] = {
        {{"--board", "missing", "rmac"}, "env -u ZANTIPOR_BOARD"},
        {{"rmac"}, "env ZANTIPOR_BOARD=missing"},
        {{"--colour", "rmac"}, "env -u ZANTIPOR_BOARD"},
        {{"--board"}, "env -u ZANTIPOR_BOARD"},
        {{"--board", "broken", "rmac"}, "env -u ZANTIPOR_BOARD"},
        {{"--board", "short", "rmac"}, "env -u ZANTIPOR_BOARD"},
        {{"--board", "b", "--trace", "nodir/t.txt", "rmac"}, "env -u ZANTIPOR_BOARD"},
    };
    for (const auto& r : rows) {
        const auto p = sim_cmd(t, r.args, r.env);
        expect_refused(p, r.args[0] + " " + r.env);
        // The comparison covers all three boards and the directory around them, so neither a
        // default board nor a stray trace file may appear.
        EXPECT_EQ(snapshot(t.path()), before) << r.args[0];
    }
}

} // namespace
