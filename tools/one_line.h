// A library's error text (CLI11's, toml++'s) as one line of a tool's
// message: line breaks become blanks, trailing blanks go.
#pragma once

#include <string>

inline std::string one_line(std::string s)
{
    for (auto& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}
