// The security-object list request: its path, the query pairs in the order
// they are added, and the one encoder; pairs are decoded by libcurl and
// compared as sets, since the order of pairs is not fixed.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <map>
#include <string>

#include "common/http/curl_http_transport.hpp"
#include "common/runtime/block_on.hpp"
#include "fake_kms/fake_kms.hpp"
#include "korbo/api_model/generated/sobject_request.hpp"
#include "korbo/client/common.hpp"
#include "korbo/testing/builders.hpp"
#include "test_support/pki.hpp"

namespace {

namespace gen = korbo::api_model::generated;
using Pairs = std::map<std::string, std::string>;

// A null handle is fine for this libcurl call, and the decoded length comes back in n, so a
// decoded zero byte does not cut the text short. A size of zero makes libcurl measure the input
// itself; an empty std::string is null-terminated, so that still gives an empty result. A plus
// sign is left as it is, not turned into a space.
std::string unescape(const std::string& s) {
    int n = 0;
    char* out = curl_easy_unescape(nullptr, s.data(), static_cast<int>(s.size()), &n);
    // The buffer belongs to libcurl, so its n bytes are copied before curl_free releases it.
    std::string r(out, static_cast<std::size_t>(n));
    curl_free(out);
    return r;
}

// The query of a target, split at "&" and "=" and each part decoded; a
// repeated key would show as a count above one.
Pairs decoded_query(const std::string& target, std::map<std::string, int>* counts = nullptr) {
    Pairs pairs;
    // A target with no question mark and one that ends in it both give an empty map; the first
    // returns here, the second never enters the loop.
    const auto q = target.find('?');
    if (q == std::string::npos) return pairs;
    std::string rest = target.substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        // For the last pair amp is npos, so substr takes all that remains and the next line
        // empties rest, which ends the loop.
        const std::string pair = rest.substr(0, amp);
        rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
        // Splitting comes before decoding, so an escaped "&" or "=" inside a value stays data:
        // "start=a%26b" is one pair with the value "a&b".
        const auto eq = pair.find('=');
        EXPECT_NE(eq, std::string::npos) << pair;
        const std::string key = unescape(pair.substr(0, eq));
        // A repeated key overwrites its earlier value here, so the map alone would hide the
        // duplicate; only counts reveals it.
        pairs[key] = unescape(pair.substr(eq + 1));
        if (counts) ++(*counts)[key];
    }
    return pairs;
}

std::string path(const std::optional<gen::ListSobjectsParams>& p) { return gen::OperationListSobjects::path({}, p); }

