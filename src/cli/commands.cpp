/*
 * Turns a command word into a row that tells the rest of the program how to treat it, and prints
 * the banner and usage text. parse() looks up the first word with find_command and lets the row's
 * second-word kind decide how many words may follow and how they are read. dispatch() then
 * switches on the row's id, after refusing a row marked checked when the boot code is erased. The
 * tables are constant, so row pointers stay valid for the whole run.
 */
#include "cli/commands.h"

#include "platform/console.h"
#include "util/text.h"

namespace {

constexpr const char* banner = "ZANTIPOR SPI flash service utility for Caldrune boards V1.00";
constexpr const char* copyright = ", Copyright (c) 2026 ZANTIPOR developers";

// Synonyms are rows of their own naming the same command.
constexpr command_row command_table[] = {
    {"u", cmd::u, second::file},
    {"utrelmo", cmd::utrelmo, second::file},
    {"v", cmd::v, second::file, boot_code::checked},
    {"md5", cmd::md5, second::file},
    {"wdisk", cmd::wdisk, second::file},
    {"rdisk", cmd::rdisk, second::file},
    {"vdisk", cmd::vdisk, second::file},
    {"ufdd", cmd::ufdd, second::file, boot_code::checked},
    {"fddver", cmd::fddver, second::none},
    {"ukbd", cmd::ukbd, second::file, boot_code::checked},
    {"kbdver", cmd::kbdver, second::none},
    {"checkkbdver", cmd::checkkbdver, second::date},
    {"fixbadmtbfh", cmd::fixbadmtbfh, second::none, boot_code::checked},
    {"rcmos", cmd::rcmos, second::file},
    {"wcmos", cmd::wcmos, second::file, boot_code::checked},
    {"rmac", cmd::rmac0, second::none},
    {"rmac0", cmd::rmac0, second::none},
    {"rmac1", cmd::rmac1, second::none},
    {"wmac", cmd::wmac0, second::file, boot_code::checked},
    {"wmac0", cmd::wmac0, second::file, boot_code::checked},
    {"wmac1", cmd::wmac1, second::file, boot_code::checked},
    {"rpll", cmd::rpll, second::none},
    {"checkpll", cmd::checkpll, second::text},
    {"wpll", cmd::wpll, second::text, boot_code::checked},
    {"riso", cmd::riso, second::none},
    {"wiso", cmd::wiso, second::file, boot_code::checked},
    {"wserial", cmd::wserial, second::file, boot_code::checked},
    {"rserial", cmd::rserial, second::none},
    {"wchecksum", cmd::wchecksum, second::none, boot_code::checked},
    {"rchecksum", cmd::rchecksum, second::none},
    {"checkud", cmd::checkud, second::text},
    {"wcb", cmd::wcb, second::file, boot_code::checked},
    {"rbios", cmd::rbios, second::file},
    {"wrecords", cmd::wrecords, second::file, boot_code::checked},
};

// Kept by hand, apart from command_table: a new row adds no line here, and words such as fddver
// and wpll are accepted without one.
constexpr const char* usage_lines[] = {
    "Options:",
    "  u file       : Update BIOS mode, keep MAC/ISO data area.",
    "                 Add diff to write only the sectors that differ.",
    "  utrelmo file : Update TRELMO BIOS mode, keep MAC addr.",
    "  v file       : Verify BIOS mode, skip MAC/ISO data area.",
    "  md5 file     : Make MD5 checksum file from BIOS file.",
    "  wdisk file   : Write internal SPI disk image from file.",
    "                 Add fast to erase whole 64 KB blocks where possible.",
    "                 Add diff to write only the sectors or blocks that differ.",
    "  rdisk file   : Read internal SPI disk image into file.",
    "  vdisk file   : Verify internal SPI disk image and file.",
    "  ufdd file    : Update flash disk driver.",
    "  ukbd file    : Update keyboard driver.",
    "  kbdver       : Display keyboard driver date version.",
    "  checkkbdver  : Check keyboard driver date version, date format is YYYY/MM/DD.",
    "  fixbadmtbfh  : Fix bad MTBF high counter.",
    "  rcmos        : Read customer CMOS data into file.",
    "  wcmos        : Write customer CMOS data from file.",
    "  rmac         : Read and display MAC address from internal flash ROM.",
    "  wmac file    : Write MAC address to internal flash ROM, read from file.",
    "                 MAC address in file will be increased.",
    "  rpll         : Read and display PLL setting from internal flash ROM.",
    "  checkpll pll : Check PLL setting from internal flash ROM.",
    "  wiso file    : Write ISO info.",
    "  riso         : Read ISO info.",
    "  wserial file : Write CPU serial number to internal flash ROM from file.",
    "                 CPU serial number in file will be increased.",
    "  wchecksum    : Write ISO checksum.",
    "  rchecksum    : Read ISO checksum.",
    "  checkud data : Check user defined data. Format is \"b0 b1 b2 b3 b4 b5 b6 b7\"",
    "  wcb file     : Write crossbar data.(LG CPU only)",
    "  rbios file   : Read BIOS region with board records into file.",
    "  wrecords file: Write board records to internal flash ROM from BIOS region file.",
    "                 Records the board holds must be the same in the file,",
    "                 unless force follows the file.",
};

} // namespace

// Synonyms keep their own row: "RMAC" finds the row "rmac", whose id is rmac0, and the production
// log is given that row's word rather than the typed one.
const command_row* find_command(const char* word)
{
    const command_row* found = nullptr;
    // The scan runs to the end without a break, so a later match would replace an earlier one; the
    // words in the table differ, so at most one row matches.
    for (const auto& row : command_table)
        if (equal_ignoring_case(word, row.word))
            found = &row;
    return found;
}

// The span refers to the table itself and takes its length from the array, so added rows show up
// without a count to update.
std::span<const command_row> command_rows()
{
    return command_table;
}

void print_banner()
{
    con_printf("%s", banner);
    con_printf("%s\n", copyright);
}

// Handing the status back lets parse() print and return in one statement: 0 when no command was
// given, 1 after a mistake. Neither is negative, so zantipor_main skips run() and the banner is
// not printed twice.
int usage(int status)
{
    print_banner();
    for (const char* line : usage_lines)
        con_line(line);
    return status;
}
