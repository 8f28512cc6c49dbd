#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/console.h"
#include "sim/board.h"
#include "support/harness.h"

namespace fuzz {
namespace {

constexpr uint32_t flash_size = 0x40000; // one BIOS region and nothing below it

// Everything a target writes stays in a directory of its own, which is also
// the working directory: command lines from the fuzzer name files relative
// to it.
struct scratch_dir {
    std::filesystem::path path;
    std::FILE* sink; // what the tool prints outside a whole run goes here

    scratch_dir()
    {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() /
               ("zantipor-fuzz-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path);
        std::filesystem::current_path(path);
        sink = std::fopen("/dev/null", "w");
    }
    ~scratch_dir()
    {
        con_redirect(nullptr);
        if (sink)
            std::fclose(sink);
        std::error_code ec;
        std::filesystem::current_path(path.parent_path(), ec);
        std::filesystem::remove_all(path, ec);
    }
};

scratch_dir& scratch()
{
    static scratch_dir dir;
    return dir;
}

} // namespace

void quiet()
{
    con_redirect(scratch().sink);
}

std::string text_of(const uint8_t* data, size_t size)
{
    std::string s(reinterpret_cast<const char*>(data), size);
    return s.substr(0, s.find('\0'));
}

std::string write_input(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = (scratch().path / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

std::vector<uint8_t> service_flash(const std::vector<blank_range>& blank)
{
    std::vector<uint8_t> flash(flash_size);
    std::mt19937 rng(7);
    for (auto& b : flash)
        b = static_cast<uint8_t>(rng());
    for (const auto& r : blank)
        std::fill_n(flash.begin() + r.offset, r.len, uint8_t{0xFF});
    return flash;
}

int run(const std::vector<std::string>& args, const std::vector<uint8_t>& flash, const char* model)
{
    scratch();
    sim::board_config cfg;
    cfg.model = model;
    cfg.size = flash_size;
    cfg.jedec_id = {0xC2, 0x20, 0x12}; // MX25L2005, 256 KB: in the tool's table of parts
    sim::board b(cfg, flash);
    const int status = run_tool(b, args).status;
    if (b.protocol_violations() != 0) {
        std::fprintf(stderr, "protocol violation: %s\n", b.protocol_messages().front().c_str());
        std::abort();
    }
    if (status != 0 && status != 1) {
        std::fprintf(stderr, "exit status %d\n", status);
        std::abort();
    }
    return status;
}

} // namespace fuzz
