#pragma once
// Azure Entra access tokens for SQL Server logins: from a client secret, a
// managed identity or the Azure command line. No token is cached: every
// request asks anew.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/utils/result.hpp"

namespace qnlscnr::scanner::database::mssql {

class TokenCredential {
public:
    virtual ~TokenCredential() = default;
    // The token's text; errors never carry a secret or a token.
    virtual boost::asio::awaitable<common::Result<std::string>> get_token(std::vector<std::string> scopes) const = 0;
};

// Creates the three providers.
class AzureIdentity {
public:
    virtual ~AzureIdentity() = default;
    virtual common::Result<std::unique_ptr<TokenCredential>> client_secret(std::string tenant_id, std::string client_id,
                                                                           std::string client_secret) const = 0;
    virtual common::Result<std::unique_ptr<TokenCredential>> managed_identity() const = 0;
    virtual common::Result<std::unique_ptr<TokenCredential>> azure_cli() const = 0;
};

struct AzureIdentityOptions {
    // Used when AZURE_AUTHORITY_HOST is not set.
    std::string authority_host = "login.microsoftonline.com";
    // Used when IDENTITY_ENDPOINT and IDENTITY_HEADER are not set.
    std::string metadata_url = "http://169.254.169.254/metadata/identity/oauth2/token?api-version=2018-02-01";
    std::string cli_program = "az";  // looked up on PATH
    std::chrono::milliseconds cli_limit = std::chrono::seconds(30);
    // The CA file for the token services (tests); empty: the system's.
    std::string ca_file;
};

std::shared_ptr<const AzureIdentity> make_azure_identity(AzureIdentityOptions options = {});

}  // namespace qnlscnr::scanner::database::mssql
