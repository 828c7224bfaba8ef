#pragma once
// Our declarations of the part of the Oracle Call Interface that the Oracle
// scanner uses, written from the interface's public documentation (OCI
// programmer's guide, function reference). Only the build with Oracle support links them; the functions
// come from the Oracle client library at load time.

#include <cstddef>
#include <cstdint>

namespace qnlscnr::scanner::database::oracle::oci {

extern "C" {

// Fixed-width scalar types of the interface.
using ub1 = std::uint8_t;
using sb1 = std::int8_t;
using ub2 = std::uint16_t;
using sb2 = std::int16_t;
using ub4 = std::uint32_t;
using sb4 = std::int32_t;
using sb8 = std::int64_t;
using ub8 = std::uint64_t;
using sword = int;
using boolean = int;
using OraText = unsigned char;

// Opaque handles and descriptors: only ever used through pointers.
struct OCIEnv;
struct OCIError;
struct OCIServer;
struct OCISvcCtx;
struct OCIStmt;
struct OCIBind;
struct OCIDefine;
struct OCIAuthInfo;
struct OCISPool;
struct OCIParam;
struct OCIDateTime;
struct OCISnapshot;
struct OCIString;
struct OCIRaw;

sword OCIEnvNlsCreate(OCIEnv** envp, ub4 mode, void* ctxp, void* (*malocfp)(void* ctxp, std::size_t size),
                      void* (*ralocfp)(void* ctxp, void* memptr, std::size_t newsize),
                      void (*mfreefp)(void* ctxp, void* memptr), std::size_t xtramem_sz, void** usrmempp,
                      ub2 charset, ub2 ncharset);

sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, std::size_t xtramem_sz, void** usrmempp);
sword OCIHandleFree(void* hndlp, ub4 type);
sword OCIDescriptorAlloc(const void* parenth, void** descpp, ub4 type, std::size_t xtramem_sz, void** usrmempp);
sword OCIDescriptorFree(void* descp, ub4 type);

sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype,
                 OCIError* errhp);
sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype, OCIError* errhp);
sword OCIParamGet(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos);

sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz,
                  ub4 type);

// Without a pool, `db_name` is the connect string.
sword OCISessionGet(OCIEnv* envhp, OCIError* errhp, OCISvcCtx** svchp, OCIAuthInfo* authhp, OraText* db_name,
                    ub4 db_name_len, const OraText* tag_info, ub4 tag_info_len, OraText** ret_tag_info,
                    ub4* ret_tag_info_len, boolean* found, ub4 mode);
sword OCISessionRelease(OCISvcCtx* svchp, OCIError* errhp, OraText* tag, ub4 tag_len, ub4 mode);
sword OCISessionPoolDestroy(OCISPool* spoolhp, OCIError* errhp, ub4 mode);
sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
// Interrupt and recover a call still executing in non-blocking mode; `hndlp`
// is the service context or the server handle.
sword OCIBreak(void* hndlp, OCIError* errhp);
sword OCIReset(void* hndlp, OCIError* errhp);

sword OCIStmtPrepare2(OCISvcCtx* svchp, OCIStmt** stmthp, OCIError* errhp, const OraText* stmttext, ub4 stmt_len,
                      const OraText* key, ub4 keylen, ub4 language, ub4 mode);
sword OCIStmtRelease(OCIStmt* stmthp, OCIError* errhp, const OraText* key, ub4 keylen, ub4 mode);
sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                     const OCISnapshot* snap_in, OCISnapshot* snap_out, ub4 mode);
sword OCIStmtFetch2(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, sb4 scroll_offset, ub4 mode);
sword OCIStmtGetBindInfo(OCIStmt* stmtp, OCIError* errhp, ub4 size, ub4 startloc, sb4* found, OraText* bvnp[],
                         ub1 bvnl[], OraText* invp[], ub1 inpl[], ub1 dupl[], OCIBind** hndl);

sword OCIBindByPos2(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, ub4 position, void* valuep, sb8 value_sz,
                    ub2 dty, void* indp, ub4* alenp, ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4 mode);
sword OCIDefineByPos2(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep,
                      sb8 value_sz, ub2 dty, void* indp, ub4* rlenp, ub2* rcodep, ub4 mode);

sword OCIDateTimeAssign(void* hndl, OCIError* err, const OCIDateTime* from, OCIDateTime* to);
sword OCIDateTimeConvert(void* hndl, OCIError* err, OCIDateTime* indate, OCIDateTime* outdate);
sword OCIDateTimeToText(void* hndl, OCIError* err, const OCIDateTime* date, const OraText* fmt, ub1 fmt_length,
                        ub1 fsprec, const OraText* lang_name, std::size_t lang_length, ub4* buf_size, OraText* buf);

