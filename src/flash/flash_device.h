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

class flash_device {
public:
    static constexpr uint32_t page_size = 0x100;
    static constexpr uint32_t sector_size = 0x1000;
    static constexpr uint32_t block_size = 0x10000;

    explicit flash_device(spi_if_base* spi) : m_spi(spi) {}

    spi_if_base* get_spi() const { return m_spi; }
    void set_flash_array_addr_mode_4byte() { m_addr_mode_4byte = 1; }
    void set_write_observer(flash_write_observer* o) { m_observer = o; }
    // The opcode that erases a 64 KB block on this part (D8 unless told
    // otherwise); 0: the part has no such erase.
    void set_block_erase_opcode(uint8_t op) { m_block_erase_op = op; }
    bool has_block_erase() const { return m_block_erase_op != 0; }
    // The caller has just read [addr, addr + len) and found every byte
    // 0xFF: the write observer takes it as erased, as if this run had
    // erased it, and so knows every byte it must hold after the programs
    // that follow.
    void found_erased(uint32_t addr, uint32_t len);
    // `g` (not owned) is asked before the next write enable, erase or
    // program, then forgotten; nullptr takes a gate back unasked.
    void set_write_gate(flash_write_gate* g) { m_gate = g; }

    void write_enable();
    void write_disable();
    unsigned char read_status();
    void page_program(uint32_t addr, const uint8_t* data, uint32_t len);
    void sector_erase(uint32_t addr);
    void block_erase(uint32_t addr);
    // Polls the status register inside one frame until WIP has read clear
    // three times in a row; throws hw_timeout when the part stays busy.
    void wait_wip();
    void read(uint32_t addr, uint8_t* buf, uint32_t len);
    void read_id(uint8_t* id);
    void read_sfdp(uint32_t addr, int len, uint8_t* buf);

    // write enable, one page program, wait, write disable
    void write(uint32_t addr, const uint8_t* data, uint32_t len);
    void sector_erase_with_check(uint32_t addr);
    void block_erase_with_check(uint32_t addr);

    // What the run has done to the part's contents so far.
    flash_changes contents_changed() const
    {
        return m_changed ? flash_changes::made : m_unfinished ? flash_changes::unknown : flash_changes::none;
    }

    // Flash size in bytes from the part's SFDP basic parameter table, or 0.
    unsigned long get_flash_rom_size_by_sfdp();
    // The opcode of the 64 KB erase among the erase types of the part's
    // SFDP basic parameter table, or 0 when it lists none (or has no table).
    uint8_t get_block_erase_opcode_by_sfdp();

private:
    void pass_write_gate();
    // Finds the JEDEC basic parameter table: its parameter header into
    // `header` (8 bytes), its SFDP address into `table`; false when the
    // part has no usable SFDP.
    bool sfdp_basic_table(uint8_t* header, uint32_t& table);
    void write_24bit_addr(uint32_t a);
    void write_32bit_addr(uint32_t a);
    void write_flash_array_addr(uint32_t a);

    spi_if_base* m_spi;
    int m_addr_mode_4byte = 0;
    flash_write_observer* m_observer = nullptr;
    flash_write_gate* m_gate = nullptr;
    uint8_t m_block_erase_op = 0xD8;
    // An erase or program was sent and the part not yet seen ready.
    bool m_busy = false;
    // The part finished an erase or program of this run; one is being sent,
    // or was, and the part not yet seen to finish it.
    bool m_changed = false;
    bool m_unfinished = false;
};
