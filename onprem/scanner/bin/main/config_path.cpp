/*
 * Checks the file type through stat before the trial open, because opening a FIFO for reading
 * could block until a writer appears.
 */
#include "config_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvesta_scanner {

bool is_readable_regular_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace tarvesta_scanner
