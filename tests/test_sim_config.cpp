// Board descriptions: board.toml, the board directory, the named flash parts.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>

#include "sim/board_config.h"
#include "support/harness.h"

namespace {

using bytes = std::vector<uint8_t>;

// The directory defaults to the working directory and matters for descriptions that name an SFDP
// file. The last argument is the name that syntax errors carry: a bad first line is reported as
// "board.toml:1:".
sim::board_config parse(const std::string& text, const std::filesystem::path& dir = ".")
{
    return sim::parse_board_toml(text, dir, "board.toml");
}

std::string parse_error(const std::string& text)
{
    // A board_error alone is turned into text. Another exception type leaves this function and
    // fails the calling test, so a refusal must come as a board_error.
    try {
        parse(text);
    } catch (const sim::board_error& e) {
        return e.what();
    }
    // An accepted description gives this marker, which holds none of the expected reasons, so a
    // case that parses by mistake fails its search and shows up in the message.
    return "(accepted)";
}

TEST(SimConfig, EmptyDescriptionIsTheDefaultBoard)
{
    const auto cfg = parse("");
    EXPECT_EQ(cfg.model, "LG");
    // No signature key is given, so the value follows from the model: LG gives 0x374C5251, as
    // model_signature does.
    EXPECT_EQ(cfg.signature_value(), 0x374C5251u);
    EXPECT_EQ(cfg.jedec_id, (std::array<uint8_t, 3>{0xC2, 0x25, 0x37}));
    EXPECT_EQ(cfg.size, 8u * 1024 * 1024);
    EXPECT_TRUE(cfg.sfdp);
    EXPECT_EQ(cfg.spi_base, 0xFC01u);
    EXPECT_EQ(cfg.faults.busy_reads, 2u);
    EXPECT_EQ(cfg.faults.erase_busy_reads, 20u);
    EXPECT_EQ(cfg.faults.spi_error, 0x04);
    EXPECT_EQ(cfg.faults.signal_after, 0u);
    EXPECT_EQ(cfg.faults.signal, "INT");
}

TEST(SimConfig, EveryKeyIsRead)
{
    // Numbers are written in decimal and in hexadecimal, and the model and signal in lower case,
    // which are stored as "LH" and "TERM". The explicit signature wins over the one that model LH
    // would give, 0x384C5251.
    const auto cfg = parse(R"(
model = "lh"
signature = 0x12345678
[flash]
jedec_id = "ef 40 19"
size = 33554432
sfdp = true
[pci]
spi_base = 0xE001
reg_38c4 = 0xFFFF0000
reg_3840 = 0x100
port72_busy_reads = 7
[faults]
power_cut_after = 3
spi_error_after = 4
spi_error = 0x10
stuck_wip = true
stuck_controller = true
weak_bytes = [0x3FFFB0, 0x3FFFB1]
signal_after = 5
signal = "term"
busy_reads = 9
erase_busy_reads = 99
)");
    EXPECT_EQ(cfg.model, "LH");
    EXPECT_EQ(cfg.signature_value(), 0x12345678u);
    EXPECT_EQ(cfg.jedec_id, (std::array<uint8_t, 3>{0xEF, 0x40, 0x19}));
    EXPECT_EQ(cfg.size, 0x2000000u);
    EXPECT_EQ(cfg.spi_base, 0xE001u);
    EXPECT_EQ(cfg.reg_38c4, 0xFFFF0000u);
    EXPECT_EQ(cfg.reg_3840, 0x100u);
    EXPECT_EQ(cfg.port72_busy_reads, 7u);
    EXPECT_EQ(cfg.faults.power_cut_after, 3u);
    EXPECT_EQ(cfg.faults.spi_error_after, 4u);
    EXPECT_EQ(cfg.faults.spi_error, 0x10);
    EXPECT_TRUE(cfg.faults.stuck_wip);
    EXPECT_TRUE(cfg.faults.stuck_controller);
    EXPECT_EQ(cfg.faults.weak_bytes, (std::vector<uint32_t>{0x3FFFB0, 0x3FFFB1}));
    EXPECT_EQ(cfg.faults.signal_after, 5u);
    EXPECT_EQ(cfg.faults.signal, "TERM");
    EXPECT_EQ(cfg.faults.busy_reads, 9u);
    EXPECT_EQ(cfg.faults.erase_busy_reads, 99u);

    // What is written reads back the same.
    const auto again = parse(sim::format_board_toml(cfg));
    // The two descriptions are compared as text, so formatting has to be stable: parsing the
    // written form and writing it again may not change a character.
    EXPECT_EQ(sim::format_board_toml(again), sim::format_board_toml(cfg));
}

TEST(SimConfig, BadDescriptionsAreRefusedWithTheReason)
{
    struct row {
        const char* text;
        const char* reason;
    };
    // Each reason is a part of the expected message. The numbers sit around the limits: 32768 is
    // half the smallest size, 536870912 twice the largest, and 100000 lies in range but is no
    // multiple of 65536. 0x800000 is the first address past the default 8 MB flash, 0x100000000 no
    // longer fits 32 bits, and 0x100 no longer fits the status byte.
    const row rows[] = {
        {"modle = \"LG\"", "unknown key modle"},
        {"[flash]\nspeed = 3", "unknown key flash.speed"},
        {"[faults]\npower_cut = 1", "unknown key faults.power_cut"},
        {"[gpio]\nx = 1", "unknown key gpio"},
        {"flash = 3", "[flash] must be a table"},
        {"model = \"LZ\"", "unknown model \"LZ\""},
        {"model = 7", "model must be a string"},
        {"[flash]\nsize = \"big\"", "flash.size must be an integer"},
        {"[flash]\nsize = 32768", "sizes are 64 KB to 256 MB"},
        {"[flash]\nsize = 536870912", "sizes are 64 KB to 256 MB"},
        {"[flash]\nsize = 100000", "in steps of 64 KB"},
        {"[flash]\njedec_id = \"C2 25\"", "three hexadecimal bytes"},
        {"[flash]\njedec_id = \"C2 25 3G\"", "three hexadecimal bytes"},
        {"[flash]\nsfdp = 1", "flash.sfdp must be true or false"},
        {"[flash]\nsfdp = false\nsfdp_file = \"x.bin\"", "cannot read the SFDP file"},
        {"[pci]\nspi_base = -1", "out of range"},
        {"[pci]\nspi_base = 0x100000000", "out of range"},
        {"[faults]\nspi_error = 0x100", "out of range"},
        {"[faults]\nweak_bytes = [0x800000]", "weak byte 0x800000 lies beyond the flash"},
        {"[faults]\nweak_bytes = 5", "must be an array of integers"},
        {"[faults]\nspi_error_after = 1\nspi_error = 0", "spi_error must be non-zero"},
        {"[faults]\nsignal = \"KILL\"", "faults.signal \"KILL\" is not a signal the board sends (INT, TERM or HUP)"},
        {"[faults]\nsignal = \"SIGINT\"", "faults.signal \"SIGINT\" is not a signal"},
        {"[faults]\nsignal = \"\"", "faults.signal \"\" is not a signal"},
        {"[faults]\nsignal = 2", "faults.signal must be a string"},
        {"[faults]\nsignal_after = -1", "out of range"},
        {"model = ", "board.toml:1:"},
    };
    for (const auto& r : rows) {
        const std::string e = parse_error(r.text);
        EXPECT_NE(e.find(r.reason), std::string::npos) << r.text << "\n -> " << e;
        // The programs print a refusal as a single line on stderr, so a reason may not contain a
        // line break, not even one that comes from the TOML parser.
        EXPECT_EQ(e.find('\n'), std::string::npos) << "one line: " << e;
    }
}

TEST(SimConfig, SfdpFileIsReadFromTheBoardDirectory)
{
    temp_dir d;
    // The file name in the description is relative to the directory passed to parse, not to the
    // working directory of the test.
    write_file(d.file("sfdp.bin"), {'S', 'F', 'D', 'P'});
    const auto cfg = parse("[flash]\nsfdp_file = \"sfdp.bin\"", d.path());
    EXPECT_EQ(cfg.sfdp_data, (bytes{'S', 'F', 'D', 'P'}));
    // parse_error looks in the working directory, where the file is absent. The read failure is
    // reported although sfdp is also false, so the file is read before the two keys are checked
    // against each other.
    EXPECT_NE(parse_error("[flash]\nsfdp = false\nsfdp_file = \"sfdp.bin\"").find("cannot read"), std::string::npos);
    // An empty file is a part whose SFDP area reads FF throughout, not the
    // generated table.
    write_file(d.file("empty.bin"), {});
    const auto empty = parse("[flash]\nsfdp_file = \"empty.bin\"", d.path());
    // The name stays set while the data is empty. That pair is what tells an empty SFDP area from
    // a board without an SFDP file, so code must not take empty data to mean that no file was
    // given.
    EXPECT_EQ(empty.sfdp_file, "empty.bin");
    EXPECT_TRUE(empty.sfdp_data.empty());
    const auto dir = d.path() / "board";
    // Saving has to create the empty file too. Without it the saved description would name a file
    // that is missing, and loading the board again would fail.
    sim::save_board(dir, empty, bytes(empty.size, 0xFF));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "empty.bin"));
    EXPECT_EQ(std::filesystem::file_size(dir / "empty.bin"), 0u);
    EXPECT_EQ(sim::load_board_config(dir).sfdp_file, "empty.bin");
    try {
        // Here the file is found, so the parse gets as far as the contradiction between sfdp =
        // false and a named file, and the message names the key to change.
        parse("[flash]\nsfdp = false\nsfdp_file = \"sfdp.bin\"", d.path());
        FAIL();
    } catch (const sim::board_error& e) {
        EXPECT_NE(std::string(e.what()).find("flash.sfdp = false"), std::string::npos);
    }
}

