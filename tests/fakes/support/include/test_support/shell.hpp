#pragma once
// Command lines for tests that check a fake with a client we did not write
// (curl, openssl): run through /bin/sh, output and errors read together
// unless a caller keeps the errors apart.

#include <string>

namespace test_support {

struct ShellRun {
    int status = 0;  // as from pclose: 0 when the command exited 0
    std::string out;
};

// Where the command's standard error goes: into `out`, or to the test's own
// log where output is parsed and a stray message would spoil it.
enum class StdErr { into_output, to_test_log };

ShellRun shell(const std::string& command, StdErr errors = StdErr::into_output);

// `text` quoted for the shell.
std::string shell_quote(const std::string& text);

}  // namespace test_support
