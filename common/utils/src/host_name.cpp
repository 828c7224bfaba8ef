/*
 * Asks uname for the node name on each call; failure gives an empty string.
 */
#include "common/utils/host_name.hpp"

#include <sys/utsname.h>

namespace common::utils {

std::string SystemHostName::host_name() const {
    struct utsname names {};
    if (::uname(&names) != 0) return {};
    return names.nodename;
}

}  // namespace common::utils
