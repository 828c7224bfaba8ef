// The one symbol both library builds export. Nothing thrown inside may cross
// it: every failure leaves as an error object.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "common/text/utf8.hpp"
#include "qnlscnr/entry/abi.h"
#include "qnlscnr/entry/error.hpp"
#include "qnlscnr/lib/start_task.hpp"
#if QNL_WITH_ORACLE
#include "qnlscnr/scanner/database/oracle/oracle_scanner.hpp"
#endif

namespace {

// A descriptor among 0 to 2 left closed by whoever started the process would
// be taken by the next file opened (the log file, say), and what is meant for
// standard error would land in it.
void open_missing_standard_descriptors() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// The whole run, on the thread `start` makes for it.
QnlError* run(std::string_view path) noexcept {
    try {
        qnlscnr::scanner::ServiceOptions options;
#if QNL_WITH_ORACLE
        options.database.oracle_scanner = qnlscnr::scanner::database::oracle::oracle_scanner_maker();
#endif
        auto result = qnlscnr::lib::run_start(path, std::move(options));
        if (result) return nullptr;
        return qnlscnr::entry::into_boundary_error(std::move(result).error());
    } catch (const std::exception& e) {
        return qnlscnr::entry::boundary_error_from_text(e.what());
    } catch (...) {
        return qnlscnr::entry::boundary_error_from_text("unknown failure in the start task");
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) QnlError* start(const char* config_path) {
    open_missing_standard_descriptors();
    try {
        const std::string_view path(config_path);
        // The launcher only passes UTF-8; anything else starts nothing.
        if (!common::text::is_valid_utf8(path)) {
            return qnlscnr::entry::into_boundary_error(common::Error(std::string(common::text::kInvalidUtf8String)));
        }
        // The run has a thread of its own that has ended when `start`
        // returns, so the caller's thread holds none of this library's thread
        // storage afterwards: the launcher unloads the library, and the leak
        // checker's walk of the threads at exit misreads such storage.
        QnlError* error = nullptr;
        std::thread runner([&error, path] { error = run(path); });
        runner.join();
        return error;
    } catch (const std::exception& e) {
        return qnlscnr::entry::boundary_error_from_text(e.what());
    } catch (...) {
        return qnlscnr::entry::boundary_error_from_text("unknown failure in the start task");
    }
}

// The launcher resolves `start` as a QnlStartFn; this fails to compile if the two drift apart.
[[maybe_unused]] static constexpr QnlStartFn start_matches_boundary = &start;
