#include "common/utils/read_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common::utils {

Result<std::string, int> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return make_unexpected(errno);
    // The size the file has now is read in place: no growth by doubling, so
    // a large file costs its own size and no copy on the way. What is there
    // beyond it (a file still growing, or one that tells no size) is
    // appended as it comes.
    std::string content;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        content.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    char buf[4096];
    for (;;) {
        const bool in_place = have < content.size();
        const ssize_t n = in_place ? ::read(fd, content.data() + have, content.size() - have)
                                   : ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return make_unexpected(err);
        }
        if (n == 0) break;
        if (!in_place) content.append(buf, static_cast<std::size_t>(n));
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    content.resize(have);
    return content;
}

}  // namespace common::utils
