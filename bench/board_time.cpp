// What the commands cost on a real board, by the simulated board's clock:
// each command's modeled time beside the least time the work it must do as
// designed could take, and their ratio.
//
// The lower bound of a run: 2 port accesses per byte it sends and 3 per byte
// it receives (commands, addresses, data, the read-back, taken frame by
// frame from its SPI trace), one status read per erase or program, the busy
// time of each erase it issues and of each page program. What a run spends
// beyond that is the tool's overhead on the board: chip-select and status
// register accesses, status polls, write disables, controller error checks.
//
//   zantipor_bench_board_time [--quick] [PART...]
//
// Each part named (sim/parts.cpp), by default one of each family: the
// default board's 8 MB MX25U6435F, the 8 MB MX25L6433F, the 32 MB
// MX25L25645G and the 32 MB W25Q256JV; --quick runs the default board's part
// alone. The runs with diff are set beside the runs without it: onto a board
// that holds the data they cost the compare read (and for u the verify), and
// the bound counts those reads too.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <streambuf>
#include <string>
#include <vector>

#include "sim/board.h"
#include "support/harness.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t bios_region = 0x40000;
constexpr uint32_t bios_image = 0x80000; // the largest image "u" takes

// Reads the SPI trace as it is written ("03 12 34 56 FF FF" a frame) and
// counts the bytes each frame must send and receive, without keeping it.
class frame_counter : public std::streambuf {
public:
    explicit frame_counter(unsigned addr_bytes) : m_addr(addr_bytes) {}

    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t sector_erases = 0, block_erases = 0, chip_erases = 0;

protected:
    int overflow(int c) override
    {
        if (c != traits_type::eof())
            take(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        for (std::streamsize i = 0; i < n; ++i)
            take(s[i]);
        return n;
    }

private:
    void take(char c)
    {
        if (c == '\n') {
            end_frame();
            return;
        }
        if (c == ' ')
            return;
        if (++m_digits % 2 == 1) {
            if (m_bytes == 0)
                m_op = hex(c) << 4;
            ++m_bytes;
        } else if (m_bytes == 1) {
            m_op |= hex(c);
        }
    }

    static unsigned hex(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

    void end_frame()
    {
        const uint64_t n = m_bytes;
        uint64_t header = n;
        sector_erases += m_op == 0x20;
        block_erases += m_op == 0xD8;
        chip_erases += m_op == 0xC7;
        switch (m_op) {
        case 0x03: header = 1 + m_addr; break; // read: the rest comes back
        case 0x5A: header = 1 + 3 + 1; break;  // SFDP read: address, dummy
        case 0x9F: header = 1; break;          // JEDEC ID
        case 0x05: header = 0; break;          // status: counted per operation
        case 0x04: header = 0; break;          // write disable: WEL clears by itself
        default: break;                        // the rest is all sent
        }
        if (m_op == 0x05 || m_op == 0x04) {
            // not part of the bound
        } else if (header >= n) {
            sent += n;
        } else {
            sent += header;
            received += n - header;
        }
        m_bytes = 0;
        m_digits = 0;
        m_op = 0;
    }

    unsigned m_addr;
    unsigned m_op = 0;
    uint64_t m_bytes = 0;
    uint64_t m_digits = 0;
};

struct result {
    sim::board_time time;
    uint64_t bound_ns = 0;
    std::string tail; // the last of its output
    int status = 0;
};

std::string tail_of(const std::string& s)
{
    return s.substr(s.size() > 120 ? s.size() - 120 : 0);
}

// One command line on `b`, output captured, the clock read after it.
result run_on(sim::board& b, const std::vector<std::string>& args)
{
    const unsigned addr_bytes = b.config().size > 0x1000000 ? 4 : 3;
    frame_counter frames(addr_bytes);
    std::ostream trace(&frames);
    b.trace_spi(&trace);
    const tool_run run = run_tool(b, args);
    b.trace_spi(nullptr);
    result r;
    r.status = run.status;
    r.tail = tail_of(run.out);

    r.time = b.time();
    const sim::busy_times busy = sim::board_busy_times(b.config());
    const uint64_t ops = r.time.erases + r.time.programs;
    const uint64_t accesses = 2 * (frames.sent + ops) + 3 * (frames.received + ops);
    r.bound_ns = accesses * b.config().timing.port_access_ns + r.time.programs * busy.page_program_ns +
                 frames.sector_erases * busy.sector_erase_ns + frames.block_erases * busy.block_erase_ns +
                 frames.chip_erases * busy.chip_erase_ns;
    return r;
}

// The board a job runs on: model LG with the part of that name.
sim::board_config part_of(const sim::part_info& part)
{
    sim::board_config cfg;
    cfg.model = "LG";
    cfg.size = part.size;
    cfg.jedec_id = part.id;
    return cfg;
}

const char* part_name(const sim::board_config& cfg)
{
    const sim::part_info* p = sim::find_part(cfg.jedec_id);
    return p ? p->name : "generic";
}

double seconds(uint64_t ns)
{
    return static_cast<double>(ns) / 1e9;
}

int failures = 0;

// A job's modeled time, its lower bound and the erases it issued; all 0
// when it failed.
struct timed {
    uint64_t ns = 0;
    uint64_t bound_ns = 0;
    unsigned erases = 0;
};

// Runs the job and prints its row.
timed row(const std::string& name, sim::board_config cfg, const bytes& flash,
          const std::vector<std::string>& args)
{
    sim::board b(cfg, flash);
    const result r = run_on(b, args);
    const bool ok = r.status == 0 && r.tail.size() >= 3 && r.tail.compare(r.tail.size() - 3, 3, "Ok\n") == 0;
    if (!ok) {
        ++failures;
        std::printf("%-22s %-12s FAILED (status %d): ...%s\n", name.c_str(), part_name(cfg), r.status,
                    r.tail.c_str());
        return {};
    }
    const sim::board_time& t = r.time;
    const double ratio = static_cast<double>(t.total_ns()) / static_cast<double>(r.bound_ns);
    std::printf("%-22s %-12s %9.3f s %9.3f s %6.3f   ports %8.3f s (%llu) erase %8.3f s (%u) program %8.3f s (%u)%s\n",
                name.c_str(), part_name(cfg), seconds(t.total_ns()), seconds(r.bound_ns), ratio,
                seconds(t.port_ns), static_cast<unsigned long long>(t.port_accesses), seconds(t.erase_ns),
                t.erases, seconds(t.program_ns), t.programs, ratio > 1.15 ? "  ABOVE 1.15" : "");
    std::fflush(stdout);
    return {t.total_ns(), r.bound_ns, t.erases};
}

// `a` as a share of `b`.
double share_of(uint64_t a, uint64_t b)
{
    return static_cast<double>(a) / static_cast<double>(b);
}

void disk_jobs(const fs::path& dir, const sim::part_info& part)
{
    const sim::board_config cfg = part_of(part);
    const uint32_t size = part.size;
    const uint32_t disk = size - bios_region;
    const std::string mb = std::to_string(size >> 20) + " MB";
    const bytes old = random_bytes(size, 7); // every sector has something to erase
    const auto random_img = (dir / "random.img").string();
    const auto ff_img = (dir / "ff.img").string();
    bytes image = random_bytes(disk, 1);
    write_file(random_img, image);
    write_file(ff_img, bytes(disk, 0xFF));

    const timed plain = row("wdisk random", cfg, old, {"wdisk", random_img});
    const timed fast = row("wdisk fast random", cfg, old, {"wdisk", random_img, "fast"});
    row("wdisk all-FF", cfg, old, {"wdisk", ff_img});
    row("wdisk fast all-FF", cfg, old, {"wdisk", ff_img, "fast"});
    bytes written = old;
    std::copy(image.begin(), image.end(), written.begin());
    row("rdisk", cfg, written, {"rdisk", (dir / "read.img").string()});
    row("vdisk", cfg, written, {"vdisk", random_img});
    fs::remove(dir / "read.img");

    // Only what differs: onto a disk that holds the image, one with 1 % of
    // its sectors changed (spread over the disk), and a blank part.
    const timed held = row("wdisk diff (held)", cfg, written, {"wdisk", random_img, "diff"});
    bytes changed = written;
    for (uint32_t s = 0; s < disk; s += 100 * 0x1000)
        changed[s + 0x123] ^= 0xA5;
    const timed one_pct = row("wdisk diff (1 %)", cfg, changed, {"wdisk", random_img, "diff"});
    const bytes blank(size, 0xFF);
    const timed fast_blank = row("wdisk fast (blank)", cfg, blank, {"wdisk", random_img, "fast"});
    const timed diff_blank = row("wdisk fast diff (blank)", cfg, blank, {"wdisk", random_img, "fast", "diff"});
    image = {};
    if (!plain.ns || !fast.ns || !held.ns || !one_pct.ns || !fast_blank.ns || !diff_blank.ns)
        return;

    // Each share beside what the part's own figures make of it: the share
    // of the two bounds, or for diff the compare read (the bound of the run
    // onto a disk that holds the image) and what the rest may add.
    const auto share = [&](const char* what, const timed& t, const timed& of, const char* base, double most,
                           const char* most_is) {
        const double r = share_of(t.ns, of.ns);
        std::printf("%-22s %-12s %.3f of %s, at most %.3f (%s)%s\n", (std::string(what) + " " + mb).c_str(),
                    part_name(cfg), r, base, most, most_is, r > most ? "  ABOVE" : "");
    };
    // With fast the erases cost what the part's block erases do: the share
    // the two runs' bounds have, and a twentieth more.
    share("wdisk fast / wdisk", fast, plain, "wdisk", 1.05 * share_of(fast.bound_ns, plain.bound_ns),
          "1.05 of the bounds' share");
    // A disk that holds the image costs its compare read, and a hundredth
    // of wdisk more at most; 1 % of the sectors changed, a twentieth.
    const double read = share_of(held.bound_ns, plain.ns);
    share("wdisk diff (held)", held, plain, "wdisk", read + 0.01, "the compare read + 0.01");
    share("wdisk diff (1 %)", one_pct, plain, "wdisk", read + 0.05, "the compare read + 0.05");
    // Onto a blank part nothing is erased, and the compare read costs at
    // most a tenth of wdisk fast.
    share("wdisk fast diff (blank)", diff_blank, fast_blank, "wdisk fast", 1.10, "no erase");
    if (diff_blank.erases != 0)
        std::printf("%-22s %-12s %u erases  ABOVE 0\n", "wdisk fast diff (blank)", part_name(cfg),
                    diff_blank.erases);
}

void bios_jobs(const fs::path& dir, const sim::part_info& part)
{
    const sim::board_config cfg = part_of(part);
    const bytes erased(cfg.size, 0xFF);
    // A BIOS image as vendors ship them: customer CMOS defaults blank.
    bytes rom = random_bytes(bios_image, 2);
    std::fill_n(rom.begin() + (bios_image - bios_region) + 0x3BC00, 0x400, uint8_t{0xFF});
    const auto rom_path = (dir / "ROM.BIN").string();
    write_file(rom_path, rom);
    sim::board any(cfg, erased);
    if (run_on(any, {"md5", rom_path}).status != 0) {
        std::printf("md5 of the BIOS image failed\n");
        ++failures;
        return;
    }
    const timed plain = row("u 512 KB", cfg, erased, {"u", rom_path});
    // v of the image that u wrote.
    sim::board updated(cfg, erased);
    run_on(updated, {"u", rom_path});
    row("v 512 KB", cfg, updated.flash(), {"v", rom_path});
    // Only what differs: onto the board that holds the image (the compare
    // read and the verify, nothing erased or programmed), and a blank part.
    const timed held = row("u diff (held)", cfg, updated.flash(), {"u", rom_path, "diff"});
    const timed blank = row("u diff (blank)", cfg, erased, {"u", rom_path, "diff"});
    // The compare read and the verify: at most 1.1 of those two reads (the
    // run's bound), whatever share of u they are on this part.
    if (plain.ns && held.ns) {
        const double r = share_of(held.ns, held.bound_ns);
        std::printf("%-22s %-12s %.3f of u; %.3f of its two reads, at most 1.10%s\n", "u diff (held) 512 KB",
                    part_name(cfg), share_of(held.ns, plain.ns), r, r > 1.10 ? "  ABOVE" : "");
    }
    if (blank.ns && blank.erases != 0)
        std::printf("%-22s %-12s %u erases  ABOVE 0\n", "u diff (blank)", part_name(cfg), blank.erases);

    const auto mac = (dir / "mac.txt").string();
    write_text(mac, "00 90 FB 01 02 03\n");
    row("wmac", cfg, erased, {"wmac", mac});
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    std::vector<const sim::part_info*> parts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
            continue;
        }
        const sim::part_info* p = sim::find_part(argv[i]);
        if (!p || p->size < 0x800000) {
            std::fprintf(stderr, "%s: no part of 8 MB or more of the simulator's table\n", argv[i]);
            return 2;
        }
        parts.push_back(p);
    }
    if (parts.empty())
        for (const char* name : {"MX25U6435F", "MX25L6433F", "MX25L25645G", "W25Q256JV"}) {
            parts.push_back(sim::find_part(name));
            if (quick)
                break;
        }
    const temp_dir scratch;
    const fs::path dir = scratch.path();
    std::printf("Board time by the simulated board's clock: port access 1000 ns; busy times of the part's "
                "datasheet.\n");
    for (const sim::part_info* p : parts) {
        std::printf("\n%s (%u MB): 4 KB erase %u ms, 64 KB erase %u ms, page program %u us\n", p->name,
                    p->size >> 20, p->timing.sector_erase_ms, p->timing.block_erase_ms,
                    p->timing.page_program_us);
        std::printf("%-22s %-12s %11s %11s %6s\n", "command", "part", "modeled", "lower bound", "ratio");
        bios_jobs(dir, *p);
        disk_jobs(dir, *p);
    }
    return failures ? 1 : 0;
}
