// How a command's engine ended, as a value: done, skipped, refused, failed
// or verify_failed, with the lines that close it. The command layer prints
// the lines and ends the run on the outcome; what an engine says on the way
// (what it found, what it is about to do, its progress line) it prints as
// it goes.
//
// Every line is one line of text, without a line break: where it lands on
// the console (after a progress line, which it first ends) is the printer's
// business, not the message's.
#pragma once

#include <string>
#include <utility>
#include <vector>

class [[nodiscard]] outcome {
public:
    enum class kind {
        done,    // the command did what it was asked
        skipped, // nothing to do: the board already holds what was asked
        refused, // not started: the input or the board does not allow it
        failed,  // started and did not finish
        // The flash does not hold what it should: an image or file compared
        // with it, or what the command wrote, read back.
        verify_failed,
    };

    // Only a command that did its work may end with nothing more to say;
    // every other outcome says why.
    static outcome done(std::string message = {}) { return {kind::done, std::move(message)}; }
    static outcome skipped(std::string message) { return {kind::skipped, std::move(message)}; }
    static outcome refused(std::string message) { return {kind::refused, std::move(message)}; }
    static outcome failed(std::string message) { return {kind::failed, std::move(message)}; }
    static outcome verify_failed(std::string message) { return {kind::verify_failed, std::move(message)}; }

    // The same outcome, with `lines` said before its own: what led to it
    // (the reason a file could not be used, say), in order.
    outcome preceded_by(std::vector<std::string> lines) &&
    {
        lines.insert(lines.end(), std::make_move_iterator(m_lines.begin()), std::make_move_iterator(m_lines.end()));
        m_lines = std::move(lines);
        return std::move(*this);
    }

    kind what() const { return m_kind; }
    // The lines that close the run, in order; the last is the closing
    // message. None for a command done with nothing more to say.
    const std::vector<std::string>& lines() const { return m_lines; }
    // Done or skipped: the run may end "Ok".
    bool ok() const { return m_kind == kind::done || m_kind == kind::skipped; }

private:
    outcome(kind k, std::string message) : m_kind(k)
    {
        if (!message.empty())
            m_lines.push_back(std::move(message));
    }

    kind m_kind;
    std::vector<std::string> m_lines;
};
