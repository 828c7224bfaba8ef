#pragma once
// The fake-kms program in a process of its own, for benchmarks that must not
// count the fake's memory or CPU as their own, and for its own test.
//
//   fake_kms::FakeKmsProcess kms(program, {"--objects", "1000", "--cert", ...}, temp_dir);
//   ... run the client against kms.url() ...
//   auto counts = kms.stop();   // {"session", 1}, {"keys", 2}, ...

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_kms/fake_kms.hpp"

namespace fake_kms {

// One line of named counts, as the program prints it when it stops:
// "session=1 accounts=1 keys=101 groups=100 distinct_groups=100 refused=0".
std::string format_counters(const Counters& counters);
// The counts of such a line; nullopt for any other text.
std::optional<std::map<std::string, std::size_t>> parse_counters(const std::string& line);

class FakeKmsProcess {
public:
    // Starts `program` with `arguments` and a URL file in `dir`, and waits up to
    // `wait` for its URL. Throws std::runtime_error (with what the program
    // wrote on stderr) when it ends or does not listen in time.
    FakeKmsProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& dir, std::chrono::seconds wait = std::chrono::seconds(60));
    ~FakeKmsProcess();
    FakeKmsProcess(const FakeKmsProcess&) = delete;
    FakeKmsProcess& operator=(const FakeKmsProcess&) = delete;

    const std::string& url() const { return url_; }
    // Closes its stdin and waits for its end; gives the counters it printed.
    // Throws std::runtime_error when it printed none.
    std::map<std::string, std::size_t> stop();

private:
    std::filesystem::path dir_;
    std::FILE* stdin_ = nullptr;
    std::string url_;
};

}  // namespace fake_kms
