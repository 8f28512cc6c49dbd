#include "util/series_file.h"

#include <cstdio>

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
            m_why = {p + ": " + why};
            m_state = opened::missing;
            break;
        case locked_file::failure::missing:
        case locked_file::failure::none:
            m_state = opened::missing;
            break;
        case locked_file::failure::not_writable:
            m_why = {p + ": " + why, "unable to open output file " + p};
            break;
        case locked_file::failure::not_plain:
            m_why = {p + " is not a plain file"};
            break;
        case locked_file::failure::several_names:
            m_why = {p + " has " + std::to_string(m_file->link_count()) +
                     " hard links; a series file must have only one name"};
            break;
        case locked_file::failure::no_lock:
            m_why = {p + " cannot be locked (" + why + "); the file system must support POSIX record locks"};
            break;
        case locked_file::failure::keep_owner:
        case locked_file::failure::io:
        case locked_file::failure::not_durable:
            m_why = {p + ": " + why};
            break;
        }
        m_file.reset();
        return m_state;
    }
    if (w == lock_wait::gave_up) {
        // The lock attempt is given up with the file.
        m_why = {m_path + " is still in use by another station after " + wait_limit_text() + ", giving up"};
        m_file.reset();
        return m_state = opened::refused;
    }
    if (m_file->read(text, max_series_file_len) != 0) {
        if (m_file->error() == locked_file::failure::io)
            m_why = {m_path + ": " + m_file->error_text()};
        return m_state = opened::unreadable;
    }
    const size_t eof_mark = text->find('\x1A');
    if (eof_mark != std::string::npos)
        text->resize(eof_mark);
    return m_state = opened::ok;
}

outcome series_file::refusal(std::string message) const
{
    std::vector<std::string> lines = m_why;
    if (m_state == opened::missing)
        lines.push_back("unable to open input file " + m_path);
    // Every failure of open() leaves a line; without a message of the
    // caller's own, the last of them closes.
    if (message.empty() && !lines.empty()) {
        message = std::move(lines.back());
        lines.pop_back();
    }
    return outcome::refused(std::move(message)).preceded_by(std::move(lines));
}

std::vector<std::string> series_file::reason() const
{
    const std::string why = m_file ? m_file->error_text() : "";
    if (why.empty())
        return {};
    return {m_path + ": " + why};
}

outcome series_file::stage(const std::string& text, const std::string& held)
{
    if (m_file && m_file->stage(text) == 0)
        return outcome::done();
    std::vector<std::string> lines = reason();
    if (held.empty())
        return outcome::failed("unable to open output file " + m_path).preceded_by(std::move(lines));
    lines.push_back("unable to open output file " + m_path);
    return outcome::failed(still_names(held)).preceded_by(std::move(lines));
}

outcome series_file::commit(const std::string& number)
{
    if (m_file && m_file->commit() == 0)
        return outcome::done();
    // The board has the number: "unable to open output file" would tell the
    // operator that nothing happened, and the next board would get it too.
    return outcome::failed(still_names(number)).preceded_by(reason());
}

bool series_file::moved_on_unsynced() const
{
    return m_file && m_file->error() == locked_file::failure::not_durable;
}

std::string series_file::still_names(const std::string& number) const
{
    if (moved_on_unsynced())
        return "The board holds " + number + "; " + m_path +
               " names the next one, but may name this one again after a power loss: check it before the next board";
    return "The board holds " + number + ", and " + m_path + " still names it: advance it before the next board";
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
