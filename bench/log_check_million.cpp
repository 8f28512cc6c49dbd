// `zantipor-log check` of a production log of a million lines, timed as a
// process: the log of half a million successful runs (wmac and wserial in
// turn, eight stations, every number once, each line with its run id and
// each end line with the run's duration and whether it wrote the flash), or
// with --no-ids as logs were written before runs had ids.
//
//   zantipor_bench_logcheck [--lines N] [--no-ids] [--report] [--dir DIR]
//
// Prints the wall-clock time, the CPU time (user + system, less disturbed by
// other load on the machine) and the peak resident set of the check. Exit
// status 1 when the check does not find the log clean, takes more than 10 s
// of CPU or more than 400 MB. With --report, `zantipor-log report` writes
// the log's page instead: at most 15 s of CPU and 400 MB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

#ifndef ZANTIPOR_LOG_EXE
#define ZANTIPOR_LOG_EXE "zantipor-log"
#endif

namespace {

constexpr double max_cpu_seconds = 10, max_report_cpu_seconds = 15;
constexpr long max_rss_kb = 400 * 1024;

void write_log(const std::string& path, unsigned long lines, bool ids)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    for (unsigned long i = 0; i < lines / 2; ++i) {
        char run[64] = "";
        if (ids)
            std::snprintf(run, sizeof run, ",\"run\":\"%016lx%016lx\"", i * 0x9E3779B97F4A7C15ul, i);
        char time[32];
        std::snprintf(time, sizeof time, "2026-%02lu-%02luT%02lu:%02lu:%02luZ", 1 + i / 2000000 % 12,
                      1 + i / 80000 % 28, i / 3600 % 24, i / 60 % 60, i % 60);
        const unsigned long n = i / 2;
        // The run's duration and whether it wrote the flash, as end lines
        // give them since runs have ids.
        const char* added = ids ? ",\"seconds\":1.274,\"changed\":true" : "";
        const char* fields = "\"time\":\"%s\",\"host\":\"station%lu\",\"command\":\"%s\"";
        char head[160];
        if (i % 2 == 0) {
            char mac[24];
            std::snprintf(mac, sizeof mac, "00:90:FB:%02lX:%02lX:%02lX", n >> 16 & 0xFF, n >> 8 & 0xFF, n & 0xFF);
            std::snprintf(head, sizeof head, fields, time, i % 8, "wmac");
            std::fprintf(f,
                         "{\"event\":\"start\"%s,%s,\"args\":[\"mac.txt\"],\"mac0\":null,\"mac1\":null,"
                         "\"serial\":\"00 00 00 00 10 01\",\"assign\":{\"mac0\":\"%s\"}}\n"
                         "{\"event\":\"end\"%s,%s,\"result\":\"ok\",\"exit\":0%s,\"mac0\":\"%s\",\"mac1\":null,"
                         "\"serial\":\"00 00 00 00 10 01\"}\n",
                         run, head, mac, run, head, added, mac);
        } else {
            char serial[24];
            std::snprintf(serial, sizeof serial, "00 01 %02lX %02lX %02lX %02lX", n >> 24 & 0xFF, n >> 16 & 0xFF,
                          n >> 8 & 0xFF, n & 0xFF);
            std::snprintf(head, sizeof head, fields, time, i % 8, "wserial");
            std::fprintf(f,
                         "{\"event\":\"start\"%s,%s,\"args\":[\"serial.txt\"],\"mac0\":\"00:90:FB:00:00:01\","
                         "\"mac1\":null,\"serial\":null,\"assign\":{\"serial\":\"%s\"}}\n"
                         "{\"event\":\"end\"%s,%s,\"result\":\"ok\",\"exit\":0%s,\"mac0\":\"00:90:FB:00:00:01\","
                         "\"mac1\":null,\"serial\":\"%s\"}\n",
                         run, head, serial, run, head, added, serial);
        }
    }
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long lines = 1000000;
    bool ids = true, page = false;
    fs::path dir = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--lines") && i + 1 < argc)
            lines = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--no-ids"))
            ids = false;
        else if (!std::strcmp(argv[i], "--report"))
            page = true;
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--lines N] [--no-ids] [--report] [--dir DIR]\n", argv[0]);
            return 2;
        }
    }
    const std::string log = (dir / ("zantipor-bench-" + std::to_string(::getpid()) + ".log")).string();
    write_log(log, lines, ids);
    const std::string html = log + ".html";

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout))
            ::_exit(127);
        if (page)
            ::execl(ZANTIPOR_LOG_EXE, ZANTIPOR_LOG_EXE, "report", log.c_str(), "-o", html.c_str(),
                    static_cast<char*>(nullptr));
        else
            ::execl(ZANTIPOR_LOG_EXE, ZANTIPOR_LOG_EXE, "check", log.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove(log);
    std::error_code ec;
    const auto page_size = page ? fs::file_size(html, ec) : 0;
    if (page)
        fs::remove(html, ec);
    const double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    std::printf("zantipor-log %s, %lu lines%s: %.2f s wall-clock, %.2f s CPU, %ld MB peak resident", page ? "report" : "check",
                lines, ids ? "" : " without run ids", wall, cpu, ru.ru_maxrss / 1024);
    if (page)
        std::printf(", a page of %lu KB", static_cast<unsigned long>(page_size / 1024));
    std::printf("\n");
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!clean)
        std::printf("the check did not find the log clean (status %d)\n", status);
    return clean && cpu <= (page ? max_report_cpu_seconds : max_cpu_seconds) && ru.ru_maxrss <= max_rss_kb ? 0 : 1;
}
