#pragma once
// Test control of the stand-in Oracle client library (libclntsh.so.23.1).
//
// A fixture says what each connect string accepts and what each statement
// answers:
//
//   {"environment_error": false,
//    "defaults": {"pending": {"ms": 5}},            // optional, for every statement
//    "databases": {
//      "//db:1521/XE": {"user": "u", "password": "p",
//                       "login_error": {"code": 12541, "message": "ORA-12541: TNS:no listener"},
//                       "session_throws": "text",      // OCISessionGet throws this
//                       "nonblocking_refused": true,   // the mode switch is ignored
//                       "statements": [
//        {"text": "SELECT ...", "binds": ["USERS"],   // binds: matched when given
//         "columns": [{"name": "A", "type": "VARCHAR2", "size": 30, "char": true},
//                     {"name": "N", "type": "NUMBER"},
//                     {"name": "T", "type": "TIMESTAMP WITH TIME ZONE"}],
//         "rows": [["x", 3, "2024-03-05 10:15:30.123456 +02:00"], [null, "1.5", "not a time"]],
//         "error": {"at": "prepare" | "execute" | "fetch", "after": 1, "code": 942, "message": "..."},
//         "pending": {"times": 3} | {"ms": 5} | {"until_break": true}}]}}}
//
// NUMBER values given as JSON numbers are rendered as the library renders
// them ("3", "-1", "1.5", ".5"); strings are taken verbatim, {"hex": "ff"}
// gives raw bytes. A timestamp text
// that is not "YYYY-MM-DD HH:MM:SS.ffffff +HH:MM" comes back verbatim from
// OCIDateTimeToText. An unknown statement answers ORA-00942 at execute.
//
// Processes name a fixture file with QNL_FAKE_OCI_FIXTURE; QNL_FAKE_OCI_REPORT
// names the file the report is written to when the library is unloaded and
// whenever an environment is freed.

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

extern "C" {
// Replaces the fixture and clears every record and counter; 0 on success,
// else -1 with the reason on standard error.
__attribute__((visibility("default"))) int qnl_fake_oci_load(const char* fixture_json);
// What was recorded and counted so far, as JSON text (free() it).
__attribute__((visibility("default"))) char* qnl_fake_oci_report();
}

namespace fake_oracle_client {

inline void load(const nlohmann::json& fixture) {
    if (qnl_fake_oci_load(fixture.dump().c_str()) != 0) throw std::runtime_error("fake OCI fixture refused");
}

// {"live": {"env": 0, "error": 0, "authinfo": 0, "session": 0, "statement": 0, "descriptor": 0},
//  "counts": {"rollbacks", "still_executing", "breaks", "resets", "sessions", "environments"},
//  "environments": [{"mode", "charset", "ncharset"}], "connects": [{"connect", "user", "password", "driver"}],
//  "statements": [text executed, in order], "prepared": [text, in order], "unknown": [text],
//  "binds": [{"statement", "position", "type", "value"}], "defines": [{"statement", "position", "type", "size"}],
//  "prefetch": [{"statement", "rows"}], "mode_changes": [true/false per switch]}
inline nlohmann::json report() {
    char* text = qnl_fake_oci_report();
    nlohmann::json j = nlohmann::json::parse(text);
    std::free(text);
    return j;
}

}  // namespace fake_oracle_client
