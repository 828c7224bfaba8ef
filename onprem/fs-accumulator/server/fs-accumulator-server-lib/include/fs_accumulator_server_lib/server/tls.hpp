#pragma once
// The accumulator's mutual-TLS set-up from three PEM files: the CA
// certificates a client must chain to, the server's chain and its PKCS#8
// key. TLS 1.3 and 1.2 with AEAD suites only, no ALPN.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "common/utils/result.hpp"

namespace fs_accumulator_server_lib::server {

// The configuration, or the text of what failed.
common::Result<std::shared_ptr<boost::asio::ssl::context>, std::string> tls_config_mtls(const std::string& ca_file,
                                                                                       const std::string& chain_file,
                                                                                       const std::string& key_file);

// The same, with the file reads on the blocking pool.
boost::asio::awaitable<common::Result<std::shared_ptr<boost::asio::ssl::context>, std::string>> tls_config_mtls_async(
    std::string ca_file, std::string chain_file, std::string key_file);

}  // namespace fs_accumulator_server_lib::server
