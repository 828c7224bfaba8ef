// The accumulator over the agents' own records: whatever an agent can send
// is stored as one line and reads back unchanged.
#include <gtest/gtest.h>

#include "fs_accumulator_server_lib/agent_accumulator.hpp"
#include "support.hpp"

namespace {

using namespace accumulator_test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace fas = fs_accumulator_server_lib::repository::file_agent_scans_and_objects;
namespace so = fs_scan_models::filesystem_scanned_object;
using AR = fs_accumulator_data_models::AgentRecords;
using Store = fs_accumulator_server_lib::AgentDatastore;

// Objects of every metadata kind: all found-object kinds in one list, and
// network logs with every observation kind, full and minimal.
const std::vector<std::string> kObjects = {
    R"({"Filesystem":{"file_info":{"file_path":"/etc/k.pem","file_size":42,"file_permissions":{"user":{"id":"0","name":"root","flags":["Read","Write"]},"group":null,"everyone":["Read"]},"modification_unix_millis":1700000000000},"metadata":{"multiple":[{"symmetric_key":{"algorithm":{"aes":{"size":128}},"encryption":"unencrypted"}},{"public_key":{"algorithm":"hidden"}},{"private_key":{"algorithm":"hidden","encryption":{"encrypted":{"algorithm":{"aes":{"size":256}}}},"fingerprint":[]}},{"certificate":{"subject_cn":{"CN":"a"},"issuer_cn":null,"serial":"1","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"rsa":{"size":2048}},"fingerprint":[1]}},{"trusted_certificate":{"certificate":{"subject_cn":{"CN":"a"},"issuer_cn":null,"serial":"1","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"rsa":{"size":2048}},"fingerprint":[1]}}},{"certificate_signing_request":{"signature_algorithm":"hidden","pubkey_algorithm":"hidden"}},{"certificate_revocation_list":{"last_update":"l","signature_algorithm":"hidden","revoked_certificates":[]}},{"pkcs7":{"data":{"version":1}}},{"pkcs12":{"encrypted":true}},{"parameters":{"elliptic_curve":"implicit_curve"}},{"jwt":{"header":{"jws_header":{}},"signature":[]}},{"ssh":{"open_ssh_public_key":{"comment":"","public_key":{"algorithm":"hidden"}}}},{"pgp":{"Message":"Literal"}},{"multiple":[]}]}}})",
    R"({"Network":{"file_info":{"file_path":"/etc/k.pem","file_size":42,"file_permissions":{"user":{"id":"0","name":"root","flags":["Read","Write"]},"group":null,"everyone":["Read"]},"modification_unix_millis":1700000000000},"metadata":{"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"192.0.2.1","destination_ip":"FE80:0:0:0:0:0:0:1","source_port":65535,"destination_port":0,"method":"GET","host":"h"},{"log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"::ffff:192.0.2.1","destination_ip":"2001:db8::1","source_port":53,"destination_port":53,"proto":"udp","query":"q","method":"GET","$type":"zeek_dns"},{"$type":"zeek_tls","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"cipher":"TLS_AES_128_GCM_SHA256","version":"TLSv13","curve":"x25519","key_exchange":{"ecdh":{"size":256,"curve":"x25519"}},"certificate_auth":{"rsa":{"size":2048}},"bulk_cipher":{"aes":{"size":128,"mode":"Gcm"}},"hash":{"sha":{"size":256}}},{"$type":"zeek_x509","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"fingerprint":[1,2],"subject_cn":{"CN":"a"},"issuer_cn":{"CN":"b"},"serial":"01","valid_from":"20240101T000000.000Z","valid_to":"20250101T000000Z","signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"rsa":{"size":2048}},"exponent":18446744073709551615,"san_dns":["a.example"],"is_ca":false}]}}})",
    R"({"Network":{"file_info":{"file_path":"/etc/k.pem","file_size":42,"file_permissions":{"user":{"id":"0","name":"root","flags":["Read","Write"]},"group":null,"everyone":["Read"]},"modification_unix_millis":1700000000000},"metadata":{"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405Z"},"source_ip":"0.0.0.0","destination_ip":"::","source_port":1,"destination_port":2},{"$type":"zeek_tls","log_metadata":["20240102T030405.001Z",null]},{"$type":"zeek_x509","log_metadata":{"ts":"20240102T030405Z"},"fingerprint":[],"subject_cn":{},"issuer_cn":{},"serial":"","valid_from":"19700101T000000Z","valid_to":"19700101T000000Z","signature_algorithm":"hidden","pubkey_algorithm":"hidden","san_dns":[]}]}}})",
    R"({"Filesystem":{"file_info":{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":0},"metadata":{"multiple":[]}}})",
};

