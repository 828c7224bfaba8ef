#include "qnlscnr/scanner/database/mssql/azure_identity.hpp"

namespace qnlscnr::scanner::database::mssql {

namespace {

class Unavailable final : public AzureIdentity {
public:
    common::Result<std::unique_ptr<TokenCredential>> client_secret(std::string, std::string, std::string) const override {
        return common::fail("Azure token providers are not available in this build yet");
    }
    common::Result<std::unique_ptr<TokenCredential>> managed_identity() const override {
        return common::fail("Azure token providers are not available in this build yet");
    }
    common::Result<std::unique_ptr<TokenCredential>> azure_cli() const override {
        return common::fail("Azure token providers are not available in this build yet");
    }
};

}  // namespace

std::shared_ptr<const AzureIdentity> make_azure_identity(AzureIdentityOptions) {
    return std::make_shared<const Unavailable>();
}

}  // namespace qnlscnr::scanner::database::mssql
