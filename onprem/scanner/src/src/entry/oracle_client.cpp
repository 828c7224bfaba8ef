// Compiled into the Oracle build only. One reference to the Oracle client keeps
// it a load-time dependency of that build, so a host without the client cannot
// load it and the launcher falls back to the other build.

#include "qnlscnr/scanner/database/oracle/oci.hpp"

namespace {

[[gnu::used]] const auto oracle_client_anchor = &qnlscnr::scanner::database::oracle::oci::OCIEnvNlsCreate;

}  // namespace
