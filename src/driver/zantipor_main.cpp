// The life of one run: parse the command line, bring up the processor's SPI
// controller and the flash, run exactly one command, end with "Ok" or
// "Error" and the exit status.
#include "driver/zantipor.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "bios/bios.h"
#include "disk/disk.h"
#include "driver/cpu_info.h"
#include "hw/console.h"
#include "hw/flash_device.h"
#include "hw/flash_info.h"
#include "hw/poll.h"
#include "hw/ports.h"
#include "hw/spi_if.h"
#include "iso/iso.h"
#include "records/records.h"
#include "records/serial.h"

namespace {

// Turns a command line into one request, finds the processor and the flash, and carries the
// request out on the part. parse fills the request from command_table or ends the run itself; run
// checks ports and processor; start_and_dispatch sets up the controller and finds the flash size;
// dispatch picks the operation by command id. Addresses come from that size, since the BIOS region
// is the top 0x40000 bytes of the part. An outcome travels back up to run, which chooses the
// closing line and the status. The controller driver is owned by run, so it outlives the flash
// object built on it.
constexpr const char* banner = "ZANTIPOR SPI flash service utility for Caldrune boards V1.00";
constexpr const char* copyright = ", Copyright (c) 2026 ZANTIPOR developers";

// dispatch has a case for each of these, so a new command needs an entry here, a row in
// command_table and a case there.
enum class cmd {
    u, utrelmo, v, md5, wdisk, rdisk, vdisk, ufdd, fddver, ukbd, kbdver, checkkbdver,
    fixbadmtbfh, rcmos, wcmos, rmac0, rmac1, wmac0, wmac1, rpll, checkpll, wpll, riso, wiso,
    wserial, rserial, wchecksum, rchecksum, checkud, wcb,
};

// What the second word of a command is.
enum class second { none, file, date, text };

// The arg field selects the branch parse takes, and with it which field of the request is filled
// before the run goes on.
struct command_row {
    const char* word;
    cmd id;
    second arg;
};

// Synonyms are rows of their own naming the same command.
constexpr command_row command_table[] = {
    {"u", cmd::u, second::file},
    {"utrelmo", cmd::utrelmo, second::file},
    {"v", cmd::v, second::file},
    {"md5", cmd::md5, second::file},
    {"wdisk", cmd::wdisk, second::file},
    {"rdisk", cmd::rdisk, second::file},
    {"vdisk", cmd::vdisk, second::file},
    {"ufdd", cmd::ufdd, second::file},
    {"fddver", cmd::fddver, second::none},
    {"ukbd", cmd::ukbd, second::file},
    {"kbdver", cmd::kbdver, second::none},
    {"checkkbdver", cmd::checkkbdver, second::date},
    {"fixbadmtbfh", cmd::fixbadmtbfh, second::none},
    {"rcmos", cmd::rcmos, second::file},
    {"wcmos", cmd::wcmos, second::file},
    {"rmac", cmd::rmac0, second::none},
    {"rmac0", cmd::rmac0, second::none},
    {"rmac1", cmd::rmac1, second::none},
    {"wmac", cmd::wmac0, second::file},
    {"wmac0", cmd::wmac0, second::file},
    {"wmac1", cmd::wmac1, second::file},
    {"rpll", cmd::rpll, second::none},
    {"checkpll", cmd::checkpll, second::text},
    {"wpll", cmd::wpll, second::text},
    {"riso", cmd::riso, second::none},
    {"wiso", cmd::wiso, second::file},
    {"wserial", cmd::wserial, second::file},
    {"rserial", cmd::rserial, second::none},
    {"wchecksum", cmd::wchecksum, second::none},
    {"rchecksum", cmd::rchecksum, second::none},
    {"checkud", cmd::checkud, second::text},
    {"wcb", cmd::wcb, second::file},
};

// Nothing ties this text to command_table: a new command needs a row there to be accepted and a
// line here to be shown.
constexpr const char* usage_lines[] = {
    "Options:",
    "  u file       : Update BIOS mode, keep MAC/ISO data area.",
    "  utrelmo file : Update TRELMO BIOS mode, keep MAC addr.",
    "  v file       : Verify BIOS mode, skip MAC/ISO data area.",
    "  md5 file     : Make MD5 checksum file from BIOS file.",
    "  wdisk file   : Write internal SPI disk image from file.",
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
};

// Command and option words compare case-insensitively, ASCII letters only.
bool word_is(const char* a, const char* b)
{
    // Upper-case letters are folded by arithmetic, so the locale plays no part. A shorter word
    // fails at its terminator: "kb" against "kbd" compares '\0' with 'd' and returns false, so
    // neither string is read past its end.
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
        if (x == '\0')
            return true;
    }
}

