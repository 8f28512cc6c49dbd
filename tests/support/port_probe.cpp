// A small real-port program for the port trap's tests: asks the kernel for
// the ports and then executes port instructions, each form x86 has. It
// refuses to touch a port when it holds CAP_SYS_RAWIO (it would reach this
// machine's own ports: under the trap it never holds it).
//
//   port_probe forms|inw|string|undecodable|segv|caps|wait|loop N
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/io.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned cap_sys_rawio = 17;

// The capability set named `which` ("CapEff", "CapBnd") of this process,
// and the other lines of /proc/self/status asked for.
std::string status_line(const std::string& which)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(which + ":", 0) == 0)
            return line.substr(which.size() + 1);
    return "";
}

bool has_rawio(const std::string& set)
{
    return (std::strtoull(status_line(set).c_str(), nullptr, 16) >> cap_sys_rawio & 1) != 0;
}

// The ports, from the kernel or from a trap; exits when refused.
void ask_for_ports()
{
    if (has_rawio("CapEff")) {
        std::printf("refusing: this process holds CAP_SYS_RAWIO and would reach the host's ports\n");
        std::exit(4);
    }
    if (iopl(3) != 0) {
        std::printf("iopl refused: %s\n", std::strerror(errno));
        std::exit(3);
    }
    if (ioperm(0, 0x400, 1) != 0) {
        std::printf("ioperm refused: %s\n", std::strerror(errno));
        std::exit(3);
    }
    std::printf("ports granted\n");
    std::fflush(stdout);
}

// Every form of IN and OUT that the trap serves: port 0x72 (the MTBF
// status port) and the PCI configuration pair.
void forms()
{
    uint32_t eax = 0;
    const uint16_t port72 = 0x72;
    asm volatile("outb %%al, $0x72" ::"a"(uint8_t{0x01}));                  // E6
    asm volatile("outb %%al, %%dx" ::"a"(uint8_t{0x02}), "d"(port72));     // EE
    asm volatile("outw %%ax, $0x72" ::"a"(uint16_t{0x0403}));              // 66 E7
    asm volatile("outw %%ax, %%dx" ::"a"(uint16_t{0x0605}), "d"(port72)); // 66 EF
    asm volatile("outl %%eax, $0x72" ::"a"(uint32_t{0x0A090807}));         // E7
    uint8_t al = 0;
    asm volatile("inb $0x72, %%al" : "=a"(al));                             // E4
    std::printf("in al, 0x72 = %02x\n", al);
    asm volatile("inb %%dx, %%al" : "=a"(al) : "d"(port72));                // EC
    std::printf("in al, dx = %02x\n", al);
    asm volatile("inl $0x72, %%eax" : "=a"(eax));                           // E5
    std::printf("in eax, 0x72 = %08x\n", eax);
    asm volatile("outl %%eax, %%dx" ::"a"(uint32_t{0x80000000}), "d"(uint16_t{0xCF8})); // EF
    asm volatile("inl %%dx, %%eax" : "=a"(eax) : "d"(uint16_t{0xCFC}));                  // ED
    std::printf("in eax, dx = %08x\n", eax);
}

void on_term(int sig)
{
    char line[32];
    const int n = std::snprintf(line, sizeof line, "got %d\n", sig);
    ssize_t w = ::write(1, line, static_cast<size_t>(n));
    (void)w;
    _exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "caps") {
        struct stat st;
        std::printf("CapBnd rawio %d\nCapPrm rawio %d\nCapEff rawio %d\nNoNewPrivs%s\n", has_rawio("CapBnd"),
                    has_rawio("CapPrm"), has_rawio("CapEff"), status_line("NoNewPrivs").c_str());
        std::printf("/sys/bus/pci %s\n", ::stat("/sys/bus/pci/devices", &st) == 0 ? "present" : "absent");
        return 0;
    }
    if (mode == "segv") {
        volatile int* nowhere = nullptr;
        return *nowhere;
    }
    if (mode == "wait") {
        std::signal(SIGTERM, on_term);
        std::signal(SIGINT, on_term);
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    ask_for_ports();
    if (mode == "forms") {
        forms();
    } else if (mode == "inw") {
        uint16_t ax;
        asm volatile("inw %%dx, %%ax" : "=a"(ax) : "d"(uint16_t{0x72}));
        std::printf("in ax, dx = %04x\n", ax);
    } else if (mode == "string") {
        const uint8_t byte = 0;
        const void* from = &byte;
        asm volatile("outsb" : "+S"(from) : "d"(uint16_t{0x72}) : "memory");
    } else if (mode == "undecodable") {
        // IN with an address-size prefix: valid, but no form the tool uses.
        uint8_t al;
        asm volatile(".byte 0x67; inb %%dx, %%al" : "=a"(al) : "d"(uint16_t{0x72}));
    } else if (mode == "loop" && argc > 2) {
        const long n = std::atol(argv[2]);
        for (long i = 0; i < n; ++i)
            (void)inb(0x72);
    } else {
        std::fprintf(stderr, "usage: port_probe forms|inw|string|undecodable|segv|caps|wait|loop N\n");
        return 2;
    }
    return 0;
}
