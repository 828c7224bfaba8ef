// A whole KVX scan: n generated security objects in 100 groups, served by the
// fake-kms program in a process of its own (counters only) over mutual TLS,
// each page posted to the fake platform in this process.
//
//   bench_kvx                   n = 10,000 and n = 100,000, each in a fresh process
//   bench_kvx --quick           n = 1,000 and n = 10,000
//   bench_kvx --n N [--groups G] [--latency-ms L]
//
// Prints, per n: the scan's wall time and peak RSS; the requests the fake saw
// and the posts (checked against what the scan must send); the bare transport
// replaying the same exchanges (session, account list, pages, groups, and
// PUTs of bodies as large as the scan's) against fresh fakes, and the ratio
// scan / replay (goal <= 2.0x); MB/s of decoding a page into security objects
// and of writing a page's result items. Then the peak RSS ratio of the two
// sizes (goal: within 10%).

#include <strings.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/http/curl_http_transport.hpp"
#include "common/runtime/block_on.hpp"
#include "fake_kms/fake_kms.hpp"
#include "fake_kms/fake_kms_process.hpp"
#include "fake_platform/fake_platform.hpp"
#include "korbo/api_model/generated/sobject_request.hpp"
#include "korbo/client/common.hpp"
#include "model_types/json.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/scanner/kvx/kvx_scanner_service.hpp"
#include "tarvesta_api_model/scans/scan_results.hpp"
#include "tarvesta_models/scan_inventory/kvx/kvx_conversions.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"
#include "../discarding_logger.hpp"
#include "../peak_memory.hpp"
#include "qnl_paths.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace gen = korbo::api_model::generated;
namespace scans = tarvesta_api_model::scans;
using Clock = std::chrono::steady_clock;
using fake_kms::FakeKms;

constexpr const char* kConnection = "5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e";
constexpr const char* kScan = "c232ab00-9414-11ec-b3c8-9f6bdeced846";
// Taken from the scanner itself, so the expected counts and the replay's pages follow a change of
// its page size.
constexpr std::size_t kPage = qnlscnr::scanner::kvx::KvxScannerService::page_size;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A directory of its own for the fake's process, removed with everything in it when the object
// goes out of scope.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "bench-kvx-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, which is why the template is a
        // mutable string and is copied into path only afterwards.
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        path = templ;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload is used so that a failed removal does not throw out of the
        // destructor.
        fs::remove_all(path, ec);
    }
};

// The scan's fake and the replay's fake are both started with these arguments, so both serve the
// same objects under the same latency and the two wall times can be compared.
std::vector<std::string> fake_arguments(std::size_t n, std::size_t groups, unsigned latency_ms) {
    const auto& pki = test_support::TestPki::shared();
    return {"--objects",  std::to_string(n),          "--groups", std::to_string(groups),
            "--latency-ms", std::to_string(latency_ms), "--cert",   pki.server_cert.string(),
            "--key",      pki.server_key.string(),    "--client-ca", pki.ca_cert.string()};
}

// What a whole scan of n objects in `groups` groups must ask for and post.
struct Expected {
    // Compared with the fake's counters by map equality, so the names must match exactly and a
    // counter expected to be zero, such as "refused", still needs its entry.
    std::map<std::string, std::size_t> kms;
    std::size_t posts;
};
// Division rounded up, as an empty page posts nothing. If a page held 100 objects, 250 objects
// would give (250 + 99) / 100 = 3 posts, and none would give 0.
std::size_t post_count(std::size_t n) { return (n + kPage - 1) / kPage; }
// A last full page is followed by an empty one.
std::size_t page_count(std::size_t n) { return n % kPage == 0 ? post_count(n) + 1 : post_count(n); }

// With fewer objects than groups only n groups can be in use. "groups" and "distinct_groups" get
// the same number, which demands that no group is asked for twice: 1,000 objects in 100 groups
// allow 100 group requests, not 1,000.
Expected expected(std::size_t n, std::size_t groups) {
    const std::size_t used = std::min(n, groups);
    return {{{"session", 1}, {"accounts", 1}, {"keys", page_count(n)}, {"groups", used}, {"distinct_groups", used},
             {"refused", 0}},
            post_count(n)};
}

