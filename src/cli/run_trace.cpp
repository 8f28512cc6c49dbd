#include "cli/run_trace.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "board/record_map.h"
#include "board/record_text.h"
#include "platform/console.h"
#include "platform/poll.h"
#include "util/file_util.h"
#include "util/json_line.h"
#include "util/md5.h"
#include "util/synced_file.h"
#include "util/text.h"

namespace {

using wall_clock = std::chrono::system_clock;

// Backups of one board taken within the same second get a suffix; past
// this many the directory is not one the tool should be filling.
constexpr int max_backup_names = 999;

struct utc_fields {
    int year;
    unsigned month, day;
    long hour, minute, second;
};

utc_fields utc_of(wall_clock::time_point when)
{
    using namespace std::chrono;
    const auto secs = floor<seconds>(when);
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss hms{secs - day};
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
            static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count())};
}

// `when` in UTC as a file name takes it, "20260504T130209Z".
std::string stamp_of(wall_clock::time_point when)
{
    const utc_fields u = utc_of(when);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02ld%02ld%02ldZ", u.year, u.month, u.day, u.hour,
                  u.minute, u.second);
    return text;
}

// "mac0":...,"mac1":...,"serial":...
void add_numbers(json_line& line, const board_numbers& b)
{
    const auto text = [](const std::optional<board_numbers::six>& v, auto how) {
        return v ? std::optional<std::string>(how(v->data())) : std::nullopt;
    };
    line.string_or_null("mac0", text(b.mac0, mac_text))
        .string_or_null("mac1", text(b.mac1, mac_text))
        .string_or_null("serial", text(b.serial, serial_text));
}

std::optional<board_numbers::six> unless_blank(const uint8_t* bytes)
{
    if (is_buf_all_ff(bytes, 6))
        return std::nullopt;
    board_numbers::six v;
    std::copy(bytes, bytes + 6, v.begin());
    return v;
}

std::string join_path(const std::string& dir, const std::string& name)
{
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\'))
        return dir + name;
    return dir + "/" + name;
}

// Bytes of a run id: 128 bits, 32 hex digits in the log.
constexpr size_t run_id_bytes = 16;

// Eight bytes of `v`, lowest first, fed to the digest.
void mix(md5_digest_state& st, uint64_t v)
{
    uint8_t b[8];
    for (auto& x : b) {
        x = static_cast<uint8_t>(v);
        v >>= 8;
    }
    md5_append(&st, b, sizeof b);
}

std::string new_run_id()
{
    uint8_t b[run_id_bytes];
    std::string why;
    if (os_random_bytes(b, sizeof b, why) != 0)
        throw trace_refused("Cannot make a run id for the production log: " + why +
                            ". Nothing was written to the flash.");
    const auto ns = [](auto clock_now) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_now.time_since_epoch()).count();
    };
    return run_id_of(b, ns(wall_clock::now()), ns(std::chrono::steady_clock::now()), os_process_id());
}

} // namespace

std::string run_id_of(const uint8_t random[16], int64_t real_ns, int64_t monotonic_ns, long pid)
{
    md5_digest_state st;
    md5_init(&st);
    md5_append(&st, random, run_id_bytes);
    mix(st, static_cast<uint64_t>(real_ns));
    mix(st, static_cast<uint64_t>(monotonic_ns));
    mix(st, static_cast<uint64_t>(pid));
    uint8_t id[md5_digest_len];
    md5_finish(&st, id);
    return hex_text(id, sizeof id, "", hex_case::lower);
}

namespace {

const char* result_word(run_result r)
{
    switch (r) {
    case run_result::ok:
        return "ok";
    case run_result::error:
        return "error";
    case run_result::interrupted:
        return "interrupted";
    }
    return "error";
}

} // namespace

trace_settings trace_settings_from_environment()
{
    trace_settings s;
    if (const char* v = std::getenv("ZANTIPOR_BACKUP_DIR"))
        s.backup_dir = v;
    if (const char* v = std::getenv("ZANTIPOR_LOG"))
        s.log_path = v;
    return s;
}

std::string utc_iso8601(wall_clock::time_point when)
{
    const utc_fields u = utc_of(when);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", u.year, u.month, u.day,
                  u.hour, u.minute, u.second);
    return text;
}

