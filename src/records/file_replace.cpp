#include "records/file_replace.h"

#include <cstdio>
#include <string>

#include "bios/file_util.h"

namespace {

// Creates a file that did not exist before, beside `path`, so that a file
// of the same name that happens to be there is never overwritten.
file_ptr create_temp_beside(const char* path, std::string& temp_path)
{
    for (int n = 0; n < 100; ++n) {
        temp_path = std::string(path) + ".~" + std::to_string(n);
        if (FILE* f = std::fopen(temp_path.c_str(), "wx"))
            return file_ptr(f);
    }
    return nullptr;
}

} // namespace

int replace_text_file(const char* path, const char* text)
{
    std::string temp_path;
    file_ptr f = create_temp_beside(path, temp_path);
    if (!f)
        return 1;
    const bool written = std::fputs(text, f.get()) >= 0;
    // fclose flushes; a full disk shows up here at the latest.
    const bool closed = std::fclose(f.release()) == 0;
    if (!written || !closed || std::rename(temp_path.c_str(), path) != 0) {
        std::remove(temp_path.c_str());
        return 1;
    }
    return 0;
}
