// What a simulated board is made of: the description that board.toml holds,
// the flash parts the simulator knows by name, and the board directory.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Faults the board can be told to have. All off by default.
struct fault_config {
    uint32_t power_cut_after = 0;  // N > 0: the Nth erase or program is cut short, then power goes
    uint32_t spi_error_after = 0;  // N > 0: after the Nth erase or program err_reg reads spi_error
    uint8_t spi_error = 0x04;
    bool stuck_wip = false;        // WIP never clears after an erase or program
    bool stuck_controller = false; // the controller never reports a byte done
    std::vector<uint32_t> weak_bytes; // flash addresses whose bytes do not take a program
    uint32_t signal_after = 0;     // N > 0: right after the Nth erase or program the process gets `signal`
    std::string signal = "INT";    // INT, TERM or HUP
    uint32_t busy_reads = 2;        // status reads showing WIP after a page program
    uint32_t erase_busy_reads = 20; // ... after an erase
};

// The board clock's figures ([timing] in board.toml). An erase or program
// time left unset is the part's own datasheet figure where the part table
// has one, else the clock's default (see busy_times).
struct timing_config {
    uint32_t port_access_ns = 1000; // one port access on the board
    std::optional<uint32_t> sector_erase_ms;
    std::optional<uint32_t> block_erase_ms;
    std::optional<uint32_t> chip_erase_ms;
    std::optional<uint32_t> page_program_us;
};

struct board_config {
    std::string model = "LG";          // LA..LH: register 0x90 reads "QRL1".."QRL8"
    std::optional<uint32_t> signature; // raw register 0x90; overrides model
    std::array<uint8_t, 3> jedec_id{0xC2, 0x25, 0x37};
    uint32_t size = 8 * 1024 * 1024;
    bool sfdp = true;
    std::string sfdp_file;         // as named in board.toml, relative to the board directory
    // The answer to 0x5A (FF beyond its end) when an SFDP file is named or
    // this is not empty; else a JESD216 table describing `size`.
    std::vector<uint8_t> sfdp_data;
    uint32_t spi_base = 0xFC01;    // PCI 0/0/0 register 0x40
    uint32_t reg_38c4 = 0;         // PCI 0/7/0 register 0xC4
    uint32_t reg_3840 = 0;         // PCI 0/7/0 register 0x40
    uint32_t port72_busy_reads = 0;
    fault_config faults;
    timing_config timing;

    // The value of PCI register 0x90: `signature` when set, else the model's.
    uint32_t signature_value() const;
};

// A bad board description or board directory. The message is one line.
class board_error : public std::runtime_error {
public:
    explicit board_error(const std::string& what) : std::runtime_error(what) {}
};

// Processor models: "LA".."LH" and their signatures.
uint32_t model_signature(std::string_view model); // 0 for an unknown model
// The model name whose signature `sig` is, or an empty view.
std::string_view model_of_signature(uint32_t sig);

// The signals the signal fault can send: "INT", "TERM", "HUP" (any case) to
// the signal number; 0 for any other name.
int signal_number(std::string_view name);

// The most SFDP data a part can answer: what a 3-byte SFDP address reaches.
inline constexpr uint32_t max_sfdp_size = 0x1000000;

// Flash sizes a board may have.
inline constexpr uint32_t min_flash_size = 64 * 1024;
inline constexpr uint32_t max_flash_size = 256 * 1024 * 1024;
inline constexpr uint32_t flash_size_unit = 64 * 1024; // the erase block

// Typical busy times from a part's datasheet.
struct part_timing {
    uint32_t sector_erase_ms; // 4 KB
    uint32_t block_erase_ms;  // 64 KB
    uint32_t chip_erase_ms;
    uint32_t page_program_us;
};

struct part_info {
    const char* name;
    std::array<uint8_t, 3> id;
    uint32_t size;
    part_timing timing;
};

std::span<const part_info> known_parts();
const part_info* find_part(std::string_view name); // case-insensitive; null when unknown
const part_info* find_part(const std::array<uint8_t, 3>& id);
// The JEDEC ID of a generic part of `size` bytes, one the tool sizes by SFDP.
std::array<uint8_t, 3> generic_jedec_id(uint32_t size);

