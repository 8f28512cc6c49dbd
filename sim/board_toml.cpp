// board.toml: the board's description, its keys and their values.
#include <algorithm>
#include <cctype>
#include <sstream>

#include <toml++/toml.h>

#include "sim/board_config.h"
#include "sim/text.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// The form a key's value takes in board.toml. It is used to word the type error. The reader itself
// is picked by key name in read_value, so the kind in the schema and the reader called there have
// to agree.
enum class kind { text, integer, boolean, integer_list };

// One row of the schema. For an integer_list, max bounds each element; the text and boolean
// readers do not look at it.
struct key_spec {
    const char* table; // "" for the top level
    const char* key;
    kind type;
    uint64_t max;      // integers: largest value
};

// The largest bound a row may carry: table_reader::integer narrows to uint32_t after checking max,
// and a higher max would let the cast drop bits.
constexpr uint64_t u32_max = 0xFFFFFFFFu;

// Every key a board has; anything else in board.toml is refused.
constexpr key_spec schema[] = {
    {"", "model", kind::text, 0},
    {"", "signature", kind::integer, u32_max},
    {"flash", "jedec_id", kind::text, 0},
    {"flash", "size", kind::integer, u32_max},
    {"flash", "sfdp", kind::boolean, 0},
    {"flash", "sfdp_file", kind::text, 0},
    {"pci", "spi_base", kind::integer, u32_max},
    {"pci", "reg_38c4", kind::integer, u32_max},
    {"pci", "reg_3840", kind::integer, u32_max},
    {"pci", "port72_busy_reads", kind::integer, u32_max},
    {"faults", "power_cut_after", kind::integer, u32_max},
    {"faults", "spi_error_after", kind::integer, u32_max},
    {"faults", "spi_error", kind::integer, 0xFF},
    {"faults", "stuck_wip", kind::boolean, 0},
    {"faults", "stuck_controller", kind::boolean, 0},
    {"faults", "weak_bytes", kind::integer_list, u32_max},
    {"faults", "signal_after", kind::integer, u32_max},
    {"faults", "signal", kind::text, 0},
    {"faults", "busy_reads", kind::integer, u32_max},
    {"faults", "erase_busy_reads", kind::integer, u32_max},
    {"timing", "port_access_ns", kind::integer, u32_max},
    {"timing", "sector_erase_ms", kind::integer, u32_max},
    {"timing", "block_erase_ms", kind::integer, u32_max},
    {"timing", "chip_erase_ms", kind::integer, u32_max},
    {"timing", "page_program_us", kind::integer, u32_max},
};

// Finds the row for a key by a linear search; null means that the board has no such key. Table and
// key must both match: "size" is found under "flash" but not at the top level. The result points
// into the constant schema, so it stays valid for the whole run.
const key_spec* find_key(std::string_view table, std::string_view key)
{
    for (const auto& k : schema)
        if (table == k.table && key == k.key)
            return &k;
    return nullptr;
}

bool is_table_name(std::string_view name)
{
    // Top-level rows have an empty table name and are passed over, so an empty name is not taken
    // for a table.
    return std::any_of(std::begin(schema), std::end(schema),
                       [&](const key_spec& k) { return *k.table && name == k.table; });
}

// The name used in messages and for the dispatch in read_value: "flash" and "size" give
// "flash.size", while a top-level "model" stays bare.
std::string dotted(std::string_view table, std::string_view key)
{
    return table.empty() ? std::string(key) : std::string(table) + "." + std::string(key);
}

// The words that complete "KEY must be ..." in type_error.
const char* kind_name(kind k)
{
    switch (k) {
    case kind::text: return "a string";
    case kind::integer: return "an integer";
    case kind::boolean: return "true or false";
    case kind::integer_list: return "an array of integers";
    }
    return "";
}

// Turns a syntax error into "where:line: description". The description is a view with a length,
// hence the %.*s.
std::string error_where(const toml::parse_error& e, const std::string& where)
{
    return strprintf("%s:%u: %.*s", where.c_str(), static_cast<unsigned>(e.source().begin.line),
                     static_cast<int>(e.description().size()), e.description().data());
}

// Reads the values of one board.toml table into the description.
class table_reader {
public:
    // `where` goes in front of every message this reader raises, so the errors name their source.
    table_reader(const std::string& where) : m_where(where) {}

    // Being noreturn, this and type_error let the readers below use a pointer right after its null
    // check without a return in between.
    [[noreturn]] void fail(const std::string& msg) const { throw board_error(m_where + ": " + msg); }

