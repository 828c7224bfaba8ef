/*
 * Answers two questions from the environment: whether PATH leads to a program that can be run, and
 * whether CI is set to something.
 */
#include "test_support/tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace test_support {

bool has_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty()) return false;
    std::string_view dirs(path);
    for (;;) {
        const auto colon = dirs.find(':');
        std::string candidate(dirs.substr(0, colon));
        // An empty entry, as in a::b, means the current directory.
        if (candidate.empty()) candidate = ".";
        candidate += '/';
        candidate += name;
        struct stat st {};
        // access alone would also accept a directory that may be searched.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos) return false;
        dirs.remove_prefix(colon + 1);
    }
}

bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

}  // namespace test_support
