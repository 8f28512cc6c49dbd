// The write commands as the fault tests run them: a board that looks like one
// in service (every record sector full, the records the command writes in the
// state it needs), the input files, and the command line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace fault_test {

using bytes = std::vector<uint8_t>;

inline constexpr uint32_t region_size = 0x40000;

// Input bytes of a test case, shared by every copy of the case: gtest copies
// each case for every test of its suite, in every test process, most of
// which run other tests. Bytes given by a maker are made when a test first
// asks for them.
class case_bytes {
public:
    case_bytes(bytes b = {}) : m_made(std::make_shared<const bytes>(std::move(b))) {}
    case_bytes(bytes (*make)()) : m_make(make) {}
    operator const bytes&() const { return get(); }
    const bytes& get() const
    {
        if (!m_made)
            m_made = std::make_shared<const bytes>(m_make());
        return *m_made;
    }
    friend bool operator==(const case_bytes& a, const bytes& b) { return a.get() == b; }
    friend void PrintTo(const case_bytes& b, std::ostream* os)
    {
        *os << b.get().size() << " bytes";
    }

private:
    bytes (*m_make)() = nullptr;
    mutable std::shared_ptr<const bytes> m_made;
};

struct input_file {
    std::string name;
    case_bytes content;
};

// BIOS-region range of a record.
struct record_range {
    uint32_t offset;
    uint32_t len;
};

struct scenario {
    std::string name;
    std::string model;
    uint32_t flash_size;
    // Fills the flash (already holding service-like contents) for the
    // command; gets the flash and `bios_base`.
    std::function<void(bytes&, uint32_t)> prepare;
    std::vector<input_file> files;
    // The command line; a word "@NAME" is the path of input file NAME.
    std::vector<std::string> args;
    // The file the command moves on to the next board's value, and the
    // record that value lands in.
    std::string advanced_file;
    std::vector<record_range> record;
    // Each cut run is followed by a rerun that must complete the command:
    // the command line, and that line without its "diff" word, in turn.
    bool rerun = false;
};

// The command line of the rerun after the `k`th cut of a scenario with
// reruns: with and without "diff" in turn.
inline std::vector<std::string> rerun_args(std::vector<std::string> args, uint32_t k)
{
    if (k % 2 == 1)
        std::erase(args, std::string("diff"));
    return args;
}

// A flash that partly holds `data` at `at` already: `held` copied from it,
// `blank` erased, the rest left as it is (other data).
inline void partly_holding(bytes& flash, uint32_t at, const bytes& data,
                           std::vector<std::pair<uint32_t, uint32_t>> held,
                           std::vector<std::pair<uint32_t, uint32_t>> blank)
{
    for (const auto& [from, len] : held)
        std::copy_n(data.begin() + from, len, flash.begin() + at + from);
    for (const auto& [from, len] : blank)
        std::fill_n(flash.begin() + at + from, len, uint8_t{0xFF});
}

