#include "sim/flash_part.h"

#include <algorithm>

#include "sim/text.h"

namespace sim {

namespace {
// The SPI NOR command set the part understands.
constexpr uint8_t op_none = 0x00; // not a command this part knows: marks "nothing to execute"
constexpr uint8_t op_page_program = 0x02;
constexpr uint8_t op_read = 0x03;
constexpr uint8_t op_write_disable = 0x04;
constexpr uint8_t op_read_status = 0x05;
constexpr uint8_t op_write_enable = 0x06;
constexpr uint8_t op_sector_erase = 0x20;
constexpr uint8_t op_read_sfdp = 0x5A;
constexpr uint8_t op_read_id = 0x9F;
constexpr uint8_t op_chip_erase = 0xC7;
constexpr uint8_t op_block_erase = 0xD8;

constexpr uint32_t sector_size = 0x1000;
constexpr uint32_t block_size = 0x10000;

const char* command_name(uint8_t op)
{
    switch (op) {
    case op_page_program: return "page program";
    case op_write_disable: return "write disable";
    case op_write_enable: return "write enable";
    case op_sector_erase: return "sector erase";
    case op_chip_erase: return "chip erase";
    case op_block_erase: return "block erase";
    default: return "command";
    }
}

uint32_t le32(const std::vector<uint8_t>& v, size_t at)
{
    uint32_t x = 0;
    for (unsigned i = 0; i < 4; ++i)
        x |= uint32_t(at + i < v.size() ? v[at + i] : 0xFF) << 8 * i;
    return x;
}

// The erase types (JESD216: dwords 8 and 9 of the basic flash parameter
// table, four pairs of size as a power of two and opcode) that an SFDP
// area lists; empty when it has no such table or lists none. A part does
// what its SFDP table says: erases of other sizes at other opcodes.
std::vector<std::pair<uint8_t, uint32_t>> sfdp_erase_types(const std::vector<uint8_t>& sfdp)
{
    std::vector<std::pair<uint8_t, uint32_t>> types;
    if (le32(sfdp, 0) != 0x50444653 || sfdp.size() < 16 || sfdp[5] != 1 || sfdp[10] != 1 ||
        sfdp[11] < 9)
        return types;
    const size_t table = le32(sfdp, 12) & 0xFFFFFF;
    for (unsigned t = 0; t < 4; ++t) {
        const size_t at = table + 7 * 4 + 2 * t;
        const uint8_t log2 = at < sfdp.size() ? sfdp[at] : 0;
        const uint8_t op = at + 1 < sfdp.size() ? sfdp[at + 1] : 0xFF;
        if (log2 >= 8 && log2 <= 24)
            types.emplace_back(op, uint32_t{1} << log2);
    }
    return types;
}
} // namespace

flash_part::flash_part(const board_config& cfg, std::vector<uint8_t> contents, flash_events& events)
    : m_mem(std::move(contents)),
      m_size(static_cast<uint32_t>(m_mem.size())),
      // Parts above 16 MB in this family come up taking 4-byte addresses
      // with the plain opcodes; smaller ones only know 3-byte addresses.
      m_addr_bytes(m_mem.size() > 0x1000000 ? 4 : 3),
      m_id(cfg.jedec_id),
      m_weak(cfg.faults.weak_bytes),
      m_busy_reads(cfg.faults.busy_reads),
      m_erase_busy_reads(cfg.faults.erase_busy_reads),
      m_stuck_wip(cfg.faults.stuck_wip),
      m_events(events)
{
    if (cfg.sfdp)
        m_sfdp = cfg.sfdp_file.empty() && cfg.sfdp_data.empty() ? make_sfdp(m_size) : cfg.sfdp_data;
    std::sort(m_weak.begin(), m_weak.end());
    // (An opcode of another command is no erase, whatever a table says.)
    constexpr uint8_t others[] = {op_page_program, op_read,     op_write_disable, op_read_status,
                                  op_write_enable, op_read_sfdp, op_read_id,      op_chip_erase};
    for (const auto& [op, size] : sfdp_erase_types(m_sfdp))
        if (std::find(std::begin(others), std::end(others), op) == std::end(others) && erase_size(op) == 0)
            m_erase_types.push_back({op, size});
    // Without a table of erase types: the 4 KB sector and 64 KB block
    // erases of the parts in the part table.
    if (m_erase_types.empty())
        m_erase_types = {{op_sector_erase, sector_size}, {op_block_erase, block_size}};
}

void flash_part::trace(std::ostream* os)
{
    m_trace = os;
    // An array read under way takes the traced path from now on, or leaves it.
    if (m_phase == phase::read_data || m_phase == phase::read_data_traced)
        m_phase = os ? phase::read_data_traced : phase::read_data;
}

void flash_part::select()
{
    if (m_selected)
        return;
    m_selected = true;
    m_phase = phase::opcode;
    m_cmd = op_none;
    m_frame_len = 0;
}

void flash_part::deselect()
{
    if (!m_selected)
        return;
    m_selected = false;
    if (m_trace)
        m_trace->put('\n');
    // Program and erase commands start at the rising edge of chip select,
    // and only when the frame carried exactly what they need.
    execute();
    m_phase = phase::opcode;
    m_cmd = op_none;
}

uint8_t flash_part::transfer_slow(uint8_t mosi)
{
    if (m_trace)
        trace_byte(mosi);
    ++m_frame_len;
    switch (m_phase) {
    case phase::read_data:
    case phase::read_data_traced: {
        const uint8_t v = m_mem[m_addr];
        if (++m_addr == m_size)
            m_addr = 0; // the array read wraps around at the top
        return v;
    }
    case phase::opcode:
        return start_command(mosi);
    case phase::address:
        m_addr = m_addr << 8 | mosi;
        if (--m_need == 0)
            address_complete();
        return 0xFF;
    case phase::dummy:
        m_phase = phase::sfdp_data;
        return 0xFF;
    case phase::sfdp_data: {
        const uint8_t v = m_addr < m_sfdp.size() ? m_sfdp[m_addr] : 0xFF;
        m_addr = (m_addr + 1) & 0xFFFFFF;
        return v;
    }
    case phase::status:
        return read_status();
    case phase::id:
        return m_id_index < m_id.size() ? m_id[m_id_index++] : 0xFF;
    case phase::program_data:
        take_page_byte(mosi);
        return 0xFF;
    case phase::no_data:
    case phase::ignore:
        return 0xFF;
    }
    return 0xFF;
}

uint32_t flash_part::erase_size(uint8_t op) const
{
    for (const auto& t : m_erase_types)
        if (t.op == op)
            return t.size;
    return 0;
}

uint8_t flash_part::start_command(uint8_t op)
{
    m_cmd = op_none;
    if (m_busy && op != op_read_status) {
        m_events.violation(strprintf("command %02X while the part is busy (WIP); ignored", op));
        m_phase = phase::ignore;
        return 0xFF;
    }
    if (erase_size(op) != 0) {
        m_cmd = op;
        m_addr = 0;
        m_need = m_addr_bytes;
        m_phase = phase::address;
        return 0xFF;
    }
    switch (op) {
    case op_read:
    case op_page_program:
        m_cmd = op;
        m_addr = 0;
        m_need = m_addr_bytes;
        m_phase = phase::address;
        return 0xFF;
    case op_read_sfdp:
        // A part without SFDP takes the command all the same and answers
        // FF, as it does beyond the end of its table.
        m_cmd = op;
        m_addr = 0;
        m_need = 3; // SFDP addresses are 3 bytes whatever the array addressing
        m_phase = phase::address;
        return 0xFF;
    case op_read_status:
        m_phase = phase::status;
        return 0xFF;
    case op_read_id:
        m_id_index = 0;
        m_phase = phase::id;
        return 0xFF;
    case op_write_enable:
    case op_write_disable:
    case op_chip_erase:
        m_cmd = op;
        m_phase = phase::no_data;
        return 0xFF;
    default:
        break;
    }
    m_events.violation(strprintf("unknown opcode %02X; ignored", op));
    m_phase = phase::ignore;
    return 0xFF;
}

void flash_part::address_complete()
{
    if (erase_size(m_cmd) != 0) {
        m_addr %= m_size;
        m_phase = phase::no_data;
        return;
    }
    switch (m_cmd) {
    case op_read:
        m_addr %= m_size; // address bits above the array are not decoded
        m_phase = m_trace ? phase::read_data_traced : phase::read_data;
        break;
    case op_page_program:
        m_addr %= m_size;
        m_page_start = static_cast<uint8_t>(m_addr & (page_size - 1));
        m_count = 0;
        m_page.fill(0xFF);
        m_phase = phase::program_data;
        break;
    case op_read_sfdp:
        m_phase = phase::dummy;
        break;
    default:
        m_phase = phase::ignore;
        break;
    }
}

uint8_t flash_part::read_status()
{
    const uint8_t s = static_cast<uint8_t>((m_busy ? status_wip : 0) | (m_wel ? status_wel : 0));
    // WIP clears after a set number of status reads, whatever the board's
    // clock says: the reads are what a driver spends while it waits, and the
    // clock catches up with the part's busy time when WIP clears.
    if (m_busy && !m_stuck_wip && --m_busy_left == 0) {
        m_busy = false;
        m_wel = false;
        m_events.busy_ended();
    }
    return s;
}

void flash_part::execute()
{
    const uint8_t op = m_cmd;
    if (op == op_none || op == op_read || op == op_read_sfdp)
        return;
    const uint32_t erases = erase_size(op);
    const bool complete = (op == op_page_program && m_phase == phase::program_data) ||
                          (m_phase == phase::no_data && m_frame_len == (erases ? 1 + m_addr_bytes : 1));
    if (!complete) {
        m_events.violation(strprintf("%s (%02X) frame of %u bytes; not executed", command_name(op),
                                     op, m_frame_len));
        return;
    }
    if (erases != 0 || op == op_chip_erase) {
        const char* what = op == op_chip_erase ? "chip erase" : erases == sector_size ? "sector erase" : "block erase";
        const uint32_t unit = op == op_chip_erase ? m_size : erases;
        if (!m_wel) {
            m_events.violation(op == op_chip_erase
                                   ? strprintf("chip erase without write enable; nothing erased")
                                   : strprintf("%s at 0x%06X without write enable; nothing erased", what, m_addr));
            return;
        }
        // The address latch may hold anything from an earlier command (an
        // SFDP read leaves it beyond the array); a chip erase starts at 0.
        // The board's clock counts an erase below 64 KB as a sector erase's
        // time, one of 64 KB or more as a block erase's.
        const uint32_t start = op == op_chip_erase ? 0 : m_addr - m_addr % unit;
        erase(start, std::min(unit, m_size - start),
              op == op_chip_erase       ? busy_kind::chip_erase
              : erases < block_size ? busy_kind::sector_erase
                                        : busy_kind::block_erase);
        return;
    }
    switch (op) {
    case op_write_enable:
        m_wel = true;
        return;
    case op_write_disable:
        m_wel = false;
        return;
    case op_page_program:
        if (m_count == 0)
            return; // no data byte latched: nothing to program
        if (!m_wel) {
            m_events.violation(strprintf("page program at 0x%06X without write enable; nothing programmed",
                                         m_addr));
            return;
        }
        program();
        return;
    default:
        return;
    }
}

void flash_part::program()
{
    const uint32_t page = m_addr & ~(page_size - 1);
    if (m_page_start + m_count > page_size)
        m_events.violation(strprintf("page program at 0x%06X: %u data bytes run past the end of its page",
                                     m_addr, m_count));
    const uint32_t n = std::min(m_count, page_size);
    // With more than a page of data the oldest surviving byte is the one
    // the next byte would have replaced.
    const uint32_t first = m_count > page_size ? (m_page_start + m_count) & (page_size - 1) : m_page_start;
    const bool cut = m_events.begin_operation();
    const uint32_t done = cut ? n / 2 : n;
    // (Plain pointers: a byte stored through the vector could otherwise be
    // taken to change the vector itself, and everything be read again.)
    uint8_t* const mem = m_mem.data() + page;
    const uint8_t* const data = m_page.data();
    const bool any_weak = !m_weak.empty();
    for (uint32_t i = 0; i < done; ++i) {
        const uint32_t pos = (first + i) & (page_size - 1);
        if (!any_weak || !is_weak(page + pos))
            mem[pos] &= data[pos]; // programming only ever clears bits
    }
    ++m_programs;
    if (first + n <= page_size)
        m_events.flash_changed(page + first, n);
    else
        m_events.flash_changed(page, page_size);
    if (cut) {
        m_events.power_cut();
        return;
    }
    m_events.busy_started(busy_kind::page_program);
    start_busy(m_busy_reads);
    m_events.end_operation();
}

void flash_part::erase(uint32_t base, uint32_t len, busy_kind kind)
{
    const bool cut = m_events.begin_operation();
    const uint32_t done = cut ? len / 2 : len;
    std::fill_n(m_mem.begin() + base, done, uint8_t{0xFF});
    ++m_erases;
    m_events.flash_changed(base, done);
    if (cut) {
        m_events.power_cut();
        return;
    }
    m_events.busy_started(kind);
    start_busy(m_erase_busy_reads);
    m_events.end_operation();
}

void flash_part::start_busy(uint32_t reads)
{
    if (reads == 0 && !m_stuck_wip) {
        m_wel = false;
        m_events.busy_ended(); // no status read ever shows it busy
        return;
    }
    // WEL stays set for the length of the cycle and clears with WIP.
    m_busy = true;
    m_busy_left = reads;
}

bool flash_part::is_weak(uint32_t addr) const
{
    return !m_weak.empty() && std::binary_search(m_weak.begin(), m_weak.end(), addr);
}

void flash_part::trace_byte(uint8_t b)
{
    static const char hex[] = "0123456789ABCDEF";
    char s[3];
    char* p = s;
    if (m_frame_len > 0)
        *p++ = ' ';
    *p++ = hex[b >> 4];
    *p++ = hex[b & 15];
    m_trace->write(s, p - s);
}

} // namespace sim
