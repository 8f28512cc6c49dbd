// The SPI NOR flash part of the simulated board: a byte-level state machine
// that decodes the opcode, collects address and data bytes, and acts at
// chip-select release as the datasheets of these parts describe.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/board_config.h"

namespace sim {

// What keeps the part busy, for the board's clock.
enum class busy_kind : uint8_t { page_program, sector_erase, block_erase, chip_erase };

// What the part reports to the board it sits on.
class flash_events {
public:
    virtual void violation(std::string text) = 0;
    // An erase or program is about to change the array. Returns true when a
    // power cut strikes this very operation.
    virtual bool begin_operation() = 0;
    virtual void flash_changed(uint32_t addr, uint32_t len) = 0;
    // The operation was cut short by a power cut: the board is gone.
    virtual void power_cut() = 0;
    // The operation has changed the array and the part has gone busy with it.
    virtual void end_operation() = 0;
    // The part has gone busy with an operation of this kind (WIP set), and
    // has come out of it (WIP read clear, or never set).
    virtual void busy_started(busy_kind kind) = 0;
    virtual void busy_ended() = 0;

protected:
    ~flash_events() = default;
};

class flash_part {
public:
    flash_part(const board_config& cfg, std::vector<uint8_t> contents, flash_events& events);

    // Chip select edges and one byte clocked while selected: `mosi` in, the
    // byte on MISO out (FF when the part drives nothing).
    void select();
    void deselect();
    uint8_t transfer(uint8_t mosi)
    {
        // An array read is nearly all the traffic of a large read: keep it
        // inline and out of the state machine.
        if (m_phase == phase::read_data) [[likely]] {
            ++m_frame_len;
            const uint8_t v = m_mem[m_addr];
            if (++m_addr == m_size)
                m_addr = 0; // the array read wraps around at the top
            return v;
        }
        // So are the data bytes of a page program, for a large write.
        if (m_phase == phase::program_data && !m_trace) {
            ++m_frame_len;
            take_page_byte(mosi);
            return 0xFF;
        }
        return transfer_slow(mosi);
    }

    const std::vector<uint8_t>& contents() const { return m_mem; }
    uint32_t erase_count() const { return m_erases; }
    uint32_t program_count() const { return m_programs; }
    void trace(std::ostream* os);

private:
    static constexpr uint32_t page_size = 0x100;
    static constexpr uint8_t status_wip = 0x01;
    static constexpr uint8_t status_wel = 0x02;

    enum class phase : uint8_t {
        read_data,    // array read: hottest path, kept first
        read_data_traced, // the same, with the bytes on the bus traced
        opcode,
        address,
        dummy,
        sfdp_data,
        status,
        id,
        program_data,
        no_data,      // command complete; more bytes make it invalid
        ignore,       // unknown or refused command: the part stays silent
    };

    uint8_t transfer_slow(uint8_t mosi);
    // The page buffer wraps: data past the end of the page lands at its
    // start, and more than 256 bytes keep only the last 256.
    void take_page_byte(uint8_t mosi)
    {
        m_page[(m_page_start + m_count) & (page_size - 1)] = mosi;
        ++m_count;
    }
    uint8_t start_command(uint8_t op);
    // The bytes an erase of opcode `op` clears (a power of two), or 0 when
    // `op` is no erase of this part.
    uint32_t erase_size(uint8_t op) const;
    void address_complete();
    uint8_t read_status();
    void execute();
    void program();
    void erase(uint32_t base, uint32_t len, busy_kind kind);
    void start_busy(uint32_t reads);
    bool is_weak(uint32_t addr) const;
    void trace_byte(uint8_t b);

    // configuration
    std::vector<uint8_t> m_mem;
    uint32_t m_size;
    unsigned m_addr_bytes; // 4 on parts above 16 MB, else 3
    std::array<uint8_t, 3> m_id;
    std::vector<uint8_t> m_sfdp; // FF beyond its end; empty: the part has no SFDP
    // The part's erases below a chip erase: opcode and size.
    struct erase_type {
        uint8_t op;
        uint32_t size;
    };
    std::vector<erase_type> m_erase_types;
    std::vector<uint32_t> m_weak; // sorted
    uint32_t m_busy_reads;
    uint32_t m_erase_busy_reads;
    bool m_stuck_wip;
    flash_events& m_events;

    // state
    phase m_phase = phase::opcode;
    bool m_selected = false;
    uint8_t m_cmd = 0;       // opcode of the frame, 0 when nothing is to be executed
    uint32_t m_frame_len = 0; // bytes clocked in this frame
    uint32_t m_addr = 0;
    unsigned m_need = 0;      // address bytes still to come
    unsigned m_id_index = 0;
    bool m_wel = false;
    bool m_busy = false;
    uint32_t m_busy_left = 0;
    uint32_t m_count = 0;     // page program data bytes received
    uint8_t m_page_start = 0; // page offset of the first data byte
    std::array<uint8_t, page_size> m_page{};
    uint32_t m_erases = 0;
    uint32_t m_programs = 0;
    std::ostream* m_trace = nullptr;
};

} // namespace sim
