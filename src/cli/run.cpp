// The life of one run: bring up the processor's SPI controller and the
// flash, run exactly one command, end with "Ok" or "Error" and the exit
// status.
#include "cli/zantipor.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/bios_region.h"
#include "board/cpu_info.h"
#include "board/record_map.h"
#include "cli/parse.h"
#include "cli/run_trace.h"
#include "flash/flash_device.h"
#include "flash/flash_info.h"
#include "flash/spi_if.h"
#include "flash/write_check.h"
#include "ops/bios/bios.h"
#include "ops/disk/disk.h"
#include "ops/iso/iso.h"
#include "ops/records/kbd_firmware.h"
#include "ops/records/records.h"
#include "ops/records/serial.h"
#include "platform/board_lock.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/os_files.h"
#include "platform/poll.h"
#include "platform/ports.h"
#include "util/lock_wait.h"
#include "util/outcome.h"
#include "util/run_result.h"
#include "util/text.h"

namespace {

// Prints an engine's closing lines, each on a line of its own (a progress
// line left open is ended first); whether the run may go on to "Ok".
bool said(const outcome& o)
{
    if (!o.lines().empty())
        con_end_open_line();
    for (const std::string& line : o.lines())
        con_line(line.c_str());
    return o.ok();
}

// How dispatch ended: its result, and whether through the tail (the
// result's closing line) or by an early exit, which prints none.
struct run_end {
    run_result result;
    bool early_exit;
};

// A refusal before the command touched the flash.
constexpr run_end refused{run_result::refused, false};
constexpr run_end refused_early{run_result::refused, true};

// The run's end on an engine's outcome, after its closing message.
run_end ended_on(const outcome& o, const flash_device& flash)
{
    said(o);
    return {result_of(o, flash.contents_changed()), false};
}

run_end run_bios(const request& rq, const bios_region& bios, const cpu_info& cpu,
                 unit_tally& tally)
{
    const bool update = rq.command->id == cmd::u;
    if (rq.with.pll && !cpu.pll_info) {
        con_line("This CPU type doesn't support PLL.");
        return refused;
    }
    if (!said(alloc_and_load_bios_buf(rq.file)))
        return refused_early;
    if (!rq.nomd5 && !said(cmp_bios_buf_and_file_md5(rq.file)))
        return refused_early;
    run_end o;
    if (update) {
        o = ended_on(update_flash_from_file(bios, rq.file, &cpu, rq.with, rq.diff != 0, &tally),
                     bios.flash());
        if (o.result == run_result::ok)
            o = ended_on(verify_flash_from_file(bios, rq.file, &cpu, rq.with, false), bios.flash());
    } else {
        const bool skip_acpi = std::strcmp(cpu.model_name, "LF") == 0 && bios_file_size > 0x7FFFF;
        o = ended_on(verify_flash_from_file(bios, rq.file, &cpu, rq.with, skip_acpi), bios.flash());
    }
    if (o.result == run_result::ok)
        free_bios_buf();
    return o;
}

run_end dispatch(const request& rq, flash_device& flash, unsigned long flash_size,
                 const cpu_info& cpu, assignment_listener* listener, unit_tally& tally)
{
    const unsigned long bios_base = flash_size - bios_region_len;
    const bios_region bios(flash, bios_base, listener);
    const bool disk_supported = bios_base > 0x3FFFFF;
    // An engine's outcome: its closing message, then the run's end.
    auto ended = [&](const outcome& o) { return ended_on(o, flash); };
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

    if (rq.command->boot == boot_code::checked && bios.boot_code_erased()) {
        con_line("The BIOS code of the top record sector is erased (the processor's reset vector "
                 "reads FF): an earlier run was cut while it rewrote that sector, and the board "
                 "cannot boot.");
        con_line("Put it right before the board is powered off: u with the board's BIOS image, "
                 "then wrecords with the board's backup.");
        return refused;
    }

    switch (rq.command->id) {
    case cmd::u:
    case cmd::v:
        return run_bios(rq, bios, cpu, tally);
    case cmd::utrelmo:
        if (bios_base != 0x1C0000) {
            con_line("Flash BIOS size too small for TRELMO BIOS.");
            return refused;
        }
        return ended(update_trelmo_bios_from_file(bios, rq.file, &cpu));
    case cmd::wdisk:
        if (disk_refused())
            return refused_early;
        return ended(write_flash_disk_image(flash, rq.file, flash_size, rq.fast != 0,
                                            rq.diff != 0, &tally));
    case cmd::rdisk:
        if (disk_refused())
            return refused_early;
        return ended(read_flash_disk_image(flash, rq.file, flash_size));
    case cmd::vdisk:
        if (disk_refused())
            return refused_early;
        return ended(verify_flash_disk_image(flash, rq.file, flash_size));
    case cmd::ufdd:
        return ended(update_flash_disk_driver(bios, rq.file));
    case cmd::fddver:
        return ended(read_flash_disk_driver_ver_show(bios));
    case cmd::ukbd:
        return ended(update_8051_firmware(bios, rq.file));
    case cmd::kbdver:
        return ended(read_8051_firmware_date_ver_show(bios));
    case cmd::checkkbdver:
        con_printf("Check keyboard firmware version : %s\n", kbd_date_text(rq.date).c_str());
        return ended(check_8051_firmware_date_ver_show(bios, rq.date));
    case cmd::fixbadmtbfh:
        return ended(fix_bad_mtbf_high_counter(bios));
    case cmd::rcmos:
        return ended(read_customer_cmos_default(bios, rq.file));
    case cmd::wcmos:
        return ended(write_customer_cmos_default(bios, rq.file));
    case cmd::rmac0:
        return ended(read_mac_show(bios, rec::mac0));
    case cmd::rmac1:
        return ended(read_mac_show(bios, rec::mac1));
    case cmd::wmac0:
        return ended(write_mac(bios, rq.file, rec::mac0, rq.ifempty));
    case cmd::wmac1:
        return ended(write_mac(bios, rq.file, rec::mac1, rq.ifempty));
    case cmd::rpll:
        if (pll_refused())
            return refused;
        return ended(read_pll_show(bios, cpu.pll_info));
    case cmd::checkpll:
        if (pll_refused())
            return refused;
        return ended(check_pll(bios, cpu.pll_info, rq.text));
    case cmd::wpll:
        if (pll_refused())
            return refused;
        return ended(write_pll(bios, cpu.pll_info, rq.text));
    case cmd::riso:
        return ended(read_iso(bios));
    case cmd::wiso:
        return ended(rq.force ? write_iso_force(bios, rq.file) : write_iso(bios, rq.file));
    case cmd::wserial:
        return ended(write_serial_num(bios, rq.file, rq.force));
    case cmd::rserial:
        return ended(print_serial_num(bios));
    case cmd::wchecksum:
        return ended(write_iso_checksum(bios));
    case cmd::rchecksum:
        return ended(read_iso_checksum(bios));
    case cmd::checkud:
        return ended(check_user_defined_data(bios, rq.text));
    case cmd::wcb:
        if (!cpu.has_crossbar) {
            con_line("This CPU type doesn't support crossbar.");
            return refused;
        }
        return ended(write_crossbar(bios, rq.file));
    case cmd::rbios:
        return ended(read_bios_region_to_file(bios, rq.file));
    case cmd::wrecords:
        return ended(write_board_records_from_file(bios, rq.file, &cpu, rq.force));
    case cmd::md5: // touches no hardware: run() answers it before the board is opened
        break;
    }
    return refused;
}

// Not every command reads the controller's error status after its erases and
// programs, nor reads back what it programmed. The controller keeps an error
// until it is cleared and the part keeps what it took, so both are asked once
// more before a writing command may end with "Ok".
run_result check_written(spi_if_base& spi, write_check& written, const flash_device& flash)
{
    if (const outcome status = check_spi_error(spi); !said(status))
        return failed_with(flash.contents_changed());
    return written.verify() != 0 ? run_result::verify_failed : run_result::ok;
}

// Brings up the controller and the flash, then dispatches. The controller
// driver lives in `driver` and the flash in `flash_held` until the caller's
// scope ends, which restores the PCI registers the driver changed; the
// flash tells the caller what the run did to it, also when the run ends by
// an exception. When the run is traced, `trace` sees the first write coming
// and the numbers the command assigns, and reads the board once more after
// the command.
run_end start_and_dispatch(const request& rq, const cpu_info& cpu,
                           std::unique_ptr<spi_if_caldrune>& driver,
                           std::optional<flash_device>& flash_held, run_trace& trace)
{
    std::string why;
    driver = spi_if_caldrune::auto_create(0xFC00, why);
    if (!driver) {
        con_line(why.c_str());
        return refused;
    }
    flash_device& flash = flash_held.emplace(driver.get());

    con_printf("SPI I/O base address = %x\n", driver->get_iobase());
    if (driver->clear_err() != 0) {
        con_line("clear_spi_err failed");
        return refused;
    }
    con_printf("SPI CKDIV = %x\n", cpu.spi_ckdiv);
    driver->set_ckdiv(cpu.spi_ckdiv);
    driver->enable_spi_access(1);

    uint8_t id[3];
    flash.read_id(id);
    con_printf("Device ID=%s\n", hex_text(id, sizeof id, " ", hex_case::lower).c_str());

    unsigned long flash_size;
    const flash_info_t* const info = get_flash_info(id);
    if (info) {
        con_printf("Flash type = %s, size = %08lX\n", info->name,
                   static_cast<unsigned long>(info->size));
        flash_size = info->size;
    } else {
        flash_size = flash.get_flash_rom_size_by_sfdp();
        // A part below 256 KB has no room for the BIOS region. A size that
        // is not a whole number of 64 KB blocks comes from a damaged table:
        // every record and sector address is computed from the top of the
        // part and would land off its sector boundaries.
        if (flash_size < bios_region_len || (flash_size & 0xFFFF) != 0) {
            con_line("Unknown flash type");
            return refused;
        }
        con_printf("Flash ROM size = %08lX\n", flash_size);
    }
    if (flash_size > 0x1000000) {
        con_line("Flash ROM size > 16MB, use 32bit address mode.");
        flash.set_flash_array_addr_mode_4byte();
    }
    // The page and the erases: the part table's, or read from the part's
    // SFDP table when a write first needs them.
    if (info)
        flash.set_geometry(info->geometry);
    else
        flash.take_geometry_from_sfdp();
    write_check written(flash);
    flash.set_write_observer(&written);
    assignment_listener* listener = nullptr;
    if (trace.enabled()) {
        trace.attach(flash_size - bios_region_len, cpu);
        flash.set_write_gate(&trace);
        listener = &trace;
    }
    run_end o{run_result::failed_unchanged, false};
    // What the commands that write in erase units (u, wdisk) did, for the
    // production log's end line.
    unit_tally tally;
    const bool in_units = rq.command->id == cmd::u || rq.command->id == cmd::wdisk;
    try {
        o = dispatch(rq, flash, flash_size, cpu, listener, tally);
        flash.set_write_gate(nullptr);
        if (in_units)
            trace.units_written(tally, rq.diff != 0);
        if (rq.diff && o.result == run_result::ok)
            con_line(tally.held_text().c_str());
        if (o.result == run_result::ok && written.anything_written())
            o = {check_written(*driver, written, flash), false};
        // A stop that came after the command's last flash operation (or
        // during a command that wrote nothing after it) ends the run here.
        interrupt_point();
    } catch (const interrupted&) {
        // The run ends on the stop; the production log's end line still
        // tells what the board holds now. A second stop ends that reading.
        flash.set_write_gate(nullptr);
        interrupt_forget();
        if (in_units)
            trace.units_written(tally, rq.diff != 0);
        trace.read_board_now(flash);
        throw;
    }
    trace.read_board_now(flash);
    return o;
}

int run(const request& rq, int argc, char** argv)
{
    if (rq.command->id == cmd::md5) {
        const outcome o = make_md5_checksum(rq.file);
        said(o);
        return row_of(result_of(o, flash_changes::none)).exit_status;
    }

    // Declared first, so that it goes last: an operator's stop that comes
    // while the PCI registers are being put back waits for them.
    const stop_request_watch stops;

    // A command whose output file is the standard output ("rdisk
    // /dev/stdout | gzip") prints its own text to standard error, so that
    // nothing but the data goes into the file.
    const cmd c = rq.command->id;
    if ((c == cmd::rdisk || c == cmd::rbios || c == cmd::rcmos) && os_is_standard_output(rq.file))
        con_redirect(stderr);

    char why[160] = "";
    if (ports_open(why, sizeof why) != 0) {
        con_line(why);
        return row_of(run_result::refused).exit_status;
    }
    // The run's duration, for the production log, on the board's monotonic
    // clock.
    const uint64_t began = ports_clock_ns();

    print_banner();
    // Held until the run ends, after the hardware has been put back.
    board_lock lock;
    const auto closed = [](run_result r) {
        con_line(std::string(row_of(r).closing).c_str());
        return row_of(r).exit_status;
    };
    try {
        if (take_board_lock(lock) != 0)
            return closed(run_result::refused);
    } catch (const interrupted& e) {
        con_line(e.what());
        return closed(run_result::interrupted);
    }
    cpu_info cpu{};
    if (get_cpu_info(&cpu) != 0) {
        con_line("Unknown CPU type");
        return row_of(run_result::refused).exit_status;
    }
    con_printf("CPU name = Caldrune%s\n", cpu.model_name);
    if ((c == cmd::rmac1 || c == cmd::wmac1) && !cpu.has_mac1) {
        con_line("This CPU doesn't have MAC1");
        return row_of(run_result::refused).exit_status;
    }

    // The words after the command, as the production log names them.
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i)
        args.emplace_back(argv[i]);
    run_trace trace(trace_settings_from_environment(), rq.command->word, std::move(args));

