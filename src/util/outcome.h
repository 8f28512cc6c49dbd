// How a command's engine ended, as a value: done, skipped, refused, failed
// or verify_failed, with the message that closes it. The command layer prints the
// message and ends the run on the outcome; what an engine says on the way
// (what it found, what it is about to do, its progress line) it prints as
// it goes.
#pragma once

#include <string>
#include <utility>

class outcome {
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

    // An empty message: nothing left to say (a failure already said, for
    // one, by the series file it came from).
    static outcome done(std::string message = {}) { return {kind::done, std::move(message)}; }
    static outcome skipped(std::string message) { return {kind::skipped, std::move(message)}; }
    static outcome refused(std::string message = {}) { return {kind::refused, std::move(message)}; }
    static outcome failed(std::string message = {}) { return {kind::failed, std::move(message)}; }
    static outcome verify_failed(std::string message) { return {kind::verify_failed, std::move(message)}; }

    kind what() const { return m_kind; }
    const std::string& message() const { return m_message; }
    // Done or skipped: the run may end "Ok".
    bool ok() const { return m_kind == kind::done || m_kind == kind::skipped; }

private:
    outcome(kind k, std::string message) : m_kind(k), m_message(std::move(message)) {}

    kind m_kind;
    std::string m_message;
};
