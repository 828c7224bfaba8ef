#pragma once
// The HTTP transport every outgoing REST call goes through. Tests replace it.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/utils/result.hpp"

namespace qnlscnr::http {

// Header fields in order; a name may repeat. Values are the raw bytes.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// First value of a header, the name compared without case.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

struct HttpRequest {
    std::string method;
    std::string url;
    HeaderList headers;               // sent exactly as given (plus Host and, with a body, Content-Length)
    std::optional<std::string> body;  // none: no body and no Content-Length
};

struct HttpResponse {
    unsigned status = 0;
    HeaderList headers;
    std::string body;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // One exchange; no redirect is followed. Transport failures are errors,
    // every HTTP status is a response.
    virtual boost::asio::awaitable<common::Result<HttpResponse>> send(HttpRequest request) = 0;
};

// The shared client handle: reference counted, serves any URL.
using HttpClient = std::shared_ptr<HttpTransport>;

}  // namespace qnlscnr::http
