// The agent at rest: the real launcher and library build with one connection
// of each kind (databases, container images and code repositories, the
// filesystem accumulator, CLM, KVX) against the fakes in this process, no scan
// pending, so it only sends heartbeats and polls. Samples the launcher's
// resident memory, threads and CPU time once a second.
//
//   bench_idle                        60 s, five connections
//   bench_idle --only onprem          60 s, one on-premises connection with a SQL Server entry
//   bench_idle --seconds 3600         the long run: memory after the first five minutes
//   bench_idle --every 60             also print a sample every 60 s
//   bench_idle --launcher PATH        another build's launcher (beside its ../lib)
//   bench_idle --wrap 'valgrind --tool=massif'   the launcher run under that command
//
// Goals: after 60 s RSS < 16 MiB, <= 12 threads, CPU < 0.1% of one core; over
// a long run, anonymous memory within 1 MiB of its level at five minutes.

#include <fcntl.h>
#include <openssl/x509.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_clm/fake_clm.hpp"
#include "fake_kms/fake_kms.hpp"
#include "fake_platform/fake_platform.hpp"
#include "fake_tds/fake_tds.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"
#include "qnl_paths.hpp"

// Handed to the spawned launcher, which is how it receives the SSL_CERT_FILE set in main.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kDatabases = "1a2b3c4d-0001-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kTools = "1a2b3c4d-0002-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kAccumulator = "1a2b3c4d-0003-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kClm = "1a2b3c4d-0004-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kKvx = "1a2b3c4d-0005-4e5f-8a9b-0c1d2e3f4a5b";

// One reading of the launcher. Memory is in KiB, and cpu_s is the total since the process started,
// so a load figure needs the difference of two samples. A field absent from the status file reads
// -1.
struct Sample {
    double at_s = 0;
    long rss_kib = 0;
    long anon_kib = 0;
    long file_kib = 0;
    long threads = 0;
    double cpu_s = 0;
};

// Returns an empty string when the file cannot be opened; sample relies on this to notice that the
// process is gone.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Takes the number after the first occurrence of the name, which should include its colon. atol
// skips the padding and stops at the unit, so "VmRSS:   12345 kB" gives 12345.
long status_field(const std::string& status, const char* name) {
    const auto at = status.find(name);
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::strlen(name));
}

// Returns false, leaving out untouched, when either proc file reads as empty.
bool sample(pid_t pid, double at_s, Sample& out) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    const std::string status = slurp(proc / "status");
    const std::string stat = slurp(proc / "stat");
    if (status.empty() || stat.empty()) return false;
    out.at_s = at_s;
    out.rss_kib = status_field(status, "VmRSS:");
    out.anon_kib = status_field(status, "RssAnon:");
    out.file_kib = status_field(status, "RssFile:");
    out.threads = status_field(status, "Threads:");
    // utime and stime are fields 14 and 15, counted after the command's ")".
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14) ticks += std::stoul(field);
    // Clock ticks to seconds: at 100 ticks per second, 250 ticks are 2.5 s.
    out.cpu_s = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return true;
}

// The mappings that hold the most resident memory, by file.
std::vector<std::pair<std::string, long>> largest_mappings(pid_t pid, std::size_t n) {
    // In smaps a header line with the address range and file is followed by that mapping's
    // counters, so name carries over from a header to the Rss line below it.
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> by_name;
    std::string line, name;
    while (std::getline(in, line)) {
        // Recognises a header by a leading hex digit and a dash within the first 17 characters, as
        // an address has at most 16 digits. The dash matters: a counter such as AnonHugePages also
        // begins with a hex digit.
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode;
            fields >> range >> perms >> offset >> dev >> inode;
            // What remains of the header is the padded path. If it is blank, find_first_not_of
            // returns npos and erase clears the whole string, which then becomes "[anonymous]".
            std::getline(fields, name);
            name.erase(0, name.find_first_not_of(' '));
            if (name.empty()) name = "[anonymous]";
        } else if (line.rfind("Rss:", 0) == 0) {
            // Added up because one file usually has several mappings, such as its code and its
            // data; unnamed mappings share a single total.
            by_name[name] += std::atol(line.c_str() + 4);
        }
    }
    std::vector<std::pair<std::string, long>> out(by_name.begin(), by_name.end());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > n) out.resize(n);
    return out;
}

