#pragma once
// Finding a scanner library build, loading it and calling its entry.

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/utils/result.hpp"

namespace tarvesta_scanner {

// A library opened with dlopen; closed when the object goes.
class LoadedLibrary {
public:
    LoadedLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    LoadedLibrary(LoadedLibrary&& other) noexcept;
    LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;
    ~LoadedLibrary();

    void* handle() const { return handle_; }
    // The candidate path it was opened from.
    const std::string& path() const { return path_; }

private:
    void* handle_;
    std::string path_;
};

// Build names, best first: the Oracle build wins wherever its client loads.
inline constexpr std::string_view library_names[] = {"libqnlorcl.so", "libqnlscnr.so"};

std::vector<std::string> search_directories();

// `dir` and `name` with one "/" between them unless `dir` already ends in one.
std::string join_path(std::string_view dir, std::string_view name);

// The first candidate that exists (links followed) and opens as a shared
// library; candidates that fail are skipped without a word.
common::Result<LoadedLibrary> load_library_from_paths(std::string_view name, const std::vector<std::string>& dirs);

// Loads the best build found in `dirs`, calls its `start` with `config_path`
// and reports on `err` what went wrong; the library is unloaded before return.
void run_scanner(const std::string& config_path, const std::vector<std::string>& dirs, std::FILE* err);

}  // namespace tarvesta_scanner