    // A value of another TOML type gives null from as_integer, so 1.0 is refused rather than
    // rounded. Both ends of the range are accepted: with a max of 0xFF, 255 passes and 256 fails.
    uint32_t integer(const toml::node& n, const key_spec& k) const
    {
        const auto* v = n.as_integer();
        if (!v)
            type_error(k);
        const int64_t x = v->get();
        if (x < 0 || static_cast<uint64_t>(x) > k.max)
            fail(strprintf("%s = %lld is out of range (0 to 0x%llX)", dotted(k.table, k.key).c_str(),
                           static_cast<long long>(x), static_cast<unsigned long long>(k.max)));
        return static_cast<uint32_t>(x);
    }

    bool boolean(const toml::node& n, const key_spec& k) const
    {
        const auto* v = n.as_boolean();
        if (!v)
            type_error(k);
        return v->get();
    }

    std::string text(const toml::node& n, const key_spec& k) const
    {
        const auto* v = n.as_string();
        if (!v)
            type_error(k);
        return v->get();
    }

    // Each element goes through integer() with the same row, so its range is checked one by one
    // and an element of the wrong type is reported as "must be an array of integers". Order and
    // duplicates are kept; an empty array gives an empty list.
    std::vector<uint32_t> integers(const toml::node& n, const key_spec& k) const
    {
        const auto* a = n.as_array();
        if (!a)
            type_error(k);
        std::vector<uint32_t> out;
        for (const auto& e : *a)
            out.push_back(integer(e, k));
        return out;
    }

    [[noreturn]] void type_error(const key_spec& k) const
    {
        fail(dotted(k.table, k.key) + " must be " + kind_name(k.type));
    }

private:
    std::string m_where;
};

std::string upper(std::string s)
{
    // The lambda takes an unsigned char because toupper is undefined for negative values, which a
    // plain char above 0x7F may be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Stores one value in the field its dotted name selects. A new key needs a schema row and a branch
// here: with the row alone it would be accepted and its value dropped. Keys that do not occur in
// the file leave their fields as board_config initialises them.
void read_value(board_config& cfg, const table_reader& r, const key_spec& k, const toml::node& n)
{
    const std::string name = dotted(k.table, k.key);
    if (name == "model") {
        // Any letter case is accepted; the upper-case form is what gets stored and later written
        // back.
        cfg.model = upper(r.text(n, k));
    } else if (name == "signature") {
        cfg.signature = r.integer(n, k);
    } else if (name == "flash.jedec_id") {
        // The error is caught to put the file and the key in front of what parse_jedec_id says.
        try {
            cfg.jedec_id = parse_jedec_id(r.text(n, k));
        } catch (const board_error& e) {
            r.fail(std::string("flash.jedec_id: ") + e.what());
        }
    } else if (name == "flash.size") {
        cfg.size = r.integer(n, k);
    } else if (name == "flash.sfdp") {
        cfg.sfdp = r.boolean(n, k);
    } else if (name == "flash.sfdp_file") {
        cfg.sfdp_file = r.text(n, k);
    } else if (name == "pci.spi_base") {
        cfg.spi_base = r.integer(n, k);
    } else if (name == "pci.reg_38c4") {
        cfg.reg_38c4 = r.integer(n, k);
    } else if (name == "pci.reg_3840") {
        cfg.reg_3840 = r.integer(n, k);
    } else if (name == "pci.port72_busy_reads") {
        cfg.port72_busy_reads = r.integer(n, k);
    } else if (name == "faults.power_cut_after") {
        cfg.faults.power_cut_after = r.integer(n, k);
    } else if (name == "faults.spi_error_after") {
        cfg.faults.spi_error_after = r.integer(n, k);
    } else if (name == "faults.spi_error") {
        // The cast loses nothing, since the schema limits this key to 0xFF.
        cfg.faults.spi_error = static_cast<uint8_t>(r.integer(n, k));
    } else if (name == "faults.stuck_wip") {
        cfg.faults.stuck_wip = r.boolean(n, k);
    } else if (name == "faults.stuck_controller") {
        cfg.faults.stuck_controller = r.boolean(n, k);
    } else if (name == "faults.weak_bytes") {
        cfg.faults.weak_bytes = r.integers(n, k);
    } else if (name == "faults.signal_after") {
        cfg.faults.signal_after = r.integer(n, k);
    } else if (name == "faults.signal") {
        cfg.faults.signal = upper(r.text(n, k));
    } else if (name == "faults.busy_reads") {
        cfg.faults.busy_reads = r.integer(n, k);
    } else if (name == "faults.erase_busy_reads") {
        cfg.faults.erase_busy_reads = r.integer(n, k);
    } else if (name == "timing.port_access_ns") {
        cfg.timing.port_access_ns = r.integer(n, k);
    } else if (name == "timing.sector_erase_ms") {
        cfg.timing.sector_erase_ms = r.integer(n, k);
    } else if (name == "timing.block_erase_ms") {
        cfg.timing.block_erase_ms = r.integer(n, k);
    } else if (name == "timing.chip_erase_ms") {
        cfg.timing.chip_erase_ms = r.integer(n, k);
    } else if (name == "timing.page_program_us") {
        cfg.timing.page_program_us = r.integer(n, k);
    }
}

// Walks the top level and one level of tables, then loads the SFDP file, then validates. The order
// matters: the file's name is known only after the walk, and validate is to see the complete
// description.
board_config parse_table(const toml::table& root, const fs::path& dir, const std::string& where)
{
    table_reader r(where);
    board_config cfg;
    for (const auto& [key, node] : root) {
        const std::string_view name = key.str();
        // Table names are tested first, so "flash = 3" is reported as a table that is missing its
        // form, not as an unknown key. An unknown table falls through to the top-level lookup and
        // is refused there.
        if (is_table_name(name)) {
            const auto* t = node.as_table();
            if (!t)
                r.fail(strprintf("[%.*s] must be a table", static_cast<int>(name.size()), name.data()));
            for (const auto& [sub, value] : *t) {
                const key_spec* k = find_key(name, sub.str());
                if (!k)
                    r.fail(std::string("unknown key ").append(dotted(name, sub.str())));
                read_value(cfg, r, *k, value);
            }
            continue;
        }
        const key_spec* k = find_key("", name);
        if (!k)
            r.fail(std::string("unknown key ").append(name));
        read_value(cfg, r, *k, node);
    }
    if (!cfg.sfdp_file.empty()) {
        try {
            // The name is taken relative to the board directory. A file over the limit comes back
            // with max_sfdp_size + 1 bytes, so its excess shows in the size.
            cfg.sfdp_data = read_whole_file(dir / cfg.sfdp_file, max_sfdp_size, "the SFDP file ");
        } catch (const board_error& e) {
            r.fail(e.what());
        }
    }
    try {
        validate(cfg);
    } catch (const board_error& e) {
        r.fail(e.what());
    }
    return cfg;
}

// Copies a node of unknown type into `t` under `key`, replacing a value already there.
// insert_or_assign needs the concrete type, hence the chain of tests; arrays and tables are copied
// whole. Dates and times reach the final throw. Whether the type suits the key is not checked here
// but when the text is read by parse_board_toml.
void assign(toml::table& t, const std::string& key, const toml::node& n)
{
    if (const auto* v = n.as_integer())
        t.insert_or_assign(key, v->get());
    else if (const auto* b = n.as_boolean())
        t.insert_or_assign(key, b->get());
    else if (const auto* s = n.as_string())
        t.insert_or_assign(key, s->get());
    else if (const auto* a = n.as_array())
        t.insert_or_assign(key, *a);
    else if (const auto* f = n.as_floating_point())
        t.insert_or_assign(key, f->get());
    else if (const auto* tab = n.as_table())
        t.insert_or_assign(key, *tab);
    else
        throw board_error("value of " + key + " is of a kind a board has no use for");
}

} // namespace

