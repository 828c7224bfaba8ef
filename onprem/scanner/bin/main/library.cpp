#include "library.hpp"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <utility>

#include "qnlscnr/entry/abi.h"

namespace tarvesta_scanner {
namespace {

void write_text(std::FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

// GnuTLS is loaded only as a dependency of libcurl's RTMP and LDAP support,
// which the agent never uses (its TLS is OpenSSL's). Left to initialise
// itself at load it parses its tables and keeps them, some 0.7 MiB of an idle
// agent's memory; the libraries that use it initialise it themselves first.
// The variable is set for the loading only, so nothing the agent starts
// later inherits it.
class UnusedTlsLibraryAsleep {
public:
    UnusedTlsLibraryAsleep() : set_(::getenv(kName) == nullptr) {
        if (set_) ::setenv(kName, "1", 0);
    }
    ~UnusedTlsLibraryAsleep() {
        if (set_) ::unsetenv(kName);
    }
    UnusedTlsLibraryAsleep(const UnusedTlsLibraryAsleep&) = delete;
    UnusedTlsLibraryAsleep& operator=(const UnusedTlsLibraryAsleep&) = delete;

private:
    static constexpr const char* kName = "GNUTLS_NO_IMPLICIT_INIT";
    bool set_;
};

}  // namespace

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) ::dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

LoadedLibrary::~LoadedLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

std::vector<std::string> search_directories() { return {"./", "../lib", "/opt/quintrel/scanner/lib"}; }

std::string join_path(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string path(dir);
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

common::Result<LoadedLibrary> load_library_from_paths(std::string_view name, const std::vector<std::string>& dirs) {
    for (const std::string& dir : dirs) {
        std::string candidate = join_path(dir, name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0) continue;
        // Any kind of file goes on to the loader, which refuses what is no library.
        void* handle = nullptr;
        {
            const UnusedTlsLibraryAsleep asleep;
            handle = ::dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL);
        }
        if (handle == nullptr) {
            ::dlerror();
            continue;
        }
        return LoadedLibrary(handle, std::move(candidate));
    }
    return common::fail("Library '" + std::string(name) + "' not found in any search path.");
}

void run_scanner(const std::string& config_path, const std::vector<std::string>& dirs, std::FILE* err) {
    auto library = load_library_from_paths(library_names[0], dirs);
    if (!library) library = load_library_from_paths(library_names[1], dirs);
    if (!library) {
        write_text(err, "Failed to load scanner library\n");
        write_text(err, library.error().message());
        write_text(err, "\nExiting.\n");
        return;
    }

    ::dlerror();
    void* symbol = ::dlsym(library->handle(), QNL_ENTRY_SYMBOL);
    if (symbol == nullptr) {
        ::dlerror();
        write_text(err, "Failed to start scanner library\n");
        write_text(err, "Library '" + library->path() + "' has no entry '" QNL_ENTRY_SYMBOL "'.");
        write_text(err, "\nExiting.\n");
        return;
    }
    auto entry = reinterpret_cast<QnlStartFn>(symbol);

    // Our own NUL-terminated copy, alive for the whole call.
    const std::string path_copy = config_path;
    std::fflush(nullptr);
    QnlError* error = entry(path_copy.c_str());
    if (error != nullptr) {
        const QnlErrorText text = error->display(error);
        std::fwrite(text.data, 1, text.size, err);
        write_text(err, "\n");
        std::fflush(err);
        // The object's code lives in the library: release it before the unload.
        error->release(error);
    }
}

}  // namespace tarvesta_scanner