std::string backup_file_name(const uint8_t* mac0, wall_clock::time_point when, int n)
{
    const std::string text = stamp_of(when);
    std::string name = "nomac";
    if (mac0) {
        name = hex_text(mac0, rec::mac0.len);
    }
    name += "-";
    name += text;
    if (n > 1) {
        name += "-";
        name += std::to_string(n);
    }
    name += ".rom";
    return name;
}

run_trace::run_trace(trace_settings settings, std::string command, std::vector<std::string> args)
    : m_settings(std::move(settings)), m_command(std::move(command)), m_args(std::move(args))
{
}

run_trace::~run_trace()
{
    std::string ignored;
    if (m_log != os_no_file)
        os_close(m_log, ignored);
}

void run_trace::attach(unsigned long bios_base, const cpu_info& cpu)
{
    m_bios_base = bios_base;
    m_has_mac1 = cpu.has_mac1 != 0;
}

void run_trace::assigning(const rec::area& record, const uint8_t* value)
{
    if (record.offset == rec::mac0.offset)
        m_assign.emplace_back("mac0", mac_text(value));
    else if (record.offset == rec::mac1.offset)
        m_assign.emplace_back("mac1", mac_text(value));
    else if (record.offset == rec::serial_plain.offset)
        m_assign.emplace_back("serial", serial_text(value));
}

void run_trace::units_written(const unit_tally& tally, bool compared)
{
    m_units = tally;
    m_units_compared = compared;
}

void run_trace::not_advanced(const char* series_path, bool unsynced)
{
    m_not_advanced = series_path;
    m_unsynced = unsynced;
}

board_numbers run_trace::numbers_in(const bios_region& bios) const
{
    uint8_t b[6];
    board_numbers n;
    bios.read(rec::mac0.offset, b, sizeof b);
    n.mac0 = unless_blank(b);
    if (m_has_mac1) {
        bios.read(rec::mac1.offset, b, sizeof b);
        n.mac1 = unless_blank(b);
    }
    bios.read(rec::serial_plain.offset, b, sizeof b);
    n.serial = unless_blank(b);
    return n;
}

std::string run_trace::save_backup(const uint8_t* region, const board_numbers& held,
                                   wall_clock::time_point when) const
{
    const uint8_t* mac0 = held.mac0 ? held.mac0->data() : nullptr;
    for (int n = 1; n <= max_backup_names; ++n) {
        const std::string path = join_path(m_settings.backup_dir, backup_file_name(mac0, when, n));
        std::string why;
        bool taken = false;
        if (write_new_file_synced(path, region, bios_region_len, why, &taken) == 0)
            return path;
        if (!taken)
            throw trace_refused("Cannot save the board backup " + path + ": " + why +
                                ". Nothing was written to the flash.");
    }
    throw trace_refused("Cannot save the board backup in " + m_settings.backup_dir +
                        ": every name for this board and second is taken. Nothing was written "
                        "to the flash.");
}

int run_trace::append_line(const std::string& line, std::string& why)
{
    // One write of the whole line under the log's lock, so that a line of
    // another station appending to the same log never lands inside or over
    // it; synced, so that the line is on the disk before the flash changes.
    return os_append_once(m_log, line.data(), line.size(), why);
}

std::string run_log_file_name(wall_clock::time_point when, const std::string& host, const std::string& run_id)
{
    // The host name as the file system takes it everywhere.
    std::string h = host.empty() ? "nohost" : host;
    for (auto& c : h)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            c = '_';
    return stamp_of(when) + "-" + h + "-" + run_id + ".log";
}

void run_trace::open_log(wall_clock::time_point now)
{
    std::string why;
    m_host = os_host_name();
    m_run_id = new_run_id();
    m_log_name = m_settings.log_path;
    if (os_check_directory(m_settings.log_path.c_str(), why) != 0) {
        m_log = os_open_append(m_settings.log_path.c_str(), why);
        if (m_log == os_no_file)
            throw trace_refused("Cannot open the production log " + m_settings.log_path +
                                " for appending: " + why + ". Nothing was written to the flash.");
        return;
    }
    // A log directory: a file of this run's own, that no other run writes
    // (its name holds the run id), created only where the name is free.
    m_log_name = join_path(m_settings.log_path, run_log_file_name(now, m_host, m_run_id));
    m_log = os_create_new(m_log_name.c_str(), why);
    m_new_file = true;
    if (m_log == os_no_file)
        throw trace_refused("Cannot create the production log " + m_log_name + ": " + why +
                            ". Nothing was written to the flash.");
}

