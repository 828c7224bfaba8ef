// An accumulator process SIGKILLed under 50 agents at five seeded moments and
// restarted on the same datastore. After every kill, read with an
// independent reader: every summary parses, the objects file it names is
// complete and holds exactly what its agent sent for that scan, and it names
// only a scan whose agent had reported it complete. A scan that was open at a
// kill lives on only in memory: its agent's next call gets 400 and it
// registers again. At the end every agent's upload is its last scan.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "qnl_paths.hpp"

namespace accumulator_tests {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t kAgents = 50;
constexpr unsigned kSeed = 20250;
// Every call of an agent ends by this limit, whatever it meets.
constexpr auto kCallLimit = 120s;

// The accumulator in a process of its own, serving plain HTTP on loopback.
class AccumulatorProcess {
public:
    explicit AccumulatorProcess(const std::filesystem::path& datastore) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const std::string dir = datastore.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            // The agents' sockets stay with the test.
            ::close_range(3, ~0U, 0);
            ::execl(QNL_ACCUMULATOR_PROGRAM, QNL_ACCUMULATOR_PROGRAM, dir.c_str(), "serve", "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Bounded: a loaded machine starts it slowly, a broken one never.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            char buf[64];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        if (line.starts_with("listening ")) port_ = static_cast<std::uint16_t>(std::stoul(line.substr(10)));
    }
    ~AccumulatorProcess() { kill(); }

