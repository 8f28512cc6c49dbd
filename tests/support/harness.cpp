/*
 * Runs the tool for tests, either in this process against a simulated board or as a separate
 * program through the shell, and supplies the boards, scratch directories, files and repeatable
 * bytes for those runs. An in-process run redirects the console to a temporary file, calls
 * zantipor_main and reads the file back. Afterwards board and console are reset to null, not to
 * their former values, so such runs must not be nested.
 */
#include "support/harness.h"

#include <sys/wait.h>
#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "cli/zantipor.h"
#include "platform/console.h"
#include "ports/sim_ports.h"

namespace {
tool_run run_captured(const std::vector<std::string>& args)
{
    std::vector<std::string> words{"zantipor"};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of `words`, which must not grow or move until
    // zantipor_main has returned.
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    FILE* out = std::tmpfile();
    con_redirect(out);
    tool_run r{};
    try {
        r.status = zantipor_main(static_cast<int>(words.size()), argv.data());
    } catch (...) {
        con_redirect(nullptr);
        std::fclose(out);
        throw;
    }
    con_redirect(nullptr);
    std::fflush(out);
    std::rewind(out);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
        r.out.append(buf, n);
    std::fclose(out);
    return r;
}
} // namespace

tool_run run_tool(sim::board& b, const std::vector<std::string>& args)
{
    attach_sim_board(&b);
    try {
        tool_run r = run_captured(args);
        attach_sim_board(nullptr);
        return r;
    } catch (...) {
        attach_sim_board(nullptr);
        throw;
    }
}

tool_run run_tool_offline(const std::vector<std::string>& args)
{
    attach_sim_board(nullptr);
    return run_captured(args);
}

sim::board_config board_config_for(const std::string& model, uint32_t flash_size)
{
    sim::board_config cfg;
    cfg.model = model;
    cfg.size = flash_size;
    bool known = false;
    // The first known part of this size gives the ID, so the table's order decides between parts
    // of equal size.
    for (const auto& p : sim::known_parts()) {
        if (p.size == flash_size) {
            cfg.jedec_id = p.id;
            known = true;
            break;
        }
    }
    if (!known)
        cfg.jedec_id = {0xEF, 0x40, 0x00}; // matches no row of the tool's table
    return cfg;
}

sim::board make_board(const std::string& model, uint32_t flash_size)
{
    return sim::board(board_config_for(model, flash_size),
                      std::vector<uint8_t>(flash_size, 0xFF));
}

temp_dir::temp_dir()
{
    static std::mt19937_64 rng{std::random_device{}()};
    for (;;) {
        auto p = std::filesystem::temp_directory_path() /
                 ("zantipor-test-" + std::to_string(rng()));
        // False means the directory already exists, so another number is drawn and a directory of
        // someone else is never taken over; other failures throw and end the loop.
        if (std::filesystem::create_directory(p)) {
            m_path = p;
            return;
        }
    }
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

namespace {
// The whole file in one read (empty when it cannot be read): full-disk
// images are tens of megabytes.
template <class Bytes>
Bytes slurp(const std::string& path)
{
    Bytes out;
    // The size the file reports, read in one go; a file that reports none
    // (a file of /proc cannot even be opened at its end) is read on to its
    // end below.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f)
        f = std::ifstream(path, std::ios::binary);
    if (!f)
        return out;
    const std::streamoff size = f.tellg();
    if (size > 0) {
        out.resize(static_cast<size_t>(size));
        f.seekg(0);
        f.read(reinterpret_cast<char*>(out.data()), size);
        out.resize(static_cast<size_t>(f.gcount()));
    } else {
        f.seekg(0);
    }
    // A read cut short above sets the end and fail bits, and with them set the loop below would
    // read nothing.
    f.clear();
    char buf[4096];
    // The last, short block makes read fail, so gcount is what saves its bytes: 5000 bytes come as
    // 4096 and 904. The round after that gets none and ends the loop.
    while (f.read(buf, sizeof buf) || f.gcount() > 0)
        out.insert(out.end(), buf, buf + f.gcount());
    return out;
}
} // namespace

std::vector<uint8_t> read_file(const std::string& path)
{
    return slurp<std::vector<uint8_t>>(path);
}

std::string read_text(const std::string& path)
{
    return slurp<std::string>(path);
}

bool has(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    // SplitMix64, eight bytes a step: the boards of the tests are filled
    // with tens of megabytes of these, also in unoptimised sanitizer builds.
    uint64_t state = seed;
    auto next = [&state] {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    };
    std::vector<uint8_t> v(n);
    uint8_t* p = v.data();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t z = next();
        for (size_t k = 0; k < 8; ++k)
            p[i + k] = static_cast<uint8_t>(z >> 8 * k);
    }
    // One more step gives the last n % 8 bytes, low byte first as above: for n = 11, bytes 8 to 10
    // take shifts of 0, 8 and 16. A shorter result is thus the start of a longer one with the same
    // seed.
    for (const uint64_t z = next(); i < n; ++i)
        p[i] = static_cast<uint8_t>(z >> 8 * (i % 8));
    return v;
}

// Reads each line as hex words, the opcode and then the address, high byte first: with opcode 0x20
// and three address bytes, "20 01 F0 00" gives 0x01F000. Lines with too few address bytes are
// passed over, and a word that does not start as a hex number makes stoul throw.
std::vector<uint32_t> trace_addresses(const std::string& trace, uint8_t opcode, int addr_bytes)
{
    std::vector<uint32_t> out;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w;
        if (!(words >> w) || std::stoul(w, nullptr, 16) != opcode)
            continue;
        uint32_t a = 0;
        int got = 0;
        while (got < addr_bytes && words >> w) {
            a = a << 8 | static_cast<uint32_t>(std::stoul(w, nullptr, 16));
            ++got;
        }
        if (got == addr_bytes)
            out.push_back(a);
    }
    return out;
}

std::string shell_quote(const std::string& s)
{
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the text, follows escaped and
    // opens it again: it's becomes 'it'\''s'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

proc_result run_program(const temp_dir& cwd, const char* exe, const std::vector<std::string>& args,
                        const std::string& env, const std::string& stdin_file)
{
    std::string cmd = "cd " + shell_quote(cwd.path().string()) + " && ";
    // `env` goes in unquoted so that the shell reads it as assignments, such as A=1 B=2; the
    // caller quotes values with spaces.
    if (!env.empty())
        cmd += env + " ";
    cmd += shell_quote(exe);
    for (const auto& a : args)
        cmd += " " + shell_quote(a);
    const std::string out = cwd.file(".stdout"), err = cwd.file(".stderr");
    cmd += " >" + shell_quote(out) + " 2>" + shell_quote(err);
    if (!stdin_file.empty())
        cmd += " <" + shell_quote(stdin_file);
    const int rc = std::system(cmd.c_str());
    // The status is -1 when the shell could not be started or did not exit normally. Both outputs
    // are read here, before their files are removed from the test's directory.
    proc_result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_text(out), read_text(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

std::vector<std::string> names_in(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no set order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}
