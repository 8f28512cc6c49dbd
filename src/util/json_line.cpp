/*
 * Builds a JSON object as text in one string that starts as an opening brace. Each adding method
 * has key() write the separator, name and colon before the value is appended, so members come out
 * in call order and duplicate names are not detected. Names and string values pass through
 * json_string(), which copies well-formed UTF-8 and escapes or replaces bytes that JSON could not
 * carry.
 */
#include "util/json_line.h"

#include "util/text.h"

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8_sequence(std::string_view s, size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    unsigned min;
    // 0xC0 and 0xC1 could only begin overlong forms, and lead bytes above 0xF4 would encode values
    // beyond U+10FFFF, so neither is accepted.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 82
    // AC gives 0x2, then 0x82, then 0x20AC.
    unsigned cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (cc & 0x3F);
    }
    // `min` rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates are no
    // characters of their own in UTF-8.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

std::string json_string(std::string_view s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (is_printable_ascii(c)) {
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x80) {
            // Control characters and DEL.
            out += "\\u00" + hex_text(&c, 1, "", hex_case::lower);
            ++i;
        } else if (const size_t n = utf8_sequence(s, i)) {
            out.append(s, i, n);
            i += n;
        } else {
            // Only one byte is consumed, so a valid character after a broken sequence is still
            // found: E2 82 41 gives two replacements, then A.
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

void json_line::key(std::string_view key)
{
    // A length of 1 means that only the opening brace is there, so the first member gets no comma.
    if (m_text.size() > 1)
        m_text += ',';
    m_text += json_string(key);
    m_text += ':';
}

json_line& json_line::string(std::string_view key, std::string_view value)
{
    this->key(key);
    m_text += json_string(value);
    return *this;
}

json_line& json_line::string_or_null(std::string_view key, const std::optional<std::string>& value)
{
    if (value)
        return string(key, *value);
    this->key(key);
    m_text += "null";
    return *this;
}

json_line& json_line::number(std::string_view key, long long value)
{
    this->key(key);
    m_text += std::to_string(value);
    return *this;
}

json_line& json_line::decimal(std::string_view key, unsigned long long value, int decimals)
{
    this->key(key);
    std::string digits = std::to_string(value);
    if (decimals <= 0) {
        m_text += digits;
        return *this;
    }
    const auto places = static_cast<size_t>(decimals);
    // Padding guarantees a digit before the point: 5 with 3 decimals becomes 0005, then 0.005,
    // while 12345 needs none and gives 12.345.
    if (digits.size() <= places)
        digits.insert(0, places + 1 - digits.size(), '0');
    digits.insert(digits.size() - places, 1, '.');
    m_text += digits;
    return *this;
}

json_line& json_line::boolean(std::string_view key, bool value)
{
    this->key(key);
    m_text += value ? "true" : "false";
    return *this;
}

json_line& json_line::boolean_or_null(std::string_view key, std::optional<bool> value)
{
    if (value)
        return boolean(key, *value);
    this->key(key);
    m_text += "null";
    return *this;
}

json_line& json_line::strings(std::string_view key, const std::vector<std::string>& values)
{
    this->key(key);
    m_text += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            m_text += ',';
        m_text += json_string(values[i]);
    }
    m_text += ']';
    return *this;
}

json_line& json_line::object(std::string_view key,
                             const std::vector<std::pair<std::string, std::string>>& members)
{
    this->key(key);
    m_text += '{';
    for (size_t i = 0; i < members.size(); ++i) {
        if (i)
            m_text += ',';
        m_text += json_string(members[i].first);
        m_text += ':';
        m_text += json_string(members[i].second);
    }
    m_text += '}';
    return *this;
}
