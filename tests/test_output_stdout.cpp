// The standard output as the file a command writes, and a standard output
// whose reader goes away: zantipor-sim run as a process in a shell pipeline.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/harness.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t flash_size = 0x800000;
constexpr uint32_t disk_size = flash_size - 0x40000;

// A simulated board with a random flash disk, in `dir`/b.
void make_disk_board(const temp_dir& dir)
{
    const std::string cmd = std::string(ZANTIPOR_BOARD_EXE) + " create " +
                            shell_quote(dir.file("b")) + " --model LG --size 8M >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    bytes flash = random_bytes(disk_size, 3);
    flash.resize(flash_size, 0xFF);
    write_file(dir.file("b/flash.bin"), flash);
}

// Runs `pipeline` with bash in `dir`; the exit status of each of its
// programs, as "a b ...".
std::string run_pipeline(const temp_dir& dir, const std::string& pipeline)
{
    const std::string script = "cd " + shell_quote(dir.path().string()) + " && " + pipeline +
                               "; echo \"${PIPESTATUS[@]}\" > status";
    const std::string cmd = "bash -c " + shell_quote(script);
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc));
    std::string s = read_text(dir.file("status"));
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// "rdisk /dev/stdout | gzip": the pipe gets the disk and nothing else; the
// tool's own text goes to standard error for that run.
TEST(StandardOutput, AsTheOutputFileCarriesOnlyTheData)
{
    // The tool runs as root, and so does the suite in CI: /dev/stdout is a
    // link of root's, which the tool follows only for root.
    ASSERT_EQ(::geteuid(), 0u) << "/dev/stdout as the output file needs the suite run as root";
    temp_dir dir;
    make_disk_board(dir);
    const std::string sim = shell_quote(ZANTIPOR_SIM_EXE);
    for (const std::string cmd : {"rdisk", "rbios"}) {
        SCOPED_TRACE(cmd);
        const std::string status = run_pipeline(
            dir, sim + " --board b " + cmd + " /dev/stdout 2>err | cat > out");
        EXPECT_EQ(status, "0 0");
        const bytes flash = read_file(dir.file("b/flash.bin"));
        const bytes want = cmd == "rdisk" ? bytes(flash.begin(), flash.begin() + disk_size)
                                          : bytes(flash.end() - 0x40000, flash.end());
        EXPECT_TRUE(read_file(dir.file("out")) == want);
        const std::string err = read_text(dir.file("err"));
        EXPECT_TRUE(err.starts_with("ZANTIPOR SPI flash service utility")) << err.substr(0, 200);
        EXPECT_TRUE(err.ends_with("\nOk\n")) << err.substr(err.size() > 200 ? err.size() - 200 : 0);
    }
}

// A reader that goes away ("| head", a logger that dies) is a stop
// request: the sector being written is completed, the run ends with status
// 1 and "Interrupted" (on standard error, where the rest of the run's text
// goes), and the production log's end line says "interrupted". No SIGPIPE
// death mid-sector. The reader leaves once the progress lines show the
// disk being written.
TEST(StandardOutput, ThatClosesStopsTheRunBetweenSectors)
{
    temp_dir dir;
    make_disk_board(dir);
    const bytes before = read_file(dir.file("b/flash.bin"));
    const bytes disk = random_bytes(0x100000, 9);
    write_file(dir.file("disk.img"), disk);
    const std::string status =
        run_pipeline(dir, "ZANTIPOR_LOG=prod.log " + shell_quote(ZANTIPOR_SIM_EXE) +
                              " --board b wdisk disk.img 2>err | head -c 4000 >/dev/null");
    EXPECT_EQ(status, "1 0");
    const std::string err = read_text(dir.file("err"));
    EXPECT_TRUE(err.ends_with("Interrupted\nError\n"))
        << err.substr(err.size() > 200 ? err.size() - 200 : 0);
    const std::string log = read_text(dir.file("prod.log"));
    EXPECT_TRUE(has(log, "\"result\":\"interrupted\",\"exit\":1")) << log;

    // Every sector holds what it held or what the disk image gives it.
    const bytes now = read_file(dir.file("b/flash.bin"));
    ASSERT_EQ(now.size(), before.size());
    size_t written = 0;
    for (uint32_t s = 0; s < disk.size(); s += 0x1000) {
        const bool old = std::equal(now.begin() + s, now.begin() + s + 0x1000, before.begin() + s);
        const bool fresh = std::equal(now.begin() + s, now.begin() + s + 0x1000, disk.begin() + s);
        EXPECT_TRUE(old || fresh) << "sector " << std::hex << s << " half written";
        written += fresh && !old;
    }
    EXPECT_LT(written, disk.size() / 0x1000) << "the run went on to its end";
}

} // namespace
