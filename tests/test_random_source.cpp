// The tool's one source of random bytes (the kernel's getrandom, else
// /dev/urandom): without it a run that must name a new file ends before it
// writes anything, and says why.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "support/harness.h"

namespace {

struct random_case {
    const char* what;
    const char* urandom; // what stands at /dev/urandom: a mount command, or ""
    bool getrandom;
    const char* says; // "" for a run that completes
};

TEST(RandomSource, WithoutItAWmacEndsBeforeAnyWriteAndSaysWhy)
{
    ASSERT_EQ(::geteuid(), 0u) << "a private /dev needs the suite run as root";
    const random_case cases[] = {
        {"empty file, no getrandom", "mount --bind empty /dev/urandom", false,
         "mac.txt: cannot make a name for its new copy: /dev/urandom is not the system's random device\n"},
        {"no /dev/urandom, no getrandom", "mount -t tmpfs none /dev", false,
         "mac.txt: cannot make a name for its new copy: /dev/urandom: No such file or directory\n"},
        {"empty file, getrandom", "mount --bind empty /dev/urandom", true, ""},
        {"no /dev/urandom, getrandom", "mount -t tmpfs none /dev", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir t;
        ASSERT_EQ(run_program(t, ZANTIPOR_BOARD_EXE, {"create", "b", "--size", "256K"}).status, 0);
        write_text(t.file("mac.txt"), "0090FB010203 [4]");
        write_text(t.file("empty"), "");
        const auto before = read_file(t.file("b/flash.bin"));
        const std::string run = std::string(c.getrandom ? "" : "'" ZANTIPOR_NO_GETRANDOM_EXE "' ") + "'" +
                                ZANTIPOR_SIM_EXE + "' --board b wmac mac.txt";
        const auto r = run_program(t, "unshare", {"--mount", "sh", "-c", std::string(c.urandom) + " && exec " + run});
        if (*c.says == '\0') {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(read_text(t.file("mac.txt")), "0090FB010204 [3]");
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.says)) << r.out;
        EXPECT_TRUE(r.out.ends_with("unable to open output file mac.txt\nError\n")) << r.out;
        EXPECT_TRUE(read_file(t.file("b/flash.bin")) == before);
        EXPECT_EQ(read_text(t.file("mac.txt")), "0090FB010203 [4]");
        EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"b", "empty", "mac.txt"}));
    }
}

} // namespace
