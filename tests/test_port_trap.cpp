// zantipor-trap: the real-port zantipor under ptrace against the simulated
// board gives what zantipor-sim gives on the same board, and a small
// real-port program shows how the trap serves, refuses and isolates.
// ZANTIPOR_TRAP_PROGRAM names another real-port build for the commands (the
// board binary, build/board/bin/zantipor).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "support/harness.h"
#include "tools/port_insn.h"

namespace fs = std::filesystem;

namespace {

// ---- The decoder, in-process ------------------------------------------------

struct decode_row {
    std::vector<uint8_t> code;
    bool long_mode;
    trap::port_insn::kind_t kind;
    unsigned width;
    unsigned length;
    const char* text;
};

TEST(PortTrapDecode, EveryFormOfInAndOutAndWhatIsRefused)
{
    using k = trap::port_insn;
    const decode_row rows[] = {
        {{0xE4, 0x72}, true, k::in, 1, 2, "in al, 0x72"},
        {{0xE5, 0x72}, true, k::in, 4, 2, "in eax, 0x72"},
        {{0x66, 0xE5, 0x72}, false, k::in, 2, 3, "in ax, 0x72"},
        {{0xE6, 0x80}, false, k::out, 1, 2, "out 0x80, al"},
        {{0xE7, 0x80}, true, k::out, 4, 2, "out 0x80, eax"},
        {{0x66, 0xE7, 0x80}, true, k::out, 2, 3, "out 0x80, ax"},
        {{0xEC}, true, k::in, 1, 1, "in al, dx"},
        {{0xED, 0x90}, false, k::in, 4, 1, "in eax, dx"},
        {{0x66, 0xED}, true, k::in, 2, 2, "in ax, dx"},
        {{0xEE}, false, k::out, 1, 1, "out dx, al"},
        {{0xEF}, true, k::out, 4, 1, "out dx, eax"},
        {{0x66, 0xEF}, false, k::out, 2, 2, "out dx, ax"},
        {{0x6C}, true, k::string, 1, 1, "insb"},
        {{0x66, 0x6D}, true, k::string, 2, 2, "insw"},
        {{0xF3, 0x6E}, false, k::string, 1, 2, "rep outsb"},
        {{0x6F}, false, k::string, 4, 1, "outsd"},
        {{0x67, 0xEC}, true, k::undecodable, 1, 2, "67 ec"},
        {{0x48, 0xED}, true, k::undecodable, 4, 2, "48 ed"},
        {{0xE4}, true, k::undecodable, 1, 2, "e4"},
        {{0x48, 0xED}, false, k::none, 0, 0, ""}, // dec eax in 32-bit code
        {{0x90}, true, k::none, 0, 0, ""},
        {{0x0F, 0x0B}, true, k::none, 0, 0, ""},
    };
    for (const auto& r : rows) {
        const auto d = trap::decode_port_insn(r.code.data(), r.code.size(), r.long_mode);
        SCOPED_TRACE(r.text);
        EXPECT_EQ(d.kind, r.kind);
        if (r.kind == k::none)
            continue;
        EXPECT_EQ(d.width, r.width);
        EXPECT_EQ(d.length, r.length);
        EXPECT_EQ(d.text, r.text);
    }
}

// ---- Processes: the trap needs root (a private mount namespace) -----------------

#define NEEDS_ROOT() ASSERT_EQ(::geteuid(), 0u) << "the port trap's tests need the suite run as root"

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Every file under `dir` with its contents.
std::map<std::string, std::string> files_of(const fs::path& dir)
{
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // A replacement staged under a random name ("mac.txt.~Ab12Cd") and
        // left by a power cut: its name differs from run to run.
        std::string name = fs::relative(e.path(), dir).string();
        if (const auto staged = name.find(".~"); staged != std::string::npos)
            name.resize(staged + 2);
        m[name] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
    }
    return m;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// One board made by `create` (zantipor-board's words) and the input files,
// in two directories alike: one for zantipor-sim, one for zantipor-trap.
class two_sides {
public:
    two_sides(const std::vector<std::string>& create, const std::map<std::string, std::vector<uint8_t>>& inputs)
    {
        for (const temp_dir* d : {&m_sim, &m_trap}) {
            for (const auto& [name, bytes] : inputs)
                write_file(d->file(name), bytes);
            std::vector<std::string> args{"create", "b"};
            args.insert(args.end(), create.begin(), create.end());
            const auto r = run_program(*d, ZANTIPOR_BOARD_EXE, args);
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }

    // Runs `words` (after the options) on both sides, with both port
    // traces and the board clock, and expects the same of both: standard
    // output, exit status, standard error (but for the program's name),
    // every file of the directory.
    void expect_same(const std::vector<std::string>& words, const std::vector<std::string>& trap_options = {})
    {
        SCOPED_TRACE(words.empty() ? "" : words[0]);
        std::vector<std::string> args{"--board", "b", "--trace-ports", "ports.txt", "--board-time"};
        args.insert(args.end(), words.begin(), words.end());
        std::vector<std::string> trapped = trap_options;
        // Another real-port build, such as the board binary, in place of
        // the zantipor beside the trap.
        if (const char* program = std::getenv("ZANTIPOR_TRAP_PROGRAM"); program && *program)
            trapped.insert(trapped.begin(), {"--program", program});
        trapped.insert(trapped.end(), args.begin(), args.end());
        const auto want = run_program(m_sim, ZANTIPOR_SIM_EXE, args);
        const auto got = run_program(m_trap, ZANTIPOR_TRAP_EXE, trapped);
        EXPECT_EQ(got.out, want.out);
        EXPECT_EQ(got.status, want.status) << got.err;
        EXPECT_EQ(replace_all(got.err, "zantipor-trap", "zantipor-sim"), want.err);
        EXPECT_TRUE(files_of(m_trap.path()) == files_of(m_sim.path())) << "the files differ";
        EXPECT_TRUE(has(want.err, "board time:")) << want.err;
        last_out = got.out;
    }

    const temp_dir& sim_side() const { return m_sim; }
    const temp_dir& trap_side() const { return m_trap; }
    std::string last_out;

private:
    temp_dir m_sim;
    temp_dir m_trap;
};

std::vector<uint8_t> text_bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

TEST(PortTrap, RecordCommandsGiveWhatTheSimulatorGives)
{
    NEEDS_ROOT();
    two_sides b({"--model", "LF", "--size", "256K"},
                {{"mac.txt", text_bytes("0090FB010203 [4]")},
                 {"iso.txt", text_bytes("ProductName____=ZP100\nPCBVersion_____=A1\n")}});
    b.expect_same({"rmac"});
    b.expect_same({"wmac", "mac.txt"});
    EXPECT_TRUE(has(b.last_out, "Ok")) << b.last_out;
    EXPECT_EQ(read_text(b.trap_side().file("mac.txt")), "0090FB010204 [3]");
    b.expect_same({"rmac"});
    EXPECT_TRUE(has(b.last_out, "00:90:FB:01:02:03")) << b.last_out;
    b.expect_same({"wiso", "iso.txt"});
    b.expect_same({"riso"});
    EXPECT_TRUE(has(b.last_out, "ZP100")) << b.last_out;
    b.expect_same({"wpll", "400/300/33"});
    b.expect_same({"rpll"});
}

TEST(PortTrap, BiosUpdateAndVerifyGiveWhatTheSimulatorGives)
{
    NEEDS_ROOT();
    // The board's own records (the top 32 KB) left erased in the image.
    auto image = random_bytes(0x40000, 26);
    std::fill(image.begin() + 0x38000, image.end(), uint8_t{0xFF});
    two_sides b({"--model", "LF", "--size", "256K"}, {{"ROM.BIN", image}});
    b.expect_same({"u", "ROM.BIN", "nomd5"});
    EXPECT_TRUE(has(b.last_out, "Ok")) << b.last_out;
    b.expect_same({"v", "ROM.BIN", "nomd5"});
}

TEST(PortTrap, PowerCutAndSignalFaultsOfTheBoardAsUnderTheSimulator)
{
    NEEDS_ROOT();
    for (const char* fault : {"faults.power_cut_after=1", "faults.signal_after=1"}) {
        two_sides b({"--model", "LF", "--size", "256K"}, {{"mac.txt", text_bytes("0090FB010203 [4]")}});
        for (const temp_dir* d : {&b.sim_side(), &b.trap_side()})
            ASSERT_EQ(run_program(*d, ZANTIPOR_BOARD_EXE, {"set", "b", fault}).status, 0);
        b.expect_same({"wmac", "mac.txt"});
        // The rerun completes.
        b.expect_same({"wmac", "mac.txt"});
    }
}

// The PCI configuration space through sysfs config files, which the trap
// serves from the model: the same outputs, traces and clock as through the
// port pair.
TEST(PortTrap, PciThroughSysfsGivesWhatThePortPairGives)
{
    NEEDS_ROOT();
    two_sides b({"--model", "LH", "--size", "256K"}, {{"mac.txt", text_bytes("0090FB010203 [4]")}});
    b.expect_same({"rmac1"}, {"--pci", "sysfs"});
    b.expect_same({"wmac1", "mac.txt"}, {"--pci", "sysfs"});
}

// ---- The small real-port program ----------------------------------------

proc_result probe(const temp_dir& t, const std::vector<std::string>& words, const std::vector<std::string>& options = {})
{
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--board", "b", "--program", ZANTIPOR_PORT_PROBE_EXE});
    args.insert(args.end(), words.begin(), words.end());
    return run_program(t, ZANTIPOR_TRAP_EXE, args);
}

class PortTrapProbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        NEEDS_ROOT();
        ASSERT_EQ(run_program(t, ZANTIPOR_BOARD_EXE, {"create", "b", "--size", "256K"}).status, 0);
    }
    temp_dir t;
};