std::string describe(const std::map<std::string, std::size_t>& counts, std::size_t posts) {
    // A missing counter prints as 0; the map is const, so operator[] is not available here.
    auto at = [&](const char* k) { return counts.contains(k) ? counts.at(k) : 0; };
    return "session=" + std::to_string(at("session")) + " accounts=" + std::to_string(at("accounts")) +
           " pages=" + std::to_string(at("keys")) + " groups=" + std::to_string(at("groups")) + " (distinct " +
           std::to_string(at("distinct_groups")) + ") refused=" + std::to_string(at("refused")) +
           "; posts=" + std::to_string(posts);
}

// The platform's PUTs: their sizes, and the first one's target and headers
// for the replay.
struct Posts {
    // Held by the request callback while it records a PUT and by run_one while it takes the
    // results out.
    std::mutex mutex;
    std::vector<std::size_t> sizes;
    std::string target;
    common::http::HeaderList headers;
};

// The top-level members of a JSON array's text, as written.
std::vector<std::string_view> array_members(std::string_view array) {
    // The members are views into the argument, so the caller's text must outlive them.
    std::vector<std::string_view> out;
    // Counts brackets and braces alike; only commas at depth 1 separate members. In
    // [{"a":1},{"b":[2,3]}] the comma between 2 and 3 is met at depth 3 and ignored, so two
    // members come out.
    int depth = 0;
    bool in_string = false;
    std::size_t from = 0;
    for (std::size_t i = 0; i < array.size(); ++i) {
        const char c = array[i];
        if (in_string) {
            // Skips the escaped character, so an escaped quote does not end the string and
            // brackets inside strings are never counted.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth == 1) from = i + 1;
                break;
            case ']':
            case '}':
                // The last member has no comma after it and is closed here. The test on from keeps
                // an empty array from yielding an empty member.
                if (--depth == 0 && i > from) out.push_back(array.substr(from, i - from));
                break;
            case ',':
                if (depth == 1) {
                    out.push_back(array.substr(from, i - from));
                    from = i + 1;
                }
                break;
            default: break;
        }
    }
    return out;
}

struct Replay {
    double wall = 0;
    // Left empty by replay(); run_one fills it in once the fake has stopped and handed over its
    // counters.
    std::map<std::string, std::size_t> counts;
    std::size_t puts = 0;
    std::string first_page;  // kept for the decoding figures
};