void print_banner()
{
    con_printf("%s", banner);
    con_printf("%s\n", copyright);
}

// Hands back the status it was given, so parse can print the help and end the run in a single
// return statement.
int usage(int status)
{
    print_banner();
    for (const char* line : usage_lines)
        con_line(line);
    return status;
}

// Everything the command line decides.
struct request {
    // Points into command_table, which lasts for the whole program. It is set whenever parse
    // returns -1, so run and dispatch use it without a null check.
    const command_row* command = nullptr;
    // Both this and text point into argv and are not copied. The command's arg decides which of
    // them is set, and the other stays null.
    const char* file = nullptr;
    const char* text = nullptr;
    // Year without its century, month and day, one byte each, with the decimal digits held as hex
    // digits: 2026/05/04 is 0x26, 0x05, 0x04.
    uint8_t date[3] = {};
    // Options that parse accepts for "u" and "v" alone; with other commands they stay 0.
    int frontdoor = 0, kbd = 0, fdd = 0, mtbf = 0, pll = 0, nomd5 = 0;
    // Set only for the commands that write a MAC address.
    int ifempty = 0;
    // Set only for "wiso" and "wserial".
    int force = 0;
};

bool is_wmac(cmd c)
{
    return c == cmd::wmac0 || c == cmd::wmac1;
}

// Parses the command line. Returns -1 when the run goes on, else the exit
// status of a run that ends here (after printing what it must).
int parse(int argc, char** argv, request& rq)
{
    // No arguments and an unknown command both show the help and end with status 0, before any
    // hardware is touched.
    if (argc < 2)
        return usage(0);
    // The loop runs on after a match, which is harmless because the words in the table are all
    // different, so at most one row fits.
    for (const auto& row : command_table)
        if (word_is(argv[1], row.word))
            rq.command = &row;
    if (!rq.command)
        return usage(0);

    const cmd c = rq.command->id;
    const char* second_word = argc > 2 ? argv[2] : nullptr;

    // Date, text and no-argument commands are complete inside this switch. Only file commands
    // leave it and go on to the checks below.
    switch (rq.command->arg) {
    case second::date: {
        if (!second_word) {
            con_line("Missing date version.");
            return 1;
        }
        unsigned y, m, d;
        // The literal "20" must match, then each pair of digits is read as hex so that the bytes
        // keep the decimal digits as written: "2026/05/04" gives 0x26, 0x05 and 0x04. Fewer than
        // three fields converted is a format error.
        if (std::sscanf(second_word, "20%2X/%2X/%2X", &y, &m, &d) != 3) {
            con_line("Date format error.");
            return 1;
        }
        rq.date[0] = static_cast<uint8_t>(y);
        rq.date[1] = static_cast<uint8_t>(m);
        rq.date[2] = static_cast<uint8_t>(d);
        return -1;
    }
    case second::text:
        if (!second_word) {
            con_line(c == cmd::checkud ? "Missing user defined data." : "Missing PLL data.");
            return 1;
        }
        rq.text = second_word;
        return -1;
    case second::none:
        return -1;
    case second::file:
        break;
    }

    // The checksum file is made from the BIOS file alone, so the command finishes here, without
    // port access or a known processor, and its result becomes the exit status.
    if (c == cmd::md5) {
        if (!second_word)
            return usage(0);
        return make_md5_checksum(second_word);
    }
    // A word after the file name must be "ifempty"; another word there shows the help instead of
    // starting a write.
    if (is_wmac(c) && argc > 3) {
        if (!word_is(argv[3], "ifempty"))
            return usage(0);
        rq.ifempty = 1;
    }
    if (!second_word)
        return usage(0);
    rq.file = second_word;

    if (c == cmd::u || c == cmd::v) {
        struct option {
            const char* word;
            // A pointer to the member of request that the word switches on, so a new option takes
            // one member and one row instead of another branch.
            int request::*flag;
        };
        static constexpr option options[] = {
            {"frontdoor", &request::frontdoor}, {"kbd", &request::kbd},
            {"fdd", &request::fdd},             {"mtbf", &request::mtbf},
            {"pll", &request::pll},             {"nomd5", &request::nomd5},
        };
        // Options may come in any order and may repeat, since each one just sets its flag to 1. A
        // single unknown word ends the run with status 1 before the flash is reached.
        for (int i = 3; i < argc; ++i) {
            const option* found = nullptr;
            for (const auto& o : options)
                if (word_is(argv[i], o.word))
                    found = &o;
            if (!found)
                return usage(1);
            rq.*(found->flag) = 1;
        }
    }
    if ((c == cmd::wiso || c == cmd::wserial) && argc > 3 && word_is(argv[3], "force"))
        rq.force = 1;
    return -1;
}

