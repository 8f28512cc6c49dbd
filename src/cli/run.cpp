// The life of one run: bring up the processor's SPI controller and the
// flash, run exactly one command, end with "Ok" or "Error" and the exit
// status.
#include "cli/zantipor.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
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
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/os_files.h"
#include "platform/poll.h"
#include "platform/ports.h"
#include "util/board_lock.h"
#include "util/outcome.h"
#include "util/text.h"

namespace {

// Prints an engine's closing message; whether the run may go on to "Ok".
bool said(const outcome& o)
{
    if (!o.message().empty())
        con_line(o.message().c_str());
    return o.ok();
}

// How dispatch ended: through the tail ("Ok"/"Error") or by an early exit.
struct run_end {
    int error;
    bool early_exit;
};

run_end run_bios(const request& rq, const bios_region& bios, const cpu_info& cpu,
                 unit_tally& tally)
{
    const bool update = rq.command->id == cmd::u;
    if (rq.with.pll && !cpu.pll_info) {
        con_line("This CPU type doesn't support PLL.");
        return {1, false};
    }
    if (!said(alloc_and_load_bios_buf(rq.file)))
        return {1, true};
    if (!rq.nomd5 && !said(cmp_bios_buf_and_file_md5(rq.file)))
        return {1, true};
    bool ok;
    if (update) {
        ok = said(update_flash_from_file(bios, rq.file, &cpu, rq.with, rq.diff != 0, &tally)) &&
             said(verify_flash_from_file(bios, rq.file, &cpu, rq.with, false));
    } else {
        const bool skip_acpi = std::strcmp(cpu.model_name, "LF") == 0 && bios_file_size > 0x7FFFF;
        ok = said(verify_flash_from_file(bios, rq.file, &cpu, rq.with, skip_acpi));
    }
    if (ok)
        free_bios_buf();
    return {ok ? 0 : 1, false};
}

run_end dispatch(const request& rq, flash_device& flash, unsigned long flash_size,
                 const cpu_info& cpu, assignment_listener* listener, unit_tally& tally)
{
    const unsigned long bios_base = flash_size - bios_region_len;
    const bios_region bios(flash, bios_base, listener);
    const bool disk_supported = bios_base > 0x3FFFFF;
    // An engine's outcome: its closing message, then the run's end.
    auto ended = [](const outcome& o) { return run_end{said(o) ? 0 : 1, false}; };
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
        return {1, false};
    }

    switch (rq.command->id) {
    case cmd::u:
    case cmd::v:
        return run_bios(rq, bios, cpu, tally);
    case cmd::utrelmo:
        if (bios_base != 0x1C0000) {
            con_line("Flash BIOS size too small for TRELMO BIOS.");
            return {1, false};
        }
        return ended(update_trelmo_bios_from_file(bios, rq.file, &cpu));
    case cmd::wdisk:
        if (disk_refused())
            return {1, true};
        return ended(write_flash_disk_image(flash, rq.file, flash_size, rq.fast != 0,
                                            rq.diff != 0, &tally));
    case cmd::rdisk:
        if (disk_refused())
            return {1, true};
        return ended(read_flash_disk_image(flash, rq.file, flash_size));
    case cmd::vdisk:
        if (disk_refused())
            return {1, true};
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
            return {1, false};
        return ended(read_pll_show(bios, cpu.pll_info));
    case cmd::checkpll:
        if (pll_refused())
            return {1, false};
        return ended(check_pll(bios, cpu.pll_info, rq.text));
    case cmd::wpll:
        if (pll_refused())
            return {1, false};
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
            return {1, false};
        }
        return ended(write_crossbar(bios, rq.file));
    case cmd::rbios:
        return ended(read_bios_region_to_file(bios, rq.file));
    case cmd::wrecords:
        return ended(write_board_records_from_file(bios, rq.file, &cpu, rq.force));
    case cmd::md5: // touches no hardware: run() answers it before the board is opened
        break;
    }
    return {1, false};
}

// Not every command reads the controller's error status after its erases and
// programs, nor reads back what it programmed. The controller keeps an error
// until it is cleared and the part keeps what it took, so both are asked once
// more before a writing command may end with "Ok".
int check_written(spi_if_base& spi, write_check& written)
{
    if (check_spi_error(spi) != 0)
        return 1;
    return written.verify();
}