// The scan's exchanges through the bare transport: the same session, account
// list, page and group requests, and PUTs of the scan's body sizes (built from
// a page's objects, padded with white space to the exact size).
Replay replay(asio::io_context& ioc, const fake_platform::FakePlatform& platform, const std::string& kms_url,
              std::size_t n, std::size_t groups, const Posts& posts) {
    const std::vector<std::size_t>& sizes = posts.sizes;
    const auto& pki = test_support::TestPki::shared();
    common::http::CurlTransportOptions kvx_options;
    kvx_options.ca_file = pki.ca_cert.string();
    // Only the key-management side gets a client certificate, since that connection uses mutual
    // TLS; the platform's transport just needs the CA to verify the server.
    kvx_options.identity = common::http::TlsIdentity{test_support::read_file(pki.kvx_client_cert),
                                                     test_support::read_file(pki.kvx_client_key)};
    common::http::CurlTransportOptions platform_options;
    platform_options.ca_file = pki.ca_cert.string();
    common::http::CurlHttpTransport kvx(ioc.get_executor(), kvx_options);
    common::http::CurlHttpTransport ostra(ioc.get_executor(), platform_options);

    // Every target is known before the clock starts.
    const std::size_t pages = page_count(n);
    std::vector<std::string> page_urls;
    for (std::size_t p = 0; p < pages; ++p) {
        gen::ListSobjectsParams params;
        params.limit = kPage;
        std::optional<std::string> start;
        // The cursor is the name of the last object on the page before. With pages of 100, page 2
        // would start from object 199; page 0 has no cursor.
        if (p > 0) start = FakeKms::generated_name(p * kPage - 1);
        params.sort = gen::SobjectSort(gen::SobjectSortByName{gen::SortOrder::Ascending, std::move(start)});
        params.show_destroyed = true;
        params.show_deleted = true;
        params.show_value = false;
        params.show_kcv = true;
        page_urls.push_back(kms_url + gen::OperationListSobjects::path({}, params));
    }
    std::vector<std::string> group_urls;
    // The same bound as in expected(), so the replay asks for the groups that the scan is expected
    // to ask for.
    for (std::size_t g = 0; g < std::min(n, groups); ++g)
        group_urls.push_back(kms_url + "/sys/v1/groups/" + FakeKms::generated_group(g));
    // The token comes from the fake's default options, so the session reply below need not be
    // parsed while the clock runs.
    const std::string bearer = "Bearer " + fake_kms::Options{}.token;
    const common::http::HeaderList kvx_headers = {{"Authorization", bearer}};
    // The scan's own results target and headers.
    const std::string results_url = platform.url() + posts.target;
    const common::http::HeaderList& platform_headers = posts.headers;

    Replay out;
    // Sends one request and drives the io_context until its reply is in, so the replay never has
    // two requests under way.
    auto send = [&](common::http::CurlHttpTransport& t, std::string method, const std::string& url,
                    const common::http::HeaderList& headers, std::optional<std::string> body) -> std::string {
        auto reply = common::runtime::run_until_complete(
            ioc, t.send({std::move(method), url, headers, std::move(body)}));
        // Any 2xx status passes, as 204 / 100 is 2. Everything else ends the process, since the
        // wall time of an incomplete replay could not be compared with the scan's.
        if (!reply || reply->status / 100 != 2) {
            std::fprintf(stderr, "replay: %s failed: %s\n", url.c_str(),
                         reply ? std::to_string(reply->status).c_str() : reply.error().message().c_str());
            std::exit(1);
        }
        return std::move(reply->body);
    };
    // The first page's objects as items, as many as the smallest body holds;
    // each body is then padded with white space to its exact size.
    std::string core;
    const auto start = Clock::now();
    // The session request carries an empty body and no bearer header; the GETs that follow pass no
    // body at all.
    send(kvx, "POST", kms_url + "/sys/v1/session/auth", {}, std::string());
    send(kvx, "GET", kms_url + "/sys/v1/accounts?", kvx_headers, std::nullopt);
    for (std::size_t p = 0; p < pages; ++p) {
        std::string page = send(kvx, "GET", page_urls[p], kvx_headers, std::nullopt);
        // The group requests and the building of the shared body happen once, right after the
        // first page, and count towards the replay's time.
        if (p == 0) {
            for (const auto& url : group_urls) send(kvx, "GET", url, kvx_headers, std::nullopt);
            // The core must fit the smallest body because padding can only lengthen it. Without
            // any posts the limit is 0 and the core stays an empty item list.
            const std::size_t smallest = sizes.empty() ? 0 : *std::min_element(sizes.begin(), sizes.end());
            const auto objects = array_members(page);
            core = "{\"items\":[";
            // Starts over from the first object when the page runs out. The emptiness test also
            // guards the modulo below against division by zero.
            for (std::size_t i = 0; !objects.empty(); ++i) {
                const auto& object = objects[i % objects.size()];
                // The 3 covers a comma and the closing "]}". The opening text is 10 bytes, so a
                // first object of 50 bytes needs a smallest body of at least 63.
                if (core.size() + object.size() + 3 > smallest) break;
                if (i > 0) core += ',';
                core.append(object);
            }
            core += "]}";
            out.first_page = page;
        }
        // There can be one page more than there are posts: the empty page after a last full one is
        // fetched but has nothing to send.
        if (p < sizes.size()) {
            std::string body = core;
            // White space after the closing brace leaves the JSON valid, so the length can be
            // matched to the byte without touching the items.
            if (body.size() < sizes[p]) body.append(sizes[p] - body.size(), ' ');
            send(ostra, "PUT", results_url, platform_headers, std::move(body));
            ++out.puts;
        }
    }
    out.wall = seconds_since(start);
    return out;
}

