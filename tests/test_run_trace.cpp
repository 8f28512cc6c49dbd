// The backup taken before a run's first write and the production log of the
// runs that write (ZANTIPOR_BACKUP_DIR, ZANTIPOR_LOG): what they hold, that
// they are on the disk before the flash changes, also when the run is then
// cut, and that a backup or log that cannot be written refuses the run with
// the flash untouched.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/run_trace.h"
#include "fault_scenarios.h"
#include "platform/locked_file.h"
#include "platform/os_files.h"
#include "platform/poll.h"
#include "tools/log_check.h"
#include "util/log_schema.h"
#include "util/run_result.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace fault_test;

namespace {

constexpr uint32_t mac0_at = 0x3FFB0;
constexpr uint32_t mac1_at = 0x3FA00;
constexpr uint32_t serial_at = 0x3FF58;

// Sets an environment variable for the time of one test.
class scoped_env {
public:
    scoped_env(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~scoped_env()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

bytes region_of(const bytes& flash)
{
    return {flash.end() - region_size, flash.end()};
}

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool blank(const bytes& flash, uint32_t offset)
{
    const uint32_t a = static_cast<uint32_t>(flash.size()) - region_size + offset;
    return std::all_of(flash.begin() + a, flash.begin() + a + 6, [](uint8_t b) { return b == 0xFF; });
}

std::string hex_of(const bytes& flash, uint32_t offset, const char* sep)
{
    const uint32_t a = static_cast<uint32_t>(flash.size()) - region_size + offset;
    std::string s;
    char two[3];
    for (uint32_t i = 0; i < 6; ++i) {
        std::snprintf(two, sizeof two, "%02X", flash[a + i]);
        s += (i ? sep : "") + std::string(two);
    }
    return s;
}

// What the log should say a board holds, read from its flash bytes.
json numbers_of(const bytes& flash, bool has_mac1)
{
    auto value = [&](uint32_t at, const char* sep) -> json {
        return blank(flash, at) ? json(nullptr) : json(hex_of(flash, at, sep));
    };
    return {{"mac0", value(mac0_at, ":")},
            {"mac1", has_mac1 ? value(mac1_at, ":") : json(nullptr)},
            {"serial", value(serial_at, " ")}};
}

const scenario& scenario_named(const std::string& name)
{
    static const std::vector<scenario> all = write_scenarios();
    for (const auto& sc : all)
        if (sc.name == name)
            return sc;
    throw std::logic_error("no scenario " + name);
}

// A scenario laid out in a directory of its own, with ZANTIPOR_LOG naming
// the production log there for the time of a test.
struct logged_scenario {
    explicit logged_scenario(const std::string& name)
        : sc(scenario_named(name)), setup(lay_out(sc, dir)), log(dir.file("prod.log")), env("ZANTIPOR_LOG", log)
    {
    }
    const scenario& sc;
    temp_dir dir;
    laid_out setup;
    std::string log;
    scoped_env env;
};

// What the log check finds in one log.
zlog::check_result checked(const std::string& log)
{
    zlog::log_checker check;
    check.add_file(log);
    return check.result();
}

// The backup file of a run that made exactly one, as its path.
std::string only_backup(const std::string& dir)
{
    const auto names = names_in(dir);
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? "" : dir + "/" + names.front();
}

// --- The backup ---------------------------------------------------------

class Backup : public testing::TestWithParam<scenario> {};

TEST_P(Backup, HoldsTheRegionBeforeTheFirstWriteAlsoWhenTheRunIsCut)
{
    const scenario& sc = GetParam();
    temp_dir dir;
    const laid_out setup = lay_out(sc, dir);
    const std::string backups = dir.file("backups");
    fs::create_directory(backups);
    scoped_env env("ZANTIPOR_BACKUP_DIR", backups);
    const bytes before = region_of(setup.flash);
    const std::string mac = blank(setup.flash, mac0_at) ? "nomac" : hex_of(setup.flash, mac0_at, "");

    sim::board whole(setup.cfg, setup.flash);
    // When the part changes for the first time, the backup is there, whole.
    bool seen_at_first_change = false;
    whole.on_flash_change([&](uint32_t, uint32_t) {
        if (seen_at_first_change)
            return;
        seen_at_first_change = true;
        const auto names = names_in(backups);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(read_file(backups + "/" + names[0]), before);
    });
    const tool_run r = run_tool(whole, setup.args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(seen_at_first_change);
    const std::string path = only_backup(backups);
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                 std::regex(mac + "-[0-9]{8}T[0-9]{6}Z\\.rom")))
        << path;
    EXPECT_TRUE(has(r.out, "\nBoard backup saved to " + path + "\n")) << r.out;
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(whole.protocol_violations(), 0u);

    // Cut at the first and at the last erase or program.
    const uint32_t n = whole.erase_count() + whole.program_count();
    for (const uint32_t k : {1u, n}) {
        SCOPED_TRACE("power cut at erase/program " + std::to_string(k));
        fs::remove_all(backups);
        fs::create_directory(backups);
        write_inputs(sc, dir);
        sim::board_config cfg = setup.cfg;
        cfg.faults.power_cut_after = k;
        sim::board b(cfg, setup.flash);
        EXPECT_THROW(run_tool(b, setup.args), sim::power_lost);
        EXPECT_EQ(read_file(only_backup(backups)), before);
    }
}

INSTANTIATE_TEST_SUITE_P(WriteCommands, Backup, testing::ValuesIn(write_scenarios()),
                         [](const testing::TestParamInfo<scenario>& info) {
                             std::string name;
                             for (char c : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(BackupName, MacAndUtcTimeAndASuffixWhenTaken)
{
    using namespace std::chrono;
    const sys_days day = year{2026} / May / 4;
    const system_clock::time_point t = day + hours{13} + minutes{2} + seconds{9} + milliseconds{700};
    const uint8_t mac[6] = {0x00, 0x90, 0xFB, 0x0A, 0xBC, 0x03};
    EXPECT_EQ(backup_file_name(mac, t, 1), "0090FB0ABC03-20260504T130209Z.rom");
    EXPECT_EQ(backup_file_name(mac, t, 2), "0090FB0ABC03-20260504T130209Z-2.rom");
    EXPECT_EQ(backup_file_name(nullptr, t, 3), "nomac-20260504T130209Z-3.rom");
    EXPECT_EQ(utc_iso8601(t), "2026-05-04T13:02:09Z");
}

TEST(BackupName, ANameTakenOnTheDiskGetsTheNextSuffix)
{
    temp_dir dir;
    const scenario& sc = scenario_named("wcmos");
    const laid_out setup = lay_out(sc, dir);
    const std::string backups = dir.file("backups");
    fs::create_directory(backups);
    scoped_env env("ZANTIPOR_BACKUP_DIR", backups);
    const uint32_t mac = static_cast<uint32_t>(setup.flash.size()) - region_size + mac0_at;
    // The names of this board for the next few seconds are taken.
    const auto now = std::chrono::system_clock::now();
    std::set<std::string> taken;
    for (int s = 0; s < 10; ++s) {
        const std::string name = backup_file_name(&setup.flash[mac], now + std::chrono::seconds{s}, 1);
        write_text(backups + "/" + name, "taken");
        taken.insert(name);
    }
    sim::board b(setup.cfg, setup.flash);
    const tool_run r = run_tool(b, setup.args);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> made;
    for (const auto& name : names_in(backups))
        if (!taken.count(name))
            made.push_back(name);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].ends_with("Z-2.rom")) << made[0];
    EXPECT_TRUE(taken.count(made[0].substr(0, made[0].size() - 6) + ".rom")) << made[0];
    EXPECT_EQ(read_file(backups + "/" + made[0]), region_of(setup.flash));
    for (const auto& name : taken)
        EXPECT_EQ(read_text(backups + "/" + name), "taken");
}

// --- Refusals ---------------------------------------------------------------

struct unwritable {
    const char* name;
    const char* variable;
    // In the test's directory unless absolute; "FILE" there is a plain
    // file, "DIR" a directory, "FIFO" a FIFO without a reader.
    const char* path;
    const char* message;
};

class Unwritable : public testing::TestWithParam<unwritable> {};

TEST_P(Unwritable, RefusesTheRunWithTheFlashUntouched)
{
    const unwritable& c = GetParam();
    const scenario& sc = scenario_named("wmac plain");
    temp_dir dir;
    const laid_out setup = lay_out(sc, dir);
    write_text(dir.file("FILE"), "a file, not a directory");
    fs::create_directory(dir.file("DIR"));
    ASSERT_EQ(::mkfifo(dir.file("FIFO").c_str(), 0600), 0);
    const auto files_before = names_in(dir.path().string());
    scoped_env env(c.variable, c.path[0] == '/' ? std::string(c.path) : dir.file(c.path));

    sim::board b(setup.cfg, setup.flash);
    const tool_run r = run_tool(b, setup.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, c.message)) << r.out;
    EXPECT_TRUE(has(r.out, "Nothing was written to the flash.\nError\n")) << r.out;
    EXPECT_EQ(b.flash(), setup.flash);
    EXPECT_EQ(b.erase_count() + b.program_count(), 0u);
    // The MAC file has not moved on, and no staged copy is left.
    EXPECT_EQ(read_file(dir.file("mac.txt")), sc.files[0].content);
    EXPECT_EQ(names_in(dir.path().string()), files_before);
    EXPECT_TRUE(names_in(dir.file("DIR")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    BackupAndLog, Unwritable,
    testing::Values(
        unwritable{"BackupDirMissing", "ZANTIPOR_BACKUP_DIR", "missing",
                   "Cannot save the board backup "},
        unwritable{"BackupDirIsAFile", "ZANTIPOR_BACKUP_DIR", "FILE", "Cannot save the board backup "},
        unwritable{"LogInAMissingDir", "ZANTIPOR_LOG", "missing/prod.log",
                   "Cannot open the production log "},
        // A log directory where the run's file cannot be made.
        unwritable{"LogDirectoryTakesNoFile", "ZANTIPOR_LOG", "/proc", "Cannot create the production log /proc/"},
        // Nothing that an open or a write waits on: a FIFO without a reader
        // would hold the run, and the MAC file it has locked, for ever.
        unwritable{"LogIsAFifo", "ZANTIPOR_LOG", "FIFO",
                   "/FIFO for appending: it is a FIFO, not a plain file. Nothing"},
        unwritable{"LogIsADevice", "ZANTIPOR_LOG", "/dev/null",
                   "Cannot open the production log /dev/null for appending: it is a character device, "
                   "not a plain file. Nothing"},
        unwritable{"BackupDirIsAFifo", "ZANTIPOR_BACKUP_DIR", "FIFO",
                   "/FIFO: it is a FIFO, not a directory. Nothing"},
        unwritable{"BackupDirIsADevice", "ZANTIPOR_BACKUP_DIR", "/dev/null",
                   "Cannot save the board backup in /dev/null: it is a character device, not a directory. "
                   "Nothing"}),
    [](const testing::TestParamInfo<unwritable>& info) { return std::string(info.param.name); });

TEST(Trace, NothingForRunsThatDoNotWrite)
{
    temp_dir dir;
    const std::string backups = dir.file("backups");
    fs::create_directory(backups);
    const std::string log = dir.file("prod.log");
    scoped_env backup_env("ZANTIPOR_BACKUP_DIR", backups);
    scoped_env log_env("ZANTIPOR_LOG", log);
    write_text(dir.file("mac.txt"), "00 90 FB 01 02 03\n");
    write_text(dir.file("serial.txt"), "00 01 02 03 04 05\n");
    const bytes flash = service_flash(0x400000);

    const std::vector<std::vector<std::string>> runs = {
        {"rmac"}, {"rserial"}, {"riso"}, {"kbdver"}, {"rchecksum"}, {"rbios", dir.file("saved.rom")},
        // refused before a write: records already set, no disk on 4 MB, no image
        {"wserial", dir.file("serial.txt")}, {"wmac", dir.file("mac.txt"), "ifempty"},
        {"wdisk", dir.file("mac.txt")}, {"u", dir.file("missing.rom")},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        sim::board b(board_config_for("LG", 0x400000), flash);
        const tool_run r = run_tool(b, args);
        EXPECT_EQ(b.erase_count() + b.program_count(), 0u) << r.out;
        EXPECT_FALSE(has(r.out, "Board backup")) << r.out;
        EXPECT_TRUE(names_in(backups).empty());
        EXPECT_FALSE(fs::exists(log));
    }
}

// --- The production log -------------------------------------------------

struct log_case {
    std::string name;
    std::string scenario;
    std::string model;        // overrides the scenario's
    std::vector<std::string> args; // overrides; "@NAME" as in scenarios
    json assign;
};

std::vector<log_case> log_cases()
{
    return {
        {"wmac", "wmac plain", "", {}, {{"mac0", "00:90:FB:01:02:03"}}},
        {"wmac_blank", "wmac intel blank", "", {}, {{"mac0", "00:90:FB:01:02:FF"}}},
        {"wmac1_LH", "wmac plain", "LH", {"wmac1", "@mac.txt"}, {{"mac1", "00:90:FB:01:02:03"}}},
        {"wserial", "wserial", "", {}, {{"serial", "00 01 02 03 04 05"}}},
        {"wserial_force", "wserial force", "", {}, {{"serial", "00 01 02 03 04 05"}}},
        {"wiso", "wiso", "", {}, json::object()},
        {"wiso_force", "wiso force", "", {}, json::object()},
        {"u", "u", "", {}, json::object()},
        {"u_LH", "u", "LH", {}, json::object()},
        // The numbers of the saved region are what wrecords gives the board.
        {"wrecords", "wrecords", "", {}, {{"mac0", hex_of(service_region(), mac0_at, ":")},
                                          {"serial", hex_of(service_region(), serial_at, " ")}}},
        {"wrecords_LH", "wrecords", "LH", {}, {{"mac0", hex_of(service_region(), mac0_at, ":")},
                                               {"mac1", hex_of(service_region(), mac1_at, ":")},
                                               {"serial", hex_of(service_region(), serial_at, " ")}}},
    };
}

class LogLines : public testing::TestWithParam<log_case> {};

TEST_P(LogLines, StartAndEndNameTheBoardAndWhatItWasGiven)
{
    const log_case& c = GetParam();
    scenario sc = scenario_named(c.scenario);
    if (!c.model.empty())
        sc.model = c.model;
    if (!c.args.empty())
        sc.args = c.args;
    const bool lh = sc.model == "LH";
    temp_dir dir;
    const laid_out setup = lay_out(sc, dir);
    const std::string log = dir.file("prod.log");
    // A run of another station before this one.
    const std::string earlier_id = "0123456789abcdef0123456789abcdef";
    const std::string earlier =
        "{\"event\":\"start\",\"run\":\"" + earlier_id + "\",\"time\":\"2026-01-01T00:00:00Z\",\"host\":\"other\","
        "\"command\":\"u\",\"mac0\":null,\"mac1\":null,\"serial\":null,\"assign\":{}}\n"
        "{\"event\":\"end\",\"run\":\"" + earlier_id + "\",\"time\":\"2026-01-01T00:00:09Z\",\"host\":\"other\","
        "\"command\":\"u\",\"result\":\"ok\",\"mac0\":null,\"mac1\":null,\"serial\":null}\n";
    write_text(log, earlier); // appended to, never rewritten
    scoped_env env("ZANTIPOR_LOG", log);

    sim::board b(setup.cfg, setup.flash);
    const tool_run r = run_tool(b, setup.args);
    ASSERT_EQ(r.status, 0) << r.out;

    const std::string text = read_text(log);
    ASSERT_TRUE(text.starts_with(earlier));
    ASSERT_TRUE(text.ends_with("\n"));
    const auto lines = lines_of(text.substr(earlier.size()));
    ASSERT_EQ(lines.size(), 2u) << text;
    const json start = json::parse(lines[0]);
    const json end = json::parse(lines[1]);
    const std::regex utc("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");

    EXPECT_EQ(start["event"], "start");
    // 128 random bits, the same on both lines of the run, another than the
    // other run's.
    EXPECT_TRUE(std::regex_match(start["run"].get<std::string>(), std::regex("[0-9a-f]{32}"))) << start;
    EXPECT_EQ(end["run"], start["run"]);
    EXPECT_NE(start["run"], earlier_id);
    EXPECT_TRUE(std::regex_match(start["time"].get<std::string>(), utc)) << start;
    EXPECT_EQ(start["host"], os_host_name());
    EXPECT_EQ(start["command"], sc.args[0]);
    EXPECT_EQ(start["args"], json(std::vector<std::string>(setup.args.begin() + 1, setup.args.end())));
    const json held = numbers_of(setup.flash, lh);
    EXPECT_EQ(start["mac0"], held["mac0"]);
    EXPECT_EQ(start["mac1"], held["mac1"]);
    EXPECT_EQ(start["serial"], held["serial"]);
    EXPECT_EQ(start["assign"], c.assign);
    EXPECT_FALSE(start.contains("backup"));

    EXPECT_EQ(end["event"], "end");
    EXPECT_TRUE(std::regex_match(end["time"].get<std::string>(), utc)) << end;
    EXPECT_LE(start["time"].get<std::string>(), end["time"].get<std::string>());
    EXPECT_EQ(end["host"], start["host"]);
    EXPECT_EQ(end["command"], start["command"]);
    EXPECT_EQ(end["result"], "ok");
    EXPECT_EQ(end["exit"], 0);
    EXPECT_EQ(end["changed"], true);
    // The run's duration in seconds, to the millisecond.
    ASSERT_TRUE(end["seconds"].is_number()) << end;
    EXPECT_GE(end["seconds"].get<double>(), 0.0);
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(",\"seconds\":[0-9]+\\.[0-9]{3},"))) << lines[1];
    // Every field of both lines is one of the log's, of its type: the check
    // reads them against the same table.
    for (const auto& [line, event] : {std::pair{&start, &prodlog::start}, std::pair{&end, &prodlog::end}})
        for (const auto& [key, value] : line->items())
            EXPECT_NE(prodlog::use_in(*event, key), nullptr) << event->name << " " << key;
    const json now = numbers_of(b.flash(), lh);
    EXPECT_EQ(end["mac0"], now["mac0"]);
    EXPECT_EQ(end["mac1"], now["mac1"]);
    EXPECT_EQ(end["serial"], now["serial"]);
    // What was assigned is what the board holds now.
    for (const auto& [record, value] : c.assign.items())
        EXPECT_EQ(end[record], value) << record;

    // The log reads as a production log: nothing to report.
    EXPECT_TRUE(checked(log).clean());
}

INSTANTIATE_TEST_SUITE_P(Commands, LogLines, testing::ValuesIn(log_cases()),
                         [](const testing::TestParamInfo<log_case>& info) { return info.param.name; });

// Boards booted from one image may run before the kernel's generator is
// seeded, and draw the same random bytes: their runs' ids still differ.
TEST(Log, RunIdsDifferWhenTheRandomSourceRepeatsItself)
{
    struct same_bytes {
        same_bytes()
        {
            os_random_source_in_tests = [](void* buf, size_t len, std::string&) {
                std::fill_n(static_cast<uint8_t*>(buf), len, uint8_t{0x5A});
                return 0;
            };
        }
        ~same_bytes() { os_random_source_in_tests = nullptr; }
    } repeating;
    logged_scenario t("wmac plain");
    constexpr int runs = 40;
    for (int i = 0; i < runs; ++i) {
        sim::board b(t.setup.cfg, t.setup.flash);
        ASSERT_EQ(run_tool(b, t.setup.args).status, 0);
    }
    std::set<std::string> ids;
    const auto lines = lines_of(read_text(t.log));
    ASSERT_EQ(lines.size(), 2u * runs);
    for (size_t i = 0; i < lines.size(); i += 2) {
        const json start = json::parse(lines[i]), end = json::parse(lines[i + 1]);
        EXPECT_EQ(start["run"], end["run"]);
        ids.insert(start["run"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(runs));
    const auto result = checked(t.log);
    EXPECT_EQ(result.runs, static_cast<size_t>(runs));
    EXPECT_TRUE(result.clean());
}

// What tells the runs of such boards apart: either clock, to the
// nanosecond, or the process id.
TEST(Log, RunIdMixesTheClocksAndTheProcessId)
{
    const uint8_t same[16] = {};
    const std::string id = run_id_of(same, 1'700'000'000'000'000'000, 12'000'000'000, 321);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    EXPECT_EQ(run_id_of(same, 1'700'000'000'000'000'000, 12'000'000'000, 321), id);
    const std::string others[] = {
        run_id_of(same, 1'700'000'000'000'000'001, 12'000'000'000, 321),
        run_id_of(same, 1'700'000'000'000'000'000, 12'000'000'001, 321),
        run_id_of(same, 1'700'000'000'000'000'000, 12'000'000'000, 322),
    };
    const std::set<std::string> all = {id, others[0], others[1], others[2]};
    EXPECT_EQ(all.size(), 4u);
    uint8_t random[16] = {};
    random[15] = 1;
    EXPECT_NE(run_id_of(random, 1'700'000'000'000'000'000, 12'000'000'000, 321), id);
}

// A log directory (a share for the whole line): each run a file of its own,
// named by its start time, host and run id, with its start and end line.
TEST(Log, ADirectoryGetsAFileForEveryRun)
{
    logged_scenario t("wmac plain");
    const std::string dir = t.dir.file("logs");
    fs::create_directory(dir);
    scoped_env env("ZANTIPOR_LOG", dir);
    for (int i = 0; i < 3; ++i) {
        sim::board b(t.setup.cfg, t.setup.flash);
        const tool_run r = run_tool(b, t.setup.args);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    const auto names = names_in(dir);
    ASSERT_EQ(names.size(), 3u);
    std::string host = os_host_name();
    for (auto& c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            c = '_';
    for (const auto& name : names) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(name, m, std::regex("([0-9]{8}T[0-9]{6}Z)-(.*)-([0-9a-f]{32})\\.log"))) << name;
        EXPECT_EQ(m[2], host);
        const auto lines = lines_of(read_text(dir + "/" + name));
        ASSERT_EQ(lines.size(), 2u);
        const json start = json::parse(lines[0]), end = json::parse(lines[1]);
        EXPECT_EQ(start["event"], "start");
        EXPECT_EQ(end["event"], "end");
        EXPECT_EQ(start["run"], m[3].str());
        EXPECT_EQ(end["run"], m[3].str());
        const std::string t0 = start["time"];
        EXPECT_EQ(m[1].str(), t0.substr(0, 4) + t0.substr(5, 2) + t0.substr(8, 5) + t0.substr(14, 2) + t0.substr(17, 3));
    }
    EXPECT_FALSE(fs::exists(t.log));
    const auto result = checked(dir);
    EXPECT_EQ(result.logs, 3u);
    EXPECT_EQ(result.runs, 3u);
    EXPECT_TRUE(result.clean());
}

// Appends to one log wait for the record lock another machine's station
// holds (here another process), so that no two land at one end offset.
TEST(Log, AppendsWaitForTheLogsLock)
{
    logged_scenario t("wmac plain");
    write_text(t.log, "");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(t.log.c_str(), O_WRONLY);
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_SETLKW, &l) != 0)
            ::_exit(1);
        const char c = 'L';
        if (::write(ready[1], &c, 1) != 1)
            ::_exit(1);
        ::usleep(800'000);
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    const auto began = std::chrono::steady_clock::now();
    sim::board b(t.setup.cfg, t.setup.flash);
    const tool_run r = run_tool(b, t.setup.args);
    const auto took = std::chrono::steady_clock::now() - began;
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_GE(took, std::chrono::milliseconds(500)) << "the start line waited for the lock";
    EXPECT_EQ(lines_of(read_text(t.log)).size(), 2u);
    EXPECT_TRUE(checked(t.log).clean());
}

TEST(Log, ACutRunLeavesItsStartAlone)
{
    for (const char* name : {"wmac plain", "u"}) {
        SCOPED_TRACE(name);
        logged_scenario t(name);
        sim::board_config cfg = t.setup.cfg;
        cfg.faults.power_cut_after = 1;
        sim::board b(cfg, t.setup.flash);
        EXPECT_THROW(run_tool(b, t.setup.args), sim::power_lost);

        const auto lines = lines_of(read_text(t.log));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(json::parse(lines[0])["event"], "start");
        const auto result = checked(t.log);
        ASSERT_EQ(result.boards.size(), 1u);
        EXPECT_EQ(result.boards[0].why, zlog::board_doubt::cut);
    }
}

// A byte that does not take its program: the read-back fails, and the end
// line tells that failure from the others.
TEST(Log, AFailedReadBackEndsVerifyFailed)
{
    logged_scenario t("wmac intel blank");
    sim::board_config cfg = t.setup.cfg;
    cfg.faults.weak_bytes = {t.sc.flash_size - region_size + mac0_at + 1}; // 0x90 does not take
    sim::board b(cfg, t.setup.flash);
    const tool_run r = run_tool(b, t.setup.args);
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Verify MAC address failed\n")) << r.out;

    const auto lines = lines_of(read_text(t.log));
    ASSERT_EQ(lines.size(), 2u);
    const json end = json::parse(lines[1]);
    EXPECT_EQ(end["result"], "verify_failed");
    EXPECT_EQ(end["exit"], 1);
    EXPECT_EQ(end["changed"], true);
    EXPECT_EQ(end["mac0"], numbers_of(b.flash(), false)["mac0"]);
    EXPECT_NE(end["mac0"], "00:90:FB:01:02:FF");
}

// An operator's stop in the middle of the write: the address is finished
// and the end line says "interrupted" with what the board holds now.
TEST(Log, AnInterruptedRunEndsWithWhatTheBoardHolds)
{
    logged_scenario t("wmac plain");
    sim::board_config cfg = t.setup.cfg;
    cfg.faults.signal_after = 1;
    cfg.faults.signal = "TERM";
    sim::board b(cfg, t.setup.flash);
    const tool_run r = run_tool(b, t.setup.args);
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nInterrupted\nError\n")) << r.out;

    const auto lines = lines_of(read_text(t.log));
    ASSERT_EQ(lines.size(), 2u);
    const json end = json::parse(lines[1]);
    EXPECT_EQ(end["result"], "interrupted");
    EXPECT_EQ(end["exit"], 1);
    EXPECT_EQ(end["changed"], true);
    EXPECT_EQ(end["mac0"], "00:90:FB:01:02:03");
    EXPECT_FALSE(end.contains("board_read"));
}

// However a logged run ends, its end line's result and the console's
// closing line and exit status come from the one table of results; the
// line says whether the flash changed, or that the run cannot tell.
struct ending_case {
    const char* name;
    const char* scenario;
    std::function<void(sim::board_config&, uint32_t region_base)> fault;
    run_result result;
    json changed;
};

class EndLine : public testing::TestWithParam<ending_case> {};

TEST_P(EndLine, ResultAndClosingLineFromOneTable)
{
    const ending_case& c = GetParam();
    const poll_limits_t limits = poll_limits();
    poll_limits().flash_busy = std::chrono::milliseconds(50);
    logged_scenario t(c.scenario);
    sim::board_config cfg = t.setup.cfg;
    c.fault(cfg, t.sc.flash_size - region_size);
    sim::board b(cfg, t.setup.flash);
    const tool_run r = run_tool(b, t.setup.args);
    poll_limits() = limits;

    const run_result_row& row = row_of(c.result);
    EXPECT_EQ(r.status, row.exit_status) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n" + std::string(row.closing) + "\n")) << r.out;
    const auto lines = lines_of(read_text(t.log));
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const json end = json::parse(lines[1]);
    EXPECT_EQ(end["result"], row.word);
    EXPECT_EQ(end["exit"], row.exit_status);
    EXPECT_EQ(end["changed"], c.changed);
    EXPECT_TRUE(end["seconds"].is_number()) << end;
    // The check reads the line.
    EXPECT_EQ(checked(t.log).runs, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Log, EndLine,
    testing::Values(
        ending_case{"Ok", "wmac plain", [](sim::board_config&, uint32_t) {}, run_result::ok, true},
        ending_case{"UpdateOk", "u", [](sim::board_config&, uint32_t) {}, run_result::ok, true},
        ending_case{"ReadBackDiffers", "wmac intel blank",
                    [](sim::board_config& cfg, uint32_t base) { cfg.faults.weak_bytes = {base + mac0_at + 1}; },
                    run_result::verify_failed, true},
        // A sector of the image that does not take its program: the update's
        // own verify finds it.
        ending_case{"UpdateVerifyFails", "u",
                    [](sim::board_config& cfg, uint32_t base) { cfg.faults.weak_bytes = {base + 0x10}; },
                    run_result::verify_failed, true},
        ending_case{"ControllerError", "wmac plain",
                    [](sim::board_config& cfg, uint32_t) { cfg.faults.spi_error_after = 1; },
                    run_result::failed_changed, true},
        // Cut off in the part's busy wait after the first write it was sent.
        ending_case{"StuckInTheFirstWrite", "wmac plain",
                    [](sim::board_config& cfg, uint32_t) { cfg.faults.stuck_wip = true; },
                    run_result::failed_changed, nullptr},
        ending_case{"Interrupted", "wmac plain",
                    [](sim::board_config& cfg, uint32_t) {
                        cfg.faults.signal_after = 1;
                        cfg.faults.signal = "TERM";
                    },
                    run_result::interrupted, true}),
    [](const testing::TestParamInfo<ending_case>& info) { return std::string(info.param.name); });

TEST(Log, NamesTheBackupOfTheRun)
{
    const scenario& sc = scenario_named("wserial force");
    temp_dir dir;
    const laid_out setup = lay_out(sc, dir);
    const std::string backups = dir.file("backups");
    fs::create_directory(backups);
    const std::string log = dir.file("prod.log");
    scoped_env backup_env("ZANTIPOR_BACKUP_DIR", backups);
    scoped_env log_env("ZANTIPOR_LOG", log);
    sim::board b(setup.cfg, setup.flash);
    const tool_run r = run_tool(b, setup.args);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto lines = lines_of(read_text(log));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::parse(lines[0])["backup"], only_backup(backups));
}

// A part that stays busy after the MAC address is programmed: the run times
// out, the board cannot be read at its end, and the MAC file stays where it
// was, so the next board gets the same address. The check does not take the
// first board for a blank one: it is a board to check, and the second
// handout is named with it.
TEST(Log, ABoardNotReadAtTheEndIsNotABlankBoard)
{
    const poll_limits_t limits = poll_limits();
    poll_limits().flash_busy = std::chrono::milliseconds(50);
    logged_scenario t("wmac intel blank");
    sim::board_config stuck = t.setup.cfg;
    stuck.faults.stuck_wip = true;
    sim::board first(stuck, t.setup.flash);
    const tool_run r1 = run_tool(first, t.setup.args);
    sim::board second(t.setup.cfg, t.setup.flash);
    const tool_run r2 = run_tool(second, t.setup.args);
    poll_limits() = limits;
    EXPECT_EQ(r1.status, 1) << r1.out;
    EXPECT_EQ(r2.status, 0) << r2.out;

    const auto lines = lines_of(read_text(t.log));
    ASSERT_EQ(lines.size(), 4u);
    const json end = json::parse(lines[1]);
    // The program was sent and never seen to finish: the run cannot tell
    // whether the flash changed, and counts it as changed.
    EXPECT_EQ(end["result"], "failed_changed");
    EXPECT_EQ(end["changed"], nullptr);
    EXPECT_EQ(end["board_read"], false);
    EXPECT_EQ(end["mac0"], nullptr);
    const auto result = checked(t.log);
    ASSERT_EQ(result.boards.size(), 1u);
    EXPECT_EQ(result.boards[0].why, zlog::board_doubt::unread);
    ASSERT_EQ(result.boards[0].also.size(), 1u);
    EXPECT_EQ(result.boards[0].also[0].first, "00:90:FB:01:02:FF");
    EXPECT_EQ(result.boards[0].also[0].second.run.line, 3u);
}

// A new board given another board's saved records takes that board's MAC
// address and serial number: the log names them as the wrecords run's
// assignment, and the check reports both numbers on two boards.
TEST(Log, WrecordsWithAnotherBoardsBackupAssignsItsNumbers)
{
    temp_dir dir;
    const std::string log = dir.file("prod.log");
    scoped_env env("ZANTIPOR_LOG", log);
    write_text(dir.file("mac.txt"), "00 90 FB 01 02 03\n");
    write_text(dir.file("serial.txt"), "00 00 00 00 10 01\n");
    bytes blank_board = service_flash(0x800000);
    fault_test::blank({fault_test::mac0, serial_plain, serial_scrambled, iso_checksum})(blank_board,
                                                                                      0x800000 - region_size);
    const sim::board_config cfg = board_config_for("LG", 0x800000);

    sim::board a(cfg, blank_board);
    ASSERT_EQ(run_tool(a, {"wmac", dir.file("mac.txt")}).status, 0);
    ASSERT_EQ(run_tool(a, {"wserial", dir.file("serial.txt")}).status, 0);
    ASSERT_EQ(run_tool(a, {"rbios", dir.file("a.rom")}).status, 0);
    sim::board b(cfg, blank_board);
    const tool_run r = run_tool(b, {"wrecords", dir.file("a.rom")});
    ASSERT_EQ(r.status, 0) << r.out;

    const auto lines = lines_of(read_text(log));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(json::parse(lines[4])["assign"],
              json({{"mac0", "00:90:FB:01:02:03"}, {"serial", "00 00 00 00 10 01"}}));
    const auto result = checked(log);
    ASSERT_EQ(result.repeated.size(), 2u);
    for (const auto& n : result.repeated) {
        ASSERT_EQ(n.runs.size(), 2u) << n.value;
        EXPECT_EQ(n.runs[1].run.command, "wrecords") << n.value;
        EXPECT_TRUE(n.runs[1].counted) << n.value;
    }
    EXPECT_EQ(result.repeated[0].value, "00:90:FB:01:02:03");
    EXPECT_EQ(result.repeated[1].value, "00 00 00 00 10 01");
}

// A TRELMO image keeps only MAC0 and the bytes after it from the board: MAC1
// (LH) and the plain copy of the serial number are the image's, and the log
// names them as the run's assignment (of the MAC addresses, only those the
// model has).
TEST(Log, UtrelmoAssignsTheNumbersOfItsImage)
{
    for (const char* model : {"LH", "LG"}) {
        SCOPED_TRACE(model);
        temp_dir dir;
        const std::string log = dir.file("prod.log");
        scoped_env env("ZANTIPOR_LOG", log);
        bytes image = sparse_image(0x80000, 2);
        const bytes numbers = {0x00, 0x90, 0xFB, 0x77, 0x88, 0x99};
        for (const uint32_t at : {mac1_at, serial_at})
            std::copy(numbers.begin(), numbers.end(), image.begin() + 0x40000 + at);
        write_file(dir.file("trelmo.rom"), image);
        sim::board b(board_config_for(model, 0x200000), service_flash(0x200000));
        const tool_run r = run_tool(b, {"utrelmo", dir.file("trelmo.rom")});
        ASSERT_EQ(r.status, 0) << r.out;

        const auto lines = lines_of(read_text(log));
        ASSERT_EQ(lines.size(), 2u);
        json assign = {{"serial", "00 90 FB 77 88 99"}};
        if (std::string(model) == "LH")
            assign["mac1"] = "00:90:FB:77:88:99";
        EXPECT_EQ(json::parse(lines[0])["assign"], assign);
        EXPECT_EQ(json::parse(lines[1])["serial"], "00 90 FB 77 88 99");
    }
}

// The board has taken its number when the series file is renamed into
// place; a rename that fails then (here: the staged copy is gone) leaves the
// number on the board and in the file. The run says so, not that an output
// file could not be opened, and its end line names the file for the check.
TEST(Log, ASeriesFileNotAdvancedAfterTheBoardTookItsNumber)
{
    const struct {
        const char* scenario;
        const char* number;
    } cases[] = {
        {"wmac plain", "MAC address 00:90:FB:01:02:03"},
        {"wmac intel blank", "MAC address 00:90:FB:01:02:FF"},
        {"wserial", "CPU serial number 00 01 02 03 04 05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        logged_scenario t(c.scenario);
        const std::string series = t.dir.file(t.sc.advanced_file);
        sim::board b(t.setup.cfg, t.setup.flash);
        b.on_flash_change([&](uint32_t, uint32_t) {
            for (const auto& name : names_in(t.dir.path().string()))
                if (name.starts_with(t.sc.advanced_file + ".~"))
                    fs::remove(t.dir.path() / name);
        });
        const tool_run r = run_tool(b, t.setup.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.ends_with(series + ": No such file or directory\nThe board holds " + c.number + ", and " +
                                    series + " still names it: advance it before the next board\nError\n"))
            << r.out;
        EXPECT_FALSE(has(r.out, "unable to open output file")) << r.out;
        EXPECT_EQ(read_file(series), t.sc.files[0].content);
        for (const auto& rr : t.sc.record)
            EXPECT_FALSE(blank(b.flash(), rr.offset)) << "the number is on the board";

        const auto lines = lines_of(read_text(t.log));
        ASSERT_EQ(lines.size(), 2u);
        const json end = json::parse(lines[1]);
        EXPECT_EQ(end["result"], "failed_changed");
        EXPECT_EQ(end["changed"], true);
        EXPECT_EQ(end["not_advanced"], series);
        const auto result = checked(t.log);
        ASSERT_EQ(result.boards.size(), 1u);
        EXPECT_EQ(result.boards[0].why, zlog::board_doubt::not_advanced);
        EXPECT_EQ(result.boards[0].series, series);
    }
}

// The system's random source fails once, when the run asks it for the
// name of the new copy of a series file (the first thing it asks for), and
// answers again when the run makes its id for the production log.
class random_source_fails_once {
public:
    random_source_fails_once()
    {
        calls = 0;
        os_random_source_in_tests = [](void* buf, size_t len, std::string& why) {
            if (calls++ == 0) {
                why = "the random source gave out";
                return 1;
            }
            std::fill_n(static_cast<uint8_t*>(buf), len, uint8_t{0x5A});
            return 0;
        };
    }
    ~random_source_fails_once() { os_random_source_in_tests = nullptr; }
    random_source_fails_once(const random_source_fails_once&) = delete;
    random_source_fails_once& operator=(const random_source_fails_once&) = delete;

private:
    static inline int calls = 0;
};

// A run programmed the number and ended before its series file moved on, so
// the board holds the number the file still names. A run again, when the
// file cannot be advanced this time either, changes nothing and says that
// the board holds the number and the file still names it: the same with
// every command that takes a number from a series file, and every form of
// it. Having written nothing, it leaves no lines in the production log (the
// run that wrote the number has told it).
TEST(Log, ABoardHoldingTheFilesNumberWhoseFileCannotBeAdvanced)
{
    const struct {
        const char* scenario;
        const char* option;
        const char* number;
    } cases[] = {
        {"wmac plain", "", "MAC address 00:90:FB:01:02:03"},
        {"wmac plain", "ifempty", "MAC address 00:90:FB:01:02:03"},
        {"wserial", "", "CPU serial number 00 01 02 03 04 05"},
        {"wserial", "force", "CPU serial number 00 01 02 03 04 05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " " + c.option);
        logged_scenario t(c.scenario);
        const std::string series = t.dir.file(t.sc.advanced_file);
        sim::board b(t.setup.cfg, t.setup.flash);
        ASSERT_EQ(run_tool(b, t.setup.args).status, 0);
        write_file(series, t.sc.files[0].content); // the file as it was before
        const bytes holding = b.flash();
        const uint32_t writes = b.erase_count() + b.program_count();

        std::vector<std::string> args = t.setup.args;
        if (*c.option)
            args.push_back(c.option);
        tool_run r;
        {
            const random_source_fails_once no_name_for_the_copy;
            r = run_tool(b, args);
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.ends_with(series + ": cannot make a name for its new copy: the random source gave out\n"
                                             "unable to open output file " + series + "\nThe board holds " +
                                    c.number + ", and " + series +
                                    " still names it: advance it before the next board\nError\n"))
            << r.out;
        EXPECT_EQ(b.flash(), holding);
        EXPECT_EQ(b.erase_count() + b.program_count(), writes);
        EXPECT_EQ(read_file(series), t.sc.files[0].content);

        EXPECT_EQ(lines_of(read_text(t.log)).size(), 2u);
    }
}

// The series file moved on, but its directory could not be synced: the
// file names the next number and may name this one again after a power
// loss. The log says so, and the check words it as the console does, so
// that nobody advances the file past a number no board has.
TEST(Log, ASeriesFileMovedOnWithoutItsDirectorySynced)
{
    const struct {
        const char* scenario;
        const char* number;
    } cases[] = {
        {"wmac plain", "MAC address 00:90:FB:01:02:03"},
        {"wserial", "CPU serial number 00 01 02 03 04 05"},
    };
    struct failing_sync {
        failing_sync() { series_directory_sync_error_in_tests = EIO; }
        ~failing_sync() { series_directory_sync_error_in_tests = 0; }
    } fails;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        logged_scenario t(c.scenario);
        const std::string series = t.dir.file(t.sc.advanced_file);
        sim::board b(t.setup.cfg, t.setup.flash);
        const tool_run r = run_tool(b, t.setup.args);
        EXPECT_EQ(r.status, 1);
        const std::string advice =
            series + " names the next one, but may name this one again after a power loss: check it before the next board";
        EXPECT_TRUE(r.out.ends_with("The board holds " + std::string(c.number) + "; " + advice + "\nError\n"))
            << r.out;
        EXPECT_NE(read_file(series), t.sc.files[0].content) << "the file moved on";

        const auto lines = lines_of(read_text(t.log));
        ASSERT_EQ(lines.size(), 2u);
        const json end = json::parse(lines[1]);
        EXPECT_EQ(end["not_synced"], series);
        EXPECT_FALSE(end.contains("not_advanced"));
        const auto result = checked(t.log);
        ASSERT_EQ(result.boards.size(), 1u);
        EXPECT_EQ(result.boards[0].why, zlog::board_doubt::not_synced);
        std::ostringstream report;
        zlog::print_report(report, result);
        EXPECT_TRUE(has(report.str(), "its series file " + advice + ":\n")) << report.str();
        EXPECT_FALSE(has(report.str(), "advance it")) << report.str();
    }
}

// The whole program, as a station runs it, with the log a FIFO nobody
// reads: refused at once, and the MAC file left free for the next run.
TEST(Log, AFifoWithoutAReaderIsRefusedWithoutWaiting)
{
    temp_dir dir;
    ASSERT_EQ(::mkfifo(dir.file("prod.log").c_str(), 0600), 0);
    write_text(dir.file("mac.txt"), "00 90 FB 01 02 03\n");
    const auto t0 = std::chrono::steady_clock::now();
    const proc_result r = run_program(dir, ZANTIPOR_SIM_EXE, {"wmac", "mac.txt"},
                                      "timeout -s KILL 60 env ZANTIPOR_LOG=prod.log");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("Cannot open the production log prod.log for appending: it is a FIFO, not a plain "
                                "file. Nothing was written to the flash.\nError\n"))
        << r.out;
    EXPECT_EQ(read_text(dir.file("mac.txt")), "00 90 FB 01 02 03\n");
    const proc_result again = run_program(dir, ZANTIPOR_SIM_EXE, {"wmac", "mac.txt"}, "timeout -s KILL 60");
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(read_text(dir.file("mac.txt")), "00 90 FB 01 02 04");
}

// --- Back up, update, cut, restore ------------------------------------------

// The README's worked example: an update cut while it rewrites the record
// sector loses the board's records; the update run again puts the BIOS
// right, and "wrecords" with the backup the cut run made puts the records
// back. The board ends as an uncut update leaves it.
TEST(Recovery, BackUpUpdateCutRestore)
{
    constexpr uint32_t size = 0x200000;
    constexpr uint32_t base = size - region_size;
    temp_dir dir;
    const std::string image = dir.file("bios.rom");
    write_file(image, sparse_image(region_size, 31));
    const sim::board_config cfg = board_config_for("LG", size);
    const bytes board = service_flash(size);
    const std::vector<std::string> update = {"u", image, "nomd5"};

    // The board as an uncut update leaves it, and the erase of the record
    // sector among the update's erases and programs.
    sim::board whole(cfg, board);
    uint32_t op = 0, record_sector_erase = 0;
    whole.on_flash_change([&](uint32_t a, uint32_t n) {
        ++op;
        if (a == base + 0x3F000 && n == 0x1000)
            record_sector_erase = op;
    });
    ASSERT_EQ(run_tool(whole, update).status, 0);
    ASSERT_GT(record_sector_erase, 0u);

    const std::string backups = dir.file("backups");
    fs::create_directory(backups);
    const std::string log = dir.file("prod.log");
    scoped_env backup_env("ZANTIPOR_BACKUP_DIR", backups);
    scoped_env log_env("ZANTIPOR_LOG", log);

    // Power goes just after the record sector was erased.
    sim::board_config cut_cfg = cfg;
    cut_cfg.faults.power_cut_after = record_sector_erase + 1;
    sim::board cut(cut_cfg, board);
    EXPECT_THROW(run_tool(cut, update), sim::power_lost);
    const std::string backup = only_backup(backups);
    EXPECT_TRUE(blank(cut.flash(), mac0_at));

    // Power back: the update again (it keeps the blank records), then the
    // records from the backup.
    sim::board again(cfg, cut.flash());
    ASSERT_EQ(run_tool(again, update).status, 0);
    EXPECT_TRUE(blank(again.flash(), mac0_at));
    const tool_run restore = run_tool(again, {"wrecords", backup});
    ASSERT_EQ(restore.status, 0) << restore.out;
    EXPECT_EQ(again.flash(), whole.flash());

    // The log shows the cut run as a board to check, and that the numbers
    // its board held went back onto a board; no number twice.
    const auto result = checked(log);
    ASSERT_EQ(result.boards.size(), 1u);
    EXPECT_EQ(result.boards[0].run.command, "u");
    EXPECT_TRUE(result.repeated.empty());
    std::vector<std::string> put_back;
    for (const auto& [value, h] : result.boards[0].also)
        put_back.push_back(h.run.command + " " + h.record + " " + value);
    EXPECT_EQ(put_back, (std::vector<std::string>{"wrecords mac0 " + hex_of(board, mac0_at, ":"),
                                                  "wrecords serial " + hex_of(board, serial_at, " ")}));
}

} // namespace
