/*
 * Obtains Azure access tokens in three ways: with a client secret, from a managed identity
 * endpoint, or by running the Azure CLI. make_azure_identity gives an object that creates the
 * credentials; creating one contacts nothing, and the work happens when get_token is awaited. The
 * two HTTP ways share send and token_from, while the CLI way runs a process and reads its own JSON
 * form. No token is kept, so each get_token call asks again. Failures come back as texts that
 * begin with the name of the credential.
 */
#include "qnlscnr/scanner/database/mssql/azure_identity.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <boost/asio/this_coro.hpp>

#include "common/http/curl_http_transport.hpp"
#include "common/json/json.hpp"
#include "common/process/process.hpp"
#include "common/url/percent_encode.hpp"

namespace qnlscnr::scanner::database::mssql {

namespace asio = boost::asio;
using common::Result;

namespace {

// What the token services and the command line answer; other members are ignored.
struct OAuthTokenReply {
    // Optional, so that a reply without the member still parses and token_from can tell a missing
    // token from a body that is not valid.
    std::optional<std::string> access_token;
};
constexpr auto json_meta(common::json::Tag<OAuthTokenReply>) {
    using namespace common::json;
    return record<OAuthTokenReply>("OAuthTokenReply", field("access_token", &OAuthTokenReply::access_token).secret());
}
struct OAuthErrorReply {
    std::optional<std::string> error;
};
constexpr auto json_meta(common::json::Tag<OAuthErrorReply>) {
    using namespace common::json;
    return record<OAuthErrorReply>("OAuthErrorReply", field("error", &OAuthErrorReply::error));
}
// The CLI spells the member accessToken where the token services write access_token, hence a
// separate type.
struct CliTokenReply {
    std::optional<std::string> accessToken;
};
constexpr auto json_meta(common::json::Tag<CliTokenReply>) {
    using namespace common::json;
    return record<CliTokenReply>("CliTokenReply", field("accessToken", &CliTokenReply::accessToken).secret());
}

// A variable set to an empty string counts as unset, so callers fall back to their defaults. The
// value is copied, because the pointer from getenv can become invalid when the environment
// changes.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// The resource of a scope: the scope without its "/.default".
std::string resource_of(const std::string& scope) {
    // Only a suffix is removed: "res/.default" gives "res", and a scope without the suffix is
    // returned unchanged.
    constexpr std::string_view suffix = "/.default";
    if (scope.size() >= suffix.size() && scope.compare(scope.size() - suffix.size(), suffix.size(), suffix) == 0)
        return scope.substr(0, scope.size() - suffix.size());
    return scope;
}

// The token of a success reply; the texts name what was wrong, never a value.
Result<std::string> token_from(const std::string& who, const common::http::TransportResult& reply) {
    // The checks run from the outside in: transport, status, JSON, token. Each relies on the one
    // before it, so the body is taken for a token reply only after status 200.
    if (!reply) return common::fail(who + " authentication failed: " + reply.error().message());
    if (reply->status != 200) {
        std::string text = who + " authentication failed: the token service answered " + std::to_string(reply->status);
        // The error body is optional help: if it does not parse or names no error, the status
        // alone is reported. Status 401 with error "invalid_client" ends in "answered 401
        // (invalid_client)". The rest of the body is left out of the text.
        auto error = common::json::read_tracked<OAuthErrorReply>(reply->body);
        if (error && error->error && !error->error->empty()) text += " (" + *error->error + ")";
        return common::fail(text);
    }
    auto parsed = common::json::read_tracked<OAuthTokenReply>(reply->body);
    if (!parsed) return common::fail(who + " authentication failed: the token reply is not a JSON object");
    // An empty token is refused like a missing one, so a success from here is never an empty
    // string.
    if (!parsed->access_token || parsed->access_token->empty())
        return common::fail(who + " authentication failed: the token reply holds no access token");
    return std::move(*parsed->access_token);
}

asio::awaitable<common::http::TransportResult> send(const AzureIdentityOptions& options, bool plain_http,
                                                    common::http::HttpRequest request) {
    // A transport is made for each request and lives in this coroutine's frame until the reply is
    // there. The caller decides through plain_http whether the request may go without TLS.
    common::http::CurlTransportOptions t;
    t.ca_file = options.ca_file;
    t.plain_http = plain_http;
    auto ex = co_await asio::this_coro::executor;
    common::http::CurlHttpTransport transport(ex, std::move(t));
    auto reply = co_await transport.send(std::move(request));
    co_return reply;
}

class ClientSecretCredential final : public TokenCredential {
public:
    ClientSecretCredential(AzureIdentityOptions o, std::string tenant, std::string client, std::string secret)
        : options_(std::move(o)), tenant_(std::move(tenant)), client_(std::move(client)), secret_(std::move(secret)) {}