// Syntax errors carry a line number; errors in keys and values, found later in parse_table, carry
// only `where`.
board_config parse_board_toml(std::string_view text, const fs::path& dir, const std::string& where)
{
    toml::table root;
    try {
        root = toml::parse(text, std::string_view(where));
    } catch (const toml::parse_error& e) {
        throw board_error(error_where(e, where));
    }
    return parse_table(root, dir, where);
}

// Writes the description as text that parse_board_toml reads back, in the order of the schema. A
// key added to the schema has to be added here too, or saving a board loses it. Of the SFDP file
// only the name is written; write_board_files stores its contents.
std::string format_board_toml(const board_config& cfg)
{
    std::ostringstream o;
    o << "# A simulated ZANTIPOR board. Change it with zantipor-board set, show it\n"
         "# with zantipor-board show.\n";
    o << "model = \"" << cfg.model << "\"\n";
    // An unset signature is left out, so it is still unset when the text is read again.
    if (cfg.signature)
        o << strprintf("signature = 0x%08X\n", *cfg.signature);
    o << "\n[flash]\n";
    o << "jedec_id = \"" << format_jedec_id(cfg.jedec_id) << "\"\n";
    o << "size = " << cfg.size << "\n";
    o << "sfdp = " << (cfg.sfdp ? "true" : "false") << "\n";
    if (!cfg.sfdp_file.empty()) {
        // TOML basic string: escape what needs escaping.
        std::string s;
        for (char c : cfg.sfdp_file) {
            if (c == '"' || c == '\\')
                s += '\\';
            s += c;
        }
        o << "sfdp_file = \"" << s << "\"\n";
    }
    o << "\n[pci]\n";
    o << strprintf("spi_base = 0x%04X\n", cfg.spi_base);
    o << strprintf("reg_38c4 = 0x%08X\n", cfg.reg_38c4);
    o << strprintf("reg_3840 = 0x%08X\n", cfg.reg_3840);
    o << "port72_busy_reads = " << cfg.port72_busy_reads << "\n";
    const auto& f = cfg.faults;
    o << "\n[faults]\n";
    o << "power_cut_after = " << f.power_cut_after << "\n";
    o << "spi_error_after = " << f.spi_error_after << "\n";
    // strprintf gives the number in hex; a uint8_t streamed with << would come out as a character.
    o << strprintf("spi_error = 0x%02X\n", f.spi_error);
    o << "stuck_wip = " << (f.stuck_wip ? "true" : "false") << "\n";
    o << "stuck_controller = " << (f.stuck_controller ? "true" : "false") << "\n";
    o << "weak_bytes = [";
    // The separator goes before each element but the first: 16 and 47 give [0x10, 0x2F], and an
    // empty list gives [].
    for (size_t i = 0; i < f.weak_bytes.size(); ++i)
        o << (i ? ", " : "") << strprintf("0x%X", f.weak_bytes[i]);
    o << "]\n";
    o << "signal_after = " << f.signal_after << "\n";
    o << "signal = \"" << f.signal << "\"\n";
    o << "busy_reads = " << f.busy_reads << "\n";
    o << "erase_busy_reads = " << f.erase_busy_reads << "\n";
    const auto& t = cfg.timing;
    o << "\n[timing]\n";
    o << "port_access_ns = " << t.port_access_ns << "\n";
    // Busy times left unset follow the part's datasheet figures.
    auto busy = [&o](const char* key, const std::optional<uint32_t>& v) {
        // An unset time becomes a TOML comment, which the parser skips, so it stays unset after a
        // round trip. Writing a figure here would fix the time for good.
        if (v)
            o << key << " = " << *v << "\n";
        else
            o << "# " << key << " = (the part's)\n";
    };
    busy("sector_erase_ms", t.sector_erase_ms);
    busy("block_erase_ms", t.block_erase_ms);
    busy("chip_erase_ms", t.chip_erase_ms);
    busy("page_program_us", t.page_program_us);
    return o.str();
}