// How dispatch ended: through the tail ("Ok"/"Error") or by an early exit.
struct outcome {
    // Used as the exit status when the run goes through the tail, so it is kept to 0 or 1.
    int error;
    // When true, run returns 1 at once and prints no closing "Error" line.
    bool early_exit;
};

// Carries out "u" and "v", which share their checks and the loaded image. The image is loaded
// first, then compared with its MD5 file unless "nomd5" was given, and only then is the flash
// updated or verified. A failure in either check is an early exit with the flash not yet written
// by the command.
outcome run_bios(const request& rq, flash_device& flash, unsigned long bios_base,
                 const cpu_info& cpu)
{
    const bool update = rq.command->id == cmd::u;
    // Asked before the image is loaded, because the pll option needs the PLL description that only
    // some models carry.
    if (rq.pll && !cpu.pll_info) {
        con_line("This CPU type doesn't support PLL.");
        return {1, false};
    }
    if (alloc_and_load_bios_buf(rq.file))
        return {1, true};
    if (!rq.nomd5 && cmp_bios_buf_and_file_md5(rq.file))
        return {1, true};
    int r;
    if (update) {
        r = update_flash_from_file(flash, rq.file, bios_base, &cpu, rq.frontdoor, rq.kbd, rq.fdd,
                                   rq.mtbf, rq.pll);
        // An update counts as done only when the flash also compares equal under the same options.
        // If the update itself fails, the verify is not run and the failure is kept.
        if (r == 0)
            r = verify_flash_from_file(flash, rq.file, bios_base, &cpu, rq.frontdoor, rq.kbd,
                                       rq.fdd, rq.mtbf, rq.pll, 0);
    } else {
        // Set only for model LF with an image of 0x80000 bytes (512 KB) or more, and only for a
        // plain "v"; the verify that follows an update passes 0.
        const int skip_acpi = std::strcmp(cpu.model_name, "LF") == 0 && bios_file_size > 0x7FFFF;
        r = verify_flash_from_file(flash, rq.file, bios_base, &cpu, rq.frontdoor, rq.kbd, rq.fdd,
                                   rq.mtbf, rq.pll, skip_acpi);
    }
    // After a failure the buffer is left alone here and released by zantipor_main.
    if (r == 0)
        free_bios_buf();
    return {r ? 1 : 0, false};
}

