#pragma once
// The two protocols a connection may speak once the server has seen its first
// bytes, compiled apart from the listener and instantiated once for plain and
// once for TLS streams: HTTP/2 in http2_session.cpp, HTTP/1.1 (the larger) in
// one translation unit per stream, so that no compile holds much of Beast and
// nghttp2 at once.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "fs_accumulator_server_lib/server/handlers.hpp"
#include "fs_accumulator_server_lib/server/http_server.hpp"

namespace fs_accumulator_server_lib::server {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// HTTP/1.1 requests on one connection until it closes or must close;
// `buffer` holds the bytes already read.
template <class Stream>
boost::asio::awaitable<void> http1_session(Stream& stream, boost::beast::flat_buffer& buffer,
                                           const RequestHandler& handler, const ServerOptions& options);

// HTTP/2 with prior knowledge; `buffer` starts with the preface.
template <class Stream>
boost::asio::awaitable<void> http2_session(Stream& stream, boost::beast::flat_buffer& buffer,
                                           const RequestHandler& handler, const ServerOptions& options);

extern template boost::asio::awaitable<void> http1_session(PlainStream&, boost::beast::flat_buffer&,
                                                           const RequestHandler&, const ServerOptions&);
extern template boost::asio::awaitable<void> http1_session(TlsStream&, boost::beast::flat_buffer&,
                                                           const RequestHandler&, const ServerOptions&);
extern template boost::asio::awaitable<void> http2_session(PlainStream&, boost::beast::flat_buffer&,
                                                           const RequestHandler&, const ServerOptions&);
extern template boost::asio::awaitable<void> http2_session(TlsStream&, boost::beast::flat_buffer&,
                                                           const RequestHandler&, const ServerOptions&);

}  // namespace fs_accumulator_server_lib::server