// MB/s of decoding one page into security objects and of writing its result
// items, as the scan does for every page.
void codec_figures(std::size_t n, const std::string& page) {
    using Response = gen::ListSobjectsResponse;
    const int rounds = 20;
    // An untimed decode that proves the page readable, which lets the timed loop use its results
    // unchecked. Its objects are also the input of the writing half.
    auto first = korbo::client::common::json_decode_reader<Response>(page);
    if (!first) {
        std::fprintf(stderr, "page does not read: %s\n", first.error().text().c_str());
        std::exit(1);
    }
    auto t0 = Clock::now();
    std::size_t objects = 0;
    for (int i = 0; i < rounds; ++i) {
        auto read = korbo::client::common::json_decode_reader<Response>(page);
        // Adds up over all rounds; the printout divides by the number of rounds to get back to one
        // page's count.
        objects += read->items.size();
    }
    const double decode_s = seconds_since(t0);

    scans::ScanResultsRequest request;
    for (auto& object : first->items) {
        // Copied out first, because the conversion below moves from the object.
        const auto account = object.acct_id;
        auto record = tarvesta_models::scan_inventory::kvx::to_kvx_sobject(std::move(object));
        // No group is looked up here, so a fixed name stands in for the one a scan would fetch.
        record.kvx_group_name = "group";
        scans::KvxObject item{account, tarvesta_models::scan_inventory::kvx::KvxObjectDetails(std::move(record))};
        request.items.push_back(
            scans::ScanResult{scans::ScanResultDetails(scans::KvxAgentScanResult{scans::KvxAgentScanResultDetails(std::move(item))})});
    }
    std::string body;
    std::size_t written = 0;
    t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        // Cleared, not recreated, so later rounds can write into memory the string already holds.
        body.clear();
        if (!model_types::time::write_checked(body, request)) std::abort();
        written += body.size();
    }
    const double write_s = seconds_since(t0);
    // One MB is 1e6 bytes here. A 2 MB page decoded 20 times in 0.4 s would print as 100 MB/s.
    std::printf("n=%zu page decoding: %.2f MB page of %zu objects, %.1f MB/s; result writing: %.2f MB body of %zu "
                "items, %.1f MB/s\n",
                n, page.size() / 1e6, objects / rounds, page.size() * rounds / 1e6 / decode_s, body.size() / 1e6,
                request.items.size(), written / 1e6 / write_s);
}