TEST(ListSobjectsRequest, PathsAndDecodedPairs) {
    // Parsed from upper-case text, while the cases below expect lower case, so they also fix the
    // written form of a UUID.
    const auto uuid = common::text::Uuid::parse("6B29FC40-CA47-1067-B31D-00DD010662DA").value();
    EXPECT_EQ(path(std::nullopt), "/crypto/v1/keys?");
    // Parameters with nothing set must give the same target as no parameters, with the question
    // mark kept.
    EXPECT_EQ(path(gen::ListSobjectsParams{}), "/crypto/v1/keys?");
    gen::ListSobjectsParams limit;
    limit.limit = 1000;
    // A single pair has only one possible order, so the whole target can be compared as text.
    EXPECT_EQ(path(limit), "/crypto/v1/keys?limit=1000");

    struct Case {
        const char* name;
        gen::ListSobjectsParams params;
        Pairs expected;
    };
    std::vector<Case> cases;
    {
        gen::ListSobjectsParams p;
        // Set and unset differ: a member holding false is written, while the untouched ones must
        // add no pair, because the whole map is compared.
        p.show_deleted = false;
        cases.push_back({"a set false is written", p, {{"show_deleted", "false"}}});
    }
    {
        gen::ListSobjectsParams p;
        // One sort member can yield two pairs: "sort" with field and direction, and "start" only
        // when a start value is given.
        p.sort = gen::SobjectSortByName{gen::SortOrder::Ascending, std::nullopt};
        cases.push_back({"by name without start", p, {{"sort", "name:asc"}}});
    }
    {
        gen::ListSobjectsParams p;
        p.sort = gen::SobjectSortByKid{gen::SortOrder::Descending, uuid};
        cases.push_back({"by kid with start", p, {{"sort", "kid:desc"}, {"start", "6b29fc40-ca47-1067-b31d-00dd010662da"}}});
    }
    {
        gen::ListSobjectsParams p;
        // The space, "&" and "=" must be escaped exactly once: unescaped, the "&" would split the
        // pair, and escaped twice, one decoding would leave percent signs behind.
        p.sort = gen::SobjectSortByName{gen::SortOrder::Descending, "key a&b=c"};
        cases.push_back({"a start text is passed raw", p, {{"sort", "name:desc"}, {"start", "key a&b=c"}}});
    }
    {
        gen::ListSobjectsParams p;
        // The bits of FB FF regroup as 62, 63 and 60, which are "+", "/" and "8", plus one padding
        // sign. The URL-safe alphabet would give "-" and "_" instead, so these bytes tell the two
        // apart.
        p.pkcs11_id = korbo::api_model::Blob{{0xFB, 0xFF}};
        cases.push_back({"pkcs11_id is padded standard Base64", p, {{"pkcs11_id", "+/8="}}});
        // The case above holds its own copy of p, so p can be reused. An empty blob is still a set
        // member and is written as a key with an empty value.
        p.pkcs11_id = korbo::api_model::Blob{};
        cases.push_back({"an empty pkcs11_id", p, {{"pkcs11_id", ""}}});
    }
    {
        gen::ListSobjectsParams p;
        // The enumerator is picked by number, so this case ties the value 21 to its text;
        // renumbering the enum would break it.
        p.obj_type = static_cast<gen::ObjectType>(21);
        cases.push_back({"object type text", p, {{"obj_type", "MLDSABETA"}}});
    }
    {
        gen::ListSobjectsParams p;
        p.limit = 10;
        // The metadata entries are added after limit but before show_kcv. So "limit" ends as 5,
        // replacing 10, while "show_kcv" ends as true, replacing "x", and each key is still
        // written once.
        p.custom_metadata = korbo::api_model::CustomMetadata{{{"limit", "5"}, {"show_kcv", "x"}}};
        p.show_kcv = true;
        cases.push_back({"later pairs replace earlier ones", p, {{"limit", "5"}, {"show_kcv", "true"}}});
    }
    {
        gen::ListSobjectsParams p;
        p.group_id = uuid;
        p.creator = korbo::testing::uuid_of(7);
        p.name = "n";
        p.pkcs11_label = "label";
        p.pkcs11_id = korbo::api_model::Blob{{0, 1, 2}};
        p.obj_type = gen::ObjectType::Rsa;
        p.limit = 100;
        // Zero is a set value like any other and must appear as "offset=0".
        p.offset = 0;
        p.sort = gen::SobjectSortByName{gen::SortOrder::Ascending, "key-000099"};
        p.compliant_with_policies = true;
        // A metadata entry becomes a pair under its own key, "team", with no prefix.
        p.custom_metadata = korbo::api_model::CustomMetadata{{{"team", "blue"}}};
        p.with_metadata = false;
        p.show_destroyed = true;
        p.show_deleted = false;
        p.show_value = false;
        p.show_pub_key = true;
        p.show_kcv = false;
        p.filter = R"({"name":{"$eq":"x"}})";
        cases.push_back({"every member", p,
                         {{"group_id", "6b29fc40-ca47-1067-b31d-00dd010662da"},
                          {"creator", korbo::testing::uuid_of(7).to_string()},
                          {"name", "n"},
                          {"pkcs11_label", "label"},
                          {"pkcs11_id", "AAEC"},
                          {"obj_type", "RSA"},
                          {"limit", "100"},
                          {"offset", "0"},
                          {"sort", "name:asc"},
                          {"start", "key-000099"},
                          {"compliant_with_policies", "true"},
                          {"team", "blue"},
                          {"with_metadata", "false"},
                          {"show_destroyed", "true"},
                          {"show_deleted", "false"},
                          {"show_value", "false"},
                          {"show_pub_key", "true"},
                          {"show_kcv", "false"},
                          {"filter", R"({"name":{"$eq":"x"}})"}}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = path(c.params);
        // The prefix is 16 characters long, and stopping here if it is absent keeps the substr(16)
        // below from throwing on a shorter target.
        ASSERT_EQ(target.rfind("/crypto/v1/keys?", 0), 0u) << target;
        // Only unreserved characters and escapes stand in a key or value.
        for (char ch : target.substr(16)) {
            // The cast matters because isalnum is undefined for negative char values. A bare "+"
            // or "/" fails this check, so Base64 text has to arrive escaped.
            const bool plain = std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' || ch == '_' ||
                               ch == '~' || ch == '%' || ch == '&' || ch == '=';
            EXPECT_TRUE(plain) << target;
        }
        std::map<std::string, int> counts;
        // This call also fills counts, so it has to run before the loop that reads them.
        EXPECT_EQ(decoded_query(target, &counts), c.expected) << target;
        for (const auto& [k, n] : counts) EXPECT_EQ(n, 1) << k;
    }
}

// A page of built objects listed through the client core against the fake
// service: the records equal the built ones, the query decodes as sent.
TEST(ListSobjectsThroughClient, BuiltPagesAndAnEmptyReply) {
    namespace asio = boost::asio;
    const auto& pki = test_support::TestPki::shared();
    asio::io_context ioc;
    common::http::CurlTransportOptions o;
    // The CA certificate is handed over as a file path, but the client chain and key as file
    // contents.
    o.ca_file = pki.ca_cert.string();
    o.identity = common::http::TlsIdentity{test_support::read_file(pki.client_chain),
                                           test_support::read_file(pki.client_key)};
    o.stall_timeout = std::chrono::seconds(60);
    fake_kms::FakeKms kms;
    kms.expect_session_authorization(std::nullopt);
    const auto page = korbo::testing::sobject_page(17, true, 100);
    kms.route("GET", "/crypto/v1/keys", "limit=17", 200, korbo::testing::page_json(page));
    auto built = korbo::client::common::KorboClientBuilder()
                     .with_http_client(std::make_shared<common::http::CurlHttpTransport>(ioc.get_executor(), o))
                     .with_api_endpoint(kms.url())
                     .build();
    ASSERT_TRUE(built);
    // Logging in sends a request of its own, which is why the list requests start at index 1 in
    // the log checked at the end.
    auto session = common::runtime::run_until_complete(ioc, built->authenticate_with_cert(std::nullopt));
    ASSERT_TRUE(session) << session.error().display();
    // Each call drives ioc until its reply is in, so requests reach the fake service strictly one
    // after another and their recorded order is known.
    const auto list = [&](gen::ListSobjectsParams p) {
        return common::runtime::run_until_complete(
            ioc, session->execute<gen::OperationListSobjects>({}, {}, std::optional<gen::ListSobjectsParams>(p)));
    };

    gen::ListSobjectsParams first;
    first.limit = 17;
    auto r = list(first);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->items == page);

    // Several pairs: their order is not fixed, so the reply is scripted.
    const auto minimal = korbo::testing::sobject_page(3, false, 117);
    // The reply must be queued before the request that is to receive it.
    kms.push(test_support::ScriptedReply::with_status(200, korbo::testing::page_json(minimal)));
    gen::ListSobjectsParams next;
    next.limit = 17;
    // The first page runs from 100 to 116, so the next starts after 116. The added "&x=1" must
    // stay part of the start value; unescaped it would show up as a separate key "x" in the final
    // comparison.
    next.sort = gen::SobjectSortByName{gen::SortOrder::Ascending, korbo::testing::sobject_name(116) + "&x=1"};
    auto second = list(next);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_TRUE(second->items == minimal);

    // The next request has the same target as the routed one, yet the error expected below can
    // only come from this queued empty body, so a queued reply goes before the route.
    kms.push(test_support::ScriptedReply::with_status(200, ""));
    auto empty = list(first);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "invalid type: null, expected GetAllResponseItem");

    const auto seen = kms.requests();
    // One login and three list requests; the check also guards the indexing below.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].target, "/crypto/v1/keys?limit=17");
    EXPECT_EQ(decoded_query(seen[2].target),
              (Pairs{{"limit", "17"}, {"sort", "name:asc"}, {"start", "key-000116&x=1"}}));
}

}  // namespace