// Brings up the controller and the flash, then dispatches. The controller
// driver lives in `driver` until the caller's scope ends, which restores the
// PCI registers it changed. When the run is traced, `trace` sees the first
// write coming and the numbers the command assigns, and reads the board once
// more after the command.
run_end start_and_dispatch(const request& rq, const cpu_info& cpu,
                           std::unique_ptr<spi_if_caldrune>& driver, run_trace& trace)
{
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
    flash_device flash(driver.get());

    con_printf("SPI I/O base address = %x\n", driver->get_iobase());
    if (driver->clear_err() != 0) {
        con_line("clear_spi_err failed");
        return {1, false};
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
            return {1, false};
        }
        con_printf("Flash ROM size = %08lX\n", flash_size);
    }
    if (flash_size > 0x1000000) {
        con_line("Flash ROM size > 16MB, use 32bit address mode.");
        flash.set_flash_array_addr_mode_4byte();
    }
    // The 64 KB erase, for a command that erases whole blocks: the part
    // table's, or the one among the part's SFDP erase types.
    if (rq.fast)
        flash.set_block_erase_opcode(info ? info->block_erase
                                          : flash.get_block_erase_opcode_by_sfdp());
    write_check written(flash);
    flash.set_write_observer(&written);
    assignment_listener* listener = nullptr;
    if (trace.enabled()) {
        trace.attach(flash_size - bios_region_len, cpu);
        flash.set_write_gate(&trace);
        listener = &trace;
    }
    run_end o{1, false};
    // What the commands that write in erase units (u, wdisk) did, for the
    // production log's end line.
    unit_tally tally;
    const bool in_units = rq.command->id == cmd::u || rq.command->id == cmd::wdisk;
    try {
        o = dispatch(rq, flash, flash_size, cpu, listener, tally);
        flash.set_write_gate(nullptr);
        if (in_units)
            trace.units_written(tally, rq.diff != 0);
        if (rq.diff && !o.error)
            con_line(tally.held_text().c_str());
        if (!o.error && written.anything_written())
            o = {check_written(*driver, written), false};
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
    if (rq.command->id == cmd::md5)
        return said(make_md5_checksum(rq.file)) ? 0 : 1;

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
        return 1;
    }

    print_banner();
    // Held until the run ends, after the hardware has been put back.
    board_lock lock;
    try {
        if (lock.take() != 0) {
            con_line("Error");
            return 1;
        }
    } catch (const interrupted& e) {
        con_line(e.what());
        con_line("Error");
        return 1;
    }
    cpu_info cpu{};
    if (get_cpu_info(&cpu) != 0) {
        con_line("Unknown CPU type");
        return 1;
    }
    con_printf("CPU name = Caldrune%s\n", cpu.model_name);
    if ((c == cmd::rmac1 || c == cmd::wmac1) && !cpu.has_mac1) {
        con_line("This CPU doesn't have MAC1");
        return 1;
    }

    // The words after the command, as the production log names them.
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i)
        args.emplace_back(argv[i]);
    run_trace trace(trace_settings_from_environment(), rq.command->word, std::move(args));

    std::unique_ptr<spi_if_caldrune> driver;
    run_end o{1, false};
    // How the production log's "end" line reports the run. A run stopped
    // by the operator (an interruption caught here) ends "interrupted".
    run_result logged = run_result::error;
    try {
        if (cpu.need_fix_mtbf_timer)
            fix_mtbf_timer();
        o = start_and_dispatch(rq, cpu, driver, trace);
        logged = o.error ? run_result::error : run_result::ok;
    } catch (const hw_timeout& e) {
        // A dead controller or a part stuck busy: the operation was cut off
        // where it stood. The flash may hold a partly written sector.
        con_printf("\n%s\n", e.what());
        o = {1, false};
    } catch (const interrupted& e) {
        // An operator's stop, acted on where no sector or record was open:
        // everything written so far is whole.
        con_end_open_line();
        con_line(e.what());
        logged = run_result::interrupted;
        o = {1, false};
    } catch (const trace_refused& e) {
        // The backup or the log could not be written: nothing was.
        con_end_open_line();
        con_line(e.what());
        o = {1, false};
    } catch (const std::bad_alloc&) {
        con_line("Out of memory");
        o = {1, false};
    } catch (const std::exception& e) {
        // Anything else the system refused on the way: said, and the run
        // ends as every failed one does, with the hardware put back.
        con_end_open_line();
        con_line(e.what());
        o = {1, false};
    }
    const int status = o.early_exit ? 1 : o.error;
    // A run whose end cannot be logged does not end "Ok": the log, which
    // the line relies on, shows it as cut short.
    if (trace.end(logged, status) != 0)
        o.error = 1;
    if (o.early_exit)
        return 1;

    if (driver)
        driver->enable_spi_access(0);
    con_line(o.error ? "Error" : "Ok");
    return o.error;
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
            con_line("Error");
            status = 1;
        }
    }
    // The image buffer of a failed "u" or "v" is released when the program
    // ends; in-process runs end here.
    free_bios_buf();
    con_redirect(console);
    return status;
}
