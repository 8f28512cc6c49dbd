#include "cli/parse.h"

#include <cstdio>

#include "platform/console.h"
#include "util/text.h"

namespace {

bool image_command(cmd c)
{
    return c == cmd::u || c == cmd::v;
}

bool mac_writer(cmd c)
{
    return c == cmd::wmac0 || c == cmd::wmac1;
}

bool disk_writer(cmd c)
{
    return c == cmd::wdisk;
}

// The writers that can leave alone what already holds its data.
bool diff_writer(cmd c)
{
    return c == cmd::u || c == cmd::wdisk;
}

// The writers that refuse to replace what the board holds unless told so.
bool forceable(cmd c)
{
    return c == cmd::wiso || c == cmd::wserial || c == cmd::wrecords;
}

// A word that may follow a command's file: the commands that take it, and
// what it asks for. Any number of them in any order; a word given twice
// asks for the same thing.
struct option {
    const char* word;
    bool (*taken_by)(cmd);
    void (*set)(request&);
};

constexpr option options[] = {
    // What u and v take from the image; nomd5 is no part of the image.
    {"frontdoor", image_command, [](request& rq) { rq.with.frontdoor = true; }},
    {"kbd", image_command, [](request& rq) { rq.with.kbd = true; }},
    {"fdd", image_command, [](request& rq) { rq.with.fdd = true; }},
    {"mtbf", image_command, [](request& rq) { rq.with.mtbf = true; }},
    {"pll", image_command, [](request& rq) { rq.with.pll = true; }},
    {"nomd5", image_command, [](request& rq) { rq.nomd5 = 1; }},
    {"ifempty", mac_writer, [](request& rq) { rq.ifempty = 1; }},
    {"fast", disk_writer, [](request& rq) { rq.fast = 1; }},
    {"diff", diff_writer, [](request& rq) { rq.diff = 1; }},
    {"force", forceable, [](request& rq) { rq.force = 1; }},
};

const option* find_option(cmd c, const char* word)
{
    for (const option& o : options)
        if (o.taken_by(c) && equal_ignoring_case(word, o.word))
            return &o;
    return nullptr;
}

} // namespace

int parse(int argc, char** argv, request& rq)
{
    // Without a word the usage text is what was asked for; after any
    // mistake it is a refusal: a script must not take a run that did
    // nothing for one that did its work.
    if (argc < 2)
        return usage(0);
    rq.command = find_command(argv[1]);
    if (!rq.command)
        return usage(1);

    const cmd c = rq.command->id;
    const char* second_word = argc > 2 ? argv[2] : nullptr;
    // A command without a second word takes no more words; one with a
    // date or a text takes that word alone.
    const int words = rq.command->arg == second::none ? 1 : 2;
    if (rq.command->arg != second::file && argc > 1 + words)
        return usage(1);

    switch (rq.command->arg) {
    case second::date: {
        if (!second_word) {
            con_line("Missing date version.");
            return 1;
        }
        unsigned y, m, d;
        if (std::sscanf(second_word, "20%2X/%2X/%2X", &y, &m, &d) != 3) {
            con_line("Date format error.");
            return 1;
        }
        rq.date[0] = static_cast<uint8_t>(y);
        rq.date[1] = static_cast<uint8_t>(m);
        rq.date[2] = static_cast<uint8_t>(d);
        return -1;
    }
    case second::text:
        if (!second_word) {
            con_line(c == cmd::checkud ? "Missing user defined data." : "Missing PLL data.");
            return 1;
        }
        rq.text = second_word;
        return -1;
    case second::none:
        return -1;
    case second::file:
        break;
    }

    if (!second_word)
        return usage(1);
    rq.file = second_word;
    for (int i = 3; i < argc; ++i) {
        const option* o = find_option(c, argv[i]);
        if (!o)
            return usage(1);
        o->set(rq);
    }
    return -1;
}