    asio::awaitable<Result<std::string>> get_token(std::vector<std::string> scopes) const override {
        // The environment variable wins over the configured host and is read on every call.
        std::string authority = env("AZURE_AUTHORITY_HOST").value_or(options_.authority_host);
        if (authority.rfind("https://", 0) != 0) authority = "https://" + authority;
        while (!authority.empty() && authority.back() == '/') authority.pop_back();
        std::string scope;
        // Scopes are joined with single spaces, as OAuth expects: "a" and "b" become "a b", which
        // is then encoded as one form value.
        for (const auto& s : scopes) scope += (scope.empty() ? "" : " ") + s;
        using common::url::percent_encode_component;
        common::http::HttpRequest request;
        request.method = "POST";
        request.url = authority + "/" + percent_encode_component(tenant_) + "/oauth2/v2.0/token";
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
        // Each value is encoded separately. A secret that contains "&", "=" or "+" would otherwise
        // split the form or change on decoding.
        request.body = "client_id=" + percent_encode_component(client_) + "&client_secret=" +
                       percent_encode_component(secret_) + "&grant_type=client_credentials&scope=" +
                       percent_encode_component(scope);
        auto reply = co_await send(options_, false, std::move(request));
        co_return token_from("ClientSecretCredential", reply);
    }

private:
    AzureIdentityOptions options_;
    std::string tenant_, client_, secret_;
};

class ManagedIdentityCredential final : public TokenCredential {
public:
    explicit ManagedIdentityCredential(AzureIdentityOptions o) : options_(std::move(o)) {}

    asio::awaitable<Result<std::string>> get_token(std::vector<std::string> scopes) const override {
        // These endpoints take one resource instead of a list of scopes, so only the first scope
        // counts and any others are ignored. An empty list gives an empty resource.
        const std::string resource =
            common::url::percent_encode_component(resource_of(scopes.empty() ? std::string() : scopes.front()));
        common::http::HttpRequest request;
        request.method = "GET";
        const auto endpoint = env("IDENTITY_ENDPOINT");
        const auto header = env("IDENTITY_HEADER");
        // Both variables are needed; if only one is set, the request goes to the metadata service.
        // In either branch the query is joined with "&" when the URL already has a "?".
        if (endpoint && header) {
            // App Service and similar hosts.
            request.url = *endpoint + (endpoint->find('?') == std::string::npos ? "?" : "&") +
                          "api-version=2019-08-01&resource=" + resource;
            request.headers = {{"X-IDENTITY-HEADER", *header}};
        } else {
            // The instance metadata service of a virtual machine.
            request.url = options_.metadata_url + (options_.metadata_url.find('?') == std::string::npos ? "?" : "&") +
                          "resource=" + resource;
            // The metadata service refuses requests without this header.
            request.headers = {{"Metadata", "true"}};
        }
        // Plain HTTP is allowed here because the instance metadata service is served over HTTP on
        // a link-local address.
        auto reply = co_await send(options_, true, std::move(request));
        co_return token_from("ManagedIdentityCredential", reply);
    }

private:
    AzureIdentityOptions options_;
};

// A name with a slash is taken as a path and returned without a check, as a shell would do; if it
// does not exist, that shows only when it is run. Other names are looked up in PATH order and the
// first executable match wins.
std::optional<std::string> find_on_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const auto path = env("PATH");
    if (!path) return std::nullopt;
    // An empty entry means the current directory. With PATH "/a::/b" the loop tries "/a", then
    // ".", then "/b", and gives up when no colon follows.
    std::size_t start = 0;
    for (;;) {
        const auto colon = path->find(':', start);
        std::string dir = path->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) return std::nullopt;
        start = colon + 1;
    }
}

class AzureCliCredential final : public TokenCredential {
public:
    AzureCliCredential(AzureIdentityOptions o, std::shared_ptr<common::process::ProcessRunner> runner)
        : options_(std::move(o)), runner_(std::move(runner)) {}