void run_trace::before_first_write(flash_device& flash)
{
    const bios_region bios(flash, m_bios_base);
    const auto now = wall_clock::now();
    std::string why;

    // Neither the backup directory nor the log may be anything that a
    // write or an open waits on (a FIFO without a reader would hold the run,
    // and the series file it has locked, for ever): both are looked at
    // without waiting before either is used.
    if (!m_settings.backup_dir.empty() && os_check_directory(m_settings.backup_dir.c_str(), why) != 0)
        throw trace_refused("Cannot save the board backup in " + m_settings.backup_dir + ": " +
                            why + ". Nothing was written to the flash.");
    // The log is opened next: a log that cannot take the run's lines
    // refuses it before a backup is left behind.
    if (!m_settings.log_path.empty())
        open_log(now);

    board_numbers held;
    std::string backup_path;
    if (!m_settings.backup_dir.empty()) {
        std::unique_ptr<uint8_t[]> region(new uint8_t[bios_region_len]);
        bios.enable_access();
        for (unsigned long s = 0; s < bios_region_len; s += rec::sector_len)
            bios.read(s, region.get() + s, rec::sector_len);
        const auto at = [&](const rec::area& a) { return region.get() + a.offset; };
        held.mac0 = unless_blank(at(rec::mac0));
        if (m_has_mac1)
            held.mac1 = unless_blank(at(rec::mac1));
        held.serial = unless_blank(at(rec::serial_plain));
        backup_path = save_backup(region.get(), held, now);
        con_end_open_line();
        con_printf("Board backup saved to %s\n", backup_path.c_str());
    } else {
        bios.enable_access();
        held = numbers_in(bios);
    }

    if (m_log == os_no_file)
        return;
    json_line line;
    line.string("event", "start")
        .string("run", m_run_id)
        .string("time", utc_iso8601(now))
        .string("host", m_host)
        .string("command", m_command)
        .strings("args", m_args);
    add_numbers(line, held);
    line.object("assign", m_assign);
    if (!backup_path.empty())
        line.string("backup", backup_path);
    // A new file of the run's own is on the disk once its directory names it.
    if (append_line(line.text(), why) != 0 ||
        (m_new_file && os_sync_directory_of(m_log_name.c_str(), why) != 0))
        throw trace_refused("Cannot write to the production log " + m_log_name + ": " + why +
                            ". Nothing was written to the flash.");
    m_started = true;
}

void run_trace::read_board_now(flash_device& flash)
{
    if (!m_started)
        return;
    const bios_region bios(flash, m_bios_base);
    try {
        bios.enable_access();
        m_now = numbers_in(bios);
    } catch (const hw_timeout&) {
        m_now.reset();
    }
}

int run_trace::end(run_result result, int exit_status)
{
    if (!m_started)
        return 0;
    m_started = false;
    json_line line;
    line.string("event", "end")
        .string("run", m_run_id)
        .string("time", utc_iso8601(wall_clock::now()))
        .string("host", m_host)
        .string("command", m_command)
        .string("result", result_word(result))
        .number("exit", exit_status);
    // A board that no longer answered is not described as blank: its
    // numbers are null and the line says they were not read.
    add_numbers(line, m_now.value_or(board_numbers{}));
    if (!m_now)
        line.boolean("board_read", false);
    // The board took its number but the series file still names it, or
    // names the next one but may name this one again after a power loss.
    if (!m_not_advanced.empty())
        line.string(m_unsynced ? "not_synced" : "not_advanced", m_not_advanced);
    // How much of the flash the command erased and programmed, in 4 KB
    // sectors; with diff also how many already held their data.
    if (m_units) {
        if (m_units_compared)
            line.number("sectors_held", m_units->held);
        line.number("sectors_erased", m_units->erased)
            .number("sectors_programmed", m_units->programmed);
    }
    std::string why;
    if (append_line(line.text(), why) != 0) {
        con_end_open_line();
        con_printf("Cannot write to the production log %s: %s. The end of this run is not "
                   "logged.\n",
                   m_log_name.c_str(), why.c_str());
        return 1;
    }
    return 0;
}
