// One line of JSON Lines (a production log's line): an object whose members
// are written in the order they are added, without white space, ended by a
// line break.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// `s` as a JSON string, quotes included. Bytes that are not printable
// ASCII are escaped as \u00XX, except those of a well-formed UTF-8
// character, which stay as they are. The words of a command line are bytes,
// not always UTF-8 (a file name from another system); a byte that is no
// part of a well-formed character becomes U+FFFD, so that the line stays
// JSON.
std::string json_string(std::string_view s);

class json_line {
public:
    json_line& string(std::string_view key, std::string_view value);
    // null when there is no value.
    json_line& string_or_null(std::string_view key, const std::optional<std::string>& value);
    json_line& number(std::string_view key, long long value);
    // `value` / 10^`decimals`, with that many digits after the point.
    json_line& decimal(std::string_view key, unsigned long long value, int decimals);
    json_line& boolean(std::string_view key, bool value);
    // null when there is no value.
    json_line& boolean_or_null(std::string_view key, std::optional<bool> value);
    // An array of strings.
    json_line& strings(std::string_view key, const std::vector<std::string>& values);
    // An object of string members, in order.
    json_line& object(std::string_view key,
                      const std::vector<std::pair<std::string, std::string>>& members);

    // The whole line, "}" and the line break included.
    std::string text() const { return m_text + "}\n"; }

private:
    void key(std::string_view key);

    std::string m_text = "{";
};
