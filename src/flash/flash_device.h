// The SPI NOR flash command set, one chip-select frame per command.
//
// No caching, no verification, no error reporting: callers build the safe
// sequences (erase, program page by page, read back and compare, ask the
// controller for its error status) from these commands.
//
// Every command that starts something (a read, a write enable, an erase, a
// program) is an interrupt point (platform/interrupt.h): a stop request ends
// the run there unless the caller holds it off. Waiting for the part and
// write disable are not: they finish what was begun.
#pragma once

#include <cstdint>

#include "flash/flash_op.h"
#include "flash/spi_if.h"
#include "util/run_result.h"

// Told of every erase and page program the layer sends, so that the caller
// can ask the part whether it holds what was written. It never writes to the
// flash; it may read it when told that the part is idle.
class flash_write_observer {
public:
    virtual void erased(uint32_t addr, uint32_t len) = 0;
    virtual void programmed(uint32_t addr, const uint8_t* data, uint32_t len) = 0;
    // A write sequence has ended: write disable sent after the part was
    // seen ready from its last erase or program. No frame is open.
    virtual void idle() = 0;

protected:
    ~flash_write_observer() = default;
};

class flash_device;

// Asked once, before the first write enable, erase or program the layer
// sends: the last moment at which the part still holds everything it held
// when the run began (a backup of it, a log line naming the board). It may
// read the flash. It stops the write by throwing; nothing has been sent to
// the part then.
class flash_write_gate {
public:
    virtual void before_first_write(flash_device& flash) = 0;

protected:
    ~flash_write_gate() = default;
};

// What the part itself decides about writing it: its page and the opcodes
// of its 4 KB and 64 KB erases (0: it has no such erase). The tool erases in
// 4 KB sectors and, where asked, 64 KB blocks; a part programs at most one
// page per command.
struct flash_geometry {
    uint32_t page_size = 0x100;
    uint8_t sector_erase = 0x20;
    uint8_t block_erase = 0xD8;
};

class flash_device {
public:
    // The tool's erase units; the part's opcodes for them are its geometry.
    static constexpr uint32_t sector_size = flash_ops::sector_size;
    static constexpr uint32_t block_size = flash_ops::block_size;
    // The most one page program carries, whatever larger page a part has.
    static constexpr uint32_t max_page_size = 0x100;
    // Reads go 256 bytes to a frame: the progress lines move with them.
    static constexpr uint32_t read_chunk = 0x100;

    explicit flash_device(spi_if_base* spi) : m_spi(spi) {}

    spi_if_base* get_spi() const { return m_spi; }
    void set_flash_array_addr_mode_4byte() { m_addr_mode_4byte = 1; }
    void set_write_observer(flash_write_observer* o) { m_observer = o; }
    // The part's geometry, from the part table.
    void set_geometry(const flash_geometry& g);
    // The part is described by its SFDP table: its geometry is read from
    // it the first time it is needed (reading costs frames; a command that
    // never writes never reads it).
    void take_geometry_from_sfdp() { m_geometry_known = false; }
    const flash_geometry& geometry();
    uint32_t page_size() { return geometry().page_size; }
    bool has_block_erase() { return geometry().block_erase != 0; }
    // The caller has just read [addr, addr + len) and found every byte
    // 0xFF: the write observer takes it as erased, as if this run had
    // erased it, and so knows every byte it must hold after the programs
    // that follow.
    void found_erased(uint32_t addr, uint32_t len);
    // `g` (not owned) is asked before the next write enable, erase or
    // program, then forgotten; nullptr takes a gate back unasked.
    void set_write_gate(flash_write_gate* g) { m_gate = g; }

    // Polls the status register inside one frame until WIP has read clear
    // three times in a row; throws hw_timeout when the part stays busy
    // beyond `limit`.
    void wait_wip(std::chrono::milliseconds poll_limits_t::*limit = &poll_limits_t::flash_busy);
    void read(uint32_t addr, uint8_t* buf, uint32_t len);
    void read_id(uint8_t* id);
    void read_sfdp(uint32_t addr, int len, uint8_t* buf);

    // One page program (at most a page, inside one page), waited for.
    void write(uint32_t addr, const uint8_t* data, uint32_t len);
    // One 4 KB sector erase, or one 64 KB block erase, waited for. A part
    // without such an erase is never sent one (whatever another opcode
    // erases could reach past the unit): the run ends with nothing sent.
    void sector_erase_with_check(uint32_t addr);
    void block_erase_with_check(uint32_t addr);

    // What the run has done to the part's contents so far.
    flash_changes contents_changed() const
    {
        return m_changed ? flash_changes::made : m_unfinished ? flash_changes::unknown : flash_changes::none;
    }

    // Flash size in bytes from the part's SFDP basic parameter table, or 0.
    unsigned long get_flash_rom_size_by_sfdp();

private:
    // The executor: one frame carrying `op` (chip select, opcode, address,
    // dummy bytes, `out`, then `in_len` bytes read into `in`). Its callers
    // make every command that starts something (all but write disable)
    // an interrupt point, before anything of it is sent.
    void frame(const flash_op& op, uint32_t addr, const uint8_t* out, uint32_t out_len,
               uint8_t* in = nullptr, uint32_t in_len = 0);
    // An erase or a program: write enable, the command, wait while the
    // part is busy, write disable; the write observer is told.
    void run_write(const flash_op& op, uint32_t addr, const uint8_t* data, uint32_t len);
    void pass_write_gate();
    void send_address(flash_op::address kind, uint32_t a);
    flash_geometry geometry_by_sfdp();
    // Finds the JEDEC basic parameter table: its parameter header into
    // `header` (8 bytes), its SFDP address into `table`; false when the
    // part has no usable SFDP.
    bool sfdp_basic_table(uint8_t* header, uint32_t& table);

    spi_if_base* m_spi;
    int m_addr_mode_4byte = 0;
    flash_write_observer* m_observer = nullptr;
    flash_write_gate* m_gate = nullptr;
    flash_geometry m_geometry;
    bool m_geometry_known = true;
    // The part finished an erase or program of this run; one is being sent,
    // or was, and the part not yet seen to finish it.
    bool m_changed = false;
    bool m_unfinished = false;
};
