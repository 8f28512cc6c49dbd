#include "util/series_file.h"

#include <cstdio>

#include "platform/console.h"

series_file::opened series_file::open(std::string* text)
{
    text->clear();
    m_why.clear();
    m_file = make_locked_file(m_path);
    const lock_wait w = wait_for_lock([this] { return m_file->try_lock(); },
                                      m_path + " is in use by another station, waiting");
    if (w == lock_wait::failed) {
        const std::string p = m_path;
        const std::string why = m_file->error_text();
        m_state = opened::refused;
        switch (m_file->error()) {
        case locked_file::failure::cannot_open:
            // There is something under the name, and the system says why
            // it cannot be opened (links that lead round in a circle).
            m_why = p + ": " + why + "\n";
            m_state = opened::missing;
            break;
        case locked_file::failure::missing:
        case locked_file::failure::none:
            m_state = opened::missing;
            break;
        case locked_file::failure::not_writable:
            m_why = p + ": " + why + "\nunable to open output file " + p + "\n";
            break;
        case locked_file::failure::not_plain:
            m_why = p + " is not a plain file\n";
            break;
        case locked_file::failure::several_names:
            m_why = p + " has " + std::to_string(m_file->link_count()) +
                    " hard links; a series file must have only one name\n";
            break;
        case locked_file::failure::no_lock:
            m_why = p + " cannot be locked (" + why +
                    "); the file system must support POSIX record locks\n";
            break;
        case locked_file::failure::keep_owner:
        case locked_file::failure::io:
        case locked_file::failure::not_durable:
            m_why = p + ": " + why + "\n";
            break;
        }
        m_file.reset();
        return m_state;
    }
    if (w == lock_wait::gave_up) {
        // The lock attempt is given up with the file.
        m_why = m_path + " is still in use by another station after " + wait_limit_text() +
                ", giving up\n";
        m_file.reset();
        return m_state = opened::refused;
    }
    if (m_file->read(text, max_series_file_len) != 0) {
        if (m_file->error() == locked_file::failure::io)
            m_why = m_path + ": " + m_file->error_text() + "\n";
        return m_state = opened::unreadable;
    }
    const size_t eof_mark = text->find('\x1A');
    if (eof_mark != std::string::npos)
        text->resize(eof_mark);
    return m_state = opened::ok;
}

void series_file::report_failure() const
{
    con_printf("%s", m_why.c_str());
    if (m_state == opened::missing)
        con_printf("unable to open input file %s\n", m_path.c_str());
}

int series_file::report_not_advanced()
{
    const std::string why = m_file ? m_file->error_text() : "";
    if (!why.empty())
        con_printf("%s: %s\n", m_path.c_str(), why.c_str());
    con_printf("unable to open output file %s\n", m_path.c_str());
    return 1;
}

int series_file::stage(const std::string& text)
{
    if (!m_file || m_file->stage(text) != 0)
        return report_not_advanced();
    return 0;
}

int series_file::commit(const std::string& number)
{
    if (m_file && m_file->commit() == 0)
        return 0;
    // The board has the number: "unable to open output file" would tell the
    // operator that nothing happened, and the next board would get it too.
    const std::string why = m_file ? m_file->error_text() : "";
    if (!why.empty())
        con_printf("%s: %s\n", m_path.c_str(), why.c_str());
    report_still_names(number);
    return 1;
}

bool series_file::moved_on_unsynced() const
{
    return m_file && m_file->error() == locked_file::failure::not_durable;
}

void series_file::report_still_names(const std::string& number) const
{
    if (moved_on_unsynced())
        con_printf("The board holds %s; %s names the next one, but may name this one again "
                   "after a power loss: check it before the next board\n",
                   number.c_str(), m_path.c_str());
    else
        con_printf("The board holds %s, and %s still names it: advance it before the next "
                   "board\n",
                   number.c_str(), m_path.c_str());
}

record_match match_record(const uint8_t* held, const uint8_t* value, size_t len)
{
    size_t equal = 0, blank = 0;
    for (size_t i = 0; i < len; ++i) {
        if (held[i] == value[i])
            ++equal;
        else if (held[i] == 0xFF)
            ++blank;
        else
            return record_match::other;
    }
    if (equal == len)
        return record_match::same;
    if (blank == len)
        return record_match::blank;
    // Bytes that are FF in the value count as equal; a record whose only
    // programmed bytes are those is blank all the same.
    bool all_ff = true;
    for (size_t i = 0; i < len; ++i)
        all_ff = all_ff && held[i] == 0xFF;
    return all_ff ? record_match::blank : record_match::partial;
}
