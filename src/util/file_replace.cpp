#include "util/file_replace.h"

#include <cstdio>

#include "platform/console.h"
#include "util/file_util.h"

namespace {

// Creates a file that did not exist before, beside `path`, so that a file
// of the same name that happens to be there is never overwritten.
file_ptr create_temp_beside(const std::string& path, std::string& temp_path)
{
    for (int n = 0; n < 100; ++n) {
        temp_path = staged_name(path, n);
        if (FILE* f = std::fopen(temp_path.c_str(), "wx"))
            return file_ptr(f);
    }
    return nullptr;
}

} // namespace

std::string staged_name(const std::string& path, int n)
{
    const size_t sep = path.find_last_of("/\\:");
    const size_t name = sep == std::string::npos ? 0 : sep + 1;
    const size_t dot = path.find_last_of('.');
    // A dot that starts the name (or lies in a directory part) is no extension.
    const size_t stem_end = dot != std::string::npos && dot > name ? dot : path.size();
    const char digits[] = {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10), '\0'};
    return path.substr(0, stem_end) + ".~" + digits;
}

staged_file::~staged_file()
{
    if (m_pending)
        std::remove(m_temp.c_str());
}

int staged_file::stage(const std::string& text)
{
    file_ptr f = create_temp_beside(m_path, m_temp);
    if (!f)
        return 1;
    m_pending = true;
    const bool written = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
    // fclose flushes; a full disk shows up here at the latest.
    const bool closed = std::fclose(f.release()) == 0;
    return written && closed ? 0 : 1;
}

int staged_file::commit()
{
    if (!m_pending)
        return 1;
    if (std::rename(m_temp.c_str(), m_path.c_str()) == 0) {
        m_pending = false;
        return 0;
    }
    // DOS refuses to rename over an existing file. There the old file goes
    // first, and the staged copy, from then on the only copy of the new
    // content, stays where it is even if the rename still fails.
    if (std::remove(m_path.c_str()) != 0)
        return 1;
    m_pending = false;
    return std::rename(m_temp.c_str(), m_path.c_str()) == 0 ? 0 : 1;
}

int report_file_not_replaced(const char* path)
{
    con_printf("unable to open output file %s\n", path);
    return 1;
}

int replace_text_file(const char* path, const char* text)
{
    staged_file f(path);
    if (f.stage(text) != 0)
        return 1;
    return f.commit();
}
