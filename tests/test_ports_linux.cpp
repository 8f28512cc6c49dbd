// What the real back end asks of the Linux kernel: PCI configuration space
// through sysfs (tried on a directory laid out like that part of sysfs,
// with the simulated board's SPI controller on the ports), and the message
// that names the reason when the kernel refuses port access.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ports.h"
#include "ports/linux_platform.h"
#include "ports/sim_ports.h"
#include "support/harness.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t sig_la = 0x314C5251; // "QRL1"

// The part of sysfs that holds PCI configuration space, with the devices a
// Caldrune board has: the host bridge 0/0/0 and device 0/7/0.
class fake_sysfs {
public:
    fake_sysfs()
    {
        fs::create_directories(m_dir.path() / "bus/pci/devices");
        add_device("0000:00:00.0");
        add_device("0000:00:07.0");
    }
    std::string root() const { return m_dir.path().string(); }
    std::string config(const std::string& device) const
    {
        return (m_dir.path() / "bus/pci/devices" / device / "config").string();
    }
    void add_device(const std::string& device, size_t size = 256)
    {
        fs::create_directories(m_dir.path() / "bus/pci/devices" / device);
        write_file(config(device), std::vector<uint8_t>(size, 0));
    }
    void set(const std::string& device, uint32_t offset, uint32_t value)
    {
        std::fstream f(config(device), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(offset);
        const char b[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
        f.write(b, 4);
    }
    uint32_t get(const std::string& device, uint32_t offset) const
    {
        const auto bytes = read_file(config(device));
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | bytes.at(offset + i);
        return v;
    }

private:
    temp_dir m_dir;
};

// Sends read_pci and write_pci to `a` while it lives.
struct routed {
    explicit routed(pci_config_access& a) { route_pci_config(&a); }
    ~routed() { route_pci_config(nullptr); }
    routed(const routed&) = delete;
    routed& operator=(const routed&) = delete;
};

// Logs every configuration access of a run and, after each write, what the
// device's config file holds at that register, read by the test itself.
class landing_log final : public pci_config_access {
public:
    landing_log(sysfs_pci_config& inner, const fake_sysfs& sysfs) : m_inner(inner), m_sysfs(sysfs) {}
    uint32_t read(uint32_t address) override
    {
        const uint32_t v = m_inner.read(address);
        m_log << "read " << where(address) << " -> " << hex(v) << "\n";
        return v;
    }
    void write(uint32_t address, uint32_t value) override
    {
        m_inner.write(address, value);
        m_log << "write " << where(address) << " " << hex(value) << ", file "
              << hex(m_sysfs.get(device(address), address & 0xFC)) << "\n";
    }
    std::string text() const { return m_log.str(); }

private:
    static std::string device(uint32_t a)
    {
        char s[16];
        std::snprintf(s, sizeof s, "0000:%02x:%02x.%x", a >> 16 & 0xFF, a >> 11 & 0x1F, a >> 8 & 7);
        return s;
    }
    static std::string where(uint32_t a)
    {
        char s[24];
        std::snprintf(s, sizeof s, "%02x:%02x.%x %02X", a >> 16 & 0xFF, a >> 11 & 0x1F, a >> 8 & 7, a & 0xFC);
        return s;
    }
    static std::string hex(uint32_t v)
    {
        char s[12];
        std::snprintf(s, sizeof s, "%08X", v);
        return s;
    }
    sysfs_pci_config& m_inner;
    const fake_sysfs& m_sysfs;
    std::ostringstream m_log;
};

TEST(KernelPci, RegistersAreLittleEndianDwordsAtTheirOffsets)
{
    fake_sysfs sysfs;
    sysfs.set("0000:00:00.0", 0x90, 0x384C5251);
    sysfs_pci_config pci(sysfs.root());
    EXPECT_EQ(pci.read(0x90), 0x384C5251u);
    // Bit 31, the enable bit of the port pair, locates nothing.
    EXPECT_EQ(pci.read(0x80000090), 0x384C5251u);

    pci.write(0x38C4, 0x12345678);
    const auto bytes = read_file(sysfs.config("0000:00:07.0"));
    ASSERT_EQ(bytes.size(), 256u);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t want = i == 0xC4 ? 0x78 : i == 0xC5 ? 0x56 : i == 0xC6 ? 0x34 : i == 0xC7 ? 0x12 : 0;
        EXPECT_EQ(bytes[i], want) << "offset " << i;
    }
}

TEST(KernelPci, FileNamesBusDeviceAndFunctionAsTheKernelDoes)
{
    const struct {
        uint32_t address;
        const char* device;
    } cases[] = {
        {0x90, "0000:00:00.0"},
        {0x38C4, "0000:00:07.0"},
        {0x3840, "0000:00:07.0"},
        {0x12FB44, "0000:12:1f.3"},
        {0xFFFFFC, "0000:ff:1f.7"},
    };
    sysfs_pci_config pci("/sys");
    for (const auto& c : cases)
        EXPECT_EQ(pci.config_path(c.address), std::string("/sys/bus/pci/devices/") + c.device + "/config")
            << std::hex << c.address;
}

TEST(KernelPci, AbsentDeviceReadsAllOnesAndTakesNoWrite)
{
    fake_sysfs sysfs;
    sysfs_pci_config pci(sysfs.root());
    EXPECT_EQ(pci.read(0x2840), 0xFFFFFFFFu); // 0/5/0
    pci.write(0x2840, 1);
    EXPECT_FALSE(fs::exists(sysfs.config("0000:00:05.0")));
}

TEST(KernelPci, PresentWhereSysfsListsPciDevices)
{
    temp_dir dir;
    EXPECT_FALSE(sysfs_pci_config::present(dir.path().string()));
    EXPECT_FALSE(sysfs_pci_config::present(dir.file("missing")));
    fs::create_directories(dir.path() / "bus/pci/devices");
    EXPECT_TRUE(sysfs_pci_config::present(dir.path().string()));
}

TEST(KernelPci, CheckRefusesTheShortViewOfAProcessWithoutCapSysAdmin)
{
    fake_sysfs full;
    EXPECT_EQ(sysfs_pci_config(full.root()).check(), "");

    fake_sysfs short_view;
    short_view.add_device("0000:00:00.0", 64);
    EXPECT_EQ(sysfs_pci_config(short_view.root()).check(),
              "Cannot use PCI configuration space through " + short_view.config("0000:00:00.0") +
                  " (the kernel shows only its first 64 bytes without CAP_SYS_ADMIN).");

    // No host bridge listed: the signature reads all ones, as on the bus.
    temp_dir bare;
    fs::create_directories(bare.path() / "bus/pci/devices");
    EXPECT_EQ(sysfs_pci_config(bare.path().string()).check(), "");
}

// A whole writing command with PCI configuration space in the files and the
// SPI controller on the simulated board's ports. The signature in the files
// (LA, which also runs the MTBF timer fix-up) is not the simulated board's
// (LC): the model printed shows where it was read.
TEST(KernelPci, WholeCommandRunsItsConfigurationAccessesThroughTheFiles)
{
    fake_sysfs sysfs;
    sysfs.set("0000:00:00.0", 0x90, sig_la);
    sysfs.set("0000:00:00.0", 0x40, 0x00000000);   // SPI decode left off by the firmware
    sysfs.set("0000:00:07.0", 0x40, 0x00000010);   // MTBF timer register
    sysfs.set("0000:00:07.0", 0xC4, 0xABCD0000);
    const auto host_before = read_file(sysfs.config("0000:00:00.0"));

    auto cfg = board_config_for("LC", 0x800000);
    sim::board b(cfg, std::vector<uint8_t>(cfg.size, 0xFF));
    std::ostringstream ports;
    b.trace_ports(&ports);

    temp_dir dir;
    write_text(dir.file("mac.txt"), "001122AABBCC [5]\n");
    sysfs_pci_config kernel(sysfs.root());
    landing_log log(kernel, sysfs);
    tool_run r;
    {
        routed via(log);
        r = run_tool(b, {"wmac", dir.file("mac.txt")});
    }

    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "CPU name = CaldruneLA\n")) << r.out;
    EXPECT_TRUE(has(r.out, "SPI I/O base address = fc00\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\nOk\n")) << r.out;
    const uint32_t mac0 = cfg.size - 0x40000 + 0x3FFB0;
    EXPECT_EQ(std::vector<uint8_t>(b.flash().begin() + mac0, b.flash().begin() + mac0 + 6),
              (std::vector<uint8_t>{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(b.protocol_violations(), 0u);

    EXPECT_EQ(log.text(), "read 00:00.0 90 -> 314C5251\n"
                          // MTBF timer fix-up: bit 8 set around the wait on port 72h
                          "read 00:07.0 40 -> 00000010\n"
                          "write 00:07.0 40 00000110, file 00000110\n"
                          "write 00:07.0 40 00000010, file 00000010\n"
                          // controller driver: decode enabled for the run, 0xC4 bit 0 held
                          "read 00:00.0 90 -> 314C5251\n"
                          "read 00:00.0 40 -> 00000000\n"
                          "write 00:00.0 40 0000FC01, file 0000FC01\n"
                          "read 00:07.0 C4 -> ABCD0000\n"
                          "write 00:07.0 C4 00000001, file 00000001\n"
                          // end of run: both put back (bits 31-16 of 0xC4 are not carried)
                          "write 00:00.0 40 00000000, file 00000000\n"
                          "write 00:07.0 C4 00000000, file 00000000\n");
    EXPECT_EQ(read_file(sysfs.config("0000:00:00.0")), host_before);

    // The port pair stayed silent; the controller's registers and port 72h
    // went to the ports.
    const std::string trace = ports.str();
    EXPECT_FALSE(has(trace, " 0CF8 ")) << trace;
    EXPECT_FALSE(has(trace, " 0CFC ")) << trace;
    EXPECT_TRUE(has(trace, "outb FC05 1F\n")) << trace; // clear_err
    EXPECT_TRUE(has(trace, "outb 0072 00\n")) << trace;
    // The simulated board's own configuration space is as it powered on.
    EXPECT_EQ(b.pci(0x40), cfg.spi_base);
    EXPECT_EQ(b.pci(0x38C4), cfg.reg_38c4);
    EXPECT_EQ(b.pci(0x3840), cfg.reg_3840);
}

TEST(KernelPci, UnroutedAccessesUseThePortPairAgain)
{
    fake_sysfs sysfs;
    sysfs_pci_config kernel(sysfs.root());
    auto b = make_board("LC");
    attach_sim_board(&b);
    {
        routed via(kernel);
        EXPECT_EQ(read_pci(0x90), 0u); // the file's, not the board's
    }
    EXPECT_EQ(read_pci(0x90), 0x334C5251u);
    attach_sim_board(nullptr);
}

TEST(Lockdown, StateIsTheKernelsText)
{
    temp_dir dir;
    EXPECT_EQ(read_lockdown_state(dir.path().string()), "");
    fs::create_directories(dir.path() / "kernel/security");
    write_text(dir.file("kernel/security/lockdown"), "none [integrity] confidentiality\n");
    EXPECT_EQ(read_lockdown_state(dir.path().string()), "none [integrity] confidentiality\n");
}

struct refusal {
    const char* name;
    int err;
    unsigned long euid;
    const char* lockdown;
    const char* message;
};

const refusal refusals[] = {
    {"not_root", EPERM, 1000, "[none] integrity confidentiality\n",
     "Cannot get I/O port access (Operation not permitted); run as root on the board."},
    {"not_root_under_lockdown", EPERM, 1000, "none [integrity] confidentiality\n",
     "Cannot get I/O port access (Operation not permitted); run as root on the board."},
    {"not_root_lockdown_unknown", EPERM, 65534, "",
     "Cannot get I/O port access (Operation not permitted); run as root on the board."},
    {"lockdown_integrity", EPERM, 0, "none [integrity] confidentiality\n",
     "Cannot get I/O port access: the kernel is locked down (integrity) and refuses port I/O even "
     "to root; boot without lockdown and Secure Boot."},
    {"lockdown_confidentiality", EPERM, 0, "none integrity [confidentiality]\n",
     "Cannot get I/O port access: the kernel is locked down (confidentiality) and refuses port I/O "
     "even to root; boot without lockdown and Secure Boot."},
    {"root_without_capability", EPERM, 0, "[none] integrity confidentiality\n",
     "Cannot get I/O port access (Operation not permitted) as root: the process lacks CAP_SYS_RAWIO; "
     "run it from a plain root shell."},
    {"root_lockdown_unknown", EPERM, 0, "",
     "Cannot get I/O port access (Operation not permitted) as root: the kernel may be locked down "
     "(Secure Boot) or the process lacks CAP_SYS_RAWIO."},
    {"kernel_without_port_io", ENOSYS, 0, "[none] integrity confidentiality\n",
     "Cannot get I/O port access: this kernel has no port I/O for programs (CONFIG_X86_IOPL_IOPERM); "
     "boot the board with a kernel that has it."},
    {"kernel_without_port_io_not_root", ENOSYS, 1000, "",
     "Cannot get I/O port access: this kernel has no port I/O for programs (CONFIG_X86_IOPL_IOPERM); "
     "boot the board with a kernel that has it."},
    {"other_error", EINVAL, 0, "", "Cannot get I/O port access (Invalid argument)."},
};

class PortAccessMessage : public testing::TestWithParam<refusal> {};

TEST_P(PortAccessMessage, FollowsTheCause)
{
    const auto& c = GetParam();
    const std::string m = port_access_message(c.err, c.euid, c.lockdown);
    EXPECT_EQ(m, c.message);
    // One line, and it fits the driver's 160-byte reason buffer whole.
    EXPECT_EQ(m.find('\n'), std::string::npos);
    EXPECT_LT(m.size(), 160u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, PortAccessMessage, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<refusal>& i) { return std::string(i.param.name); });

} // namespace
