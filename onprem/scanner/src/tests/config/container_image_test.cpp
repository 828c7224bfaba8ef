/*
 * Checks how the container_images section of the configuration is read from YAML, refused, written
 * as JSON and cloned. Accepted forms go through read_in_entry(), which places the section in a
 * full configuration and takes it back out of the first connection. Refused forms go through both
 * that path and read_section(), because the section's own error text shows only when it is read
 * alone. The tables cover mappings, sequences and positional keys, which lead to the same values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../src/config/sections.hpp"
#include "common/yaml/parse.hpp"
#include "qnlscnr/config/config.hpp"

namespace qnlscnr::config {
namespace {

constexpr const char* kId = "3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2b";

using Artifact = ContainerImageConfigArtifact;
using AuthKind = ContainerImageConfigOciAuthKind;
using ServiceCredentials = ContainerImageOciAuthServiceCredentials;

// Builds a configuration with a single connection around the given section. The text is spliced in
// unescaped after "container_images: ", so callers pass one-line flow YAML with its own quotes and
// brackets, such as "{artifacts: []}".
std::string with_images(const std::string& images) {
    return "ostra: {url: u}\nconnections:\n  - connection_id: " + std::string(kId) +
           "\n    credential: [1, {value: k}]\n    container_images: " + images + "\n";
}

// The section as the whole configuration reading leaves it.
common::Result<ContainerImageConfig> read_in_entry(const std::string& images, std::string* err = nullptr) {
    // Reading reports details of a refused entry on stderr, so it is captured here. The capture
    // has to be ended before any return below, since googletest allows one stderr capture at a
    // time and the next call would start another.
    testing::internal::CaptureStderr();
    auto config = Config::from_str(with_images(images));
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    if (err) *err = stderr_text;
    if (!config) return common::make_unexpected(std::move(config).error());
    // onprem() gives a null pointer for an entry of another kind; that becomes an ordinary error,
    // so callers check one result for both failures.
    const auto* e = config->connections.at(0).onprem();
    if (!e) return common::fail("not an on-premises entry");
    return e->container_images;
}

// The section read on its own, so a refusal shows its own text.
common::Result<ContainerImageConfig> read_section(const std::string& images) {
    // A YAML syntax error comes back through the same result type as a refusal by the section
    // reader. The path starts at "container_images", so messages begin with that name although the
    // parsed text has no such key around it.
    auto node = common::yaml::parse(images);
    if (!node) return common::make_unexpected(std::move(node).error());
    return detail::read_container_images(*node, detail::Path().key("container_images"));
}

// Fills the third list and leaves the first two, registry logins and daemons, empty. The order
// matters, as it is also the order of the section's sequence form.
ContainerImageConfig artifacts(std::vector<Artifact> a) { return ContainerImageConfig{{}, {}, std::move(a)}; }

TEST(ContainerImageSection, ArtifactAndDaemonForms) {
    struct Case {
        std::string name, yaml;
        ContainerImageConfig expected;
    };
    // The type may be a name or its index: 3 is oci_repository_image and 4 is
    // daemon_repository_image. In a sequence the type comes first and the fields follow, so [4, a,
    // t, d] gives image a, tag t, daemon d. In a mapping, numeric keys count the fields without
    // the type: key 0 is the path of a tar, and key 1, past its last field, is ignored. A login
    // name with no matching login is accepted, and so are two daemons of the same name.
    const std::vector<Case> cases = {
        {"empty mapping", "{}", {}},
        {"sequence of no lists", "[]", {}},
        {"empty artifacts", "{artifacts: []}", {}},
        {"docker tar, extra key ignored", "{artifacts: [{type: local_docker_image_tar, path: /i.tar, image_tag: x}]}",
         artifacts({Artifact(Artifact::LocalDockerImageTar{"/i.tar"})})},
        {"docker directory", "{artifacts: [{type: local_docker_image_directory, path: /d}]}",
         artifacts({Artifact(Artifact::LocalDockerImageDirectory{"/d"})})},
        {"empty quoted path", "{artifacts: [{type: local_oci_image_tar, path: ''}]}",
         artifacts({Artifact(Artifact::LocalOciImageTar{""})})},
        {"registry image without login", "{artifacts: [{type: oci_repository_image, image: alpine, image_tag: '3.19'}]}",
         artifacts({Artifact(Artifact::OciRepositoryImage{"alpine", "3.19", std::nullopt})})},
        {"registry image, null login, unknown login name",
         "{artifacts: [{type: oci_repository_image, image: a, image_tag: '20', oci_auth_name: ~},"
         " {type: oci_repository_image, image: b, image_tag: latest, oci_auth_name: nobody}]}",
         artifacts({Artifact(Artifact::OciRepositoryImage{"a", "20", std::nullopt}),
                    Artifact(Artifact::OciRepositoryImage{"b", "latest", "nobody"})})},
        {"tag as index", "{artifacts: [{type: 3, image: a, image_tag: t}]}",
         artifacts({Artifact(Artifact::OciRepositoryImage{"a", "t", std::nullopt})})},
        {"daemon image", "{artifacts: [{type: daemon_repository_image, image: a, image_tag: t, daemon: local}]}",
         artifacts({Artifact(Artifact::DaemonRepositoryImage{"a", "t", "local"})})},
        {"artifact as a sequence", "{artifacts: [[local_oci_image_tar, /o.tar], [4, a, t, d], [oci_repository_image, a, t, ~]]}",
         artifacts({Artifact(Artifact::LocalOciImageTar{"/o.tar"}), Artifact(Artifact::DaemonRepositoryImage{"a", "t", "d"}),
                    Artifact(Artifact::OciRepositoryImage{"a", "t", std::nullopt})})},
        {"field by position", "{artifacts: [{type: local_docker_image_tar, 0: /p.tar, 1: ignored}]}",
         artifacts({Artifact(Artifact::LocalDockerImageTar{"/p.tar"})})},
        {"daemons as mapping and sequence, names repeated",
         "{daemons: [{name: d, socket: 'unix:///run/docker.sock'}, [d, 'tcp://h:2375']]}",
         ContainerImageConfig{{}, {{"d", "unix:///run/docker.sock"}, {"d", "tcp://h:2375"}}, {}}},
        {"section as a sequence of its lists", "[[], [[d, s]], [[local_docker_image_tar, /t]]]",
         ContainerImageConfig{{}, {{"d", "s"}}, {Artifact(Artifact::LocalDockerImageTar{"/t"})}}},
        {"section keys by position", "{2: [[local_docker_image_tar, /t]]}",
         artifacts({Artifact(Artifact::LocalDockerImageTar{"/t"})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        auto r = read_in_entry(c.yaml, &err);
        // An assertion, not an expectation, because the next line dereferences the result. The
        // captured stderr is added to the failure text, since the returned error alone may not
        // tell which field was refused.
        ASSERT_TRUE(r.has_value()) << r.error().message() << err;
        EXPECT_EQ(*r, c.expected);
    }
}

TEST(ContainerImageSection, RegistryLoginForms) {
    // Shorthand for a literal secret, to tell it apart in the table from those read from a file or
    // the environment.
    const auto v = [](const char* s) { return ConfigValue::value(s); };
    struct Case {
        std::string name, entry;
        ContainerImageConfigOciAuth expected;
    };
    // Client credentials are optional in a mapping: leaving the key out, or giving it no value,
    // yields nullopt. A sequence has no names to show what is left out, so the place must be
    // filled with "~". The index picks the kind of login: 1 is oauth_client_credentials, 2 is
    // bearer. Quotes around '123' keep the name a string, and {unspecified: } equals a default
    // ConfigValue.
    const std::vector<Case> cases = {
        {"basic, comment keys skipped",
         "{name: hub, comment: x, auth: {type: basic_credentials, note: y, username: {value: u}, password: {env_var: P}}}",
         {"hub", AuthKind(AuthKind::BasicCredentials{v("u"), ConfigValue::env_var("P")})}},
        {"oauth without client credentials",
         "{name: r, auth: {type: oauth_client_credentials, token_url: 'https://t/token', scopes: [pull, push]}}",
         {"r", AuthKind(AuthKind::OauthClientCredentials{"https://t/token", {"pull", "push"}, std::nullopt})}},
        {"oauth, empty credentials and scopes",
         "{name: r, auth: {type: oauth_client_credentials, token_url: '', scopes: [], credentials: }}",
         {"r", AuthKind(AuthKind::OauthClientCredentials{"", {}, std::nullopt})}},
        {"oauth with client credentials by index",
         "{name: r, auth: {type: 1, token_url: t, scopes: [s], credentials: {type: 0, username: {value: c}, password: {file: /s}, x: 1}}}",
         {"r", AuthKind(AuthKind::OauthClientCredentials{
                   "t", {"s"}, ServiceCredentials(ServiceCredentials::Basic{v("c"), ConfigValue::file("/s")})})}},
        {"oauth as a sequence with null credentials", "{name: r, auth: [oauth_client_credentials, t, [s], ~]}",
         {"r", AuthKind(AuthKind::OauthClientCredentials{"t", {"s"}, std::nullopt})}},
        {"bearer by index", "{name: b, auth: {type: 2, token: {value: tok}}}", {"b", AuthKind(AuthKind::Bearer{v("tok")})}},
        {"entry and union as sequences", "['123', [bearer, {value: t}]]", {"123", AuthKind(AuthKind::Bearer{v("t")})}},
        {"empty name", "{name: '', auth: [bearer, {unspecified: }]}", {"", AuthKind(AuthKind::Bearer{ConfigValue()})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        // The entry is wrapped in a list of one, so the table holds just the login; the size check
        // below guards the access to element 0.
        auto r = read_in_entry("{oci_auth_configs: [" + c.entry + "]}", &err);
        ASSERT_TRUE(r.has_value()) << r.error().message() << err;
        ASSERT_EQ(r->oci_auth_configs.size(), 1u);
        EXPECT_EQ(r->oci_auth_configs[0], c.expected);
    }
}

TEST(ContainerImageSection, RegistryLoginsKeepFileOrderAndRepeatedNames) {
    // The two logins named "a" carry different tokens, '1' and '3', so the check on the last
    // element would notice if the second were merged into the first or replaced by it. The digits
    // are quoted because a bare number is refused as a secret.
    auto r = read_in_entry("{oci_auth_configs: [[a, [bearer, {value: '1'}]], [b, [bearer, {value: '2'}]], [a, [bearer, {value: '3'}]]]}");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_EQ(r->oci_auth_configs.size(), 3u);
    EXPECT_EQ(r->oci_auth_configs[0].name, "a");
    EXPECT_EQ(r->oci_auth_configs[1].name, "b");
    EXPECT_EQ(r->oci_auth_configs[2].auth, AuthKind(AuthKind::Bearer{ConfigValue::value("3")}));
}

// Each refusal with the text it names; inside a connection entry they all
// become the entry-level message.
TEST(ContainerImageSection, Refusals) {
    // Error paths join field names with dots and put sequence positions in brackets. An element
    // reached by position keeps its number: the auth part of a login written as a sequence appears
    // as "[1]", not ".auth".
    const std::string art = "container_images.artifacts[0]";
    const std::string auth = "container_images.oci_auth_configs[0]";
    struct Case {
        std::string name, yaml, error;
    };
    // Lengths count the fields after the type: [oci_repository_image, a, t] has length 2 where 3
    // are needed, and a lone type has length 0. Too few elements name the expected struct or
    // variant, too many give just the expected count. An entry that lacks several fields reports
    // the first, so an empty login complains about `name`, not `auth`. Unquoted tags fail because
    // YAML reads 3.19 as a float and 20 as an integer, and neither is turned into text.
    const std::vector<Case> cases = {
        {"null section", "~", "container_images: invalid type: null, expected struct ContainerImageConfig at line 1 column 1"},
        {"null artifacts", "{artifacts: }", "container_images.artifacts: invalid type: null, expected a sequence"},
        {"one artifact where the list belongs", "{artifacts: {type: local_oci_image_tar, path: p}}",
         "container_images.artifacts: invalid type: map, expected a sequence"},
        {"too many lists", "[[], [], [], []]", "container_images: invalid length 4, expected 3 elements in sequence"},
        {"boolean key", "{true: []}", "container_images: invalid type: boolean `true`, expected a field name or index"},
        {"negative key", "{artifacts: [{type: local_oci_image_tar, -1: p}]}", art + ": invalid type: integer, expected a field name or index"},
        {"artifact of the wrong kind", "{artifacts: [local_oci_image_tar]}",
         art + ": invalid type: string, expected internally tagged enum ContainerImageConfigArtifact"},
        {"no type", "{artifacts: [{path: p}]}", art + ": missing field `type`"},
        {"empty sequence", "{artifacts: [[]]}", art + ": missing field `type`"},
        {"type in another case", "{artifacts: [{type: Local_oci_image_tar, path: p}]}",
         art + ".type: unknown variant `Local_oci_image_tar`, expected one of `local_docker_image_tar`, "
               "`local_docker_image_directory`, `local_oci_image_tar`, `oci_repository_image`, `daemon_repository_image`"},
        {"type index out of range", "{artifacts: [{type: 5, path: p}]}",
         art + ".type: invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {"type of another kind", "{artifacts: [{type: true, path: p}]}", art + ".type: invalid type: boolean `true`, expected variant identifier"},
        {"no path", "{artifacts: [{type: local_docker_image_tar}]}", art + ": missing field `path`"},
        {"null path", "{artifacts: [{type: local_docker_image_tar, path: }]}", art + ".path: invalid type: null, expected a string"},
        {"unquoted decimal tag", "{artifacts: [{type: oci_repository_image, image: a, image_tag: 3.19}]}",
         art + ".image_tag: invalid type: floating point, expected a string"},
        {"unquoted integer tag", "{artifacts: [{type: daemon_repository_image, image: a, image_tag: 20, daemon: d}]}",
         art + ".image_tag: invalid type: integer, expected a string"},
        {"no daemon", "{artifacts: [{type: daemon_repository_image, image: a, image_tag: t}]}", art + ": missing field `daemon`"},
        {"tag alone", "{artifacts: [[local_oci_image_tar]]}",
         art + ": invalid length 0, expected struct variant ContainerImageConfigArtifact::LocalOciImageTar with 1 element"},
        {"registry image sequence without its login", "{artifacts: [[oci_repository_image, a, t]]}",
         art + ": invalid length 2, expected struct variant ContainerImageConfigArtifact::OciRepositoryImage with 3 elements"},
        {"artifact sequence too long", "{artifacts: [[local_oci_image_tar, a, b]]}",
         art + ": invalid length 2, expected 1 element in sequence"},
        {"daemon without socket", "{daemons: [{name: d}]}", "container_images.daemons[0]: missing field `socket`"},
        {"daemon sequence too short", "{daemons: [[d]]}",
         "container_images.daemons[0]: invalid length 1, expected struct ContainerImageConfigDaemon with 2 elements"},
        {"daemon name a boolean", "{daemons: [{name: true, socket: s}]}",
         "container_images.daemons[0].name: invalid type: boolean `true`, expected a string"},
        {"login without type", "{oci_auth_configs: [{name: n, auth: {token: {value: t}}}]}", auth + ".auth: missing field `type`"},
        {"login type in another case", "{oci_auth_configs: [{name: n, auth: {type: Bearer, token: {value: t}}}]}",
         auth + ".auth.type: unknown variant `Bearer`, expected one of `basic_credentials`, `oauth_client_credentials`, `bearer`"},
        {"login type index 3", "{oci_auth_configs: [{name: n, auth: {type: 3}}]}",
         auth + ".auth.type: invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"client credentials index 1",
         "{oci_auth_configs: [{name: n, auth: {type: 1, token_url: t, scopes: [], credentials: {type: 1}}}]}",
         auth + ".auth.credentials.type: invalid value: integer `1`, expected variant index 0 <= i < 1"},
        {"oauth without scopes", "{oci_auth_configs: [{name: n, auth: {type: oauth_client_credentials, token_url: t}}]}",
         auth + ".auth: missing field `scopes`"},
        {"single text as scopes", "{oci_auth_configs: [{name: n, auth: {type: oauth_client_credentials, token_url: t, scopes: s}}]}",
         auth + ".auth.scopes: invalid type: string, expected a sequence"},
        {"oauth sequence without credentials", "{oci_auth_configs: [[n, [oauth_client_credentials, t, []]]]}",
         auth + "[1]: invalid length 2, expected struct variant ContainerImageConfigOciAuthKind::OauthClientCredentials with 3 elements"},
        {"name a number", "{oci_auth_configs: [{name: 123, auth: [bearer, {value: t}]}]}",
         auth + ".name: invalid type: integer, expected a string"},
        {"entry as one value", "{oci_auth_configs: [[n]]}",
         auth + ": invalid length 1, expected struct ContainerImageConfigOciAuth with 2 elements"},
        {"name before auth", "{oci_auth_configs: [{}]}", auth + ": missing field `name`"},
        {"basic without password", "{oci_auth_configs: [{name: n, auth: {type: basic_credentials, username: {value: u}}}]}",
         auth + ".auth: missing field `password`"},
        {"auth of the wrong kind", "{oci_auth_configs: [{name: n, auth: bearer}]}",
         auth + ".auth: invalid type: string, expected internally tagged enum ContainerImageConfigOciAuthKind"},
        {"secret a bare number", "{oci_auth_configs: [{name: n, auth: {type: bearer, token: {value: 12345}}}]}",
         auth + ".auth.token.value: invalid type: integer, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_section(c.yaml);
        ASSERT_FALSE(r.has_value());
        // The expected text has to be a prefix only, so a case may leave out what follows it, such
        // as a position in the input. The null section case spells its line and column out.
        EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();

        std::string err;
        // The same YAML is read again inside a connection, which shows that a refusal in this
        // section makes the whole configuration fail and isn't replaced by an empty section.
        auto in_entry = read_in_entry(c.yaml, &err);
        ASSERT_FALSE(in_entry.has_value());
        // The message is looked for in the captured stderr, not in the returned error, and
        // anywhere in it, as other output may surround it.
        EXPECT_NE(err.find("connections[0]: data did not match any variant of untagged enum OstraConnectionConfig"),
                  std::string::npos)
            << err;
    }
}

TEST(ContainerImageSection, ArtifactJson) {
    // The comparison is by text, so key order and spacing are part of what is checked: the type
    // comes first, then the fields. A missing login is written as null and not left out, and
    // quotes inside a path are escaped.
    const std::vector<std::pair<Artifact, std::string>> cases = {
        {Artifact(Artifact::LocalDockerImageTar{"/a \"b\".tar"}), R"({"type":"local_docker_image_tar","path":"/a \"b\".tar"})"},
        {Artifact(Artifact::LocalDockerImageDirectory{"/d"}), R"({"type":"local_docker_image_directory","path":"/d"})"},
        {Artifact(Artifact::LocalOciImageTar{""}), R"({"type":"local_oci_image_tar","path":""})"},
        {Artifact(Artifact::OciRepositoryImage{"alpine", "3.19", std::nullopt}),
         R"({"type":"oci_repository_image","image":"alpine","image_tag":"3.19","oci_auth_name":null})"},
        {Artifact(Artifact::OciRepositoryImage{"a", "t", "hub"}),
         R"({"type":"oci_repository_image","image":"a","image_tag":"t","oci_auth_name":"hub"})"},
        {Artifact(Artifact::DaemonRepositoryImage{"a", "t", "d"}),
         R"({"type":"daemon_repository_image","image":"a","image_tag":"t","daemon":"d"})"},
    };
    for (const auto& [artifact, json] : cases) {
        // The expected JSON doubles as the label of a failing case, because this table has no name
        // column.
        SCOPED_TRACE(json);
        EXPECT_EQ(artifact.to_json(), json);
    }
}

TEST(ContainerImageSection, CopiesShareNothing) {
    // The input has a login with a nested scope list and an artifact that refers to it by name, so
    // the clone has to reproduce both lists.
    auto r = read_in_entry("{oci_auth_configs: [[n, [oauth_client_credentials, t, [s], ~]]], "
                           "artifacts: [[oci_repository_image, a, t, n]]}");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ContainerImageConfig copy = r->clone();
    // clone() yields a separate object, so the argument doesn't refer into the vector that
    // push_back may reallocate.
    copy.artifacts.push_back(copy.artifacts[0].clone());
    copy.oci_auth_configs[0].name = "changed";
    // One list of the copy was grown and a string in another was changed; the source must still
    // show one artifact and the name "n".
    EXPECT_EQ(r->artifacts.size(), 1u);
    EXPECT_EQ(r->oci_auth_configs[0].name, "n");
    // Element 1 is a clone of a clone, and it still equals the artifact first read.
    EXPECT_EQ(copy.artifacts[1], r->artifacts[0]);
}

}  // namespace
}  // namespace qnlscnr::config
