#include "cli/parse.h"

#include <cstdio>

#include "platform/console.h"
#include "util/text.h"

int parse(int argc, char** argv, request& rq)
{
    if (argc < 2)
        return usage(0);
    rq.command = find_command(argv[1]);
    if (!rq.command)
        return usage(0);

    const cmd c = rq.command->id;
    const char* second_word = argc > 2 ? argv[2] : nullptr;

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

    if (c == cmd::md5) {
        if (!second_word)
            return usage(0);
        rq.file = second_word;
        return -1;
    }
    if ((c == cmd::wmac0 || c == cmd::wmac1) && argc > 3) {
        if (!equal_ignoring_case(argv[3], "ifempty"))
            return usage(0);
        rq.ifempty = 1;
    }
    if (!second_word)
        return usage(0);
    rq.file = second_word;

    if (c == cmd::u || c == cmd::v) {
        // nomd5 and diff are no part of the image; diff is the update's.
        struct option {
            const char* word;
            bool image_parts::*part;
            int request::*flag;
        };
        static constexpr option options[] = {
            {"frontdoor", &image_parts::frontdoor, nullptr}, {"kbd", &image_parts::kbd, nullptr},
            {"fdd", &image_parts::fdd, nullptr},             {"mtbf", &image_parts::mtbf, nullptr},
            {"pll", &image_parts::pll, nullptr},             {"nomd5", nullptr, &request::nomd5},
            {"diff", nullptr, &request::diff},
        };
        for (int i = 3; i < argc; ++i) {
            const option* found = nullptr;
            for (const auto& o : options)
                if (equal_ignoring_case(argv[i], o.word))
                    found = &o;
            if (!found || (found->flag == &request::diff && c != cmd::u))
                return usage(1);
            if (found->part)
                rq.with.*(found->part) = true;
            else
                rq.*(found->flag) = 1;
        }
    }
    if (c == cmd::wdisk) {
        for (int i = 3; i < argc; ++i) {
            if (equal_ignoring_case(argv[i], "fast"))
                rq.fast = 1;
            if (equal_ignoring_case(argv[i], "diff"))
                rq.diff = 1;
        }
    }
    if ((c == cmd::wiso || c == cmd::wserial || c == cmd::wrecords) && argc > 3 && equal_ignoring_case(argv[3], "force"))
        rq.force = 1;
    return -1;
}

