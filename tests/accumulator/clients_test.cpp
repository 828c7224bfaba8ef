// Clients we did not write: curl (mutual TLS HTTP/1.1 on one connection,
// prior-knowledge h2c), Node's http2 client over a TLS socket it opens itself
// (no ALPN), and h2load on the plain form.
#include <gtest/gtest.h>

#include <fstream>

#include "fixture.hpp"
#include "test_support/pki.hpp"
#include "test_support/shell.hpp"
#include "test_support/tools.hpp"

namespace accumulator_tests {
namespace {

using test_support::shell;
using test_support::ShellRun;


// Runs curl, Node and h2load as separate processes against a live accumulator and judges them by
// their output and exit status. Each test starts its own accumulator, builds a shell command
// around its port and, where a tool needs a file, writes that file first and removes it before
// checking the results. Arguments pass through q, which adds single quotes without escaping: JSON
// with double quotes is fine, but text containing a single quote would break the command.
std::string q(const std::string& s) { return "'" + s + "'"; }

// Also pasted into a single-quoted JavaScript string in the Node test, so it must contain neither
// single quotes nor backslashes.
const std::string kRegister =
    R"({"agent_group_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","agent_host_info":{"id":"web01","hostname":"web01","ips":[],"os_string":"Linux"}})";
// A well-formed permit that the accumulator did not hand out: the request passes parsing and is
// refused with 400 by the event bus.
const std::string kUnknown = R"({"scan_permit":"a1a2a3a4-b1b2-41c2-81d2-d3d4d5d6d7d8"})";

TEST(AccumulatorClients, CurlOverMutualTlsKeepsOneConnection) {
    Accumulator acc(true);
    const auto& pki = test_support::TestPki::shared();
    const std::string base = "https://127.0.0.1:" + std::to_string(acc.port());
    // Drops the body and prints the status and the number of new connections made for each
    // transfer. The options are kept apart from the certificates so that the last call can go
    // without a client identity.
    const std::string plain_common =
        "--http1.1 -s -o /dev/null -w '%{http_code} %{num_connects}\\n' -H 'Content-Type: application/json' ";
    // Each request after --next names the same identity, so the connection can be reused.
    const std::string common = plain_common + "--cacert " + q(pki.ca_cert.string()) + " --cert " +
                               q(pki.client_chain.string()) + " --key " + q(pki.client_key.string()) + " ";
    // All three requests belong to one curl process, since connections are not shared between
    // processes. curl forgets its options at --next, so they are repeated each time. The output
    // "200 1", "400 0", "404 0" means the first transfer opened the connection and the error
    // answers did not close it.
    const ShellRun r = shell("timeout 60 curl " + common + "-d " + q(kRegister) + " " + base +
                             "/v1/register_new_scan --next " + common + "-d " + q(kUnknown) + " " + base +
                             "/v1/report_scan_completed --next " + common + "-d '{}' " + base + "/v1/other");
    EXPECT_EQ(r.out, "200 1\n400 0\n404 0\n");
    // Without a client certificate the handshake is refused.
    const ShellRun refused = shell("timeout 60 curl --cacert " + q(pki.ca_cert.string()) + " " + plain_common + "-d " +
                                   q(kRegister) + " " + base + "/v1/register_new_scan");
    EXPECT_NE(refused.status, 0) << refused.out;
}

TEST(AccumulatorClients, CurlPriorKnowledgeOnThePlainForm) {
    Accumulator acc(false);
    // With prior knowledge curl speaks HTTP/2 from the first byte instead of asking for an
    // upgrade. The status and version are written on a line of their own after the body, so "200
    // 2" at the end means status 200 over HTTP/2.
    const ShellRun r = shell("timeout 60 curl -s --http2-prior-knowledge -w '\\n%{http_code} %{http_version}' "
                             "-H 'Content-Type: application/json' -d " + q(kRegister) + " http://127.0.0.1:" +
                             std::to_string(acc.port()) + "/v1/register_new_scan");
    ASSERT_TRUE(r.out.ends_with("\n200 2")) << r.out;
    EXPECT_TRUE(r.out.starts_with(R"({"scan_permit":")")) << r.out;
}

TEST(AccumulatorClients, NodeHttp2OverATlsSocketWithoutAlpn) {
    QNL_REQUIRE_TOOL(test_support::has_program("node"), "node (nodejs)");
    Accumulator acc(true);
    const auto& pki = test_support::TestPki::shared();
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's script.
    const std::string script = (std::filesystem::temp_directory_path() /
                                ("qnl-node-h2-" + std::to_string(::getpid()) + ".js")).string();
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before node starts. Answers are stored by the index of their call because streams may
    // finish in any order. Bodies other than a permit are cut to 40 characters, which is why the
    // expected texts below end in mid-word.
    std::ofstream(script) << R"(
const fs = require('fs'), tls = require('tls'), http2 = require('http2');
const [port, ca, cert, key] = process.argv.slice(2);
const calls = [
  ['/v1/register_new_scan', 'application/json', )" << "'" << kRegister << "'" << R"(],
  ['/v1/register_new_scan', null, '{}'],
  ['/v1/report_scan_completed', 'application/json', )" << "'" << kUnknown << "'" << R"(],
];
const socket = tls.connect({host: '127.0.0.1', port: +port, ca: fs.readFileSync(ca), cert: fs.readFileSync(cert),
                            key: fs.readFileSync(key), servername: 'localhost'});
socket.on('secureConnect', () => {
  console.log('alpn ' + socket.alpnProtocol);
  const session = http2.connect('https://localhost:' + port, {createConnection: () => socket});
  let left = calls.length;
  const out = [];
  calls.forEach(([path, type, body], i) => {
    const headers = {':method': 'POST', ':path': path};
    if (type) headers['content-type'] = type;
    const req = session.request(headers);
    let status = 0, data = '';
    req.on('response', (h) => { status = h[':status']; });
    req.on('data', (d) => { data += d; });
    req.on('end', () => {
      out[i] = status + ' ' + (data.startsWith('{"scan_permit":"') ? 'permit' : data.slice(0, 40));
      if (--left === 0) { console.log(out.join('\n')); session.close(); }
    });
    req.end(body);
  });
});
socket.on('error', (e) => { console.log('error ' + e.message); process.exit(1); });
)";
    // The order of port, CA, certificate and key must match the destructuring of process.argv in
    // the script.
    const ShellRun r = shell("timeout 60 node " + q(script) + " " + std::to_string(acc.port()) + " " + q(pki.ca_cert.string()) +
                             " " + q(pki.client_chain.string()) + " " + q(pki.client_key.string()));
    std::filesystem::remove(script);
    // "alpn false" shows that no protocol was negotiated, so the accumulator has to recognise
    // HTTP/2 from what the client sends. The call without a content type gets 415.
    EXPECT_EQ(r.out,
              "alpn false\n200 permit\n415 Expected request with `Content-Type: app\n400 EventBusError { message: \"Couldn't repor\n")
        << r.out;
}

TEST(AccumulatorClients, H2loadOnThePlainForm) {
    QNL_REQUIRE_TOOL(test_support::has_program("h2load"), "h2load (nghttp2-client)");
    Accumulator acc(false);
    // h2load takes its request body from a file, not from the command line.
    const std::string body = (std::filesystem::temp_directory_path() /
                              ("qnl-h2load-" + std::to_string(::getpid()) + ".json")).string();
    std::ofstream(body) << kRegister;
    // 200 requests over 4 connections with up to 8 streams each: 50 per connection and at most 32
    // in flight at once, each registering the same host.
    const ShellRun r = shell("timeout 120 h2load -n 200 -c 4 -m 8 -d " + q(body) +
                             " -H 'content-type: application/json' http://127.0.0.1:" + std::to_string(acc.port()) +
                             "/v1/register_new_scan");
    std::filesystem::remove(body);
    EXPECT_NE(r.out.find("200 succeeded"), std::string::npos) << r.out;
    // Needed besides the line above, because h2load also counts 3xx answers as succeeded.
    EXPECT_NE(r.out.find("status codes: 200 2xx"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace accumulator_tests
