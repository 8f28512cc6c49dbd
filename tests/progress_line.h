// The steps a long flash operation reported on its progress line, read back
// from what the tool printed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

struct progress_step {
    uint32_t offset;
    uint32_t total;
    int code;
    bool operator==(const progress_step&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const progress_step& s)
{
    return os << std::hex << s.offset << '/' << s.total << std::dec << " [" << s.code << ']';
}

// Every "\rADDR : %lx/%lx  [%4d]" in `out`, in order.
inline std::vector<progress_step> progress_steps(const std::string& out)
{
    std::vector<progress_step> steps;
    for (size_t pos = out.find("\rADDR : "); pos != std::string::npos;
         pos = out.find("\rADDR : ", pos + 1)) {
        unsigned long offset = 0, total = 0;
        int code = 0;
        // Scan a short copy: sscanf measures its whole input string first,
        // and a disk command's output runs to megabytes.
        const std::string head = out.substr(pos, 64);
        if (std::sscanf(head.c_str(), "\rADDR : %lx/%lx  [%d]", &offset, &total, &code) != 3)
            code = -1;
        // The scan is lenient about blanks; the line must be exactly as printed.
        char line[64];
        const int n = std::snprintf(line, sizeof line, "\rADDR : %lx/%lx  [%4d]", offset, total, code);
        if (out.compare(pos, static_cast<size_t>(n), line) != 0)
            code = -1;
        steps.push_back({static_cast<uint32_t>(offset), static_cast<uint32_t>(total), code});
    }
    return steps;
}

// Empty when the two step lists agree, else where they first part.
inline std::string steps_differ(const std::vector<progress_step>& got,
                                const std::vector<progress_step>& want)
{
    for (size_t i = 0; i < got.size() || i < want.size(); ++i) {
        if (i < got.size() && i < want.size() && got[i] == want[i])
            continue;
        std::ostringstream os;
        os << "step " << i << " of " << got.size() << " (expected " << want.size() << "): got ";
        if (i < got.size())
            os << got[i];
        else
            os << "nothing";
        os << ", expected ";
        if (i < want.size())
            os << want[i];
        else
            os << "nothing";
        return os.str();
    }
    return {};
}
