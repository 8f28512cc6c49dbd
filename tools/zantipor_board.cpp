// zantipor-board: creates, shows and changes simulated boards.
//
//   zantipor-board create DIR [--model M] [--flash PART | --size BYTES] [--jedec "AA BB CC"]
//                  [--no-sfdp] [--sfdp-file FILE] [--spi-base VALUE] [--image FILE] [--force]
//   zantipor-board show DIR
//   zantipor-board set DIR KEY=VALUE...
//
// Bad input gets one line on standard error and exit status 2, and nothing on
// disk is changed: everything is checked before the first file is written.
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "board_show.h"
#include "sim/board_config.h"
#include "sim/text.h"
#include "one_line.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* prog = "zantipor-board";
constexpr int exit_bad_input = 2;

// Thrown for a refused option or value. It does not derive from std::exception, so main needs the
// separate handler that turns it into one line on standard error and exit status 2.
struct bad_input {
    std::string what;
};

// A number as C writes it (decimal, 0x hex, 0 octal), with an optional K or
// M (KB, MB) multiplier for sizes.
uint64_t parse_number(const std::string& text, const char* what, bool allow_suffix)
{
    std::string digits = text;
    uint64_t mult = 1;
    if (allow_suffix && !digits.empty()) {
        std::string up;
        for (char c : digits)
            up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // A suffix counts only straight after a decimal digit: "8M" becomes "8" with multiplier
        // 0x100000, giving 8388608. A bare "K" stays whole, as does "0xFFK", whose last hex digit
        // is a letter, and both are then refused below.
        for (auto [suffix, m] : {std::pair{"KB", 1024u}, {"K", 1024u}, {"MB", 0x100000u}, {"M", 0x100000u}}) {
            const size_t n = std::strlen(suffix);
            if (up.size() > n && up.compare(up.size() - n, n, suffix) == 0 &&
                std::isdigit(static_cast<unsigned char>(up[up.size() - n - 1]))) {
                digits = digits.substr(0, digits.size() - n);
                mult = m;
                break;
            }
        }
    }
    size_t used = 0;
    unsigned long long v = 0;
    try {
        // std::stoull accepts a sign and wraps a negative value round to a large one, so a leading
        // sign is refused before it gets there.
        if (digits.empty() || digits[0] == '-' || digits[0] == '+')
            throw std::invalid_argument(text);
        v = std::stoull(digits, &used, 0);
    } catch (const std::exception&) {
        // Text with no number at its start and a value too large for stoull both end here, since
        // the library reports either by an exception.
        throw bad_input{std::string(what) + ": not a number: \"" + text + "\""};
    }
    // Comparing used with the length catches trailing characters, as in "12x". Dividing the limit
    // instead of multiplying v keeps the test itself from overflowing: with M the limit is 4095,
    // so 4095M passes and 4096M is refused. The result therefore fits the uint32_t that callers
    // cast it to.
    if (used != digits.size() || v > 0xFFFFFFFFull / mult)
        throw bad_input{std::string(what) + ": not a number in range: \"" + text + "\""};
    return v * mult;
}

std::string part_names()
{
    std::string s;
    for (const auto& p : sim::known_parts())
        s += (s.empty() ? "" : ", ") + std::string(p.name);
    return s;
}

// The command line's words as given. An empty string means the option was not used, and create
// then keeps the board_config default or the value derived from another option.
struct create_args {
    std::string dir, model = "LG", flash, size, jedec, sfdp_file, spi_base, image;
    bool no_sfdp = false, force = false;
};