outcome dispatch(const request& rq, flash_device& flash, unsigned long flash_size,
                 const cpu_info& cpu)
{
    // The BIOS region fills the last 256 KB of the part: an 8 MB part, 0x800000, gives 0x7C0000.
    // The size must be at least 0x40000 or this unsigned subtraction would wrap, which
    // start_and_dispatch checks for sizes read from the part's own table.
    const unsigned long bios_base = flash_size - 0x40000;
    // The disk needs at least 4 MB below the BIOS region. A 4 MB part gives a base of 0x3C0000 and
    // is refused, while an 8 MB part gives 0x7C0000 and is accepted.
    const bool disk_supported = bios_base > 0x3FFFFF;
    // Folds whatever nonzero value an operation returns into 1, so the exit status is 0 or 1.
    auto result = [](int r) { return outcome{r ? 1 : 0, false}; };
    // Returns true after printing the reason when the model has no PLL description. The PLL
    // commands call it first, so the operations receive a non-null pll_info.
    auto pll_refused = [&] {
        if (cpu.pll_info)
            return false;
        con_line("This CPU type doesn't support PLL.");
        return true;
    };
    auto disk_refused = [&] {
        if (disk_supported)
            return false;
        con_line("Internal SPI Flash disk not supported");
        return true;
    };

    switch (rq.command->id) {
    case cmd::u:
    case cmd::v:
        return run_bios(rq, flash, bios_base, cpu);
    case cmd::utrelmo:
        // Only a part of exactly 2 MB passes: 0x200000 - 0x40000 = 0x1C0000.
        if (bios_base != 0x1C0000) {
            con_line("Flash BIOS size too small for TRELMO BIOS.");
            return {1, false};
        }
        return result(update_trelmo_bios_from_file(flash, rq.file));
    case cmd::md5:
        return {1, false}; // handled before start-up
    case cmd::wdisk:
        if (disk_refused())
            return {1, true};
        return result(write_flash_disk_image(flash, rq.file, flash_size));
    case cmd::rdisk:
        if (disk_refused())
            return {1, true};
        return result(read_flash_disk_image(flash, rq.file, flash_size));
    case cmd::vdisk:
        if (disk_refused())
            return {1, true};
        return result(verify_flash_disk_image(flash, rq.file, flash_size));
    case cmd::ufdd:
        return result(update_flash_disk_driver(flash, rq.file, bios_base));
    case cmd::fddver:
        return result(read_flash_disk_driver_ver_show(flash, bios_base));
    case cmd::ukbd:
        return result(update_8051_firmware(flash, rq.file, bios_base));
    case cmd::kbdver:
        return result(read_8051_firmware_date_ver_show(flash, bios_base));
    case cmd::checkkbdver:
        con_printf("Check keyboard firmware version : ");
        // Printing the bytes in hex gives back the digits that were typed: 0x26, 0x05, 0x04 appear
        // as 2026/05/04.
        con_printf("20%02X/%02X/%02X\n", rq.date[0], rq.date[1], rq.date[2]);
        return result(check_8051_firmware_date_ver_show(flash, bios_base, rq.date));
    case cmd::fixbadmtbfh:
        return result(fix_bad_mtbf_high_counter(flash, bios_base));
    case cmd::rcmos:
        return result(read_customer_cmos_default(flash, bios_base, rq.file));
    case cmd::wcmos:
        return result(write_customer_cmos_default(flash, bios_base, rq.file));
    // Each address has one offset, within the 0x40000 bytes of the BIOS region. The read and write
    // cases must use the same one, or "rmac" would not show what "wmac" wrote.
    case cmd::rmac0:
        return result(read_mac_show(flash, bios_base, 0x3FFB0));
    case cmd::rmac1:
        return result(read_mac_show(flash, bios_base, 0x3FA00));
    case cmd::wmac0:
        return result(write_mac(flash, rq.file, bios_base, 0x3FFB0, rq.ifempty));
    case cmd::wmac1:
        return result(write_mac(flash, rq.file, bios_base, 0x3FA00, rq.ifempty));
    case cmd::rpll:
        if (pll_refused())
            return {1, false};
        return result(read_pll_show(flash, bios_base, cpu.pll_info));
    case cmd::checkpll:
        if (pll_refused())
            return {1, false};
        return result(check_pll(flash, bios_base, cpu.pll_info, rq.text));
    case cmd::wpll:
        if (pll_refused())
            return {1, false};
        return result(write_pll(flash, bios_base, cpu.pll_info, rq.text));
    case cmd::riso:
        return result(read_iso(flash, bios_base));
    case cmd::wiso:
        return result(rq.force ? write_iso_force(flash, rq.file, bios_base)
                               : write_iso(flash, rq.file, bios_base));
    case cmd::wserial:
        return result(write_serial_num(flash, rq.file, bios_base, rq.force));
    case cmd::rserial:
        return result(print_serial_num(flash, bios_base));
    case cmd::wchecksum:
        return result(write_iso_checksum(flash, bios_base));
    case cmd::rchecksum:
        return result(read_iso_checksum(flash, bios_base));
    case cmd::checkud:
        return result(check_user_defined_data(flash, bios_base, rq.text));
    case cmd::wcb:
        // Refused here, before the file is handed on, on models without a crossbar.
        if (!cpu.has_crossbar) {
            con_line("This CPU type doesn't support crossbar.");
            return {1, false};
        }
        return result(write_crossbar(flash, rq.file, bios_base, 0));
    }
    // Every command returns from its own case, so this is reached only by a value that is none of
    // them, and it counts as an error.
    return {1, false};
}

