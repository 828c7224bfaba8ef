/*
 * Runs a command line through popen and collects its output and wait status; shell_quote turns any
 * text into one word for such a line.
 */
#include "test_support/shell.hpp"

#include <array>
#include <cstdio>

namespace test_support {

ShellRun shell(const std::string& command, StdErr errors) {
    ShellRun r;
    const std::string line = errors == StdErr::into_output ? command + " 2>&1" : command;
    FILE* p = ::popen(line.c_str(), "r");
    if (p == nullptr) return {-1, "popen failed"};
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
    r.status = ::pclose(p);
    return r;
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''"; else out += c;
    }
    return out + "'";
}

}  // namespace test_support