sword OCIRawResize(OCIEnv* env, OCIError* err, ub4 new_size, OCIRaw** raw);
OraText* OCIStringPtr(OCIEnv* env, const OCIString* vs);
ub4 OCIStringSize(OCIEnv* env, const OCIString* vs);
sword OCIStringResize(OCIEnv* env, OCIError* err, ub4 new_size, OCIString** str);

}  // extern "C"

// Return codes (OCI programmer's guide, "OCI Return Codes").
inline constexpr sword OCI_SUCCESS = 0;
inline constexpr sword OCI_SUCCESS_WITH_INFO = 1;
inline constexpr sword OCI_NO_DATA = 100;
inline constexpr sword OCI_ERROR = -1;
inline constexpr sword OCI_INVALID_HANDLE = -2;
inline constexpr sword OCI_STILL_EXECUTING = -3123;

// Modes and options (OCI programmer's guide, the reference entries of
// OCIEnvNlsCreate, OCIStmtPrepare2 and OCIStmtFetch2).
inline constexpr ub4 OCI_DEFAULT = 0x0;
inline constexpr ub4 OCI_THREADED = 0x1;
inline constexpr ub4 OCI_NTV_SYNTAX = 1;
inline constexpr ub2 OCI_FETCH_NEXT = 0x02;

// Handle and descriptor types (OCI programmer's guide, "Handles" and
// "Descriptors"). An authentication-information handle has the session's type.
inline constexpr ub4 OCI_HTYPE_ENV = 1;
inline constexpr ub4 OCI_HTYPE_ERROR = 2;
inline constexpr ub4 OCI_HTYPE_SVCCTX = 3;
inline constexpr ub4 OCI_HTYPE_STMT = 4;
inline constexpr ub4 OCI_HTYPE_SERVER = 8;
inline constexpr ub4 OCI_HTYPE_AUTHINFO = 9;
inline constexpr ub4 OCI_DTYPE_PARAM = 53;
inline constexpr ub4 OCI_DTYPE_TIMESTAMP_TZ = 69;

// Attributes (OCI programmer's guide, "Handle and Descriptor Attributes").
// Numbers repeat between contexts: the handle type says which is meant.
inline constexpr ub4 OCI_ATTR_DATA_SIZE = 1;         // column description, ub2
inline constexpr ub4 OCI_ATTR_DATA_TYPE = 2;         // column description, ub2
inline constexpr ub4 OCI_ATTR_NONBLOCKING_MODE = 3;  // server handle, ub1; setting toggles it
inline constexpr ub4 OCI_ATTR_NAME = 4;              // column description, OraText* and length
inline constexpr ub4 OCI_ATTR_SERVER = 6;            // service context, OCIServer*
inline constexpr ub4 OCI_ATTR_PREFETCH_ROWS = 11;    // statement, ub4
inline constexpr ub4 OCI_ATTR_PARAM_COUNT = 18;      // statement, ub4
inline constexpr ub4 OCI_ATTR_USERNAME = 22;         // authentication information, text
inline constexpr ub4 OCI_ATTR_PASSWORD = 23;         // authentication information, text
inline constexpr ub4 OCI_ATTR_CHAR_USED = 285;       // column description, ub1
inline constexpr ub4 OCI_ATTR_CHAR_SIZE = 286;       // column description, ub2
inline constexpr ub4 OCI_ATTR_DRIVER_NAME = 424;     // authentication information, text

// Data types (OCI programmer's guide, "Data Types": internal codes as
// described, external codes for binds and defines).
inline constexpr ub2 SQLT_CHR = 1;  // VARCHAR2; also how text is bound and defined
inline constexpr ub2 SQLT_NUM = 2;  // NUMBER
inline constexpr ub2 SQLT_AFC = 96;  // CHAR
inline constexpr ub2 SQLT_TIMESTAMP_TZ = 188;

// Null indicator (OCI programmer's guide, "Indicator Variables").
inline constexpr sb2 OCI_IND_NULL = -1;

// Column return code of a truncated value (ORA-01406).
inline constexpr ub2 TRUNCATED_COLUMN_CODE = 1406;

// Client character sets (database globalization support guide, character
// set ids): all text as UTF-8.
inline constexpr ub2 AL32UTF8_CHARSET_ID = 873;
inline constexpr ub2 UTF8_CHARSET_ID = 871;

// Buffer size that holds any message OCIErrorGet returns.
inline constexpr std::size_t ERROR_MESSAGE_CAPACITY = 3072;

}  // namespace qnlscnr::scanner::database::oracle::oci
