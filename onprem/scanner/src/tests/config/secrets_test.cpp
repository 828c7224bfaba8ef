/*
 * Checks that a configuration which must be refused does not give away the secret written in it.
 * Each case is a name and a YAML text; the text goes through Config::from_str while standard error
 * is captured, and then both the error message and the captured lines are searched for the secret.
 * The name goes into the failure trace, so a leak points at its case.
 */
#include <gtest/gtest.h>

#include "qnlscnr/config/config.hpp"

namespace qnlscnr::config {
namespace {

// Digits alone, so that YAML reads an unquoted copy as a number, and one with .5 behind it as a
// float, instead of as text.
constexpr const char* kSecret = "4242424242";
constexpr const char* kId = "3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2b";

// Faulty files that carry a secret in a credential: neither the returned
// error nor the lines on standard error may contain it.
TEST(ConfigSecrets, NoSecretInAnyMessage) {
    const std::string s = kSecret;
    const std::string id = kId;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"unquoted number in a legacy credential",
         "quintrel: {url: u, connection_id: " + id + ", credential: {type: apikey, apikey: {value: " + s + "}}}\n"},
        {"boolean-like secret", "quintrel: {url: u, connection_id: " + id + ", credential: [apikey, {value: " + s + ".5}]}\n"},
        {"secret beside a second kind",
         "quintrel: {url: u, connection_id: " + id + ", credential: [apikey, {value: '" + s + "', file: /x}]}\n"},
        {"secret in a non-null unspecified kind",
         "quintrel: {url: u, connection_id: " + id + ", credential: [apikey, {vault: '" + s + "'}]}\n"},
        {"secret in an entry",
         "ostra: {url: u}\nconnections:\n  - {connection_id: " + id + ", credential: [apikey, {value: " + s + "}]}\n"},
        {"secret in a kvx section",
         "ostra: {url: u}\nconnections:\n  - {connection_id: " + id +
             ", credential: [1, {value: k}], kvx: {url: u, credential: [0, {value: " + s + "}, {value: " + s + "}]}}\n"},
        {"secret in the platform proxy",
         "ostra: {url: u, proxy: {url: p, credential: {type: token, token: {value: " + s + "}}}}\n"},
        {"secret in a legacy database password", "quintrel: {url: u, connection_id: " + id +
                                                     ", credential: [apikey, {value: k}]}\ndatabases: [{uri: d, password: [" + s + "]}]\n"},
        {"secret in a broken document", "ostra: {url: u, proxy: {url: p, credential: {type: token, token: {value: \"" + s + "\"x}}}}\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        auto r = Config::from_str(text);
        // Taken before the first assertion: ASSERT_FALSE leaves the test when it fails, and the
        // capture must not stay open by then.
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message().find(kSecret), std::string::npos) << r.error().message();
        EXPECT_EQ(err.find(kSecret), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace qnlscnr::config
