// Stand-in for the Oracle client library: the same soname and the functions the
// Oracle build links, so that build loads here. Every call fails for now.

#include "qnlscnr/scanner/database/oracle/oci.hpp"

#define FAKE_EXPORT __attribute__((visibility("default")))

namespace qnlscnr::scanner::database::oracle::oci {

extern "C" {

FAKE_EXPORT sword OCIEnvNlsCreate(OCIEnv** envp, ub4, void*, void* (*)(void*, std::size_t),
                                  void* (*)(void*, void*, std::size_t), void (*)(void*, void*), std::size_t,
                                  void** usrmempp, ub2, ub2) {
    if (envp != nullptr) *envp = nullptr;
    if (usrmempp != nullptr) *usrmempp = nullptr;
    return OCI_ERROR;
}

FAKE_EXPORT sword OCIHandleAlloc(const void*, void** hndlpp, ub4, std::size_t, void**) {
    if (hndlpp != nullptr) *hndlpp = nullptr;
    return OCI_INVALID_HANDLE;
}
FAKE_EXPORT sword OCIHandleFree(void*, ub4) { return OCI_INVALID_HANDLE; }
FAKE_EXPORT sword OCIDescriptorAlloc(const void*, void** descpp, ub4, std::size_t, void**) {
    if (descpp != nullptr) *descpp = nullptr;
    return OCI_INVALID_HANDLE;
}
FAKE_EXPORT sword OCIDescriptorFree(void*, ub4) { return OCI_INVALID_HANDLE; }

FAKE_EXPORT sword OCIAttrGet(const void*, ub4, void*, ub4*, ub4, OCIError*) { return OCI_INVALID_HANDLE; }
FAKE_EXPORT sword OCIAttrSet(void*, ub4, void*, ub4, ub4, OCIError*) { return OCI_INVALID_HANDLE; }
FAKE_EXPORT sword OCIParamGet(const void*, ub4, OCIError*, void** parmdpp, ub4) {
    if (parmdpp != nullptr) *parmdpp = nullptr;
    return OCI_INVALID_HANDLE;
}

FAKE_EXPORT sword OCIErrorGet(void*, ub4, OraText*, sb4*, OraText*, ub4, ub4) { return OCI_NO_DATA; }

FAKE_EXPORT sword OCISessionGet(OCIEnv*, OCIError*, OCISvcCtx** svchp, OCIAuthInfo*, OraText*, ub4, const OraText*,
                                ub4, OraText**, ub4*, boolean*, ub4) {
    if (svchp != nullptr) *svchp = nullptr;
    return OCI_INVALID_HANDLE;
}
FAKE_EXPORT sword OCISessionRelease(OCISvcCtx*, OCIError*, OraText*, ub4, ub4) { return OCI_INVALID_HANDLE; }
FAKE_EXPORT sword OCISessionPoolDestroy(OCISPool*, OCIError*, ub4) { return OCI_INVALID_HANDLE; }
FAKE_EXPORT sword OCITransRollback(OCISvcCtx*, OCIError*, ub4) { return OCI_INVALID_HANDLE; }

FAKE_EXPORT sword OCIStmtPrepare2(OCISvcCtx*, OCIStmt** stmthp, OCIError*, const OraText*, ub4, const OraText*, ub4,
                                  ub4, ub4) {
    if (stmthp != nullptr) *stmthp = nullptr;
    return OCI_INVALID_HANDLE;
}
FAKE_EXPORT sword OCIStmtRelease(OCIStmt*, OCIError*, const OraText*, ub4, ub4) { return OCI_INVALID_HANDLE; }
FAKE_EXPORT sword OCIStmtExecute(OCISvcCtx*, OCIStmt*, OCIError*, ub4, ub4, const OCISnapshot*, OCISnapshot*, ub4) {
    return OCI_INVALID_HANDLE;
}
FAKE_EXPORT sword OCIStmtFetch2(OCIStmt*, OCIError*, ub4, ub2, sb4, ub4) { return OCI_INVALID_HANDLE; }
FAKE_EXPORT sword OCIStmtGetBindInfo(OCIStmt*, OCIError*, ub4, ub4, sb4*, OraText*[], ub1[], OraText*[], ub1[],
                                     ub1[], OCIBind**) {
    return OCI_INVALID_HANDLE;
}

FAKE_EXPORT sword OCIBindByPos2(OCIStmt*, OCIBind**, OCIError*, ub4, void*, sb8, ub2, void*, ub4*, ub2*, ub4, ub4*,
                                ub4) {
    return OCI_INVALID_HANDLE;
}
FAKE_EXPORT sword OCIDefineByPos2(OCIStmt*, OCIDefine**, OCIError*, ub4, void*, sb8, ub2, void*, ub4*, ub2*, ub4) {
    return OCI_INVALID_HANDLE;
}

FAKE_EXPORT sword OCIDateTimeAssign(void*, OCIError*, const OCIDateTime*, OCIDateTime*) { return OCI_INVALID_HANDLE; }
FAKE_EXPORT sword OCIDateTimeConvert(void*, OCIError*, OCIDateTime*, OCIDateTime*) { return OCI_INVALID_HANDLE; }
FAKE_EXPORT sword OCIDateTimeToText(void*, OCIError*, const OCIDateTime*, const OraText*, ub1, ub1, const OraText*,
                                    std::size_t, ub4*, OraText*) {
    return OCI_INVALID_HANDLE;
}

FAKE_EXPORT sword OCIRawResize(OCIEnv*, OCIError*, ub4, OCIRaw**) { return OCI_INVALID_HANDLE; }
FAKE_EXPORT OraText* OCIStringPtr(OCIEnv*, const OCIString*) { return nullptr; }
FAKE_EXPORT ub4 OCIStringSize(OCIEnv*, const OCIString*) { return 0; }
FAKE_EXPORT sword OCIStringResize(OCIEnv*, OCIError*, ub4, OCIString**) { return OCI_INVALID_HANDLE; }

}  // extern "C"

}  // namespace qnlscnr::scanner::database::oracle::oci