TEST(SimConfig, SaveAndLoadTheBoardDirectory)
{
    temp_dir d;
    sim::board_config cfg;
    cfg.model = "LF";
    cfg.size = 0x400000;
    cfg.jedec_id = {0xC2, 0x20, 0x16};
    cfg.sfdp_file = "part.sfdp";
    cfg.sfdp_data = sim::make_sfdp(cfg.size);
    cfg.faults.weak_bytes = {0x10};
    // The second argument picks the sequence: equal arguments give equal bytes, which lets other
    // tests here build the expected contents a second time.
    const bytes flash = random_bytes(cfg.size, 1);
    const auto dir = d.path() / "board";
    sim::save_board(dir, cfg, flash);
    const auto back = sim::load_board_config(dir);
    EXPECT_EQ(sim::format_board_toml(back), sim::format_board_toml(cfg));
    // The SFDP bytes are kept in a file of their own and board.toml holds just its name, so the
    // text comparison above cannot cover them.
    EXPECT_EQ(back.sfdp_data, cfg.sfdp_data);
    EXPECT_EQ(sim::load_flash(dir, back), flash);

    auto bigger = back;
    // The change is made in memory, so the 4 MB flash.bin on disk no longer fits the 8 MB
    // configuration. load_flash has to refuse that, not pad the contents.
    bigger.size = 0x800000;
    EXPECT_THROW(sim::load_flash(dir, bigger), sim::board_error);
    EXPECT_THROW(sim::load_board_config(d.path() / "nothing"), sim::board_error);
}