// Applies KEY=VALUE assignments to the text of a board.toml and returns the new text. They apply
// in order, so the last one for a key wins, and an error throws before anything is returned. Only
// key names are checked against the schema, not types or ranges. Comments in the old text are
// lost, as the parsed tree does not hold them.
std::string set_board_keys(std::string_view text, const std::vector<std::string>& assignments)
{
    toml::table root;
    try {
        root = toml::parse(text, std::string_view("board.toml"));
    } catch (const toml::parse_error& e) {
        throw board_error(error_where(e, "board.toml"));
    }
    for (const auto& a : assignments) {
        // The first '=' splits, so a value may contain more of them. An empty key is refused; an
        // empty value is allowed and ends up as an empty string.
        const size_t eq = a.find('=');
        if (eq == std::string::npos || eq == 0)
            throw board_error("expected KEY=VALUE: \"" + a + "\"");
        const std::string name = a.substr(0, eq);
        const std::string value = a.substr(eq + 1);
        // "flash.size" splits into table "flash" and key "size"; a name without a dot is a
        // top-level key.
        const size_t dot = name.find('.');
        const std::string table = dot == std::string::npos ? "" : name.substr(0, dot);
        const std::string key = dot == std::string::npos ? name : name.substr(dot + 1);
        if (!find_key(table, key))
            throw board_error("the board has no key " + name);

        // VALUE as a TOML value; what does not read as one is a string.
        toml::table parsed;
        bool is_value = false;
        try {
            // 0x10 reads as an integer and true as a boolean, while a bare word fails to parse and
            // is kept as a string.
            parsed = toml::parse("v = " + value);
            // A value with a line break in it could parse as several keys; the count of one sends
            // such a value to the string case.
            is_value = parsed.size() == 1 && parsed.contains("v");
        } catch (const toml::parse_error&) {
        }
        toml::table* target = &root;
        // A table the text does not have yet is created, so a key can be set in it. One that
        // exists as another type gives null from as_table.
        if (!table.empty()) {
            if (!root.contains(table))
                root.insert(table, toml::table{});
            target = root[table].as_table();
            if (!target)
                throw board_error(strprintf("board.toml: [%s] is not a table", table.c_str()));
        }
        if (is_value)
            assign(*target, key, *parsed.get("v"));
        else
            target->insert_or_assign(key, value);
    }
    std::ostringstream o;
    o << root;
    return o.str();
}

} // namespace sim
