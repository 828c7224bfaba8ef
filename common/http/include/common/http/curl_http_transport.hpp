#pragma once
// HttpTransport on libcurl's multi interface, driven from Asio: every socket
// wait and timer runs on a strand of the given executor; no thread blocks.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/http/http_transport.hpp"

namespace common::http {

struct TlsIdentity {
    std::string cert_chain_pem;  // client certificate first, then its chain
    std::string key_pem;
};

struct ProxySettings {
    std::string url;     // "http://host:port" or "https://host:port", without user-info
    HeaderList headers;  // sent on CONNECT only, never to the target
    std::string ca_file; // extra trust for an https proxy (empty: system store only)
    bool verify = true;  // an https proxy's certificate and host name
};

struct CurlTransportOptions {
    // Name lookup and TCP connect together (to the proxy, when there is one).
    std::chrono::milliseconds connect_timeout{5000};
    // A transfer that makes no progress for this long is aborted (handshakes
    // included): counted from the last byte received or request body byte sent.
    std::chrono::seconds stall_timeout{300};
    std::chrono::seconds idle_timeout{90};
    bool verify = true;  // certificate and host-name verification
    std::optional<TlsIdentity> identity;
    std::string ca_file;  // extra trust (empty: system store only)
    std::optional<ProxySettings> proxy;
    // Also http:// URLs: only for a managed identity's token endpoint, which
    // is plain HTTP on the host's own network.
    bool plain_http = false;
};

class CurlHttpTransport final : public HttpTransport {
public:
    CurlHttpTransport(boost::asio::any_io_executor executor, CurlTransportOptions options);
    ~CurlHttpTransport() override;
    CurlHttpTransport(const CurlHttpTransport&) = delete;
    CurlHttpTransport& operator=(const CurlHttpTransport&) = delete;

    boost::asio::awaitable<TransportResult> send(HttpRequest request) override;

    class Engine;

private:
    bool plain_http_ = false;
    std::shared_ptr<Engine> engine_;
};

}  // namespace common::http
