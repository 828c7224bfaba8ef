// Key-management model replies on the plain text route, against a Boost.JSON
// DOM parse of the same bytes in the same run; allocations (count and bytes)
// come from the replaced operator new of allocation_counter.cpp. Each figure
// is the median of five passes.
//   - security-object pages of 1000 minimal and 1000 fully populated objects,
//     read as ListSobjectsResponse: MB/s and allocations per object;
//   - an account-list reply of one fully populated account of about 100 KB
//     (a 50 KB OpenAPI document included), and a group of 100 connections of
//     all nine forms: MB/s and allocations per body;
//   - adversarial bodies at two sizes ten times apart: the ratio of time per
//     byte (goal <= 1.5);
//   - peak RSS after 2 and after 20 pages read one at a time, and after a
//     10 MB OpenAPI document against the body;
//   - a quorum tree at the nesting limit, and one level deeper.
#include <algorithm>
#include <boost/json/src.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "korbo/api_model/generated/group.hpp"
#include "korbo/api_model/generated/sobject.hpp"
#include "korbo/testing/account_builders.hpp"
#include "korbo/testing/builders.hpp"

namespace {

namespace gen = korbo::api_model::generated;
namespace bodies = korbo::testing::bodies;
using json_bench::Clock;
using json_bench::seconds_since;

struct Figure {
    double seconds = 0;
    double allocations = 0;
    double bytes = 0;
};

// The median of five passes of `reps` calls, per call.
template <class F>
Figure measure(int reps, F&& f) {
    std::vector<Figure> runs;
    for (int pass = 0; pass < 5; ++pass) {
        const auto a0 = json_bench::allocations();
        const auto t0 = Clock::now();
        for (int i = 0; i < reps; ++i) f();
        const double s = seconds_since(t0);
        const auto a1 = json_bench::allocations();
        runs.push_back({s / reps, static_cast<double>(a1.count - a0.count) / reps,
                        static_cast<double>(a1.bytes - a0.bytes) / reps});
    }
    std::sort(runs.begin(), runs.end(), [](const Figure& a, const Figure& b) { return a.seconds < b.seconds; });
    return runs[2];
}

boost::json::value dom_parse(const std::string& text) {
    boost::json::parse_options options;
    options.max_depth = 20000;
    return boost::json::parse(text, {}, options);
}

template <class T>
void read_or_die(const std::string& body) {
    auto r = common::json::read_plain<T>(body);
    if (!r) {
        std::fprintf(stderr, "unexpected: %s\n", r.error().text().c_str());
        std::exit(1);
    }
}

// Ours against the DOM: speed ratio (DOM time / our time) and allocations
// per unit (an object of a page, or the body).
template <class T>
void compare(const char* name, const std::string& body, int reps, double units, double goal) {
    const Figure ours = measure(reps, [&] { read_or_die<T>(body); });
    const Figure dom = measure(reps, [&] { (void)dom_parse(body); });
    const double mb = static_cast<double>(body.size()) / 1e6;
    std::printf("%-40s %9zu bytes  ours %7.1f MB/s %8.1f allocs %10.0f B  DOM %7.1f MB/s %8.1f allocs %10.0f B"
                "  per %s  speed %.2fx (goal >= %.1f)  allocs %s\n",
                name, body.size(), mb / ours.seconds, ours.allocations / units, ours.bytes / units, mb / dom.seconds,
                dom.allocations / units, dom.bytes / units, units == 1 ? "body" : "object", dom.seconds / ours.seconds,
                goal, ours.allocations <= dom.allocations ? "<= DOM" : "> DOM (goal <= DOM)");
}

template <class T>
void per_byte(const char* name, const std::string& small, const std::string& large, int reps) {
    const Figure a = measure(reps * 10, [&] { read_or_die<T>(small); });
    const Figure b = measure(reps, [&] { read_or_die<T>(large); });
    const double ra = a.seconds / static_cast<double>(small.size());
    const double rb = b.seconds / static_cast<double>(large.size());
    std::printf("%-52s %9zu / %9zu bytes  %6.2f / %6.2f ns per byte  ratio %.2f (goal <= 1.5)\n", name, small.size(),
                large.size(), ra * 1e9, rb * 1e9, rb / ra);
}

// ---- security-object bodies

// A page of one minimal object with `member` (a "name":value text) added.
std::string object_with(const std::string& member) {
    const std::string page = korbo::testing::page_json({korbo::testing::minimal_sobject(1)});
    return page.substr(0, 2) + member + "," + page.substr(2);
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string text_of(std::size_t bytes) { return "\"" + std::string(bytes, 'a') + "\""; }

std::string unknown_keys(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return out;
}

const std::string hsm_group = R"("hsm_group_id":"8c3e415d-2a07-4b19-9f61-0000000000b2")";

std::string in_external_id(const std::string& members) {
    return R"("external":{"id":{)" + members + "}," + hsm_group + "}";
}

using Sobjects = gen::ListSobjectsResponse;

void sobject_pages() {
    std::printf("security-object pages\n");
    compare<Sobjects>("page of 1000 minimal objects",
                      korbo::testing::page_json(korbo::testing::sobject_page(1000, false)), 20, 1000, 1.0);
    const std::string full = korbo::testing::page_json(korbo::testing::sobject_page(1000, true));
    compare<Sobjects>("page of 1000 full objects", full, 5, 1000, 0.8);

    per_byte<Sobjects>("unknown member nested 1,000 / 10,000 deep", object_with("\"x\":" + nested(1000)),
                       object_with("\"x\":" + nested(10000)), 20);
    per_byte<Sobjects>("1 MB / 10 MB description", object_with("\"description\":" + text_of(1'000'000)),
                       object_with("\"description\":" + text_of(10'000'000)), 2);
    per_byte<Sobjects>("1 MB / 10 MB string in a skipped member", object_with("\"x\":" + text_of(1'000'000)),
                       object_with("\"x\":" + text_of(10'000'000)), 2);
    per_byte<Sobjects>("1 MB / 10 MB string inside external.id",
                       object_with(in_external_id("\"x\":" + text_of(1'000'000))),
                       object_with(in_external_id("\"x\":" + text_of(10'000'000))), 2);
    per_byte<Sobjects>("10,000 / 100,000 unknown keys at the top level", object_with(unknown_keys(10'000)),
                       object_with(unknown_keys(100'000)), 2);
    per_byte<Sobjects>("10,000 / 100,000 unknown keys in rotation_policy",
                       object_with("\"rotation_policy\":{" + unknown_keys(10'000) + "}"),
                       object_with("\"rotation_policy\":{" + unknown_keys(100'000) + "}"), 2);
    const std::string export_policy = R"("export_policy":{"allow_weakening":false,"$type":"Unrestricted",)";
    per_byte<Sobjects>("10,000 / 100,000 unknown keys in export_policy",
                       object_with(export_policy + unknown_keys(10'000) + "}"),
                       object_with(export_policy + unknown_keys(100'000) + "}"), 2);
    per_byte<Sobjects>("10,000 / 100,000 unknown keys in external.id", object_with(in_external_id(unknown_keys(10'000))),
                       object_with(in_external_id(unknown_keys(100'000))), 2);

    // Pages read one at a time: nothing of a page read stays behind.
    long after_two = 0;
    for (int i = 1; i <= 20; ++i) {
        read_or_die<Sobjects>(full);
        if (i == 2) after_two = json_bench::peak_rss_kb();
    }
    const long after_twenty = json_bench::peak_rss_kb();
    std::printf("peak RSS after 2 pages %ld KB, after 20 pages %ld KB: %+ld KB (goal within 1024 KB)\n", after_two,
                after_twenty, after_twenty - after_two);
}

// ---- accounts and groups

std::string logging_entries(std::size_t n) {
    std::string map = "{";
    for (std::size_t i = 0; i < n; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "8c3e415d-2a07-4b19-9f61-%012zx", i);
        map += (i ? ",\"" : "\"") + std::string(id) +
               R"(":{"syslog":{"enabled":true,"host":"h","port":514,"tls":{"mode":"disabled"},"facility":"User"}})";
    }
    // The minimal account has an empty map already: it is replaced, never repeated.
    std::string account = bodies::minimal_account(common::text::Uuid());
    const std::string empty = "\"logging_configs\":{}";
    account.replace(account.find(empty), empty.size(), "\"logging_configs\":" + map + "}");
    return "[" + account + "]";
}

std::string zrb_entries(std::size_t n) {
    std::vector<std::pair<common::text::Uuid, std::string>> zrb;
    const auto all = bodies::every_zrb_connection();
    for (std::size_t i = 0; i < n; ++i) zrb.emplace_back(korbo::testing::uuid_of(static_cast<std::uint32_t>(i)),
                                                         all[i % all.size()].second);
    return bodies::group({common::text::Uuid(), common::text::Uuid(), "g", zrb});
}

// A Wvr client configuration whose document is about `bytes` long.
std::string openapi_of(std::size_t bytes) {
    const std::size_t one = bodies::openapi_document(1).size() - bodies::openapi_document(0).size();
    return R"({"schema":)" + bodies::wvr_schema(bytes / one) + R"(,"key_map":[]})";
}

void accounts_and_groups() {
    std::printf("accounts and groups\n");
    const std::string account =
        bodies::account_list({bodies::full_account({common::text::Uuid(), "acme", std::nullopt, 220})});
    compare<std::vector<gen::Account>>("account list, one full account", account, 200, 1, 0.8);
    compare<gen::Group>("group of 100 connections", zrb_entries(100), 200, 1, 0.8);

    per_byte<std::vector<gen::Account>>("logging_configs 10,000 / 100,000 entries", logging_entries(10'000),
                                        logging_entries(100'000), 2);
    per_byte<gen::Group>("zrb 10,000 / 100,000 entries", zrb_entries(10'000), zrb_entries(100'000), 2);
    per_byte<gen::WvrClientConfig>("OpenAPI document 1 MB / 10 MB", openapi_of(1'000'000), openapi_of(10'000'000), 2);

    const std::string at_limit = korbo::testing::bodies::quorum_tree(42);
    const std::string deeper = korbo::testing::bodies::quorum_tree(43);
    const Figure ok = measure(1000, [&] { read_or_die<gen::QuorumPolicy>(at_limit); });
    const Figure refused = measure(1000, [&] { (void)common::json::read_plain<gen::QuorumPolicy>(deeper); });
    std::printf("quorum tree at the nesting limit read in %.1f us; one level deeper refused in %.1f us (%s)\n",
                ok.seconds * 1e6, refused.seconds * 1e6,
                common::json::read_plain<gen::QuorumPolicy>(deeper).error().text().c_str());
}

// First, while the peak is still the program's own: what reading a 10 MB
// document adds to the peak, body included, against the body.
void openapi_peak() {
    const long before = json_bench::peak_rss_kb();
    const std::string body = openapi_of(10'000'000);
    read_or_die<gen::WvrClientConfig>(body);
    const long grown = json_bench::peak_rss_kb() - before;
    std::printf("a 10 MB OpenAPI document raised peak RSS by %ld KB, body included (body %zu KB: %.2fx, goal <= 4x)\n",
                grown, body.size() / 1024, static_cast<double>(grown) / static_cast<double>(body.size() / 1024));
}

}  // namespace

int main() {
    std::printf("key-management model, plain text route against a Boost.JSON DOM parse of the same bytes\n");
    openapi_peak();
    sobject_pages();
    accounts_and_groups();
    return 0;
}
