#pragma once
// Command lines for tests that check a fake with a client we did not write
// (curl, openssl): run through /bin/sh, output and errors read together.

#include <string>

namespace test_support {

struct ShellRun {
    int status = 0;  // as from pclose: 0 when the command exited 0
    std::string out;
};

ShellRun shell(const std::string& command);

// `text` quoted for the shell.
std::string shell_quote(const std::string& text);

}  // namespace test_support
