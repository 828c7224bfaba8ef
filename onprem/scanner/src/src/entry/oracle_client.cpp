// Compiled into the Oracle build only. Taking the address of every client
// function the build relies on makes each one a load-time dependency: a host
// whose client lacks one cannot load this build, and the launcher falls back
// to the other one. Nothing refers to the table, so it is marked to survive
// the linker's removal of unreferenced sections.

#include "qnlscnr/scanner/database/oracle/oci.hpp"

namespace {

namespace oci = qnlscnr::scanner::database::oracle::oci;

[[gnu::used, gnu::retain]] const void* const oracle_client_functions[] = {
    reinterpret_cast<const void*>(&oci::OCIAttrGet),         reinterpret_cast<const void*>(&oci::OCIAttrSet),
    reinterpret_cast<const void*>(&oci::OCIBindByPos2),      reinterpret_cast<const void*>(&oci::OCIBreak),
    reinterpret_cast<const void*>(&oci::OCIDateTimeAssign),  reinterpret_cast<const void*>(&oci::OCIDateTimeConvert),
    reinterpret_cast<const void*>(&oci::OCIDateTimeToText),  reinterpret_cast<const void*>(&oci::OCIDefineByPos2),
    reinterpret_cast<const void*>(&oci::OCIDescriptorAlloc), reinterpret_cast<const void*>(&oci::OCIDescriptorFree),
    reinterpret_cast<const void*>(&oci::OCIEnvNlsCreate),    reinterpret_cast<const void*>(&oci::OCIErrorGet),
    reinterpret_cast<const void*>(&oci::OCIHandleAlloc),     reinterpret_cast<const void*>(&oci::OCIHandleFree),
    reinterpret_cast<const void*>(&oci::OCIParamGet),        reinterpret_cast<const void*>(&oci::OCIRawResize),
    reinterpret_cast<const void*>(&oci::OCIReset),           reinterpret_cast<const void*>(&oci::OCISessionGet),
    reinterpret_cast<const void*>(&oci::OCISessionPoolDestroy), reinterpret_cast<const void*>(&oci::OCISessionRelease),
    reinterpret_cast<const void*>(&oci::OCIStmtExecute),     reinterpret_cast<const void*>(&oci::OCIStmtFetch2),
    reinterpret_cast<const void*>(&oci::OCIStmtGetBindInfo), reinterpret_cast<const void*>(&oci::OCIStmtPrepare2),
    reinterpret_cast<const void*>(&oci::OCIStmtRelease),     reinterpret_cast<const void*>(&oci::OCIStringPtr),
    reinterpret_cast<const void*>(&oci::OCIStringResize),    reinterpret_cast<const void*>(&oci::OCIStringSize),
    reinterpret_cast<const void*>(&oci::OCITransRollback),
};
static_assert(sizeof oracle_client_functions / sizeof oracle_client_functions[0] == 29);

}  // namespace