// How long the part of a board stays busy with each erase and program, in
// nanoseconds: board.toml's [timing] first, then the part table's datasheet
// figures, then the defaults (4 KB erase 50 ms, 64 KB erase 150 ms, chip
// erase 1,000 ms per MB, page program 700 us).
struct busy_times {
    uint64_t sector_erase_ns;
    uint64_t block_erase_ns;
    uint64_t chip_erase_ns;
    uint64_t page_program_ns;
};
busy_times board_busy_times(const board_config& cfg);

// A JESD216 SFDP area: header, one parameter header and the basic flash
// parameter table of a part of `size_bytes` bytes.
std::vector<uint8_t> make_sfdp(uint32_t size_bytes);

// Checks a description the way loading board.toml does; throws board_error.
void validate(const board_config& cfg);

// "C2 25 37" -> bytes; throws board_error.
std::array<uint8_t, 3> parse_jedec_id(std::string_view text);
std::string format_jedec_id(const std::array<uint8_t, 3>& id);

// The whole of the file at `path`, read to its end (a pipe or a device
// works too), but at most `limit` + 1 bytes, so that a caller can tell a file
// that is too long. Throws board_error "cannot read WHAT PATH: reason" (a
// directory is named as one).
std::vector<uint8_t> read_whole_file(const std::filesystem::path& path, size_t limit,
                                     const std::string& what = "");

// The board directory: board.toml, flash.bin and an optional SFDP file.
// Loading and saving throw board_error with a one-line message. Saving
// replaces each file whole (written aside, synced, renamed); a board that
// does not exist yet appears complete or not at all.
board_config load_board_config(const std::filesystem::path& dir);
std::vector<uint8_t> load_flash(const std::filesystem::path& dir, const board_config& cfg);
// What load_flash would refuse that flash.bin's size alone tells (a missing
// file, one of another size), without reading it.
void check_flash(const std::filesystem::path& dir, const board_config& cfg);
void save_board(const std::filesystem::path& dir, const board_config& cfg,
                const std::vector<uint8_t>& flash);
// Makes a new board in `dir` unless there is one: true when this call made
// it; false when something is there already, or when another process made
// a board there at the same time (the first to finish has it, whole). A
// board that exists is never written to.
bool create_board_once(const std::filesystem::path& dir, const board_config& cfg,
                       const std::vector<uint8_t>& flash);
// board.toml (and the SFDP file it names) of an existing board; flash.bin
// stays as it is.
void save_board_config(const std::filesystem::path& dir, const board_config& cfg);
// DIR/flash.bin kept in step with a running board: each change is written
// through at once, so that a process that is killed leaves the file as the
// part would be left. A flash.bin that cannot be opened for writing (a
// read-only file) serves a run that writes nothing; the first write fails.
class flash_file {
public:
    explicit flash_file(const std::filesystem::path& dir);
    ~flash_file();
    flash_file(const flash_file&) = delete;
    flash_file& operator=(const flash_file&) = delete;
    // Writes flash[addr, addr + len) to the file; throws board_error.
    void write(const std::vector<uint8_t>& flash, uint32_t addr, uint32_t len);

private:
    static constexpr size_t release_after = 4 * 1024 * 1024;

    int m_fd;
    std::string m_path;
    std::string m_why; // why the file could not be opened for writing
    uint8_t* m_map = nullptr; // the file, mapped shared; null: written with pwrite
    size_t m_map_size = 0;
    size_t m_touched_lo = SIZE_MAX; // mapped pages written since they were last let go
    size_t m_touched_hi = 0;
};

// board.toml text for `cfg`, every key written out.
std::string format_board_toml(const board_config& cfg);
// Reads board.toml text of the board in `dir` (which an SFDP file is
// relative to); `where` names the text in messages.
board_config parse_board_toml(std::string_view text, const std::filesystem::path& dir,
                              const std::string& where);
// Applies "KEY=VALUE" settings (dotted keys for tables) to board.toml text
// and returns the new text. VALUE is read as a TOML value, or taken as a
// string when it does not read as one. Throws board_error for a key the
// board does not have or a value that does not fit it.
std::string set_board_keys(std::string_view text, const std::vector<std::string>& assignments);

} // namespace sim