int create(const create_args& a)
{
    sim::board_config cfg;
    if (sim::model_signature(a.model) == 0)
        throw bad_input{"unknown model \"" + a.model + "\" (models are LA to LH)"};
    cfg.model = a.model;
    // The description holds the model in capitals, however it was typed.
    for (auto& c : cfg.model)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!a.flash.empty()) {
        const sim::part_info* p = sim::find_part(a.flash);
        if (!p)
            throw bad_input{"unknown flash part \"" + a.flash + "\" (known: " + part_names() + ")"};
        cfg.jedec_id = p->id;
        cfg.size = p->size;
    } else if (!a.size.empty()) {
        // With only a size given, the JEDEC ID is derived from it.
        cfg.size = static_cast<uint32_t>(parse_number(a.size, "--size", true));
        cfg.jedec_id = sim::generic_jedec_id(cfg.size);
    }
    // Comes after the part and size choice so that an explicit ID replaces the one either of them
    // set; the size stays as chosen.
    if (!a.jedec.empty())
        cfg.jedec_id = sim::parse_jedec_id(a.jedec);
    cfg.sfdp = !a.no_sfdp;
    if (!a.sfdp_file.empty()) {
        if (a.no_sfdp)
            throw bad_input{"--sfdp-file and --no-sfdp contradict each other"};
        cfg.sfdp_data = sim::read_whole_file(a.sfdp_file, sim::max_sfdp_size);
        // The description names the table by a fixed file name inside the board directory, not by
        // the path the user gave, so the board does not depend on that path later.
        cfg.sfdp_file = "sfdp.bin";
    }
    if (!a.spi_base.empty())
        cfg.spi_base = static_cast<uint32_t>(parse_number(a.spi_base, "--spi-base", false));
    // Checks the combined result of all options, before the flash is allocated from cfg.size.
    sim::validate(cfg);

    std::vector<uint8_t> flash(cfg.size, 0xFF);
    // Bytes the image does not cover stay 0xFF, as erased flash reads. A 6 MB image on an 8 MB
    // part starts at offset 0x200000.
    if (!a.image.empty()) {
        const auto img = sim::read_whole_file(a.image, cfg.size);
        if (img.size() > cfg.size)
            throw bad_input{sim::strprintf("the image %s is larger than the flash (%u bytes)", a.image.c_str(),
                                           cfg.size)};
        // A shorter image lies at the top of the flash, as a BIOS image does.
        std::copy(img.begin(), img.end(), flash.end() - static_cast<std::ptrdiff_t>(img.size()));
    }
    // The error_code overloads keep a failed lookup from throwing. --force lifts only the first
    // refusal: a plain file of that name is still refused by the second.
    std::error_code ec;
    if (fs::exists(a.dir, ec) && !a.force)
        throw bad_input{a.dir + " exists (use --force to replace the board in it)"};
    if (fs::exists(a.dir, ec) && !fs::is_directory(a.dir, ec))
        throw bad_input{a.dir + " exists and is not a directory"};

    sim::save_board(a.dir, cfg, flash);
    // Looks the part up by the final ID, which --jedec may have changed. The part's name is
    // printed only if its size matches too; otherwise the board is called a generic part.
    const sim::part_info* p = sim::find_part(cfg.jedec_id);
    std::cout << "created board " << a.dir << ": model " << cfg.model << ", flash "
              << (p && p->size == cfg.size ? p->name : "generic part") << " (" << sim::format_jedec_id(cfg.jedec_id)
              << "), " << cfg.size << " bytes\n";
    return 0;
}

int show(const std::string& dir)
{
    // Both files are read before anything is printed, so a board that fails to load leaves no
    // partial description on standard output.
    const auto cfg = sim::load_board_config(dir);
    const auto flash = sim::load_flash(dir, cfg);
    describe_board(std::cout, dir, cfg);
    show_records(std::cout, cfg, flash);
    return 0;
}

