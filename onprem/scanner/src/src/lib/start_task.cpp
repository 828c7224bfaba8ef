// Placeholder start task: resolves and reads the configuration file and stops
// there. The full start-up sequence replaces the body of run_start.

#include "qnlscnr/lib/start_task.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace qnlscnr::lib {
namespace {

// "<description> (os error N)", the wording the system uses for OS failures.
std::string os_error_text(int errnum) {
    char buf[256];
    const char* description = strerror_r(errnum, buf, sizeof buf);
    return std::string(description) + " (os error " + std::to_string(errnum) + ")";
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (end - p <= extra) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int i = 2; i <= extra; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        }
        p += extra + 1;
    }
    return true;
}

common::Result<std::string> resolve_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return common::fail(os_error_text(errno));
    return std::string(resolved.get());
}

common::Result<std::string> read_text_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return common::fail(os_error_text(errno));
    std::string content;
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return common::fail(os_error_text(err));
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_valid_utf8(content)) return common::fail("stream did not contain valid UTF-8");
    return content;
}

}  // namespace

common::Result<void> run_start(std::string_view config_path) {
    if (!is_valid_utf8(config_path)) return common::fail("Invalid UTF-8 string");

    auto resolved = resolve_path(std::string(config_path));
    if (!resolved) return common::fail(std::move(resolved).error());
    if (!is_valid_utf8(*resolved)) return common::fail("Invalid UTF-8 string");

    auto text = read_text_file(*resolved);
    if (!text) return common::fail(std::move(text).error());
    return {};
}

}  // namespace qnlscnr::lib
