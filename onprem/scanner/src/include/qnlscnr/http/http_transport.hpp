#pragma once
// The transport lives in common/http, below every client; the scanner's
// modules keep using it under their own namespace.

#include "common/http/http_transport.hpp"
#include "common/http/json_decode.hpp"
#include "common/http/reason_phrase.hpp"

namespace qnlscnr::http {

using common::http::BodySource;
using common::http::find_header;
using common::http::HeaderList;
using common::http::HttpClient;
using common::http::HttpRequest;
using common::http::HttpResponse;
using common::http::HttpTransport;
using common::http::json_decode_reader;
using common::http::reason_phrase;
using common::http::StreamedBody;
using common::http::TransportError;
using common::http::TransportErrorKind;
using common::http::TransportResult;

}  // namespace qnlscnr::http