// Each object goes through three forms: JSON text parsed into a model, the model written by the
// store as a line in a file, and the line read back through the store's streams. The file and the
// stream are both compared with the same `written` list, so a fault that cancels out between
// writing and reading still shows up in the file.
TEST(AgentRecordsStore, EveryObjectKindReadsBackFromItsStoredLine) {
    TempDir tmp;
    auto rt = make_runtime();
    // The scan is dated 2023: a long clean-up period keeps the agent listed.
    auto made = Store::with_options(tmp.path() + "/ds", 5s, std::chrono::hours(24 * 365 * 100));
    // Stops here on failure, because `*made` below needs a store that was really created.
    ASSERT_TRUE(made);
    auto store = *made;
    // One scan id ties together the events, the started record and the file path asked for further
    // down; a different id in any of them would make the lookup miss.
    const Uuid scan = uuid(5);
    std::vector<AR::ScanEvent> events;
    std::vector<std::string> written;
    for (const auto& text : kObjects) {
        // A text that doesn't parse ends the test at once, since the move out of `*object` needs a
        // value; the streamed error tells which field was refused.
        auto object = common::json::read_plain<so::OnPremAgentScannedObject>(text);
        ASSERT_TRUE(object) << object.error().text();
        AR::ScannedObjectEvent event{scan, std::move(*object), UtcTime(1'700'000'000, 1'000)};
        // The expected line is the JSON of the parsed object, not the input text, so the inputs
        // may be spelled freely: one has `$type` as its last key and one has an address written as
        // `FE80:0:0:0:0:0:0:1`. Wrapping the event in `ScanEvent` gives the line the same outer
        // form as the events handed to the store. It has to happen before the event is moved away
        // on the next line.
        written.push_back(common::json::to_json(AR::ScanEvent(event)));
        events.emplace_back(std::move(event));
    }
    // The completion comes last and is stored as a line of its own, so four objects give five
    // lines. The read side asks for completed scans, which is why the scan needs it.
    events.emplace_back(AR::AgentScanCompletedEvent{scan, UtcTime(1'700'000'001, 0)});
    written.push_back(common::json::to_json(events.back()));

    AR::AgentScanStartedEvent started{scan, uuid(9), {"web01", "web01.example", {"10.0.0.1", "fe80::1"}, "Linux 6.1"},
                                      UtcTime(1'700'000'000, 0)};
    // The coroutine takes the store and the events as parameters, which are kept in its own frame,
    // instead of capturing them in the lambda object.
    auto stored = rt->block_on([](std::shared_ptr<Store> store, AR::ScanInfo info,
                                  std::vector<AR::ScanEvent> events) -> asio::awaitable<fas::Result<void>> {
        auto r = co_await store->upsert_agent_scan_and_events(std::move(info), common::runtime::vector_stream(std::move(events)));
        co_return r;
    }(store, AR::ScanInfo::for_started(started), std::move(events)));
    ASSERT_TRUE(stored) << stored.error().text();

    // Every line ends in a newline, the last one too. The comparison is exact, so a header, a
    // blank line or a change of order in the file would fail it.
    std::string expected_file;
    for (const auto& line : written) expected_file += line + "\n";
    // The file is found by the host id "web01" from the started record together with the scan id,
    // not by the hostname "web01.example".
    EXPECT_EQ(read_file(store->file_path(fas::Entity::objects("web01", scan))), expected_file);

    auto back = rt->block_on([](std::shared_ptr<Store> store) -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto infos = store->select_last_completed_scans();
        // The result has two layers: an empty `info` means that the stream has ended, and an empty
        // `*info` means that it yielded an error.
        auto info = co_await infos->next();
        if (!info || !*info) {
            // Either failure leaves a single entry instead of six, so the size check outside stops
            // the test before anything is indexed.
            out.push_back(info ? info->error().text() : "no summary");
            co_return out;
        }
        out.push_back(debug_string((*info)->agent_host_info));
        // `**info` is the summary held in this coroutine's `info`, which stays alive until the
        // loop below has read the stream to its end.
        auto lines = co_await store->select_completed_scan_events(**info);
        for (;;) {
            auto item = co_await lines->next();
            if (!item) break;
            // An error in the middle of the stream takes the place of a line, so it shows up as a
            // mismatch at its own position.
            out.push_back(*item ? common::json::to_json(**item) : item->error().text());
        }
        co_return out;
    }(store));
    // One entry for the host plus one for each written line: 1 + 5 = 6.
    ASSERT_EQ(back.size(), written.size() + 1);
    EXPECT_EQ(back[0], R"(HostInfo { id: "web01", hostname: "web01.example", ips: ["10.0.0.1", "fe80::1"], os_string: "Linux 6.1" })");
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(back[i + 1], written[i]);
}

}  // namespace
