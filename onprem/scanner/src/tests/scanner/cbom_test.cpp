// Reading CBOM files into result items, in both forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/json/json.hpp"
#include "fake_scanner/fake_scanner.hpp"
#include "model_types/json.hpp"
#include "qnlscnr/scanner/cbom.hpp"
#include "qnl_paths.hpp"

namespace qnlscnr::scanner {
namespace {

using Json = nlohmann::json;
namespace onprem = tarvesta_models::scan_inventory::onprem;
namespace scans = tarvesta_api_model::scans;

// Shared by the tests through read_text and the file tests. Its text must come back unchanged as
// resource_host_details.uri of the items, which the grouping test checks on both the first and the
// last item.
const common::utils::FakeHostName kHost("scan-host");

// The container form for an image that does not come from a tar file. Its scanned_resource is
// written with the $type member alone, where the tar form also carries a path.
ContainerCbom image_form() { return ContainerCbom{onprem::ScannedResourceImage{}}; }

// Each item's body, parsed by a reader we did not write.
std::vector<Json> bodies(const std::vector<scans::ScanResult>& items) {
    // Each item is written in a request of its own, so the inner "details" member of out[i] is the
    // list that belongs to items[i], and its size shows how components were grouped. The checks
    // here are EXPECT and not ASSERT because ASSERT needs a function returning void. at() throws
    // on an absent member, so a body of the wrong shape fails the test at once.
    std::vector<Json> out;
    for (const auto& item : items) {
        scans::ScanResultsRequest one;
        one.items.push_back(item);
        std::string text;
        EXPECT_TRUE(model_types::time::write_checked(text, one));
        out.push_back(Json::parse(text).at("items").at(0).at("details"));
    }
    return out;
}

// The smallest component the reader accepts: take away the name, the evidence with its
// occurrences, or the assetType and the whole file fails, as ErrorsFailTheWholeFile shows. It has
// no bom-ref, so the reader makes one. Json::array is spelled out so that the single occurrence
// stays an object inside an array.
Json component(const std::string& name, const std::string& asset = "algorithm") {
    return Json{{"name", name},
                {"evidence", {{"occurrences", Json::array({{{"location", "a.c"}, {"line", 3}}})}}},
                {"cryptoProperties", {{"assetType", asset}}}};
}

// The path is only a label here, since the text is passed in directly. It shows up in the errors
// about a member that does not fit, and not in those about the JSON text itself.
common::Result<std::vector<scans::ScanResult>> read_text(const std::string& text, const CbomForm& form) {
    return read_cbom_text(text, "/x/a.json", form, kHost);
}

// In the container form the image record is an item of its own and comes first; the components
// follow in items of at most 50. 120 components therefore give 1 + 3 items, holding 50, 50 and 20
// components.
TEST(ReadCbom, ContainerFormGroupsComponentsByFifty) {
    // Three rules on properties in one list: of two imageTag entries the later one counts (1.25,
    // not 1.0), an imageID without a value gives an empty id, and an entry that is not an object,
    // the 7, is passed over.
    Json doc = {{"metadata",
                 {{"properties", Json::array({{{"name", "imageTag"}, {"value", "1.0"}},
                                              {{"name", "imageID"}},
                                              {{"name", "imageRepo"}, {"value", "library/nginx"}},
                                              7,
                                              {{"name", "imageTag"}, {"value", "1.25"}}})}}},
                {"components", Json::array()}};
    // The names run from c0 to c119, so a component's name tells its place in the file.
    for (int i = 0; i < 120; ++i) doc["components"].push_back(component("c" + std::to_string(i)));
    auto items = read_text(doc.dump(), ContainerCbom{onprem::ScannedResourceTar{"/i/a.tar"}});
    ASSERT_TRUE(items) << items.error().message();
    const auto b = bodies(*items);
    // Fatal, because b is a plain vector and the lines below index it up to 3.
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0]["resource_host_details"]["uri"], "scan-host");
    EXPECT_EQ(b[0]["details"],
              Json::parse(R"([{"$type":"container_image","repository":"library/nginx","tag":"1.25","id":"",)"
                          R"("scanned_resource":{"$type":"tar","path":"/i/a.tar"}}])"));
    EXPECT_EQ(b[1]["details"].size(), 50u);
    EXPECT_EQ(b[2]["details"].size(), 50u);
    EXPECT_EQ(b[3]["details"].size(), 20u);
    // Index 19 of the third group is component 2 * 50 + 19 = 119, so the name c119 below proves
    // that order is kept and nothing is lost at the group borders.
    const Json& last = b[3]["details"][19];
    EXPECT_EQ(last["$type"], "container_image_cbom_component");
    EXPECT_EQ(last["image_repository"], "library/nginx");
    EXPECT_EQ(last["image_tag"], "1.25");
    EXPECT_EQ(last["image_id"], "");
    EXPECT_EQ(last["details"]["$schema"], "cbom_v16");
    EXPECT_EQ(last["details"]["name"], "c119");
    EXPECT_EQ(last["details"]["key_spec"], "Unknown");
    EXPECT_EQ(last["details"]["asset_type"], "algorithm");
    EXPECT_EQ(last["details"]["occurrences"], Json::parse(R"([{"location":"a.c","line":3}])"));
    // The five members checked above plus bom_ref. The count catches a member that is added to the
    // output without being expected.
    EXPECT_EQ(last["details"].size(), 6u);
    EXPECT_EQ(b[3]["resource_host_details"]["uri"], "scan-host");
}