// Binds to port 0 on loopback, which makes the kernel choose an unused port, then reads the choice
// back with getsockname. Exits with 2 on failure, as a run without the port could not be set up.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("free port");
        std::exit(2);
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// Opens one entry of the YAML connections list. The caller appends the entry's own keys, indented
// by four spaces to line up with credential.
std::string connection_head(const char* id) {
    return std::string("  - connection_id: '") + id + "'\n    credential: {type: apikey, apikey: {value: 'k'}}\n";
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

void print_sample(const char* label, const Sample& s) {
    std::printf("  %-10s RSS %6.2f MiB (anonymous %5.2f, file %5.2f), %ld threads, CPU %.2f s\n", label, mib(s.rss_kib),
                mib(s.anon_kib), mib(s.file_kib), s.threads, s.cpu_s);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    int every = 0;
    bool onprem_only = false;
    std::string launcher_path = QNL_LAUNCHER;
    std::vector<std::string> wrap;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        // The minimum of 20 leaves at least ten seconds of samples after the 10 s mark from which
        // CPU use is measured.
        if (flag == "--seconds") seconds = std::max(20, std::atoi(argv[i + 1]));
        else if (flag == "--every") every = std::atoi(argv[i + 1]);
        else if (flag == "--only") onprem_only = std::string(argv[i + 1]) == "onprem";
        else if (flag == "--launcher") launcher_path = argv[i + 1];
        else if (flag == "--wrap") {
            // Splits on white space only, without shell quoting, so 'valgrind --tool=massif'
            // becomes two arguments and an argument containing a space cannot be passed.
            std::istringstream words(argv[i + 1]);
            for (std::string w; words >> w;) wrap.push_back(w);
        }
        else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--every S] [--only onprem] [--launcher PATH] [--wrap CMD]\n", argv[0]);
            return 2;
        }
    }

    const auto& pki = test_support::TestPki::shared();
    // The process id keeps parallel runs apart; removing the directory first clears what an
    // earlier run with the same id may have left.
    const fs::path dir = fs::temp_directory_path() / ("qnl-bench-idle-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The launcher's trust store is a host's: the system bundle, with the
    // test root added so the fakes are trusted. Each client loads it whole.
    const fs::path bundle = dir / "ca-bundle.pem";
    {
        // Must be read before trust_file below points the variable at the new bundle, or the
        // host's own setting would be lost. An empty variable counts as unset.
        const char* env_file = std::getenv("SSL_CERT_FILE");
        const fs::path system_bundle = env_file && *env_file ? env_file : X509_get_default_cert_file();
        // The newline between the parts keeps the two PEM texts apart if the system bundle does
        // not end with one.
        test_support::write_file(bundle, slurp(system_bundle) + "\n" + slurp(pki.ca_cert));
    }
    test_support::ScopedEnv trust_file("SSL_CERT_FILE", bundle.string());
    test_support::ScopedEnv trust_dir("SSL_CERT_DIR", std::nullopt);
    fake_platform::Options platform_options;
    // The fakes live in this process and may serve an hour of polls, so they are told not to keep
    // what they receive.
    platform_options.server.keep_requests = false;
    platform_options.keep_received = false;
    fake_platform::FakePlatform platform(platform_options);
    fake_tds::FakeTdsOptions tds_options;
    // The same user name and password appear in the databases entry of the YAML below; change them
    // together.
    tds_options.accounts["bench"] = "bench-password";
    fake_tds::FakeTdsServer sql(tds_options);
    fake_clm::Options clm_options;
    clm_options.counters_only = true;
    fake_clm::FakeClm clm(clm_options);
    fake_kms::FakeKms kms;
    // The heartbeat learns the account from the first security object, once.
    kms.generate_objects(10, 1);
    kms.set_accounts(200, "[]");

    // Written after the fakes have started, since their URLs and ports go into it. It ends with
    // the connections key, so each block below appends one list entry.
    std::string yaml = "ostra:\n  url: " + platform.url() + "\nlog:\n  folder: " + (dir / "logs").string() +
                       "\n  file_size_mb: 5\n  max_files: 1\n  level: info\nconnections:\n";
    // The entry present in both modes; with --only onprem it is the sole connection.
    yaml += connection_head(kDatabases) + "    databases:\n      - uri: mssql://localhost:" + std::to_string(sql.port()) +
            "\n        credential: {type: password, username: {value: bench}, password: {value: bench-password}}\n";
    if (!onprem_only) {
        // Nothing here listens on port 1 or writes image.tar: with no scan pending, these entries
        // only have to be configured.
        yaml += connection_head(kTools) +
                "    code_repos:\n      - uri: https://localhost:1/bench/repo.git\n        branch: main\n"
                "    container_images:\n      artifacts:\n        - type: local_docker_image_tar\n          path: " +
                (dir / "image.tar").string() + "\n";
        yaml += connection_head(kAccumulator) +
                "    fs_accumulator:\n      enabled: true\n      server_configs:\n        binding_ips_and_ports: ['127.0.0.1:" +
                std::to_string(free_port()) + "']\n        tls:\n          ca_file: " + pki.ca_cert.string() +
                "\n          certificate_chain_file: " + pki.server_cert.string() +
                "\n          certificate_key_file: " + pki.server_key.string() +
                "\n      datastore_configs:\n        datastore_path: " + (dir / "datastore").string() + "\n";
        yaml += connection_head(kClm) + "    clm:\n      url: '" + clm.url("") +
                "'\n      provider: venafi\n      credential: {type: secret, username: {value: 'scanner'}, "
                "password: {value: 'secret'}}\n";
        yaml += fake_kms::kvx_connection_yaml(kKvx, kms.url());
    }
    const fs::path config = dir / "scanner.yaml";
    test_support::write_file(config, yaml);

    // Started from its own directory, so it finds the library builds in ../lib.
    const fs::path launcher = fs::absolute(launcher_path);
    const std::string launcher_dir = launcher.parent_path().string();
    const std::string err_path = (dir / "agent.err").string();
    // The child's standard output is dropped and its standard error goes to a file, which is
    // printed if the agent ends early.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Changes directory in the child alone, before the program is executed, so
    // "./tarvesta-scanner" is looked up there. Only the directory part of the --launcher path
    // therefore matters.
    posix_spawn_file_actions_addchdir_np(&actions, launcher_dir.c_str());
    // A wrapper comes first, with the launcher and its arguments following as the wrapper's own.
    // posix_spawnp finds a bare name such as valgrind through PATH.
    std::vector<std::string> words = wrap;
    for (const char* w : {"./tarvesta-scanner", "start", "-c"}) words.emplace_back(w);
    words.push_back(config.string());
    std::vector<char*> child_argv;
    // These pointers lead into the strings in words, so words must not change between here and the
    // spawn. The null pointer marks the end of the arguments.
    for (auto& w : words) child_argv.push_back(w.data());
    child_argv.push_back(nullptr);
    pid_t pid = -1;
    const auto started = Clock::now();
    // Returns the error number itself rather than setting errno. With --wrap, pid belongs to the
    // process started from the wrapper's command, and that is the one sampled.
    if (const int rc = ::posix_spawnp(&pid, child_argv[0], &actions, nullptr, child_argv.data(), environ); rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", launcher.c_str(), std::strerror(rc));
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);

    std::printf("idle agent, %s, no scan pending, sampled for %d s\n",
                onprem_only ? "one on-premises connection (a SQL Server entry)"
                            : "five connections (databases, container images and code repositories, filesystem "
                              "accumulator, CLM, KVX)",
                seconds);
    std::vector<Sample> samples;
    bool alive = true;
    for (int s = 1; s <= seconds && alive; ++s) {
        // Each wake-up is computed from the start time, so the time spent sampling does not add up
        // to a drift over a long run.
        std::this_thread::sleep_until(started + std::chrono::seconds(s));
        Sample x;
        int status = 0;
        // waitpid comes first because an exited child that has not been reaped still has its proc
        // files, and sample would accept them.
        if (::waitpid(pid, &status, WNOHANG) == pid || !sample(pid, s, x)) {
            alive = false;
            break;
        }
        // One sample per second without gaps means index i holds second i + 1; the fixed indices
        // 9, 19 and 299 below depend on this.
        samples.push_back(x);
        if (every > 0 && s % every == 0) {
            print_sample(("at " + std::to_string(s) + " s").c_str(), x);
            // Makes the periodic lines appear at once even when the output goes to a file or a
            // pipe.
            std::fflush(stdout);
        }
    }
    // Becomes 1 only if the agent ended early; a missed goal is printed but does not change the
    // exit status.
    int code = 0;
    if (!alive || samples.size() < static_cast<std::size_t>(seconds)) {
        std::fprintf(stderr, "the agent ended early; its standard error:\n%s\n", slurp(err_path).c_str());
        code = 1;
    } else {
        const Sample& last = samples.back();
        // Has to be read while the process still runs, before the SIGTERM below.
        const auto mappings = largest_mappings(pid, 6);
        const Sample& from = samples[std::min<std::size_t>(9, samples.size() - 1)];  // at 10 s: start-up done
        // The CPU time used since 10 s over the time passed: from 0.50 s at 10 s to 0.53 s at 60 s
        // is 0.03 / 50, or 0.06%.
        const double cpu = 100.0 * (last.cpu_s - from.cpu_s) / (last.at_s - from.at_s);
        print_sample(("at " + std::to_string(seconds) + " s").c_str(), last);
        std::printf("  RSS %.2f MiB (goal < 16 MiB); threads %ld (goal <= 12); CPU %.3f%% of one core from 10 s "
                    "(goal < 0.1%%)\n",
                    mib(last.rss_kib), last.threads, cpu);
        // Memory growth after start-up: the long run's window starts at five minutes.
        const std::size_t settle = seconds >= 600 ? 299 : std::min<std::size_t>(19, samples.size() - 1);
        const Sample& settled = samples[settle];
        // The factor 1.024 turns KiB into kB. Growth of 512 KiB from 300 s to 3,600 s prints as
        // +0.500 MiB and +0.16 kB/s.
        std::printf("  anonymous memory from %.0f s to %.0f s: %+.3f MiB (%+.2f kB/s)%s\n", settled.at_s, last.at_s,
                    mib(last.anon_kib - settled.anon_kib),
                    static_cast<double>(last.anon_kib - settled.anon_kib) * 1.024 / (last.at_s - settled.at_s),
                    seconds >= 600 ? " (goal: within 1 MiB)" : "");
        std::printf("  largest resident mappings:");
        for (const auto& [name, kib] : mappings)
            std::printf(" %s %.2f MiB;", fs::path(name).filename().string().c_str(), mib(kib));
        std::printf("\n");
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    // Allows about five seconds for an orderly exit, 100 checks 50 ms apart, and stops as soon as
    // waitpid has reaped the child.
    for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Zero means the child is still running, so it is killed and then reaped. If the loop has
    // already reaped it, waitpid returns -1 here and the block is skipped.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    std::error_code ec;
    // The overload with an error code does not throw on a file system error, so a failed clean-up
    // leaves the exit status as it was.
    fs::remove_all(dir, ec);
    return code;
}
