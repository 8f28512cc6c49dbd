// The whole command line on a simulated board. One input line is one word.
// Path separators become '_', so that every file the tool reads or writes
// stays in the scratch directory.
#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto flash = fuzz::service_flash();
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size && words.size() <= 8; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n')
            words.emplace_back();
        else
            words.back() += (c == '/' || c == '\\') ? '_' : c;
    }
    if (size == 0)
        words.clear();
    fuzz::run(words, flash, size % 2 ? "LH" : "LG");
    return 0;
}