// Two halves: first, odd documents that still give the image record and no error; then, how the
// asset type of each component is chosen.
TEST(ReadCbom, LenientMembersAndAssetTypes) {
    struct Case {
        std::string name;
        Json doc;
        std::size_t items;  // container form
    };
    // The line between tolerated and rejected is fine. Metadata that is not an object counts as
    // absent, yet an object in place of the properties array is an error. Components that are not
    // an array count as none. A value of the wrong type matters only on a property name that the
    // form uses, so the number under "other" passes.
    const std::vector<Case> cases = {
        {"no metadata, no components", Json::object(), 1},
        {"metadata not an object", {{"metadata", 5}}, 1},
        {"components an object", {{"components", Json::object()}}, 1},
        {"components empty", {{"components", Json::array()}}, 1},
        {"properties with non-objects", {{"metadata", {{"properties", Json::array({1, "x", nullptr})}}}}, 1},
        {"a property without value on another name", {{"metadata", {{"properties", Json::array({{{"name", "other"}, {"value", 1}}})}}}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto items = read_text(c.doc.dump(), image_form());
        ASSERT_TRUE(items) << items.error().message();
        const auto b = bodies(*items);
        ASSERT_EQ(b.size(), c.items);
        EXPECT_EQ(b[0]["details"][0]["repository"], "");
        EXPECT_EQ(b[0]["details"][0]["id"], "");
        // With no imageTag property the tag falls back to "latest", while repository and id stay
        // empty.
        EXPECT_EQ(b[0]["details"][0]["tag"], "latest");
        EXPECT_EQ(b[0]["details"][0]["scanned_resource"], Json::parse(R"({"$type":"image"})"));
    }

    // For related-crypto-material the posted asset type is the inner "type", here public-key, and
    // not the assetType itself.
    Json related = component("r", "related-crypto-material");
    related["cryptoProperties"]["relatedCryptoMaterialProperties"] = {{"type", "public-key"}};
    // An inner type that is not text gives "unknown" and no error.
    Json related_bad = component("rb", "related-crypto-material");
    related_bad["cryptoProperties"]["relatedCryptoMaterialProperties"] = {{"type", 3}};
    Json numeric = component("n");
    // An assetType of the wrong type also gives "unknown", but an absent one fails the file. Keep
    // the two cases apart when changing the reader.
    numeric["cryptoProperties"]["assetType"] = 1;
    Json with_ref = component("ref");
    // A bom-ref is copied with its JSON type, so the number 7 must come out as a number and not as
    // text.
    with_ref["bom-ref"] = 7;
    Json twice = component("first");
    std::string twice_text = twice.dump();
    // A Json object cannot hold the same key twice, so the second name is put into the text. The
    // dump ends in "}", and size() - 1 is the place just before it.
    twice_text.insert(twice_text.size() - 1, R"(,"name":"last")");
    const Json doc = {{"components", Json::array({component("a"), component("c", "certificate"),
                                                   component("p", "protocol"), component("A", "Algorithm"),
                                                   related, component("rn", "related-crypto-material"), related_bad,
                                                   numeric, with_ref})}};
    std::string text = doc.dump();
    // The dump ends in "]}", so size() - 2 is just before the bracket that closes components. This
    // makes the component with two names the tenth and last.
    text.insert(text.size() - 2, "," + twice_text);
    auto items = read_text(text, image_form());
    ASSERT_TRUE(items) << items.error().message();
    const auto b = bodies(*items);
    ASSERT_EQ(b.size(), 2u);
    std::vector<std::string> kinds;
    for (const auto& d : b[1]["details"]) kinds.push_back(d["details"]["asset_type"]);
    // Same order as in the file. "Algorithm" with a capital gives "unknown" because the match is
    // case-sensitive. The three in a row after public-key are related material without properties,
    // related material with a numeric type, and the numeric assetType.
    EXPECT_THAT(kinds, ::testing::ElementsAre("algorithm", "certificate", "protocol", "unknown", "public-key",
                                              "unknown", "unknown", "unknown", "algorithm", "algorithm"));
    EXPECT_EQ(b[1]["details"][8]["details"]["bom_ref"], 7);
    EXPECT_EQ(b[1]["details"][9]["details"]["name"], "last");
    // A component without a bom-ref gets a random UUID in text form: 36 characters, with the
    // version digit 4 at index 14, after 8 + 1 + 4 + 1 characters. The last check shows that each
    // component gets its own and not one shared by the file.
    const std::string fresh = b[1]["details"][0]["details"]["bom_ref"];
    EXPECT_EQ(fresh.size(), 36u);
    EXPECT_EQ(fresh[14], '4');
    EXPECT_NE(fresh, b[1]["details"][1]["details"]["bom_ref"].get<std::string>());
}

TEST(ReadCbom, SourceCodeFormIsOneItem) {
    // The uri mixes letter case and carries a user and password, to tell two outputs apart:
    // repo_url has scheme and host in lower case, name keeps the spelling as configured, and both
    // must drop the credentials.
    config::CodeRepoConfig repo;
    repo.uri = "HTTPS://bob:pw@Git.Example/team/tools.git";
    repo.subfolder = "src";
    // The two properties follow opposite rules. For branch the first value that is not empty
    // counts, so "" is skipped and "dev" beats "release"; for revision the last one counts, so r2
    // beats r1.
    Json doc = {{"metadata",
                 {{"properties", Json::array({{{"name", "branch"}, {"value", ""}},
                                              {{"name", "branch"}, {"value", "dev"}},
                                              {{"name", "branch"}, {"value", "release"}},
                                              {{"name", "revision"}, {"value", "r1"}},
                                              {{"name", "revision"}, {"value", "r2"}}})}}},
                {"components", Json::array({component("a"), component("b")})}};
    // The form is given the address of repo, so repo must stay alive while the file is read.
    auto items = read_text(doc.dump(), SourceCodeCbom{&repo});
    ASSERT_TRUE(items) << items.error().message();
    auto b = bodies(*items);
    ASSERT_EQ(b.size(), 1u);
    // The repository record and both components share one item, so components start at index 1
    // here, whereas in the container form the record has an item to itself.
    EXPECT_EQ(b[0]["details"].size(), 3u);
    EXPECT_EQ(b[0]["details"][0],
              Json::parse(R"({"$type":"source_code_repo","repo_url":"https://git.example/team/tools.git",)"
                          R"("name":"HTTPS://Git.Example/team/tools.git","branch":"dev","revision":"r2","subfolder":"src"})"));
    // Each component repeats the repository url and revision, so it can be understood apart from
    // the record at index 0.
    EXPECT_EQ(b[0]["details"][2]["$type"], "source_code_repo_cbom_component");
    EXPECT_EQ(b[0]["details"][2]["repo_url"], "https://git.example/team/tools.git");
    EXPECT_EQ(b[0]["details"][2]["revision"], "r2");

    // The configured branch wins; no subfolder is null; no components: the record alone.
    repo.branch = "main";
    repo.subfolder.reset();
    doc.erase("components");
    items = read_text(doc.dump(), SourceCodeCbom{&repo});
    ASSERT_TRUE(items);
    b = bodies(*items);
    ASSERT_EQ(b[0]["details"].size(), 1u);
    EXPECT_EQ(b[0]["details"][0]["branch"], "main");
    EXPECT_TRUE(b[0]["details"][0]["subfolder"].is_null());
}

// One unfit component or property makes the whole read fail; no items are returned for the good
// parts. Each variant below breaks a single thing in an otherwise valid component, so that the
// message can have only one cause.
TEST(ReadCbom, ErrorsFailTheWholeFile) {
    Json no_evidence = component("x");
    no_evidence.erase("evidence");
    Json evidence_list = component("x");
    evidence_list["evidence"] = Json::array();
    Json no_occurrences = component("x");
    no_occurrences["evidence"] = Json::object();
    Json occurrences_map = component("x");
    occurrences_map["evidence"]["occurrences"] = Json::object();
    Json no_name = component("x");
    no_name.erase("name");
    Json name_number = component("x");
    name_number["name"] = 5;
    Json no_crypto = component("x");
    no_crypto.erase("cryptoProperties");
    Json crypto_string = component("x");
    crypto_string["cryptoProperties"] = "algorithm";
    Json no_asset = component("x");
    no_asset["cryptoProperties"] = Json::object();
    // Puts the broken component behind two good ones. The error must then name components[2],
    // which proves that the index is counted from zero and that earlier good components do not
    // rescue the file.
    const auto at2 = [](const Json& c) { return Json{{"components", Json::array({component("a"), component("b"), c})}}.dump(); };
    // The limit is reached at a depth of 128. The text before the brackets is five characters long
    // and its object is level 1, so the 127th "[" opens level 128 at column 5 + 127 = 132, the
    // column in the expected message.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    // Two families of message. Faults of the JSON text and a top level that is not an object carry
    // a line and column and no path, except bad UTF-8, which has no position. Faults in the
    // structure begin with the file's path and then name the member, with array indexes.
    const std::vector<Case> cases = {
        {"not utf-8", "{\"a\":\"\xff\"}", "stream did not contain valid UTF-8"},
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"top-level array", " []", "invalid type: sequence, expected a map at line 1 column 2"},
        {"trailing characters", "{} x", "trailing characters at line 1 column 4"},
        {"nesting past the limit", "{\"a\":" + deep + "}", "recursion limit exceeded at line 1 column 132"},
        {"properties not an array", R"({"metadata":{"properties":{}}})",
         "Invalid CBOM file /x/a.json: metadata.properties: invalid type: map, expected a sequence"},
        {"used property value not text",
         R"({"metadata":{"properties":[{"name":"x"},{"name":"imageTag","value":5},{"name":"revision","value":5}]}})",
         "Invalid CBOM file /x/a.json: metadata.properties[1].value: invalid type: integer `5`, expected a string"},
        {"component not an object", R"({"components":["x"]})",
         "Invalid CBOM file /x/a.json: components[0]: invalid type: string \"x\", expected a map"},
        {"no evidence", at2(no_evidence), "Invalid CBOM file /x/a.json: components[2]: missing field `evidence`"},
        {"evidence not an object", at2(evidence_list),
         "Invalid CBOM file /x/a.json: components[2].evidence: invalid type: sequence, expected a map"},
        {"no occurrences", at2(no_occurrences),
         "Invalid CBOM file /x/a.json: components[2].evidence: missing field `occurrences`"},
        {"occurrences not an array", at2(occurrences_map),
         "Invalid CBOM file /x/a.json: components[2].evidence.occurrences: invalid type: map, expected a sequence"},
        {"no name", at2(no_name), "Invalid CBOM file /x/a.json: components[2]: missing field `name`"},
        {"name not text", at2(name_number),
         "Invalid CBOM file /x/a.json: components[2].name: invalid type: integer `5`, expected a string"},
        {"no cryptoProperties", at2(no_crypto),
         "Invalid CBOM file /x/a.json: components[2]: missing field `cryptoProperties`"},
        {"cryptoProperties not an object", at2(crypto_string),
         "Invalid CBOM file /x/a.json: components[2].cryptoProperties: invalid type: string \"algorithm\", expected a map"},
        {"no assetType", at2(no_asset),
         "Invalid CBOM file /x/a.json: components[2].cryptoProperties: missing field `assetType`"},
    };
    config::CodeRepoConfig repo;
    repo.uri = "https://h/r.git";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each text is read in both forms, since the checks on components and on the JSON text
        // must not depend on the form.
        for (const CbomForm& form : {CbomForm(image_form()), CbomForm(SourceCodeCbom{&repo})}) {
            auto items = read_text(c.text, form);
            ASSERT_FALSE(items);
            // A copy, because the expected text differs between the forms in one case: the
            // container form stops at imageTag, index 1, while the source form passes over
            // imageTag and stops at revision, index 2.
            std::string error = c.error;
            // The source form uses the "revision" property, the third.
            if (std::holds_alternative<SourceCodeCbom>(form) && c.name == "used property value not text")
                error.replace(error.find("[1]"), 3, "[2]");
            EXPECT_EQ(items.error().message(), error);
        }
    }
}

TEST(ReadCbom, WhichFaultOfTheFileIsReported) {
    // A fault of the JSON text anywhere wins over a component or a property
    // that does not fit; the properties are checked before the components;
    // of a top-level member given twice the last counts.
    const std::string bad_component = R"({"name":"x"})";
    const std::string good_component = component("ok").dump();
    const std::string bad_properties = R"({"properties":{}})";
    struct Case {
        std::string name;
        std::string text;
        std::string error;  // empty: the JSON reader's own text for the file
        // Total over all items after the image record; looked at only when the read is expected to
        // succeed.
        std::size_t components = 0;
    };
    // These cases forbid reporting a bad component as soon as it is met. The text after it may
    // hold a syntax fault, which wins, or a second "components" or "metadata" that replaces the
    // bad one and makes the file good. A fault in the structure must be held back until the whole
    // text has been read.
    const std::vector<Case> cases = {
        {"syntax fault after a bad component", R"({"components":[)" + bad_component + R"(],"x":tru})", ""},
        {"syntax fault inside a later component",
         R"({"components":[)" + bad_component + "," + good_component + R"(,{"name":1,}]})", ""},
        {"unclosed after the components", R"({"components":[)" + bad_component + "]", ""},
        {"bad properties after a bad component",
         R"({"components":[)" + bad_component + R"(],"metadata":)" + bad_properties + "}",
         "Invalid CBOM file /x/a.json: metadata.properties: invalid type: map, expected a sequence"},
        {"bad list replaced by a later one",
         R"({"components":[)" + bad_component + R"(],"components":[)" + good_component + "," + good_component + "]}",
         "", 2},
        {"list replaced by a later non-list", R"({"components":[)" + bad_component + R"(],"components":{}})", "", 0},
        {"bad properties replaced by later ones",
         R"({"metadata":)" + bad_properties + R"(,"metadata":{},"components":[)" + good_component + "]}", "", 1},
        {"good properties replaced by bad ones", R"({"metadata":{},"metadata":)" + bad_properties + "}",
         "Invalid CBOM file /x/a.json: metadata.properties: invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto items = read_text(c.text, image_form());
        // The plain JSON reader decides which branch applies. If it rejects the text,
        // read_cbom_text must give the very same message; if it accepts it, an empty c.error means
        // success.
        auto parsed = common::json::parse_value(c.text);
        if (!parsed) {
            ASSERT_FALSE(items);
            EXPECT_EQ(items.error().message(), parsed.error().text());
        } else if (!c.error.empty()) {
            ASSERT_FALSE(items);
            EXPECT_EQ(items.error().message(), c.error);
        } else {
            ASSERT_TRUE(items) << items.error().message();
            std::size_t found = 0;
            // Starts at 1 to skip the image record. When a later value that is not a list replaces
            // the components, the record is the only item and the sum stays 0.
            for (std::size_t i = 1; i < items->size(); ++i) found += bodies({(*items)[i]})[0]["details"].size();
            EXPECT_EQ(found, c.components);
        }
    }
}

TEST(ReadCbom, RepeatedMembersInCopiedValuesArePostedOnce) {
    // The file's own JSON may repeat a member; what is posted holds each once,
    // the last one, at every depth of the copied values.
    const std::string text =
        R"({"components":[{"bom-ref":{"a":1,"b":2,"a":3},"name":"x","cryptoProperties":{"assetType":"algorithm"},)"
        R"("evidence":{"occurrences":[{"line":1,"location":"a.c","line":2,"at":{"k":[{"v":1,"v":2}],"k":[]}},"o"]}}]})";
    auto items = read_text(text, image_form());
    ASSERT_TRUE(items) << items.error().message();
    ASSERT_EQ(items->size(), 2u);
    // The body is compared as text and not through bodies(), because parsing it would merge
    // repeated members and hide the very thing tested.
    scans::ScanResultsRequest one;
    one.items.push_back((*items)[1]);
    std::string body;
    ASSERT_TRUE(model_types::time::write_checked(body, one));
    // A repeated member also takes the place of its last occurrence: from a, b, a comes b, a with
    // the value 3.
    EXPECT_THAT(body, testing::HasSubstr(R"("bom_ref":{"b":2,"a":3})"));
    // The rule reaches into objects nested in an occurrence: the later empty "k" replaces the list
    // that itself held a repeated "v". The plain text "o" shows that an occurrence need not be an
    // object.
    EXPECT_THAT(body, testing::HasSubstr(R"("occurrences":[{"location":"a.c","line":2,"at":{"k":[]}},"o"])"));
}

// A file that cannot be read gives the system's own text and error number, without the path.
TEST(ReadCbom, FileReadFailures) {
    fake_scanner::TempDir dir;
    auto missing = read_cbom_file((dir.path() / "none.json").string(), image_form(), kHost);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    // On Linux a directory can be opened for reading and fails only at the read, so this covers a
    // different failure from the missing file.
    auto directory = read_cbom_file(dir.path().string(), image_form(), kHost);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message(), "Is a directory (os error 21)");
}

TEST(ReadCbom, HostNameThatIsNotUtf8IsEmpty) {
    // The byte 0xff cannot occur in UTF-8. Such a host name must not fail the read; the uri is
    // left empty instead, so the body can still be written as JSON.
    const common::utils::FakeHostName bad("host\xff");
    auto items = read_cbom_text("{}", "/x", image_form(), bad);
    ASSERT_TRUE(items);
    EXPECT_EQ(bodies(*items)[0]["resource_host_details"]["uri"], "");
}

std::string testdata(const std::string& name) {
    const std::string path = std::string(QNL_TESTDATA_DIR) + "/cyclonedx-cbom/" + name;
    // Binary mode keeps the bytes as they are on disk. A missing file is noted as a failure with
    // its path and gives an empty text, which the callers then fail on as well.
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing test data file " << path;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the published CycloneDX samples through the reader twice: first unchanged, to show that
// evidence is required, then with an occurrence added to each component, to check kinds and
// references in both forms.
TEST(ReadCbom, CycloneDxExamples) {
    const std::vector<std::string> files = {"Algorithm.json", "Certificate.json", "Key.json", "Protocol.json",
                                            "valid-cryptography-full-1.6.json", "Example-With-Dependencies.json"};
    config::CodeRepoConfig repo;
    repo.uri = "https://h/r.git";
    // As they stand, none has evidence.
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        auto items = read_text(testdata(f), image_form());
        ASSERT_FALSE(items);
        EXPECT_EQ(items.error().message(), "Invalid CBOM file /x/a.json: components[0]: missing field `evidence`");
    }
    struct Expected {
        std::string file;
        // One entry per component, in file order. Related material appears under its inner type,
        // such as public-key or private-key.
        std::vector<std::string> kinds;
    };
    const std::vector<Expected> expected = {
        {"Algorithm.json", {"algorithm", "algorithm"}},
        {"Certificate.json", {"certificate", "algorithm", "public-key", "algorithm"}},
        {"Key.json", {"public-key", "algorithm", "algorithm"}},
        {"Protocol.json", {"protocol", "certificate", "algorithm", "public-key", "algorithm", "algorithm", "algorithm",
                           "algorithm"}},
        {"valid-cryptography-full-1.6.json", {"algorithm", "certificate", "protocol", "private-key"}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file);
        Json doc = Json::parse(testdata(e.file));
        // Indexing an absent member of a Json object creates it, so this adds the evidence object
        // and its list in one step.
        for (auto& c : doc["components"]) c["evidence"]["occurrences"] = Json::array({{{"location", "x"}}});
        const std::size_t n = doc["components"].size();
        for (const CbomForm& form : {CbomForm(image_form()), CbomForm(SourceCodeCbom{&repo})}) {
            auto items = read_text(doc.dump(), form);
            ASSERT_TRUE(items) << items.error().message();
            const auto b = bodies(*items);
            std::vector<Json> components;
            if (std::holds_alternative<ContainerCbom>(form)) {
                // The longest sample has eight components, well under the group size of 50, so the
                // record and a single group make two items.
                ASSERT_EQ(b.size(), 2u);
                components.assign(b[1]["details"].begin(), b[1]["details"].end());
            } else {
                ASSERT_EQ(b.size(), 1u);
                // Skips the repository record at index 0, so that components[i] lines up with the
                // i-th component of the file in both forms.
                components.assign(b[0]["details"].begin() + 1, b[0]["details"].end());
            }
            ASSERT_EQ(components.size(), e.kinds.size());
            if (e.file == "valid-cryptography-full-1.6.json" && std::holds_alternative<ContainerCbom>(form)) {
                EXPECT_EQ(b[0]["details"][0]["repository"], "");
                EXPECT_EQ(b[0]["details"][0]["id"], "");
                EXPECT_EQ(b[0]["details"][0]["tag"], "latest");
            }
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_EQ(components[i]["details"]["asset_type"], e.kinds[i]) << i;
            // A reference given in the file is kept as it is; only a component without one gets a
            // made one of 36 characters.
            for (std::size_t i = 0; i < n; ++i) {
                if (doc["components"][i].contains("bom-ref"))
                    EXPECT_EQ(components[i]["details"]["bom_ref"], doc["components"][i]["bom-ref"]);
                else
                    EXPECT_EQ(components[i]["details"]["bom_ref"].get<std::string>().size(), 36u);
            }
        }
    }
    Json deps = Json::parse(testdata("Example-With-Dependencies.json"));
    // An empty occurrences list is enough: the first component passes with it, and the error comes
    // from the second, which has no cryptoProperties. The reader does not skip components that are
    // not cryptographic; they fail the file.
    for (auto& c : deps["components"]) c["evidence"]["occurrences"] = Json::array();
    auto items = read_text(deps.dump(), image_form());
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().message(), "Invalid CBOM file /x/a.json: components[1]: missing field `cryptoProperties`");
}

}  // namespace
}  // namespace qnlscnr::scanner