// An erased board of `size` bytes in `d`; its flash contents.
bytes erased_board(const temp_dir& d, uint32_t size)
{
    sim::board_config cfg;
    cfg.size = size;
    bytes flash(cfg.size, 0xFF);
    // The board goes straight into the temporary directory, without a subdirectory, so flash.bin
    // is found at d.file("flash.bin").
    sim::save_board(d.path(), cfg, flash);
    return flash;
}

TEST(SimConfig, FlashFileWritesThrough)
{
    temp_dir d;
    bytes flash = erased_board(d, 0x10000);
    sim::flash_file f(d.path());
    // The caller updates its own copy first and then names the changed range. write takes the
    // whole flash with an offset and a length, and brings that range of the file up to date.
    flash[0x1234] = 0x00;
    flash[0x1235] = 0x01;
    f.write(flash, 0x1234, 2);
    EXPECT_EQ(read_file(d.file("flash.bin")), flash) << "on disk before the file is closed";
    // The range starts on the last byte of a 0x10000 byte flash and would end at 0x10001, one byte
    // past the end, so it is refused.
    EXPECT_THROW(f.write(flash, 0xFFFF, 2), sim::board_error);
}

TEST(SimConfig, FlashFileKeepsUpWithAWholeFlashWrite)
{
    // Every page of an 8 MB part in turn, as a full write gives them: the
    // file holds each change as soon as it is written, all along the part.
    temp_dir d;
    bytes flash = erased_board(d, 0x800000);
    sim::flash_file f(d.path());
    const bytes data = random_bytes(flash.size(), 8);
    for (uint32_t a = 0; a < flash.size(); a += 0x100) {
        std::copy_n(data.begin() + a, 0x100, flash.begin() + a);
        f.write(flash, a, 0x100);
        // The file is read back at six of the 32768 pages: 0, 0x180000, 0x300000, 0x480000,
        // 0x600000 and 0x780000. At each point the pages written so far must hold data and the
        // rest still FF.
        if (a % 0x180000 == 0) {
            ASSERT_TRUE(read_file(d.file("flash.bin")) == flash) << std::hex << a;
        }
    }
    EXPECT_TRUE(read_file(d.file("flash.bin")) == data);
}