// Scans, then replays against a second fake, then times the codec on the replay's first page.
// Returns 2 when the configuration or the platform client cannot be set up, and 1 when the scan
// fails or the requests are not the expected ones.
int run_one(std::size_t n, std::size_t groups, unsigned latency_ms) {
    using namespace qnlscnr;
    test_support::ScopedTestTrust trust;
    common::logging::set_logger(std::make_unique<bench::DiscardingLogger>());
    TempDir dir;
    fake_platform::Options platform_options;
    // The fake platform lives in this process, so any requests it kept would count towards the
    // peak RSS measured below.
    platform_options.server.keep_requests = false;
    platform_options.keep_received = false;
    fake_platform::FakePlatform platform(platform_options);
    // Shared with the callback, which holds its own reference and so cannot outlive the record it
    // writes to.
    auto posts = std::make_shared<Posts>();
    platform.on_request([posts](const fake_platform::Received& r) {
        if (r.method != "PUT") return;
        std::lock_guard lock(posts->mutex);
        // An empty size list marks the first PUT, so the size must be added after this test and
        // not before it.
        if (posts->sizes.empty()) {
            posts->target = r.target;
            // Host and Content-Length are the transport's own.
            for (const auto& [name, value] : r.headers)
                if (::strcasecmp(name.c_str(), "Host") != 0 && ::strcasecmp(name.c_str(), "Content-Length") != 0)
                    posts->headers.emplace_back(name, value);
        }
        posts->sizes.push_back(r.body.size());
    });
    // The platform takes results only for a scan it has handed out.
    platform.add_pending_scan(kConnection, fake_platform::FakePlatform::scan_json(kConnection, kScan));

    std::map<std::string, std::size_t> counts;
    double wall = 0;
    long peak_kib = 0;
    long start_kib = 0;  // fakes, PKI and clients in place
    Posts scanned;
    {
        // Everything for the scan lives in this block, so its fake, service and io_context are
        // gone before the replay starts its own.
        fake_kms::FakeKmsProcess kms(QNL_FAKE_KMS_PROGRAM, fake_arguments(n, groups, latency_ms), dir.path);
        const std::string yaml = "ostra:\n  url: " + platform.url() + "\nconnections:\n" +
                                 fake_kms::kvx_connection_yaml(kConnection, kms.url());
        auto config = config::Config::from_str(yaml);
        if (!config) {
            std::fprintf(stderr, "configuration: %s\n", config.error().message().c_str());
            return 2;
        }
        // Declared before the service and the client, and therefore destroyed after them, as both
        // are built around its executor.
        asio::io_context ioc;
        scanner::ServiceOptions options;
        options.http.blocking = ioc.get_executor();
        scanner::kvx::KvxScannerService service(config->ostra, *config->connections.at(0).kvx(), options);
        // Obtained before the memory baseline and the clock, so setting up the client is in
        // neither figure.
        auto client = common::runtime::run_until_complete(ioc, service.ostra_client());
        if (!client) return 2;
        tarvesta_api_model::generated::Scan scan;
        // Both parses are dereferenced unchecked, so the constants must stay well-formed UUIDs,
        // and kScan a time-based one.
        scan.scan_id = *time_uuid::TimeUuid::try_from(*common::text::Uuid::parse(kScan));
        scan.connection_id = *common::text::Uuid::parse(kConnection);

        // The order matters: the baseline is read, then the high-water mark is reset, so the VmHWM
        // read after the scan covers the scan and not the setup before it.
        start_kib = bench::status_kib("VmRSS:");
        bench::reset_peak();
        const auto start = Clock::now();
        auto errors = common::runtime::run_until_complete(ioc, service.scan(scan, *client));
        wall = seconds_since(start);
        peak_kib = bench::status_kib("VmHWM:");
        // A scan can fail in two ways: the call itself returns an error, or it finishes with a
        // list of errors. Either one voids the figures; only the first entry of the list is
        // printed.
        if (!errors || !errors->empty()) {
            std::fprintf(stderr, "scan failed: %s\n",
                         errors ? errors->front().c_str() : errors.error().message().c_str());
            return 1;
        }
        counts = kms.stop();
        // Takes the record over under the lock, so the replay works on data the callback no longer
        // touches.
        std::lock_guard lock(posts->mutex);
        scanned.sizes = std::move(posts->sizes);
        scanned.target = posts->target;
        scanned.headers = posts->headers;
    }
    const std::vector<std::size_t>& sizes = scanned.sizes;
    // The replay's PUTs are not the scan's.
    platform.on_request(nullptr);
    const Expected want = expected(n, groups);
    // Both sides must agree: what the fake counted as asked for, and how many PUTs reached the
    // platform.
    const bool as_expected = counts == want.kms && sizes.size() == want.posts;
    std::size_t bytes = 0;
    for (auto s : sizes) bytes += s;
    std::printf("n=%zu groups=%zu latency=%ums scan wall=%.3fs (%.0f objects/s)\n", n, groups, latency_ms, wall,
                n / wall);
    std::printf("n=%zu requests: %s%s\n", n, describe(counts, sizes.size()).c_str(),
                as_expected ? "" : ("  FAILURE: expected " + describe(want.kms, want.posts)).c_str());
    std::printf("n=%zu posted %.1f MB in %zu bodies\n", n, bytes / 1e6, sizes.size());
    std::printf("n=%zu peak RSS=%ld KiB (%ld KiB above the start; the fake platform in this process included)\n", n,
                peak_kib, peak_kib - start_kib);

    Replay bare;
    {
        asio::io_context ioc;
        // A fresh process starts its counters from zero, so they can be compared directly with
        // those of the scan.
        fake_kms::FakeKmsProcess kms(QNL_FAKE_KMS_PROGRAM, fake_arguments(n, groups, latency_ms), dir.path);
        bare = replay(ioc, platform, kms.url(), n, groups, scanned);
        bare.counts = kms.stop();
    }
    // Checked against what the scan really sent, not against expected(), as the ratio only means
    // something if both did the same work.
    const bool same = bare.counts == counts && bare.puts == sizes.size();
    // A scan of 3.0 s over a replay of 2.0 s gives 1.5, within the goal.
    const double ratio = wall / bare.wall;
    std::printf("n=%zu bare transport replay wall=%.3fs (%s)%s\n", n, bare.wall,
                describe(bare.counts, bare.puts).c_str(), same ? "" : "  FAILURE: not the scan's requests");
    std::printf("n=%zu scan / replay = %.3fx (goal <= 2.0x)%s\n", n, ratio, ratio > 2.0 ? "  FAILURE" : "");
    if (!bare.first_page.empty()) codec_figures(n, bare.first_page);
    (void)common::logging::remove_logger();
    // The exit status rests on the request checks alone; the time ratio affects only the printed
    // text.
    return as_expected && same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Zero stands for "not given" and selects the two-size run further down.
    std::size_t n = 0;
    std::size_t groups = 100;
    unsigned latency_ms = 0;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // A flag at the end of the line without a value reads as "0" instead of running past argv.
        const char* value = i + 1 < argc ? argv[i + 1] : "0";
        if (flag == "--quick") {
            quick = true;
            continue;
        }
        // Steps over the value just read. --quick takes none and has already continued the loop by
        // now.
        ++i;
        if (flag == "--n") {
            n = std::strtoull(value, nullptr, 10);
        } else if (flag == "--groups") {
            // At least one group, also when the text is not a number and strtoull returns 0.
            groups = std::max<std::size_t>(1, std::strtoull(value, nullptr, 10));
        } else if (flag == "--latency-ms") {
            latency_ms = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--n N] [--groups G] [--latency-ms L]\n", argv[0]);
            return 2;
        }
    }
    // The child processes started below pass --n and so end up here, which keeps them from
    // starting children of their own. --quick has no effect together with --n.
    if (n != 0) return run_one(n, groups, latency_ms);
    // Each size in a fresh process, so peak RSS is that run's alone.
    const std::size_t sizes[2] = {quick ? 1'000u : 10'000u, quick ? 10'000u : 100'000u};
    int status = 0;
    long rss[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        // The program's path is put in single quotes so that the shell keeps a path with spaces
        // together. Group count and latency are handed on so both sizes run under the same
        // settings.
        const std::string command = std::string("'") + argv[0] + "' --n " + std::to_string(sizes[i]) + " --groups " +
                                    std::to_string(groups) + " --latency-ms " + std::to_string(latency_ms);
        // Shows the lines of the previous size before the wait for the next one begins.
        std::fflush(stdout);
        FILE* child = ::popen(command.c_str(), "r");
        if (!child) return 1;
        char line[1024];
        while (std::fgets(line, sizeof line, child)) {
            std::fputs(line, stdout);
            // Depends on the wording of the memory line in run_one: from "peak RSS=20480 KiB" atol
            // reads 20480 and stops at the space. Changing that text would leave rss at 0 and drop
            // the final comparison.
            if (const char* at = std::strstr(line, "peak RSS=")) rss[i] = std::atol(at + std::strlen("peak RSS="));
        }
        // OR keeps a failure of the first run even when the second one succeeds.
        status |= ::pclose(child);
    }
    if (rss[0] > 0 && rss[1] > 0) {
        const double ratio = static_cast<double>(rss[1]) / static_cast<double>(rss[0]);
        // The band is symmetric as a ratio, from about 0.909 to 1.1: 1.08 passes, while 1.12 or
        // 0.90 is marked.
        std::printf("peak RSS n=%zu / n=%zu = %.3fx (goal: within 10%%)%s\n", sizes[1], sizes[0], ratio,
                    ratio > 1.1 || ratio < 1 / 1.1 ? "  FAILURE" : "");
    }
    // Reduced to 0 or 1 because pclose returns a wait status: a child's exit code 1 arrives as
    // 256, whose low eight bits are zero and would look like success if returned as it is.
    return status == 0 ? 0 : 1;
}