// Brings up the controller and the flash, then dispatches. The controller
// driver lives in `driver` until the caller's scope ends, which restores the
// PCI registers it changed.
outcome start_and_dispatch(const request& rq, const cpu_info& cpu,
                           std::unique_ptr<spi_if_caldrune>& driver)
{
    // Creation can fail in two ways, by an exception that carries its own message or by a null
    // pointer. Both end as an ordinary error, with driver left empty for run to test.
    try {
        driver.reset(spi_if_caldrune::auto_create(0xFC00));
    } catch (const std::runtime_error& e) {
        con_line(e.what());
        return {1, false};
    }
    if (!driver) {
        con_line("auto_create_spi_if_caldrune failed");
        return {1, false};
    }
    // Borrows the driver without owning it. This object is gone when the function returns, while
    // the driver lives on in run.
    flash_device flash(driver.get());

    con_printf("SPI I/O base address = %x\n", driver->get_iobase());
    if (driver->clear_err() != 0) {
        con_line("clear_spi_err failed");
        return {1, false};
    }
    con_printf("SPI CKDIV = %x\n", cpu.spi_ckdiv);
    // The clock divider of this processor model is set, and access enabled, before the first
    // command goes to the part through the flash object.
    driver->set_ckdiv(cpu.spi_ckdiv);
    driver->enable_spi_access(1);

    uint8_t id[3];
    flash.read_id(id);
    con_printf("Device ID=%02x %02x %02x\n", id[0], id[1], id[2]);

    unsigned long flash_size;
    // A known ID gives the size from the table. Otherwise the part's own SFDP table is asked, and
    // that answer is checked before it is used.
    if (const flash_info_t* info = get_flash_info(id)) {
        con_printf("Flash type = %s, size = %08lX\n", info->name,
                   static_cast<unsigned long>(info->size));
        flash_size = info->size;
    } else {
        flash_size = flash.get_flash_rom_size_by_sfdp();
        // A part below 256 KB has no room for the BIOS region. A size that
        // is not a whole number of 64 KB blocks comes from a damaged table:
        // every record and sector address is computed from the top of the
        // part and would land off its sector boundaries.
        if (flash_size < 0x40000 || (flash_size & 0xFFFF) != 0) {
            con_line("Unknown flash type");
            return {1, false};
        }
        con_printf("Flash ROM size = %08lX\n", flash_size);
    }
    // Three address bytes reach only 0x1000000 bytes. On a 32 MB part the BIOS region starts at
    // 0x1FC0000, beyond that reach, so the mode has to change before a command is dispatched.
    if (flash_size > 0x1000000) {
        con_line("Flash ROM size > 16MB, use 32bit address mode.");
        flash.set_flash_array_addr_mode_4byte();
    }
    return dispatch(rq, flash, flash_size, cpu);
}

// Takes a parsed request through the hardware and returns the exit status. The steps go from cheap
// to invasive: port access, processor model, model limits, then the controller and flash.
int run(const request& rq)
{
    // Port access is needed before the processor is examined. If it is denied, the reason is the
    // only thing printed, as the banner comes later.
    char why[160] = "";
    if (ports_open(why, sizeof why) != 0) {
        con_line(why);
        return 1;
    }

    print_banner();
    cpu_info cpu{};
    if (get_cpu_info(&cpu) != 0) {
        con_line("Unknown CPU type");
        return 1;
    }
    con_printf("CPU name = Caldrune%s\n", cpu.model_name);
    const cmd c = rq.command->id;
    // A model without a second MAC address is refused before the SPI controller is set up.
    if ((c == cmd::rmac1 || c == cmd::wmac1) && !cpu.has_mac1) {
        con_line("This CPU doesn't have MAC1");
        return 1;
    }

    // Declared outside the try block so that it survives an exception, and access can still be
    // switched off below after a timeout.
    std::unique_ptr<spi_if_caldrune> driver;
    // Starts as a failure, so nothing short of a completed dispatch can report success.
    outcome o{1, false};
    try {
        if (cpu.need_fix_mtbf_timer)
            fix_mtbf_timer();
        o = start_and_dispatch(rq, cpu, driver);
    } catch (const hw_timeout& e) {
        // A dead controller or a part stuck busy: the operation was cut off
        // where it stood. The flash may hold a partly written sector.
        con_printf("\n%s\n", e.what());
        o = {1, false};
    } catch (const std::bad_alloc&) {
        con_line("Out of memory");
        o = {1, false};
    }
    if (o.early_exit)
        return 1;

    // Null when the controller could not be set up, in which case there is no access to switch
    // off.
    if (driver)
        driver->enable_spi_access(0);
    con_line(o.error ? "Error" : "Ok");
    return o.error;
}

} // namespace

// A status of -1 from parse means there is work to do; other values are already the exit status.
// The console is flushed last, so that everything the run printed is out before the caller gets
// the status.
int zantipor_main(int argc, char** argv)
{
    request rq;
    int status = parse(argc, argv, rq);
    if (status < 0)
        status = run(rq);
    // The image buffer of a failed "u" or "v" is released when the program
    // ends; in-process runs end here.
    free_bios_buf();
    con_flush();
    return status;
}