TEST(SimConfig, FlashFileThatCannotBeWrittenFailsAtTheFirstWrite)
{
    // Even root cannot open a directory for writing.
    temp_dir d;
    std::filesystem::create_directory(d.path() / "flash.bin");
    // Construction stands outside the try block and must succeed even though flash.bin is
    // unusable. The failure belongs to the first write, which lets a board that is just read work
    // without write access.
    sim::flash_file f(d.path());
    try {
        f.write(bytes(0x10000, 0xFF), 0, 1);
        FAIL() << "written";
    } catch (const sim::board_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + d.file("flash.bin") + ": Is a directory");
    }
}

TEST(SimConfig, FilesAreReadToTheirEnd)
{
    temp_dir d;
    write_file(d.file("f.bin"), random_bytes(100000, 4));
    EXPECT_EQ(sim::read_whole_file(d.file("f.bin"), 200000), random_bytes(100000, 4));
    // The limit is not a silent cut. Up to limit + 1 bytes come back, so a caller compares the
    // size with the limit: 1001 means too long, while 1000 would be a file that fits exactly.
    EXPECT_EQ(sim::read_whole_file(d.file("f.bin"), 1000).size(), 1001u) << "one byte more tells it is too long";
    EXPECT_EQ(sim::read_whole_file("/dev/zero", 5000).size(), 5001u) << "endless input stops at the limit";
    EXPECT_TRUE(sim::read_whole_file("/dev/null", 10).empty());
    struct row {
        std::string path;
        std::string says;
    };
    // The third argument of read_whole_file is put before the path in the message. A directory
    // gets its own wording, and a missing file gets the system's error text.
    for (const row& r : {row{d.path().string(), "cannot read the file " + d.path().string() + ": it is a directory"},
                         row{d.file("none"), "cannot read the file " + d.file("none") + ": No such file or directory"}}) {
        try {
            sim::read_whole_file(r.path, 10, "the file ");
            ADD_FAILURE() << r.path;
        } catch (const sim::board_error& e) {
            EXPECT_EQ(std::string(e.what()), r.says);
        }
    }
}

TEST(SimConfig, SetKeysReadsValuesAsToml)
{
    const std::string text = sim::format_board_toml(sim::board_config{});
    // Values that are valid TOML, such as numbers, arrays and true, keep their type. LH, HUP and
    // C2 20 16 are not, and are taken as strings, so no quotes are needed on a command line.
    const std::string changed = sim::set_board_keys(
        text, {"faults.power_cut_after=3", "pci.spi_base=0", "model=LH", "flash.jedec_id=C2 20 16",
               "faults.weak_bytes=[0x3FFFB0, 0x3FFFB1]", "faults.stuck_wip=true", "signature=0x12345678",
               "flash.size=0x400000", "faults.signal=HUP", "faults.signal_after=2"});
    const auto cfg = parse(changed);
    EXPECT_EQ(cfg.faults.power_cut_after, 3u);
    EXPECT_EQ(cfg.spi_base, 0u);
    EXPECT_EQ(cfg.model, "LH");
    EXPECT_EQ(cfg.jedec_id, (std::array<uint8_t, 3>{0xC2, 0x20, 0x16}));
    EXPECT_EQ(cfg.faults.weak_bytes, (std::vector<uint32_t>{0x3FFFB0, 0x3FFFB1}));
    EXPECT_TRUE(cfg.faults.stuck_wip);
    EXPECT_EQ(cfg.signature_value(), 0x12345678u);
    EXPECT_EQ(cfg.size, 0x400000u);
    EXPECT_EQ(cfg.faults.signal, "HUP");
    EXPECT_EQ(cfg.faults.signal_after, 2u);

    // A table that board.toml does not have yet is added.
    EXPECT_EQ(parse(sim::set_board_keys("", {"faults.busy_reads=5"})).faults.busy_reads, 5u);

    // Three malformed assignments: a key its table does not know, a key of the faults table given
    // without the table name, and a key without an equals sign.
    EXPECT_THROW(sim::set_board_keys(text, {"faults.nothing=1"}), sim::board_error);
    EXPECT_THROW(sim::set_board_keys(text, {"power_cut_after=1"}), sim::board_error);
    EXPECT_THROW(sim::set_board_keys(text, {"model"}), sim::board_error);
    // A value that does not fit its key gets through here as a string and
    // is refused when the description is read.
    EXPECT_THROW(parse(sim::set_board_keys(text, {"flash.size=abc"})), sim::board_error);
}

