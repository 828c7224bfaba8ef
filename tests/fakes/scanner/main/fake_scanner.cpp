// Fake scanning program. It reads its plan from "<argv[0]>.plan", one action
// per line, and first appends one JSON line to "<argv[0]>.record" with what it
// was given: arguments, environment, working directory, open descriptors and
// the ignored and blocked signal sets.
//
// Actions (words split at single spaces; in texts \n \r \t \s \\ and \xHH):
//   out TEXT | err TEXT               write TEXT to stdout / stderr
//   out-repeat N TEXT | err-repeat N TEXT
//   out-file PATH                     copy a file to stdout
//   cbom-file PATH                    copy a file to $CBOMKIT_OUTPUT_DIR/cbom.json
//   out-env NAME | err-env NAME       write the variable's value and "\n"
//   out-argv | err-argv               write the command line, one line, arguments split by spaces
//   out-environ | err-environ         write every NAME=value of the environment, one per line
//   wait-fifo PATH                    block until a writer opens PATH and closes it
//   helper PATH                       fork a helper that holds stderr until PATH is released
//   mark PATH TEXT                    append TEXT and "\n" to PATH
//   sleep-ms N
//   when-arg VALUE ACTION...          the action, when an argument equals VALUE
//   when-env NAME VALUE ACTION...     the action, when NAME has VALUE
//   exit N | signal N

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::vector<std::string> g_args;

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string status_field(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            std::string v = line.substr(prefix.size());
            v.erase(0, v.find_first_not_of(" \t"));
            return v;
        }
    }
    return "";
}

std::string record_json(int argc, char** argv) {
    // Descriptors first, before this program opens anything of its own.
    std::vector<int> fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        const int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const int fd = std::atoi(e->d_name);
            if (fd != own) fds.push_back(fd);
        }
        closedir(d);
    }
    std::string out = "{\"argv\":[";
    for (int i = 0; i < argc; ++i) out += (i ? "," : "") + json_string(argv[i]);
    out += "],\"env\":[";
    bool first = true;
    for (char** e = environ; *e; ++e) {
        out += (first ? "" : ",") + json_string(*e);
        first = false;
    }
    char cwd[4096];
    out += "],\"cwd\":" + json_string(getcwd(cwd, sizeof cwd) ? cwd : "");
    out += ",\"fds\":[";
    for (std::size_t i = 0; i < fds.size(); ++i) out += (i ? "," : "") + std::to_string(fds[i]);
    out += "],\"sig_ign\":" + json_string(status_field("SigIgn"));
    out += ",\"sig_blk\":" + json_string(status_field("SigBlk"));
    out += ",\"pid\":" + std::to_string(getpid()) + "}\n";
    return out;
}

std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 's': out += ' '; break;
            case '\\': out += '\\'; break;
            case 'x':
                if (i + 2 < s.size()) {
                    out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                }
                break;
            default: out += '\\'; out += c;
        }
    }
    return out;
}

void write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::exit(70);
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) std::exit(71);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void wait_fifo(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) std::exit(72);
    char buf[256];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
}

void make_dirs(const std::string& dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') ::mkdir(dir.substr(0, pos).c_str(), 0777);
    }
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sp = line.find(' ', start);
        words.push_back(line.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
        if (sp == std::string::npos) break;
        start = sp + 1;
    }
    return words;
}

void act(std::vector<std::string> w) {
    if (w.empty() || w[0].empty()) return;
    const std::string& a = w[0];
    auto arg = [&](std::size_t i) { return i < w.size() ? w[i] : std::string(); };
    if (a == "out" || a == "err") {
        write_all(a == "out" ? 1 : 2, unescape(arg(1)));
    } else if (a == "out-repeat" || a == "err-repeat") {
        const long n = std::atol(arg(1).c_str());
        const std::string text = unescape(arg(2));
        std::string chunk;
        for (long i = 0; i < n; ++i) {
            chunk += text;
            if (chunk.size() >= 65536) {
                write_all(a == "out-repeat" ? 1 : 2, chunk);
                chunk.clear();
            }
        }
        write_all(a == "out-repeat" ? 1 : 2, chunk);
    } else if (a == "out-file") {
        write_all(1, read_file(arg(1)));
    } else if (a == "cbom-file") {
        const char* dir = std::getenv("CBOMKIT_OUTPUT_DIR");
        if (!dir) std::exit(73);
        make_dirs(dir);
        const std::string data = read_file(arg(1));
        std::ofstream out(std::string(dir) + "/cbom.json", std::ios::binary | std::ios::trunc);
        out << data;
    } else if (a == "out-env" || a == "err-env") {
        const char* v = std::getenv(arg(1).c_str());
        write_all(a == "out-env" ? 1 : 2, std::string(v ? v : "") + "\n");
    } else if (a == "out-argv" || a == "err-argv") {
        std::string text;
        for (const auto& word : g_args) text += (text.empty() ? "" : " ") + word;
        write_all(a == "out-argv" ? 1 : 2, text + "\n");
    } else if (a == "out-environ" || a == "err-environ") {
        std::string text;
        for (char** e = environ; *e != nullptr; ++e) text += std::string(*e) + "\n";
        write_all(a == "out-environ" ? 1 : 2, text);
    } else if (a == "wait-fifo") {
        wait_fifo(arg(1));
    } else if (a == "helper") {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Holds stderr only.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            alarm(60);
            wait_fifo(arg(1));
            _exit(0);
        }
    } else if (a == "mark") {
        const int fd = ::open(arg(1).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        write_all(fd, unescape(arg(2)) + "\n");
        ::close(fd);
    } else if (a == "sleep-ms") {
        const long ms = std::atol(arg(1).c_str());
        timespec ts{ms / 1000, (ms % 1000) * 1000000};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    } else if (a == "when-arg") {
        for (std::size_t i = 1; i < g_args.size(); ++i) {
            if (g_args[i] == unescape(arg(1))) {
                act(std::vector<std::string>(w.begin() + 2, w.end()));
                return;
            }
        }
    } else if (a == "when-env") {
        const char* v = std::getenv(arg(1).c_str());
        if (v && unescape(arg(2)) == v) act(std::vector<std::string>(w.begin() + 3, w.end()));
    } else if (a == "exit") {
        std::exit(std::atoi(arg(1).c_str()));
    } else if (a == "signal") {
        const int sig = std::atoi(arg(1).c_str());
        ::signal(sig, SIG_DFL);
        ::kill(::getpid(), sig);
        pause();
    } else {
        std::fprintf(stderr, "fake-scanner: unknown action %s\n", a.c_str());
        std::exit(74);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string record = record_json(argc, argv);
    // A fake left behind by a failed test does not live on.
    alarm(300);
    const std::string self = argv[0];
    g_args.assign(argv, argv + argc);
    {
        const int fd = ::open((self + ".record").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            write_all(fd, record);
            ::close(fd);
        }
    }
    std::ifstream plan(self + ".plan");
    std::string line;
    while (std::getline(plan, line)) act(split(line));
    return 0;
}
