// Placeholder start task: resolves and reads the configuration file and stops
// there. The full start-up sequence replaces the body of run_start.

#include "qnlscnr/lib/start_task.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/text/os_error.hpp"
#include "common/text/utf8.hpp"

namespace qnlscnr::lib {
namespace {

common::Result<std::string> resolve_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return common::fail(common::text::os_error_text(errno));
    return std::string(resolved.get());
}

common::Result<std::string> read_text_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return common::fail(common::text::os_error_text(errno));
    std::string content;
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return common::fail(common::text::os_error_text(err));
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!common::text::is_valid_utf8(content)) return common::fail(std::string(common::text::kStreamNotUtf8));
    return content;
}

}  // namespace

common::Result<void> run_start(std::string_view config_path) {
    auto resolved = resolve_path(std::string(config_path));
    if (!resolved) return common::fail(std::move(resolved).error());
    if (!common::text::is_valid_utf8(*resolved)) return common::fail(std::string(common::text::kInvalidUtf8String));

    auto text = read_text_file(*resolved);
    if (!text) return common::fail(std::move(text).error());
    return {};
}

}  // namespace qnlscnr::lib
