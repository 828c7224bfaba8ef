#include "fake_scanner/fake_scanner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "qnl_paths.hpp"

namespace fake_scanner {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qnl-scan-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path program() { return FAKE_SCANNER_PATH; }

Install::Install(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_.parent_path());
    std::filesystem::create_symlink(program(), path_);
    plan("");
}

void Install::plan(const std::string& text) const {
    std::ofstream out(path_.string() + ".plan", std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<nlohmann::json> Install::records() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(path_.string() + ".record", std::ios::binary);
    std::string line;
    // A line is whole once its "\n" is written: a fake killed while writing
    // its record leaves a piece of one, which is not a record.
    while (std::getline(in, line))
        if (!line.empty() && !in.eof()) out.push_back(nlohmann::json::parse(line));
    return out;
}

std::vector<std::pair<std::string, std::string>> environment_of(const nlohmann::json& record) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : record.at("env")) {
        const std::string entry = e.get<std::string>();
        const auto eq = entry.find('=');
        out.emplace_back(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
    }
    return out;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void release_fifo(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
}

namespace {

// The parent in /proc/<pid>/stat, or -1 once the process is gone. The name
// field may hold blanks and parentheses, so the fields after it are found
// from its last ")". Read with plain system calls: a process that ends while
// its file is read fails the read with ESRCH, which a stream would throw for.
int parent_of(const std::string& pid) {
    const int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::string stat;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            stat.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) stat.clear();
        break;
    }
    ::close(fd);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

}  // namespace

bool is_child(int pid) { return parent_of(std::to_string(pid)) == ::getpid(); }

std::vector<int> children() {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (parent_of(name) == ::getpid()) out.push_back(std::stoi(name));
    }
    return out;
}

}  // namespace fake_scanner