// iopl and ioperm are answered by the trap, and every form of IN and OUT
// reaches the model; outside the trap, as root without CAP_SYS_RAWIO, the
// same program is refused the ports.
TEST_F(PortTrapProbe, AsksForThePortsAndGetsTheModelsAnswers)
{
    const auto r = probe(t, {"forms"}, {"--trace-ports", "ports.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ports granted\n"
                     "in al, 0x72 = 00\n"
                     "in al, dx = 00\n"
                     "in eax, 0x72 = ffffff00\n"
                     "in eax, dx = 00000000\n");
    EXPECT_EQ(read_text(t.file("ports.txt")), "outb 0072 01\n"
                                              "outb 0072 02\n"
                                              "outw 0072 0403\n"
                                              "outw 0072 0605\n"
                                              "outl 0072 0A090807\n"
                                              "inb 0072 00\n"
                                              "inb 0072 00\n"
                                              "inl 0072 FFFFFF00\n"
                                              "outl 0CF8 80000000\n"
                                              "inl 0CFC 00000000\n");

    const auto outside = run_program(t, "setpriv", {"--bounding-set", "-sys_rawio", ZANTIPOR_PORT_PROBE_EXE, "forms"});
    EXPECT_EQ(outside.status, 3) << outside.out << outside.err;
    EXPECT_TRUE(outside.out.starts_with("iopl refused: ")) << outside.out;
}

TEST_F(PortTrapProbe, RunsWithoutThePortCapabilityAndWithoutTheHostsPci)
{
    const auto r = probe(t, {"caps"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "CapBnd rawio 0\nCapPrm rawio 0\nCapEff rawio 0\nNoNewPrivs\t1\n/sys/bus/pci absent\n");
    const auto sysfs = probe(t, {"caps"}, {"--pci", "sysfs"});
    EXPECT_TRUE(has(sysfs.out, "/sys/bus/pci present\n")) << sysfs.out << sysfs.err;
}

TEST_F(PortTrapProbe, InstructionsNotServedEndTheRunNamingThem)
{
    const struct {
        const char* mode;
        const char* says;
    } rows[] = {
        {"string", "the string port instruction outsb at 0x"},
        {"undecodable", "a port instruction the trap cannot decode (67 ec) at 0x"},
        {"inw", "in ax, dx at 0x"},
    };
    for (const auto& row : rows) {
        const auto r = probe(t, {row.mode});
        EXPECT_EQ(r.status, 2) << row.mode << ": " << r.err;
        EXPECT_EQ(r.out, "ports granted\n") << row.mode;
        EXPECT_TRUE(has(r.err, std::string("zantipor-trap: the program executed ") + row.says)) << r.err;
    }
}

// A program the kernel hands to another (a script's interpreter; a
// binfmt_misc handler such as qemu-i386-static for 32-bit programs on a
// kernel without IA-32 emulation) is not served: the process would run the
// interpreter's code, not the program's. Here the interpreter is the probe
// itself, which would be granted the ports if the trap let it run.
TEST_F(PortTrapProbe, AProgramRunThroughAnInterpreterIsRefused)
{
    const std::string script = t.file("through-interpreter");
    write_file(script, text_bytes(std::string("#!") + ZANTIPOR_PORT_PROBE_EXE + " forms\n"));
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const auto r = run_program(t, ZANTIPOR_TRAP_EXE, {"--board", "b", "--program", script, "forms"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "cannot serve " + script + ": the kernel runs it through " + ZANTIPOR_PORT_PROBE_EXE))
        << r.err;
}

TEST_F(PortTrapProbe, AFaultOfTheProgramIsItsOwnDeath)
{
    const auto r = probe(t, {"segv"});
    EXPECT_TRUE(r.status == -1 || r.status == 128 + SIGSEGV) << r.status;
    EXPECT_TRUE(has(r.err, "died of signal 11 (Segmentation fault)")) << r.err;
}

TEST_F(PortTrapProbe, SignalsToTheTrapReachTheProgram)
{
    for (const char* sig : {"TERM", "INT"}) {
        // The last round's output goes first: the wait below must see this
        // round's "ready", not one still in the file before the redirection
        // of the job in the background has emptied it.
        const std::string script = std::string("rm -f out.txt status.txt; '") + ZANTIPOR_TRAP_EXE +
                                   "' --board b --program '" +
                                   ZANTIPOR_PORT_PROBE_EXE + "' wait >out.txt & p=$!; " +
                                   "while ! grep -q ready out.txt; do sleep 0.05; done; kill -" + sig +
                                   " $p; wait $p; echo $? >status.txt";
        run_program(t, "sh", {"-c", script});
        EXPECT_EQ(read_text(t.file("out.txt")),
                  std::string("ready\ngot ") + (sig[0] == 'T' ? "15" : "2") + "\n");
        EXPECT_EQ(read_text(t.file("status.txt")), "0\n");
    }
}

} // namespace

namespace {

// The program's board lock is its board directory's: a run on a board whose
// lock another holds waits for it, a run on another board does not.
TEST(PortTrap, RunsOnOneBoardWaitForEachOtherAndOnTwoBoardsNever)
{
    NEEDS_ROOT();
    temp_dir t;
    for (const char* b : {"a", "b"})
        ASSERT_EQ(run_program(t, ZANTIPOR_BOARD_EXE, {"create", b, "--size", "256K"}).status, 0);
    const int held = ::open(t.file("a/zantipor.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string waiting = "The board is in use by another run, waiting\n";

    const auto other = run_program(t, ZANTIPOR_TRAP_EXE, {"--board", "b", "rmac"});
    EXPECT_EQ(other.status, 0) << other.out << other.err;
    EXPECT_EQ(count_of(other.out, waiting), 0u) << other.out;

    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::close(held);
    });
    const auto same = run_program(t, ZANTIPOR_TRAP_EXE, {"--board", "a", "rmac"});
    release.join();
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    EXPECT_EQ(count_of(same.out, waiting), 1u) << same.out;
    EXPECT_TRUE(same.out.ends_with("\nOk\n")) << same.out;
}

} // namespace