    std::uint16_t port() const { return port_; }
    // SIGKILL and reap; whether it was still running until then.
    bool kill() {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// One scan as its agent saw it.
struct SentScan {
    std::string permit;
    std::vector<std::string> paths;  // of the objects answered 200, in order
    bool completion_sent = false;    // only after every object was answered 200
};

// Where the agents find the accumulator; a new generation after a restart.
struct Control {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t generation = 0;
    std::uint16_t port = 0;
    bool down = false;
    std::atomic<bool> finish{false};  // agents end after their next completed scan
    std::atomic<std::uint64_t> answered{0};
    std::atomic<std::size_t> parked{0};
    std::atomic<std::size_t> finished{0};
};

class KilledAgent {
public:
    KilledAgent(std::size_t index, Control& control) : index_(index), control_(control), rng_(kSeed + index) {}

    std::string id() const { return "agent-" + std::to_string(index_); }
    // Where the agent is, for a failure's message.
    const char* phase() const { return phase_; }

    void run() {
        std::uint16_t port = 0;
        std::optional<std::string> pending_permit;  // open at the last kill
        for (;;) {
            if (!await_accumulator(port)) return;
            fs_agent::Endpoint at;
            at.port = port;
            at.tls = false;
            at.timeout = kCallLimit;
            auto client = fs_agent::connect(at, index_ % 4 == 3 ? fs_agent::Protocol::h2 : fs_agent::Protocol::http1);
            fs_agent::Agent agent(*client, fs_agent::host_json(id()));
            if (pending_permit) {
                // The restarted accumulator never heard of it.
                phase_ = "sending the stale permit";
                const auto reply = agent.accumulate(*pending_permit, fs_agent::object_json(0, 100));
                note(reply.status);
                if (reply.status == 0) {
                    park();
                    continue;
                }
                std::lock_guard lock(mutex_);
                stale_answers_.push_back(reply.status);
                pending_permit.reset();
            }
            if (!scans_on(agent, pending_permit)) park();
            else return;
        }
    }

    // After the run: the scans and the answers to calls with a stale permit.
    std::vector<SentScan> scans() {
        std::lock_guard lock(mutex_);
        return scans_;
    }
    std::vector<int> stale_answers() {
        std::lock_guard lock(mutex_);
        return stale_answers_;
    }

private:
    void note(int status) {
        if (status != 0) ++control_.answered;
    }
    void park() {
        phase_ = "parked";
        parked_for_ = generation_;
        ++control_.parked;
    }

    // Waits for an accumulator this agent has not called yet. One killed
    // before the agent came to call it (a thread started or woken late)
    // was met all the same: the agent parks for it and waits for the next.
    bool await_accumulator(std::uint16_t& port) {
        std::unique_lock lock(control_.mutex);
        for (;;) {
            if (control_.generation != generation_) {
                if (!control_.down) {
                    generation_ = control_.generation;
                    port = control_.port;
                    return true;
                }
                if (parked_for_ != control_.generation) {
                    phase_ = "parked";
                    parked_for_ = control_.generation;
                    ++control_.parked;
                }
            }
            // Bounded: the test's own waits fail first if this one would.
            if (control_.changed.wait_for(lock, 300s) == std::cv_status::timeout) return false;
        }
    }

    // Scans until a call gets no answer (false) or the test says finish
    // after a completed one (true).
    bool scans_on(fs_agent::Agent& agent, std::optional<std::string>& pending) {
        for (;;) {
            phase_ = "registering";
            auto permit = agent.register_scan();
            note(agent.calls().back().reply.status);
            if (!permit) {
                if (agent.calls().back().reply.status != 0) failure("registration", agent.calls().back().reply);
                return false;
            }
            {
                std::lock_guard lock(mutex_);
                scans_.push_back({*permit, {}, false});
            }
            pending = *permit;
            const std::size_t objects = 3 + rng_() % 30;
            for (std::size_t i = 0; i < objects; ++i) {
                const std::size_t n = next_++;
                phase_ = "sending an object";
                const auto reply = agent.accumulate(*permit, fs_agent::object_json(n, 150 + rng_() % 1500));
                note(reply.status);
                if (reply.status == 0) return false;
                if (reply.status != 200) {
                    failure("object", reply);
                    return false;
                }
                std::lock_guard lock(mutex_);
                scans_.back().paths.push_back(path_of(n));
            }
            {
                std::lock_guard lock(mutex_);
                scans_.back().completion_sent = true;
            }
            phase_ = "completing";
            const auto done = agent.complete(*permit);
            note(done.status);
            if (done.status == 0) return false;
            pending.reset();
            if (done.status != 200) {
                failure("completion", done);
                return false;
            }
            if (control_.finish) {
                phase_ = "finished";
                ++control_.finished;
                return true;
            }
        }
    }

    void failure(const char* what, const fs_agent::Reply& reply) {
        ADD_FAILURE() << id() << ": " << what << " answered " << reply.status << " " << reply.body << reply.error;
    }

    std::size_t index_;
    Control& control_;
    std::atomic<const char*> phase_{"starting"};
    std::uint64_t generation_ = 0;  // of the accumulator last called
    std::uint64_t parked_for_ = 0;  // the generation whose kill this agent met last
    std::mt19937 rng_;
    std::size_t next_ = 0;
    std::mutex mutex_;
    std::vector<SentScan> scans_;
    std::vector<int> stale_answers_;

public:
    // What object_json's file path starts with for object `n`.
    static std::string path_of(std::size_t n) { return "/data/" + std::to_string(n) + "/"; }
};

std::string object_key(const Json& filesystem_object) {
    const std::string path = filesystem_object["file_info"]["file_path"];
    return path.substr(0, path.find('/', std::string("/data/").size()) + 1);
}

// The checks of one datastore at rest; `named` gets, per agent, the scan its
// summary names as last completed.
void expect_consistent(const std::filesystem::path& datastore, std::vector<std::unique_ptr<KilledAgent>>& agents,
                       std::map<std::string, std::string>& named) {
    named.clear();
    for (auto& agent : agents) {
        SCOPED_TRACE(agent->id());
        const auto info_path = datastore / ("host_" + agent->id() + ".info");
        if (!std::filesystem::exists(info_path)) continue;
        const std::string text = read_file(info_path);
        Json info;
        ASSERT_NO_THROW(info = Json::parse(text)) << text;
        if (!info.contains("last_completed_scan_id") || info["last_completed_scan_id"].is_null()) continue;
        const std::string scan = info["last_completed_scan_id"];
        named[agent->id()] = scan;
        const auto sent = agent->scans();
        const auto it = std::find_if(sent.begin(), sent.end(), [&](const SentScan& s) { return s.permit == scan; });
        ASSERT_NE(it, sent.end()) << "a scan the agent never had: " << scan;
        EXPECT_TRUE(it->completion_sent) << "named complete before its agent completed it: " << scan;

        const auto objects = datastore / ("host_" + agent->id() + "_scan_" + scan + ".objects");
        ASSERT_TRUE(std::filesystem::exists(objects)) << objects;
        const std::string lines = read_file(objects);
        ASSERT_TRUE(lines.ends_with("\n")) << objects;
        std::vector<std::string> paths;
        bool completed = false;
        std::istringstream in(lines);
        for (std::string line; std::getline(in, line);) {
            ASSERT_FALSE(completed) << "a line after the completion";
            Json event;
            ASSERT_NO_THROW(event = Json::parse(line)) << line.substr(0, 120);
            if (event.contains("AgentScanCompletedEvent")) {
                completed = true;
                continue;
            }
            paths.push_back(object_key(event["ScannedObjectEvent"]["object"]["Filesystem"]));
        }
        EXPECT_TRUE(completed);
        EXPECT_EQ(paths, it->paths);
    }
}

std::string unparked(const std::vector<std::unique_ptr<KilledAgent>>& agents) {
    std::string out;
    for (const auto& a : agents) {
        const std::string phase = a->phase();
        if (phase != "parked" && phase != "finished") out += a->id() + ": " + phase + "; ";
    }
    return out;
}

TEST(AccumulatorKilled, FiveKillsLoseNothingCompleteAndPostNothingIncomplete) {
    TempDir tmp;
    const auto datastore = tmp.path() / "datastore";
    Control control;
    std::vector<std::unique_ptr<KilledAgent>> agents;
    for (std::size_t i = 0; i < kAgents; ++i) agents.push_back(std::make_unique<KilledAgent>(i, control));

    auto process = std::make_unique<AccumulatorProcess>(datastore);
    ASSERT_NE(process->port(), 0);
    auto resume = [&](std::uint16_t port) {
        std::lock_guard lock(control.mutex);
        control.parked = 0;
        control.down = false;
        control.port = port;
        ++control.generation;
        control.changed.notify_all();
    };
    resume(process->port());
    std::vector<std::thread> threads;
    for (auto& a : agents) threads.emplace_back([&a] { a->run(); });

    std::mt19937 rng(kSeed);
    for (int kill = 0; kill < 5; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        // A moment counted in answered calls since the start: early ones
        // meet registrations, later ones objects, completions and the writer.
        const std::uint64_t moment = control.answered + 20 + rng() % 1500;
        ASSERT_TRUE(wait_until([&] { return control.answered >= moment; })) << control.answered << " of " << moment;
        {
            std::lock_guard lock(control.mutex);
            control.down = true;
        }
        EXPECT_TRUE(process->kill());
        // Agents still waiting to call the killed one park for it.
        control.changed.notify_all();
        // Every agent has met the kill before the files are read: a call in
        // flight fails at once, or at the latest by the agent's own limit.
        ASSERT_TRUE(wait_until([&] { return control.parked + control.finished == kAgents; }, kCallLimit + 60s))
            << control.parked << " parked; " << unparked(agents);
        std::map<std::string, std::string> named;
        expect_consistent(datastore, agents, named);
        std::cout << "kill " << kill << " after " << control.answered << " answers: " << named.size()
                  << " agents with a completed scan\n";
        process = std::make_unique<AccumulatorProcess>(datastore);
        ASSERT_NE(process->port(), 0);
        resume(process->port());
    }

    // One more completed scan each, stored, then the upload is every
    // agent's last scan.
    control.finish = true;
    ASSERT_TRUE(wait_until([&] { return control.finished == kAgents; })) << control.finished;
    for (auto& t : threads) t.join();
    std::map<std::string, std::string> last;
    for (auto& a : agents) last[a->id()] = a->scans().back().permit;
    ASSERT_TRUE(wait_until([&] {
        for (auto& a : agents)
            if (last_completed_scan(datastore / ("host_" + a->id() + ".info")) != last[a->id()]) return false;
        return true;
    })) << "the last scans were not all stored";
    EXPECT_TRUE(process->kill());
    std::map<std::string, std::string> named;
    expect_consistent(datastore, agents, named);
    EXPECT_EQ(named, last);

    std::size_t stale = 0;
    for (auto& a : agents) {
        for (int status : a->stale_answers()) EXPECT_EQ(status, 400) << a->id();
        stale += a->stale_answers().size();
    }
    // Fifty agents each mid-scan at nearly every moment: open scans met the kills.
    EXPECT_GT(stale, 0u);

    Accumulator acc(false, "127.0.0.1:0", fast_options(), 65535, datastore);
    const auto uploads = upload_all(acc);
    ASSERT_EQ(uploads.size(), kAgents);
    for (auto& a : agents) {
        SCOPED_TRACE(a->id());
        const auto it = uploads.find(a->id());
        ASSERT_NE(it, uploads.end());
        std::vector<std::string> paths;
        for (const auto& o : it->second) paths.push_back(object_key(o));
        EXPECT_EQ(paths, a->scans().back().paths);
    }
}

}  // namespace
}  // namespace accumulator_tests