    std::unique_ptr<spi_if_caldrune> driver;
    std::optional<flash_device> flash;
    // What the run did to the flash so far: a failure that may have written
    // is told from one that did not.
    const auto changes = [&] { return flash ? flash->contents_changed() : flash_changes::none; };
    run_end o{run_result::failed_unchanged, false};
    try {
        if (cpu.need_fix_mtbf_timer)
            fix_mtbf_timer();
        o = start_and_dispatch(rq, cpu, driver, flash, trace);
    } catch (const hw_timeout& e) {
        // A dead controller or a part stuck busy: the operation was cut off
        // where it stood. The flash may hold a partly written sector.
        con_end_open_line();
        con_line(e.what());
        o = {failed_with(changes()), false};
    } catch (const interrupted& e) {
        // An operator's stop, acted on where no sector or record was open:
        // everything written so far is whole.
        con_end_open_line();
        con_line(e.what());
        o = {run_result::interrupted, false};
    } catch (const trace_refused& e) {
        // The backup or the log could not be written: nothing was.
        con_end_open_line();
        con_line(e.what());
        o = {run_result::refused, false};
    } catch (const std::bad_alloc&) {
        con_line("Out of memory");
        o = {failed_with(changes()), false};
    } catch (const std::exception& e) {
        // Anything else the system refused on the way: said, and the run
        // ends as every failed one does, with the hardware put back.
        con_end_open_line();
        con_line(e.what());
        o = {failed_with(changes()), false};
    }
    const uint64_t now = ports_clock_ns();
    // A run whose end cannot be logged does not end "Ok": the log, which
    // the line relies on, shows it as cut short.
    if (trace.end(o.result, now > began ? now - began : 0, changes()) != 0 && o.result == run_result::ok)
        o.result = failed_with(changes());
    if (o.early_exit)
        return row_of(o.result).exit_status;

    if (driver)
        driver->enable_spi_access(0);
    return closed(o.result);
}

} // namespace

int zantipor_main(int argc, char** argv)
{
    // Where the tool prints, put back at the end: a run may have turned to
    // standard error.
    FILE* const console = con_stream();
    request rq;
    int status = parse(argc, argv, rq);
    if (status < 0) {
        try {
            status = run(rq, argc, argv);
        } catch (const std::exception& e) {
            // Refused by the system outside the command itself (the run's
            // own handler covers the command): said, and the run ends
            // "Error". A controller driver made by then has put back the
            // PCI registers it changed as it went.
            con_end_open_line();
            con_line(e.what());
            const run_result_row& row = row_of(failed_with(flash_changes::unknown));
            con_line(std::string(row.closing).c_str());
            status = row.exit_status;
        }
    }
    // The image buffer of a failed "u" or "v" is released when the program
    // ends; in-process runs end here.
    free_bios_buf();
    con_redirect(console);
    return status;
}
