// The name under which an advanced production file is staged beside the
// file it replaces.
#include <gtest/gtest.h>

#include <string>

#include "util/file_replace.h"

namespace {

TEST(StagedName, ReplacesTheExtensionSoADosNameStaysValid)
{
    const struct {
        const char* path;
        int n;
        const char* name;
    } cases[] = {
        {"MAC.TXT", 0, "MAC.~00"},
        {"A:\\LINE3\\MAC.TXT", 7, "A:\\LINE3\\MAC.~07"},
        {"C:MAC", 42, "C:MAC.~42"},
        {"SERIAL", 99, "SERIAL.~99"},
        {"LINE.3/MAC", 1, "LINE.3/MAC.~01"}, // a dot in a directory is no extension
        {"dir/.mac", 0, "dir/.mac.~00"},     // nor is a dot that starts the name
        {"mac.list.txt", 5, "mac.list.~05"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(staged_name(c.path, c.n), c.name) << c.path;
}

// Every MAC file name of eight plus three characters gets staged names of
// eight plus three characters with one dot, and all 100 are different.
TEST(StagedName, EightThreeNamesStayEightThree)
{
    for (const char* path : {"MACADDR1.TXT", "M.T", "MACFILE"}) {
        std::string previous;
        for (int n = 0; n < 100; ++n) {
            const std::string name = staged_name(path, n);
            const size_t dot = name.find('.');
            ASSERT_NE(dot, std::string::npos) << name;
            EXPECT_EQ(name.find('.', dot + 1), std::string::npos) << name;
            EXPECT_LE(dot, 8u) << name;
            EXPECT_EQ(name.size() - dot - 1, 3u) << name;
            EXPECT_NE(name, previous);
            previous = name;
        }
    }
}

} // namespace