inline bytes text_bytes(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

inline void fill(bytes& flash, uint32_t addr, uint32_t len, uint8_t v)
{
    std::fill_n(flash.begin() + addr, len, v);
}

// The BIOS region of a board in service: full of code and set records.
inline bytes service_region()
{
    return random_bytes(region_size, 7);
}

// A board in service: the BIOS region full of code and set records.
inline bytes service_flash(uint32_t size)
{
    bytes flash(size, 0xFF);
    const bytes region = service_region();
    std::copy(region.begin(), region.end(), flash.end() - region_size);
    return flash;
}

// A BIOS image that is blank but for a few sectors and its last 16 bytes,
// the processor's reset vector (a far jump to the BIOS entry and the BIOS
// date, as every bootable image has), so that an update has few page
// programs and the sweep stays short.
inline bytes sparse_image(uint32_t size, uint32_t seed)
{
    bytes img(size, 0xFF);
    for (uint32_t s : {0u, 0x5000u, size - 0x9000})
        std::copy_n(random_bytes(0x1000, seed + s).begin(), 0x1000, img.begin() + s);
    const bytes reset_vector{0xEA, 0x5B, 0xE0, 0x00, 0xF0, '1', '2', '/', '1', '5', '/', '2', '6', 0x00, 0xFC, 0x00};
    std::copy(reset_vector.begin(), reset_vector.end(), img.end() - 16);
    return img;
}

// Blank records a command programs without erasing.
inline std::function<void(bytes&, uint32_t)> blank(std::vector<record_range> ranges)
{
    return [ranges](bytes& flash, uint32_t base) {
        for (const auto& r : ranges)
            fill(flash, base + r.offset, r.len, 0xFF);
    };
}

inline constexpr record_range iso_info{0x3FE00, 416};
inline constexpr record_range iso_data{0x3FFC0, 32};
inline constexpr record_range iso_checksum{0x3FFA0, 8};
inline constexpr record_range serial_plain{0x3FF58, 6};
inline constexpr record_range serial_scrambled{0x3FFC0, 6};

inline constexpr record_range mac0{0x3FFB0, 6};

// The MTBF high counter holding the bad value the repair removes.
inline void bad_mtbf_high(bytes& flash, uint32_t base)
{
    flash[base + 0x3EFFE] = 0x12;
    flash[base + 0x3EFFF] = 0x34;
}

inline std::vector<scenario> write_scenarios()
{
    const std::string iso_file = "ProductName____=ZANT-7\nCaldruneLA_Date=1201\n";
    return {
        {"u", "LG", 0x40000, nullptr, {{"bios.rom", sparse_image(0x40000, 1)}},
         {"u", "@bios.rom", "nomd5"}, "", {}},
        {"utrelmo", "LG", 0x200000, nullptr, {{"trelmo.rom", sparse_image(0x80000, 2)}},
         {"utrelmo", "@trelmo.rom"}, "", {}},
        {"wiso", "LG", 0x800000, blank({iso_info, iso_data, iso_checksum}),
         {{"iso.txt", text_bytes(iso_file)}}, {"wiso", "@iso.txt"}, "", {}},
        {"wiso force", "LG", 0x800000, nullptr, {{"iso.txt", text_bytes(iso_file)}},
         {"wiso", "@iso.txt", "force"}, "", {}},
        {"wchecksum", "LG", 0x800000, blank({iso_checksum}), {}, {"wchecksum"}, "", {}},
        {"wserial", "LG", 0x800000, blank({serial_plain, serial_scrambled, iso_checksum}),
         {{"serial.txt", text_bytes("00 01 02 03 04 05\n")}}, {"wserial", "@serial.txt"},
         "serial.txt", {serial_plain, serial_scrambled}},
        {"wserial force", "LG", 0x800000, nullptr,
         {{"serial.txt", text_bytes("00 01 02 03 04 05\n")}},
         {"wserial", "@serial.txt", "force"}, "serial.txt", {serial_plain, serial_scrambled}},
        {"ukbd", "LG", 0x400000, nullptr, {{"kbd.bin", random_bytes(0x2000, 3)}},
         {"ukbd", "@kbd.bin"}, "", {}},
        {"fixbadmtbfh", "LG", 0x800000, bad_mtbf_high, {}, {"fixbadmtbfh"}, "", {}},
        {"wcmos", "LG", 0x800000, nullptr, {{"cmos.bin", random_bytes(256, 4)}},
         {"wcmos", "@cmos.bin"}, "", {}},
        {"wmac plain", "LG", 0x800000, nullptr, {{"mac.txt", text_bytes("00 90 FB 01 02 03\n")}},
         {"wmac", "@mac.txt"}, "mac.txt", {mac0}},
        {"wmac intel", "LG", 0x800000, nullptr, {{"mac.txt", text_bytes("0090FB0102FF [5]\n")}},
         {"wmac", "@mac.txt"}, "mac.txt", {mac0}},
        {"wmac intel blank", "LG", 0x800000, blank({mac0}),
         {{"mac.txt", text_bytes("0090FB0102FF [5]\n")}}, {"wmac", "@mac.txt"}, "mac.txt",
         {mac0}},
        {"wpll", "LG", 0x800000, nullptr, {}, {"wpll", "30:03:0F:02:8F:07"}, "", {}},
        {"wcb", "LG", 0x800000, nullptr, {{"crossbar.bin", random_bytes(240, 5)}},
         {"wcb", "@crossbar.bin"}, "", {}},
        {"wdisk", "LG", 0x800000, nullptr, {{"disk.img", sparse_image(0x10000, 6)}},
         {"wdisk", "@disk.img"}, "", {}},
        // Two whole blocks erased at once, then the sectors of a part block.
        {"wdisk fast", "LG", 0x800000, nullptr, {{"disk.img", sparse_image(0x23000, 9)}},
         {"wdisk", "@disk.img", "FAST"}, "", {}},
        // Written only where they differ, onto flash that partly holds the
        // data, is partly blank and partly holds other data.
        {"u diff", "LG", 0x40000,
         [](bytes& flash, uint32_t base) {
             partly_holding(flash, base, sparse_image(0x40000, 1), {{0, 0x4000}, {0x6000, 0x3000}},
                            {{0x4000, 0x2000}, {0x10000, 0x8000}});
         },
         {{"bios.rom", sparse_image(0x40000, 1)}}, {"u", "@bios.rom", "nomd5", "diff"}, "", {}, true},
        {"wdisk diff", "LG", 0x800000,
         [](bytes& flash, uint32_t) {
             partly_holding(flash, 0, sparse_image(0x10000, 6), {{0, 0x3000}}, {});
             std::copy_n(random_bytes(0x2000, 10).begin(), 0x2000, flash.begin() + 0x5000);
         },
         {{"disk.img", sparse_image(0x10000, 6)}}, {"wdisk", "@disk.img", "diff"}, "", {}, true},
        {"wdisk fast diff", "LG", 0x800000,
         [](bytes& flash, uint32_t) {
             partly_holding(flash, 0, sparse_image(0x23000, 9), {{0x10000, 0x10000}}, {});
             std::copy_n(random_bytes(0x1000, 11).begin(), 0x1000, flash.begin() + 0x5000);
             std::copy_n(random_bytes(0x1000, 12).begin(), 0x1000, flash.begin() + 0x21000);
         },
         {{"disk.img", sparse_image(0x23000, 9)}}, {"wdisk", "@disk.img", "fast", "diff"}, "", {}, true},
        {"ufdd", "LG", 0x800000, nullptr, {{"fdd.bin", random_bytes(0x800, 8)}},
         {"ufdd", "@fdd.bin"}, "", {}},
        // The board's saved region puts back the records it has lost.
        {"wrecords", "LG", 0x800000, blank({mac0, iso_info, iso_data, iso_checksum}),
         {{"region.rom", service_region()}}, {"wrecords", "@region.rom"}, "", {}},
    };
}

// A scenario laid out: the board before the run, and its command line with
// the input files written into `dir`.
struct laid_out {
    sim::board_config cfg;
    bytes flash;
    std::vector<std::string> args;
};

inline void write_inputs(const scenario& sc, const temp_dir& dir)
{
    for (const auto& f : sc.files)
        write_file(dir.file(f.name), f.content);
}

inline laid_out lay_out(const scenario& sc, const temp_dir& dir)
{
    laid_out l{board_config_for(sc.model, sc.flash_size), service_flash(sc.flash_size), {}};
    if (sc.prepare)
        sc.prepare(l.flash, sc.flash_size - region_size);
    write_inputs(sc, dir);
    for (const auto& w : sc.args)
        l.args.push_back(w.starts_with("@") ? dir.file(w.substr(1)) : w);
    return l;
}

} // namespace fault_test
