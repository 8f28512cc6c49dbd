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
#include "util/log_schema.h"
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

// A number as the log writes it.
std::string number_text(const board_number& n, const uint8_t* bytes)
{
    return n.shown == board_number::form::mac ? mac_text(bytes) : serial_text(bytes);
}

// "mac0":...,"mac1":...,"serial":...
void add_numbers(prodlog::log_line& line, const held_numbers& b)
{
    for (size_t i = 0; i < board_number_count; ++i) {
        const auto& v = b.value[i];
        line.text_or_null(*board_numbers[i].log,
                          v ? std::optional<std::string>(number_text(board_numbers[i], v->data())) : std::nullopt);
    }
}

std::optional<held_numbers::six> unless_blank(const uint8_t* bytes)
{
    if (is_buf_all_ff(bytes, 6))
        return std::nullopt;
    held_numbers::six v;
    std::copy(bytes, bytes + 6, v.begin());
    return v;
}

// The numbers of the model `cpu` in `bytes(area)`.
template <class Bytes>
held_numbers numbers_of(const cpu_info& cpu, Bytes bytes)
{
    held_numbers n;
    for (size_t i = 0; i < board_number_count; ++i)
        if (board_numbers[i].on(cpu))
            n.value[i] = unless_blank(bytes(board_numbers[i].area));
    return n;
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
    m_cpu = cpu;
}

void run_trace::assigning(const rec::area& record, const uint8_t* value)
{
    if (const board_number* n = board_number_at(record))
        m_assign.emplace_back(n->log->name, number_text(*n, value));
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

held_numbers run_trace::numbers_in(const bios_region& bios) const
{
    uint8_t b[6];
    return numbers_of(m_cpu, [&](const rec::area& a) {
        bios.read(a.offset, b, sizeof b);
        return b;
    });
}

std::string run_trace::save_backup(const uint8_t* region, const held_numbers& held,
                                   wall_clock::time_point when) const
{
    const auto& first = held.value[0]; // MAC0
    const uint8_t* mac0 = first ? first->data() : nullptr;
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

    held_numbers held;
    std::string backup_path;
    if (!m_settings.backup_dir.empty()) {
        std::unique_ptr<uint8_t[]> region(new uint8_t[bios_region_len]);
        bios.enable_access();
        for (unsigned long s = 0; s < bios_region_len; s += rec::sector_len)
            bios.read(s, region.get() + s, rec::sector_len);
        held = numbers_of(m_cpu, [&](const rec::area& a) { return region.get() + a.offset; });
        backup_path = save_backup(region.get(), held, now);
        con_end_open_line();
        con_printf("Board backup saved to %s\n", backup_path.c_str());
    } else {
        bios.enable_access();
        held = numbers_in(bios);
    }

    if (m_log == os_no_file)
        return;
    prodlog::log_line line(prodlog::start);
    line.text(prodlog::run, m_run_id)
        .text(prodlog::time, utc_iso8601(now))
        .text(prodlog::host, m_host)
        .text(prodlog::command, m_command)
        .texts(prodlog::args, m_args);
    add_numbers(line, held);
    line.members(prodlog::assign, m_assign);
    if (!backup_path.empty())
        line.text(prodlog::backup, backup_path);
    // A new file of the run's own is on the disk once its directory names it.
    if (append_line(line.line(), why) != 0 ||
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

int run_trace::end(run_result result, unsigned long long ns, flash_changes changes)
{
    if (!m_started)
        return 0;
    m_started = false;
    const run_result_row& row = row_of(result);
    prodlog::log_line line(prodlog::end);
    line.text(prodlog::run, m_run_id)
        .text(prodlog::time, utc_iso8601(wall_clock::now()))
        .text(prodlog::host, m_host)
        .text(prodlog::command, m_command)
        .text(prodlog::result, row.word)
        .number(prodlog::exit_status, row.exit_status)
        .seconds(prodlog::seconds, ns)
        .flag_or_null(prodlog::changed, changes == flash_changes::unknown
                                            ? std::nullopt
                                            : std::optional<bool>(changes == flash_changes::made));
    // A board that no longer answered is not described as blank: its
    // numbers are null and the line says they were not read.
    add_numbers(line, m_now.value_or(held_numbers{}));
    if (!m_now)
        line.flag(prodlog::board_read, false);
    // The board took its number but the series file still names it, or
    // names the next one but may name this one again after a power loss.
    if (!m_not_advanced.empty())
        line.text(m_unsynced ? prodlog::not_synced : prodlog::not_advanced, m_not_advanced);
    // How much of the flash the command erased and programmed, in 4 KB
    // sectors; with diff also how many already held their data.
    if (m_units) {
        if (m_units_compared)
            line.number(prodlog::sectors_held, m_units->held);
        line.number(prodlog::sectors_erased, m_units->erased)
            .number(prodlog::sectors_programmed, m_units->programmed);
    }
    std::string why;
    if (append_line(line.line(), why) != 0) {
        con_end_open_line();
        con_printf("Cannot write to the production log %s: %s. The end of this run is not "
                   "logged.\n",
                   m_log_name.c_str(), why.c_str());
        return 1;
    }
    return 0;
}
