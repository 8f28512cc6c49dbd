#include "util/synced_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/ports.h"

namespace {

// Names tried for the new file beside the one it replaces.
constexpr int staged_names = 100;

// The n-th name (0-99) tried for the new copy of `path`: the same name with
// the extension "~NN", a name DOS can create too (MAC.~00, not MAC.TXT.~0).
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

} // namespace

int write_new_file_synced(const std::string& path, const uint8_t* data, size_t len,
                          std::string& why, bool* taken)
{
    const os_file f = os_create_new(path.c_str(), why, taken);
    if (f == os_no_file)
        return 1;
    std::string ignored;
    if (os_write_all(f, data, len, why) != 0 || os_sync(f, why) != 0) {
        os_close(f, ignored);
        std::remove(path.c_str());
        return 1;
    }
    if (os_close(f, why) != 0 || os_sync_directory_of(path.c_str(), why) != 0) {
        std::remove(path.c_str());
        return 1;
    }
    return 0;
}

synced_replacement::~synced_replacement()
{
    discard();
}

void synced_replacement::discard()
{
    std::string ignored;
    if (m_file != os_no_file)
        os_close(m_file, ignored);
    m_file = os_no_file;
    if (m_created)
        std::remove(m_temp.c_str());
    m_created = false;
}

std::string with_reason(const std::string& message, const std::string& why)
{
    return why.empty() ? message : message + " (" + why + ")";
}

int synced_replacement::open(std::string& why)
{
    // No name names no file (the new one would be made as ".~00").
    if (m_path.empty()) {
        why = "no file name given";
        return 1;
    }
    m_target = os_output_path(m_path.c_str());
    m_standard_output = os_is_standard_output(m_path.c_str());
    for (;;) {
        os_stream_refusal refusal;
        m_file = os_open_stream(m_target.c_str(), why, refusal);
        if (m_file != os_no_file) {
            m_stream = true;
            return 0;
        }
        if (refusal == os_stream_refusal::failed)
            return 1;
        if (refusal != os_stream_refusal::cut)
            break;
        // A signal ended the wait for the FIFO's reader: a stop request
        // ends the run; anything else waits again.
        interrupt_point();
    }
    // A file the user could not overwrite with a shell redirect is not
    // replaced either, nor a file the board itself is kept in.
    std::string refusal = os_output_refusal(m_target.c_str());
    for (const board_file& f : ports_board_files())
        if (refusal.empty() && os_same_file(m_target.c_str(), f.path.c_str()))
            refusal = "the file is " + f.what + " (" + f.path + ")";
    if (!refusal.empty()) {
        con_printf("%s: %s\n", m_path.c_str(), refusal.c_str());
        why.clear();
        return 1;
    }
    for (int n = 0; n < staged_names; ++n) {
        m_temp = staged_name(m_target, n);
        bool taken = false;
        m_file = os_create_new(m_temp.c_str(), why, &taken);
        if (m_file != os_no_file) {
            m_created = true;
            // The file it replaces keeps its owner and mode.
            if (os_keep_owner_and_mode(m_file, m_target.c_str(), why) != 0) {
                discard();
                return 1;
            }
            return 0;
        }
        if (!taken)
            return 1;
    }
    why = "no free name for a new file beside it";
    return 1;
}

int synced_replacement::write(const uint8_t* data, size_t len, std::string& why)
{
    if (m_file == os_no_file) {
        why = "not open";
        return 1;
    }
    if (os_write_all(m_file, data, len, why) != 0) {
        // The standard output whose reader has gone ("| head") is a stop
        // request, as it is for the tool's own text.
        if (m_standard_output)
            interrupt_request();
        interrupt_point();
        return 1;
    }
    return 0;
}

int synced_replacement::commit(std::string& why)
{
    if (m_file == os_no_file) {
        why = "not open";
        return 1;
    }
    const os_file f = m_file;
    m_file = os_no_file;
    if (m_stream) {
        std::string ignored;
        if (os_sync(f, why) != 0) {
            os_close(f, ignored);
            return 1;
        }
        return os_close(f, why);
    }
    if (os_sync(f, why) != 0) {
        std::string ignored;
        os_close(f, ignored);
        discard();
        return 1;
    }
    if (os_close(f, why) != 0) {
        discard();
        return 1;
    }
    if (std::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        why = std::string("cannot rename ") + m_temp + " to it: " + std::strerror(errno);
        discard();
        return 1;
    }
    m_created = false;
    return os_sync_directory_of(m_target.c_str(), why);
}