    asio::awaitable<Result<std::string>> get_token(std::vector<std::string> scopes) const override {
        const auto program = find_on_path(options_.cli_program);
        if (!program) co_return common::fail("AzureCliCredential authentication failed: Azure CLI not found on PATH");
        common::process::Command command;
        command.program = *program;
        command.arguments = {"account", "get-access-token", "--output", "json"};
        // Every scope gets its own "--scope" option; an empty list leaves the choice to the CLI.
        for (const auto& s : scopes) {
            command.arguments.push_back("--scope");
            command.arguments.push_back(s);
        }
        // The sink outlives this call when the run is cancelled: it owns its buffer.
        auto output = std::make_shared<std::string>();
        // The sink and the read after the run both take this mutex, so lines may arrive on another
        // thread. It is shared for the same reason as the buffer.
        auto guard = std::make_shared<std::mutex>();
        command.standard_output = common::process::Output::lines([output, guard](std::string_view line) {
            std::lock_guard lock(*guard);
            // Bounds memory at about 1 MiB (1048576 bytes). The size is tested before appending,
            // so the last accepted line can go past the limit; later lines are dropped.
            if (output->size() < (1u << 20)) {
                output->append(line);
                output->push_back('\n');
            }
        });
        // Error output is discarded, so messages of the CLI do not appear in the returned texts,
        // which give only the exit code or signal.
        command.standard_error = common::process::Output::lines([](std::string_view) {});
        command.time_limit = options_.cli_limit;
        auto status = co_await runner_->run(std::move(command));
        if (!status)
            co_return common::fail("AzureCliCredential authentication failed: Azure CLI could not be started: " +
                                   status.error().message());
        // Tested before success(), so that a run stopped by the time limit is reported as such and
        // not as a plain failed exit.
        if (status->timed_out)
            co_return common::fail("AzureCliCredential authentication failed: Azure CLI did not finish in time");
        if (!status->success())
            co_return common::fail("AzureCliCredential authentication failed: Azure CLI exited with " +
                                   (status->code ? std::to_string(*status->code)
                                                 : "signal " + std::to_string(status->signal)));
        std::string text;
        {
            // Copied under the lock, because the sink still shares the buffer and may hold on to
            // it.
            std::lock_guard lock(*guard);
            text = *output;
        }
        auto parsed = common::json::read_tracked<CliTokenReply>(text);
        if (!parsed) co_return common::fail("AzureCliCredential authentication failed: Azure CLI output is not a JSON object");
        if (!parsed->accessToken || parsed->accessToken->empty())
            co_return common::fail("AzureCliCredential authentication failed: Azure CLI output holds no access token");
        co_return std::move(*parsed->accessToken);
    }

private:
    AzureIdentityOptions options_;
    std::shared_ptr<common::process::ProcessRunner> runner_;
};

// Creates the credentials and gives each a copy of the options, so a credential does not depend on
// this object staying alive. The process runner is made once, with the identity, and shared by all
// CLI credentials.
class Identity final : public AzureIdentity {
public:
    explicit Identity(AzureIdentityOptions o) : options_(std::move(o)), runner_(common::process::make_posix_process_runner()) {}

    Result<std::unique_ptr<TokenCredential>> client_secret(std::string tenant, std::string client,
                                                           std::string secret) const override {
        // Creation does not check the tenant, client or secret; wrong values show up as an error
        // from get_token. The same holds for the other two factories, which return a success even
        // where no endpoint or CLI exists.
        return std::unique_ptr<TokenCredential>(
            std::make_unique<ClientSecretCredential>(options_, std::move(tenant), std::move(client), std::move(secret)));
    }
    Result<std::unique_ptr<TokenCredential>> managed_identity() const override {
        return std::unique_ptr<TokenCredential>(std::make_unique<ManagedIdentityCredential>(options_));
    }
    Result<std::unique_ptr<TokenCredential>> azure_cli() const override {
        return std::unique_ptr<TokenCredential>(std::make_unique<AzureCliCredential>(options_, runner_));
    }

private:
    AzureIdentityOptions options_;
    std::shared_ptr<common::process::ProcessRunner> runner_;
};

}  // namespace

std::shared_ptr<const AzureIdentity> make_azure_identity(AzureIdentityOptions options) {
    // Handed out as shared and const, which fits because the factory methods are const and change
    // no member.
    return std::make_shared<const Identity>(std::move(options));
}

}  // namespace qnlscnr::scanner::database::mssql
