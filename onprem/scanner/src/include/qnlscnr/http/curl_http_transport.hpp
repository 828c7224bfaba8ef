#pragma once

#include "common/http/curl_http_transport.hpp"
#include "qnlscnr/http/http_transport.hpp"

namespace qnlscnr::http {

using common::http::CurlHttpTransport;
using common::http::CurlTransportOptions;
using common::http::ProxySettings;
using common::http::TlsIdentity;

}  // namespace qnlscnr::http