TEST(SimParts, EveryPartIsUsable)
{
    std::set<std::string> names;
    for (const auto& p : sim::known_parts()) {
        EXPECT_TRUE(names.insert(p.name).second) << p.name;
        // The result is compared by address: both lookups must return the table entry itself. A
        // duplicate ID would make the lookup by ID return another entry than the one in hand.
        EXPECT_EQ(sim::find_part(p.name), &p);
        EXPECT_EQ(sim::find_part(p.id), &p) << "IDs are unique: " << p.name;
        sim::board_config cfg;
        cfg.size = p.size;
        cfg.jedec_id = p.id;
        EXPECT_NO_THROW(sim::validate(cfg)) << p.name;
        // Its datasheet's busy times, each larger erase slower than the
        // smaller one it covers part of.
        const sim::part_timing& t = p.timing;
        EXPECT_GT(t.page_program_us, 0u) << p.name;
        EXPECT_GT(t.sector_erase_ms, 0u) << p.name;
        EXPECT_GT(t.block_erase_ms, t.sector_erase_ms) << p.name;
        EXPECT_GT(t.chip_erase_ms, t.block_erase_ms) << p.name;
    }
    for (const char* n : {"MX25L2005", "MX25L1605", "MX25U6435F", "MX25U12835F", "MX25L3233F", "MX25L6433F",
                          "W25Q128JV", "MX25L25645G", "W25Q256JV", "MX66L51235F", "MX66L1G45G"})
        EXPECT_NE(sim::find_part(n), nullptr) << n;
    // Case is ignored in part names, but the whole name has to match: dropping the final F finds
    // nothing, not the nearest part.
    EXPECT_EQ(sim::find_part("mx25u6435f"), sim::find_part("MX25U6435F"));
    EXPECT_EQ(sim::find_part("MX25U6435"), nullptr);
}

TEST(SimParts, GenericPartsAreNotInTheToolsTable)
{
    // Sizes double from 64 KB to 256 MB, which gives 13 steps. The last doubling reaches 512 MB,
    // which still fits 32 bits, so the loop ends.
    for (uint32_t size = sim::min_flash_size; size <= sim::max_flash_size; size *= 2) {
        const auto id = sim::generic_jedec_id(size);
        // A generic ID must stay unknown to the table. A tool that looks the ID up then finds no
        // size there and has to ask the part for its SFDP data.
        EXPECT_EQ(sim::find_part(id), nullptr) << size;
    }
}

TEST(SimParts, SignalNames)
{
    struct row {
        const char* name;
        int number;
    };
    // Zero means that the name is not accepted. Names are compared whole and without regard to
    // case, so "hup" passes while "SIGINT" and "INTX" do not.
    for (row r : {row{"INT", SIGINT}, row{"TERM", SIGTERM}, row{"HUP", SIGHUP}, row{"hup", SIGHUP},
                  row{"KILL", 0}, row{"SIGINT", 0}, row{"", 0}, row{"INTX", 0}})
        EXPECT_EQ(sim::signal_number(r.name), r.number) << r.name;
}

TEST(SimParts, ModelSignatures)
{
    // The low three bytes are the same for the models here and the top byte counts up: 0x31 for
    // LA, 0x37 for LG, 0x38 for LH. LI would come next but is no model and gives 0.
    EXPECT_EQ(sim::model_signature("LA"), 0x314C5251u);
    EXPECT_EQ(sim::model_signature("lh"), 0x384C5251u);
    EXPECT_EQ(sim::model_signature("LI"), 0u);
    EXPECT_EQ(sim::model_of_signature(0x374C5251), "LG");
    // The same four bytes as LG's signature in reverse order. They must give an empty name, so the
    // byte order of the register value matters.
    EXPECT_TRUE(sim::model_of_signature(0x51524C37).empty());
}

} // namespace
