// The commands the tool knows, their words on the command line, and the
// texts it prints before anything else: the banner and the usage.
#pragma once

#include <span>

enum class cmd {
    u, utrelmo, v, md5, wdisk, rdisk, vdisk, ufdd, fddver, ukbd, kbdver, checkkbdver,
    fixbadmtbfh, rcmos, wcmos, rmac0, rmac1, wmac0, wmac1, rpll, checkpll, wpll, riso, wiso,
    wserial, rserial, wchecksum, rchecksum, checkud, wcb, rbios, wrecords,
};

// What the second word of a command is.
enum class second { none, file, date, text };

// Whether the command first makes sure that the board's BIOS code is there
// around the record sectors: a command that writes records into the BIOS
// region, or verifies it. Records written into a board that cannot boot
// would end "Ok" for nothing.
enum class boot_code { unchecked, checked };

struct command_row {
    const char* word;
    cmd id;
    second arg;
    boot_code boot = boot_code::unchecked;
};

// The row whose word is `word` (letter case ignored), or null.
const command_row* find_command(const char* word);
// Every row, synonyms included.
std::span<const command_row> command_rows();

// The banner line that opens every run but "md5".
void print_banner();
// The banner and the usage text; returns `status`.
int usage(int status);