int set(const std::string& dir, const std::vector<std::string>& settings)
{
    const auto old = sim::load_board_config(dir);
    const fs::path toml = fs::path(dir) / "board.toml";
    const auto text_bytes = sim::read_whole_file(toml, 0x100000);
    // The settings are applied to the file's text and the result is parsed as a whole board
    // description, so a bad key or value throws before anything is written.
    const std::string text = sim::set_board_keys(std::string(text_bytes.begin(), text_bytes.end()), settings);
    const auto cfg = sim::parse_board_toml(text, dir, toml.string());
    // With the size unchanged only the description is saved; the flash contents are neither read
    // nor rewritten.
    if (cfg.size == old.size) {
        sim::save_board_config(dir, cfg);
        return 0;
    }
    // Keep the top of the flash where it is, as the BIOS region lies there:
    // grow or shrink at the bottom.
    const auto flash = sim::load_flash(dir, old);
    // Going from 8 MB to 16 MB, the old contents land at 0x800000 and the lower half reads 0xFF.
    // Going from 16 MB to 8 MB, the lower half is dropped.
    std::vector<uint8_t> resized(cfg.size, 0xFF);
    const size_t keep = std::min<size_t>(cfg.size, old.size);
    std::copy(flash.end() - static_cast<std::ptrdiff_t>(keep), flash.end(),
              resized.end() - static_cast<std::ptrdiff_t>(keep));
    sim::save_board(dir, cfg, resized);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Creates, shows and changes simulated ZANTIPOR boards.", prog};
    // Exactly one subcommand must be given, which lets the dispatch at the end take set as the
    // remaining case.
    app.require_subcommand(1);

    // The options are bound to these variables by reference and filled in by app.parse, so they
    // must outlive it.
    create_args ca;
    auto* c = app.add_subcommand("create", "Make a board in DIR.");
    c->add_option("DIR", ca.dir, "board directory")->required();
    c->add_option("--model", ca.model, "processor model LA..LH (default LG)");
    auto* flash_opt = c->add_option("--flash", ca.flash, "a flash part by name");
    auto* size_opt = c->add_option("--size", ca.size, "a generic part of BYTES (sized by SFDP); K and M suffixes");
    // The parser refuses both together, so create never has to choose between a named part and a
    // size.
    flash_opt->excludes(size_opt);
    c->add_option("--jedec", ca.jedec, "the JEDEC ID the part answers, \"AA BB CC\"");
    c->add_flag("--no-sfdp", ca.no_sfdp, "the part has no SFDP");
    c->add_option("--sfdp-file", ca.sfdp_file, "answer SFDP reads with this file's bytes");
    c->add_option("--spi-base", ca.spi_base, "PCI 0/0/0 register 0x40 (default 0xFC01)");
    c->add_option("--image", ca.image, "flash contents; a shorter file lies at the top of the flash");
    c->add_flag("--force", ca.force, "replace an existing board");

    std::string show_dir;
    auto* s = app.add_subcommand("show", "Describe the board in DIR and map its BIOS region records.");
    s->add_option("DIR", show_dir, "board directory")->required();

    std::string set_dir;
    std::vector<std::string> settings;
    auto* st = app.add_subcommand("set", "Change keys of DIR/board.toml: KEY=VALUE, dotted for tables.");
    st->add_option("DIR", set_dir, "board directory")->required();
    st->add_option("SETTINGS", settings, "KEY=VALUE...")->required();

    // CLI11 would take an unknown word for a stray argument; name it.
    if (argc > 1 && argv[1][0] != '-') {
        std::string names;
        bool known = false;
        // Passing a filter makes CLI11 return the declared subcommands; without one it returns
        // only those parsed, and nothing has been parsed yet.
        for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
            names += (names.empty() ? "" : ", ") + sub->get_name();
            known = known || sub->get_name() == argv[1];
        }
        if (!known) {
            std::cerr << prog << ": unknown subcommand \"" << argv[1] << "\" (subcommands: " << names << ")\n";
            return exit_bad_input;
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a ParseError, so its handler has to stand first, or asking for
        // help would be reported as bad input.
        return app.exit(CLI::CallForHelp());
    } catch (const CLI::ParseError& e) {
        std::cerr << prog << ": " << one_line(e.what()) << "\n";
        return exit_bad_input;
    }

    try {
        if (c->parsed())
            return create(ca);
        if (s->parsed())
            return show(show_dir);
        return set(set_dir, settings);
    } catch (const bad_input& e) {
        std::cerr << prog << ": " << one_line(e.what) << "\n";
    } catch (const std::exception& e) {
        std::cerr << prog << ": " << one_line(e.what()) << "\n";
    }
    // Reached only after one of the handlers above has printed its line.
    return exit_bad_input;
}
