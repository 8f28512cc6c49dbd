// The BIOS region of the flash as the record commands see it: the flash
// part bound to the address where the region starts, so that every access
// is made by BIOS-region offset (board/record_map.h).
//
// Two ways change a record: editing its whole 4 KB sector (edit_sector), or
// programming bytes known to be blank. Both hold stop requests off
// (platform/interrupt.h) until the sector or the record is written whole; a
// command that writes a record in several steps, or reads it back and then
// advances a production file, holds them off across all of it.
#pragma once

#include <cstdint>
#include <cstring>

#include "board/record_map.h"
#include "flash/flash_device.h"
#include "util/outcome.h"

// Told which number a writing command is about to give the board (a MAC
// address, the CPU serial number), before its first write, so that a
// production log can name the number together with the board it goes to.
class assignment_listener {
public:
    // `record` is rec::mac0, rec::mac1 or rec::serial_plain; `value` holds
    // record.len bytes as they will be programmed.
    virtual void assigning(const rec::area& record, const uint8_t* value) = 0;
    // The board took the number the series file at `series_path` names, and
    // the file could not be moved on past it: it still names that number.
    // `unsynced`: it was moved on, but its directory could not be synced, so
    // that a power loss may bring the old content back.
    virtual void not_advanced(const char* series_path, bool unsynced) = 0;

protected:
    ~assignment_listener() = default;
};

// A 4 KB record sector as an operation assembles it before a rewrite. Every
// operation that rewrites a sector keeps its own in static storage, private
// to the operation, and starts from fresh() on every run: a run in the same
// process (the tests run many) never sees what an earlier one left there.
struct sector_buffer {
    uint8_t bytes[rec::sector_len];

    // All bytes 0xFF, as erased flash reads; returns the bytes.
    uint8_t* fresh();
};

// A record sector being edited: its bytes in the operation's buffer, by
// BIOS-region offset.
class sector_edit {
public:
    sector_edit(sector_buffer& buf, unsigned long sector_offset)
        : m_buf(buf), m_sector(sector_offset)
    {
    }

    // The byte at BIOS-region `offset`.
    uint8_t* at(unsigned long offset) { return m_buf.bytes + (offset - m_sector); }
    // `record` back to erased flash, all FF.
    void blank(const rec::area& record) { std::memset(at(record.offset), 0xFF, record.len); }
    // `len` bytes from `bytes` at `offset`.
    void put(unsigned long offset, const uint8_t* bytes, uint32_t len)
    {
        std::memcpy(at(offset), bytes, len);
    }

private:
    sector_buffer& m_buf;
    unsigned long m_sector;
};

class bios_region {
public:
    // `listener` (not owned) hears of the numbers the commands assign.
    bios_region(flash_device& flash, unsigned long bios_base,
                assignment_listener* listener = nullptr)
        : m_flash(flash), m_base(bios_base), m_listener(listener)
    {
    }

    flash_device& flash() const { return m_flash; }
    unsigned long base() const { return m_base; }

    // Turns the controller's SPI access on; the commands do so before their
    // first flash access.
    void enable_access() const;

    // A command is about to give `record` this value (see
    // assignment_listener); called before the command's first write.
    void assigning(const rec::area& record, const uint8_t* value) const
    {
        if (m_listener)
            m_listener->assigning(record, value);
    }

    // The series file could not be advanced after the board took its
    // number, or was and may come back (see assignment_listener).
    void not_advanced(const char* series_path, bool unsynced) const
    {
        if (m_listener)
            m_listener->not_advanced(series_path, unsynced);
    }

    // Reads `len` bytes at `offset`.
    void read(unsigned long offset, uint8_t* buf, uint32_t len) const;

    // Whether the reset vector (rec::reset_vector) reads erased while the
    // region holds BIOS code below the record sectors: the BIOS code of the
    // top sector is gone, as a cut between that sector's erase and its last
    // page leaves it, and the board cannot boot. A region without any BIOS
    // code (a part never programmed) is not judged.
    bool boot_code_erased() const;

    // Erases the 4 KB sector at `sector_offset`.
    void erase_sector(unsigned long sector_offset) const;
    // Programs all 16 pages of `buf` into the erased sector, also pages that
    // are all 0xFF.
    void program_sector(unsigned long sector_offset, const uint8_t* buf) const;
    // Programs `len` bytes into blank flash at `offset`, in pieces that end at
    // 256-byte page boundaries.
    void program_record(unsigned long offset, const uint8_t* data, uint32_t len) const;

    // Reads `len` bytes back and compares them with `expect`: 0 when equal.
    int verify(unsigned long offset, const uint8_t* expect, uint32_t len) const;

    // Reads the whole sector back after it was erased and programmed from
    // `buf`. A sector that did not take its data has lost BIOS content along
    // with the record: failed, with `verify_message` (one line).
    outcome check_sector(unsigned long sector_offset, const uint8_t* buf,
                         const char* verify_message) const;

    // The edit of one record sector: reads the sector at `sector_offset`
    // into `buf` (the operation's own buffer for that sector), lets `edit`
    // (called with a sector_edit) patch or blank bytes of it, then rewrites
    // the sector and reads it back whole, with no stop in between. Failed,
    // with `verify_message`, when the sector did not take its data.
    template <class Edit>
    outcome edit_sector(sector_buffer& buf, unsigned long sector_offset, const char* verify_message,
                        Edit&& edit) const
    {
        read(sector_offset, buf.fresh(), rec::sector_len);
        sector_edit e(buf, sector_offset);
        edit(e);
        return rewrite_sector_checked(sector_offset, buf.bytes, verify_message);
    }

private:
    // Erases the sector and programs `buf` back. Between the erase and the
    // last page the sector exists only in `buf`.
    void rewrite_sector(unsigned long sector_offset, const uint8_t* buf) const;
    // rewrite_sector, then check_sector, with no stop in between.
    outcome rewrite_sector_checked(unsigned long sector_offset, const uint8_t* buf,
                                   const char* verify_message) const;

    uint32_t address(unsigned long offset) const { return static_cast<uint32_t>(m_base + offset); }

    flash_device& m_flash;
    unsigned long m_base;
    assignment_listener* m_listener;
};
