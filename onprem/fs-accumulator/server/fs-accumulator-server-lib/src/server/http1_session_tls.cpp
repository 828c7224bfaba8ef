// HTTP/1.1 on TLS streams.
#include "http1_session.hpp"

namespace fs_accumulator_server_lib::server {

// Instantiates the HTTP/1.1 session for TLS streams, which callers link to through sessions.hpp's
// extern template declaration.
template boost::asio::awaitable<void> http1_session(TlsStream&, boost::beast::flat_buffer&, const RequestHandler&,
                                                    const ServerOptions&);

}  // namespace fs_accumulator_server_lib::server
