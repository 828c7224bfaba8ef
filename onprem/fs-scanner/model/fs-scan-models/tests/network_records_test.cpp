// Zeek observations: the "zeek" list, the "$type" union read through its buffered
// value on both routes, the four records, log positions, addresses and ports.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fs_scan_models/crypto_metadata/network_metadata.hpp"
#include "route_support.hpp"

namespace {

namespace cm = fs_scan_models::crypto_metadata;
using namespace vocabulary_test;

// Reads JSON holding a "zeek" list into typed records, writes it back and compares the outcome
// with exact expected text, errors included. A record is first buffered whole, then its "$type"
// chooses which of four record types takes the buffered members; so "$type" may stand last, and
// members foreign to that type are dropped. Addresses inside the records are also tested alone,
// first on chosen texts and then on random bytes checked against inet_ntop. The remaining tests
// cover the nesting limit on members that are dropped anyway, and the independence of a copied
// document from its source. The tests share no state, so their order doesn't matter.
TEST(NetworkRecords, Table) {
    // A row's fourth string is the same error with a path in front, which enters the record only
    // for "$type". Columns depend on when an error arises. A bad "$type" fails while the record is
    // being read, so upper case ZEEK_TLS is reported at column 28, its closing quote. A bad port
    // is found only after buffering: 65536 ends at column 154, yet the error says 177, the list's
    // closing bracket. If another record follows, the column is the record's own closing brace
    // instead, hence 315 against 316 in the two rows lacking "source_ip".
    check_rows<cm::CryptographicNetworkMetadata>({
        {"all four kinds", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"192.0.2.1","destination_ip":"FE80:0:0:0:0:0:0:1","source_port":65535,"destination_port":0,"method":"GET","host":"h"},{"log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"::ffff:192.0.2.1","destination_ip":"2001:db8::1","source_port":53,"destination_port":53,"proto":"udp","query":"q","method":"GET","$type":"zeek_dns"},{"$type":"zeek_tls","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"cipher":"TLS_AES_128_GCM_SHA256","version":"TLSv13","curve":"x25519","key_exchange":{"ecdh":{"size":256,"curve":"x25519"}},"certificate_auth":{"rsa":{"size":2048}},"bulk_cipher":{"aes":{"size":128,"mode":"Gcm"}},"hash":{"sha":{"size":256}}},{"$type":"zeek_x509","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"fingerprint":[1,2],"subject_cn":{"CN":"a"},"issuer_cn":{"CN":"b"},"serial":"01","valid_from":"20240101T000000.000Z","valid_to":"20250101T000000Z","signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"rsa":{"size":2048}},"exponent":18446744073709551615,"san_dns":["a.example"],"is_ca":false}]})",
         R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"192.0.2.1","destination_ip":"fe80::1","source_port":65535,"destination_port":0,"method":"GET","host":"h"},{"$type":"zeek_dns","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"::ffff:192.0.2.1","destination_ip":"2001:db8::1","source_port":53,"destination_port":53,"proto":"udp","query":"q"},{"$type":"zeek_tls","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"cipher":"TLS_AES_128_GCM_SHA256","version":"TLSv13","curve":"x25519","key_exchange":{"ecdh":{"size":256,"curve":"x25519"}},"certificate_auth":{"rsa":{"size":2048}},"bulk_cipher":{"aes":{"size":128,"mode":"Gcm"}},"hash":{"sha":{"size":256}}},{"$type":"zeek_x509","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"fingerprint":[1,2],"subject_cn":{"CN":"a"},"issuer_cn":{"CN":"b"},"serial":"01","valid_from":"20240101T000000.000Z","valid_to":"20250101T000000.000Z","signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"rsa":{"size":2048}},"exponent":18446744073709551615,"san_dns":["a.example"],"is_ca":false}]})"},
        {"empty list", R"({"zeek":[]})",
         R"({"zeek":[]})"},
        {"minimal records", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405Z"},"source_ip":"0.0.0.0","destination_ip":"::","source_port":1,"destination_port":2},{"$type":"zeek_tls","log_metadata":["20240102T030405.001Z",null]},{"$type":"zeek_x509","log_metadata":{"ts":"20240102T030405Z"},"fingerprint":[],"subject_cn":{},"issuer_cn":{},"serial":"","valid_from":"19700101T000000Z","valid_to":"19700101T000000Z","signature_algorithm":"hidden","pubkey_algorithm":"hidden","san_dns":[]}]})",
         R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.000Z","uid":null},"source_ip":"0.0.0.0","destination_ip":"::","source_port":1,"destination_port":2,"method":null,"host":null},{"$type":"zeek_tls","log_metadata":{"ts":"20240102T030405.001Z","uid":null},"cipher":null,"version":null,"curve":null,"key_exchange":null,"certificate_auth":null,"bulk_cipher":null,"hash":null},{"$type":"zeek_x509","log_metadata":{"ts":"20240102T030405.000Z","uid":null},"fingerprint":[],"subject_cn":{},"issuer_cn":{},"serial":"","valid_from":"19700101T000000.000Z","valid_to":"19700101T000000.000Z","signature_algorithm":"hidden","pubkey_algorithm":"hidden","exponent":null,"san_dns":[],"is_ca":null}]})"},
        {"array form of a DNS record", R"({"zeek":[["zeek_dns",{"ts":"20240102T030405Z","uid":null},"1.2.3.4","::1.2.3.4",1,2,null,null]]})",
         R"({"zeek":[{"$type":"zeek_dns","log_metadata":{"ts":"20240102T030405.000Z","uid":null},"source_ip":"1.2.3.4","destination_ip":"::102:304","source_port":1,"destination_port":2,"proto":null,"query":null}]})"},
        {"DNS array of six", R"({"zeek":[["zeek_dns",{"ts":"20240102T030405Z","uid":null},"1.2.3.4","::1",1,2,null]]})",
         R"(error: invalid length 6, expected struct DnsMetadata with 7 elements at line 1 column 84)", R"(error: zeek[0]: invalid length 6, expected struct DnsMetadata with 7 elements at line 1 column 84)"},
        {"DNS array of eight", R"({"zeek":[["zeek_dns",{"ts":"20240102T030405Z","uid":null},"1.2.3.4","::1",1,2,null,null,"x"]]})",
         R"(error: invalid length 8, expected 7 elements in sequence at line 1 column 93)", R"(error: zeek[0]: invalid length 8, expected 7 elements in sequence at line 1 column 93)"},
        {"X509 array of eleven", R"({"zeek":[["zeek_x509",{"ts":"20240102T030405Z"},[],{},{},"s","19700101T000000Z","19700101T000000Z","hidden","hidden",null]]})",
         R"(error: invalid length 10, expected struct X509CryptoMetadata with 12 elements at line 1 column 123)", R"(error: zeek[0]: invalid length 10, expected struct X509CryptoMetadata with 12 elements at line 1 column 123)"},
        {"TLS array of nine", R"({"zeek":[["zeek_tls",["20240102T030405Z",null],null,null,null,null,null,null,null,null]]})",
         R"(error: invalid length 9, expected 8 elements in sequence at line 1 column 88)", R"(error: zeek[0]: invalid length 9, expected 8 elements in sequence at line 1 column 88)"},
        {"empty array record", R"({"zeek":[[]]})",
         R"(error: missing field `$type` at line 1 column 11)", R"(error: zeek[0]: missing field `$type` at line 1 column 11)"},
        {"record without $type", R"({"zeek":[{"log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"}}]})",
         R"(error: missing field `$type` at line 1 column 66)", R"(error: zeek[0]: missing field `$type` at line 1 column 66)"},
        {"two $type members", R"({"zeek":[{"$type":"zeek_tls","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"$type":"zeek_tls"}]})",
         R"(error: duplicate field `$type` at line 1 column 92)", R"(error: zeek[0]: duplicate field `$type` at line 1 column 92)"},
        {"$type in upper case", R"({"zeek":[{"$type":"ZEEK_TLS","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"}}]})",
         R"(error: unknown variant `ZEEK_TLS`, expected one of `zeek_http`, `zeek_dns`, `zeek_tls`, `zeek_x509` at line 1 column 28)", R"(error: zeek[0].$type: unknown variant `ZEEK_TLS`, expected one of `zeek_http`, `zeek_dns`, `zeek_tls`, `zeek_x509` at line 1 column 28)"},
        {"$type with trailing blank", R"({"zeek":[{"$type":"zeek_tls ","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"}}]})",
         R"(error: unknown variant `zeek_tls `, expected one of `zeek_http`, `zeek_dns`, `zeek_tls`, `zeek_x509` at line 1 column 29)", R"(error: zeek[0].$type: unknown variant `zeek_tls `, expected one of `zeek_http`, `zeek_dns`, `zeek_tls`, `zeek_x509` at line 1 column 29)"},
        {"$type as number", R"({"zeek":[{"$type":1,"log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"}}]})",
         R"(error: invalid type: integer `1`, expected variant identifier at line 1 column 19)", R"(error: zeek[0].$type: invalid type: integer `1`, expected variant identifier at line 1 column 19)"},
        {"record as string", R"({"zeek":["zeek_tls"]})",
         R"(error: invalid type: string "zeek_tls", expected internally tagged enum ZeekMetadata at line 1 column 19)", R"(error: zeek[0]: invalid type: string "zeek_tls", expected internally tagged enum ZeekMetadata at line 1 column 19)"},
        {"record as null", R"({"zeek":[null]})",
         R"(error: invalid type: null, expected internally tagged enum ZeekMetadata at line 1 column 13)", R"(error: zeek[0]: invalid type: null, expected internally tagged enum ZeekMetadata at line 1 column 13)"},
        {"second of three fails at its brace", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"192.0.2.1","destination_ip":"FE80:0:0:0:0:0:0:1","source_port":65535,"destination_port":0,"method":"GET","host":"h"},{"$type":"zeek_dns","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"destination_ip":"::1"},{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"192.0.2.1","destination_ip":"FE80:0:0:0:0:0:0:1","source_port":65535,"destination_port":0,"method":"GET","host":"h"}]})",
         R"(error: missing field `source_ip` at line 1 column 315)", R"(error: zeek[1]: missing field `source_ip` at line 1 column 315)"},
        {"last fails at the bracket", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"192.0.2.1","destination_ip":"FE80:0:0:0:0:0:0:1","source_port":65535,"destination_port":0,"method":"GET","host":"h"},{"$type":"zeek_dns","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"destination_ip":"::1"}]})",
         R"(error: missing field `source_ip` at line 1 column 316)", R"(error: zeek[1]: missing field `source_ip` at line 1 column 316)"},
        {"HTTP host twice after null", R"({"zeek":[{"$type":"zeek_http","host":null,"host":"h"}]})",
         R"(error: duplicate field `host` at line 1 column 54)", R"(error: zeek[0]: duplicate field `host` at line 1 column 54)"},
        {"DNS lacking source_ip and port", R"({"zeek":[{"$type":"zeek_dns","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"destination_ip":"::1","destination_port":1}]})",
         R"(error: missing field `source_ip` at line 1 column 130)", R"(error: zeek[0]: missing field `source_ip` at line 1 column 130)"},
        {"HTTP with query dropped", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"1.1.1.1","destination_ip":"1.1.1.1","source_port":1,"destination_port":2,"query":"q","proto":{"a":[1]}}]})",
         R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"1.1.1.1","destination_ip":"1.1.1.1","source_port":1,"destination_port":2,"method":null,"host":null}]})"},
        {"port 65536", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"1.1.1.1","destination_ip":"1.1.1.1","source_port":65536,"destination_port":2}]})",
         R"(error: invalid value: integer `65536`, expected u16 at line 1 column 177)", R"(error: zeek[0]: invalid value: integer `65536`, expected u16 at line 1 column 177)"},
        {"port -1", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"1.1.1.1","destination_ip":"1.1.1.1","source_port":-1,"destination_port":2}]})",
         R"(error: invalid value: integer `-1`, expected u16 at line 1 column 174)", R"(error: zeek[0]: invalid value: integer `-1`, expected u16 at line 1 column 174)"},
        {"port 80.0", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"1.1.1.1","destination_ip":"1.1.1.1","source_port":80.0,"destination_port":2}]})",
         R"(error: invalid type: floating point `80.0`, expected u16 at line 1 column 176)", R"(error: zeek[0]: invalid type: floating point `80.0`, expected u16 at line 1 column 176)"},
        {"port \"80\"", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"1.1.1.1","destination_ip":"1.1.1.1","source_port":"80","destination_port":2}]})",
         R"(error: invalid type: string "80", expected u16 at line 1 column 176)", R"(error: zeek[0]: invalid type: string "80", expected u16 at line 1 column 176)"},
        {"port null", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"1.1.1.1","destination_ip":"1.1.1.1","source_port":null,"destination_port":2}]})",
         R"(error: invalid type: null, expected u16 at line 1 column 176)", R"(error: zeek[0]: invalid type: null, expected u16 at line 1 column 176)"},
        {"port true", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"1.1.1.1","destination_ip":"1.1.1.1","source_port":true,"destination_port":2}]})",
         R"(error: invalid type: boolean `true`, expected u16 at line 1 column 176)", R"(error: zeek[0]: invalid type: boolean `true`, expected u16 at line 1 column 176)"},
        {"address \"192.0.2.01\"", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"192.0.2.01","destination_ip":"1.1.1.1","source_port":1,"destination_port":2}]})",
         R"(error: invalid IP address syntax at line 1 column 176)", R"(error: zeek[0]: invalid IP address syntax at line 1 column 176)"},
        {"address \" 192.0.2.1\"", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":" 192.0.2.1","destination_ip":"1.1.1.1","source_port":1,"destination_port":2}]})",
         R"(error: invalid IP address syntax at line 1 column 176)", R"(error: zeek[0]: invalid IP address syntax at line 1 column 176)"},
        {"address \"[::1]\"", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"[::1]","destination_ip":"1.1.1.1","source_port":1,"destination_port":2}]})",
         R"(error: invalid IP address syntax at line 1 column 171)", R"(error: zeek[0]: invalid IP address syntax at line 1 column 171)"},
        {"address \"fe80::1%eth0\"", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"fe80::1%eth0","destination_ip":"1.1.1.1","source_port":1,"destination_port":2}]})",
         R"(error: invalid IP address syntax at line 1 column 178)", R"(error: zeek[0]: invalid IP address syntax at line 1 column 178)"},
        {"address \"192.0.2.1\\u0000x\"", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"192.0.2.1\u0000x","destination_ip":"1.1.1.1","source_port":1,"destination_port":2}]})",
         R"(error: invalid IP address syntax at line 1 column 182)", R"(error: zeek[0]: invalid IP address syntax at line 1 column 182)"},
        {"address \"1.2.3\"", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"1.2.3","destination_ip":"1.1.1.1","source_port":1,"destination_port":2}]})",
         R"(error: invalid IP address syntax at line 1 column 171)", R"(error: zeek[0]: invalid IP address syntax at line 1 column 171)"},
        {"address \"::ffff:1.2.3.04\"", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"::ffff:1.2.3.04","destination_ip":"1.1.1.1","source_port":1,"destination_port":2}]})",
         R"(error: invalid IP address syntax at line 1 column 181)", R"(error: zeek[0]: invalid IP address syntax at line 1 column 181)"},
        {"address 5", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":5,"destination_ip":"1.1.1.1","source_port":1,"destination_port":2}]})",
         R"(error: invalid type: integer `5`, expected IP address at line 1 column 165)", R"(error: zeek[0]: invalid type: integer `5`, expected IP address at line 1 column 165)"},
        {"address null", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":null,"destination_ip":"1.1.1.1","source_port":1,"destination_port":2}]})",
         R"(error: invalid type: null, expected IP address at line 1 column 168)", R"(error: zeek[0]: invalid type: null, expected IP address at line 1 column 168)"},
        {"method not a text", R"({"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"source_ip":"1.1.1.1","destination_ip":"1.1.1.1","source_port":1,"destination_port":2,"method":1}]})",
         R"(error: invalid type: integer `1`, expected a string at line 1 column 184)", R"(error: zeek[0]: invalid type: integer `1`, expected a string at line 1 column 184)"},
        {"ts as a number", R"({"zeek":[{"$type":"zeek_tls","log_metadata":{"ts":1700000000000}}]})",
         R"(error: invalid type: integer `1700000000000`, expected a string at line 1 column 66)", R"(error: zeek[0]: invalid type: integer `1700000000000`, expected a string at line 1 column 66)"},
        {"ts before 1970", R"({"zeek":[{"$type":"zeek_tls","log_metadata":{"ts":"19691231T235959.999Z"}}]})",
         R"(error: invalid date/time "19691231T235959.999Z": date/time values before 1970-01-01 00:00:00 UTC are not accepted at line 1 column 75)", R"(error: zeek[0]: invalid date/time "19691231T235959.999Z": date/time values before 1970-01-01 00:00:00 UTC are not accepted at line 1 column 75)"},
        {"ts not ISO", R"({"zeek":[{"$type":"zeek_tls","log_metadata":{"ts":"2024-01-02T03:04:05Z"}}]})",
         R"(error: invalid value "2024-01-02T03:04:05Z", expected date/time in ISO 8601 format at line 1 column 75)", R"(error: zeek[0]: invalid value "2024-01-02T03:04:05Z", expected date/time in ISO 8601 format at line 1 column 75)"},
        {"ts without fraction", R"({"zeek":[{"$type":"zeek_tls","log_metadata":{"ts":"20240102T030405Z"}}]})",
         R"({"zeek":[{"$type":"zeek_tls","log_metadata":{"ts":"20240102T030405.000Z","uid":null},"cipher":null,"version":null,"curve":null,"key_exchange":null,"certificate_auth":null,"bulk_cipher":null,"hash":null}]})"},
        {"log without ts", R"({"zeek":[{"$type":"zeek_tls","log_metadata":{"uid":"x"}}]})",
         R"(error: missing field `ts` at line 1 column 57)", R"(error: zeek[0]: missing field `ts` at line 1 column 57)"},
        {"log array of one", R"({"zeek":[{"$type":"zeek_tls","log_metadata":["20240102T030405Z"]}]})",
         R"(error: invalid length 1, expected struct LogMetadata with 2 elements at line 1 column 66)", R"(error: zeek[0]: invalid length 1, expected struct LogMetadata with 2 elements at line 1 column 66)"},
        {"log array of three", R"({"zeek":[{"$type":"zeek_tls","log_metadata":["20240102T030405Z",null,1]}]})",
         R"(error: invalid length 3, expected 2 elements in sequence at line 1 column 73)", R"(error: zeek[0]: invalid length 3, expected 2 elements in sequence at line 1 column 73)"},
        {"log as string", R"({"zeek":[{"$type":"zeek_tls","log_metadata":"x"}]})",
         R"(error: invalid type: string "x", expected struct LogMetadata at line 1 column 49)", R"(error: zeek[0]: invalid type: string "x", expected struct LogMetadata at line 1 column 49)"},
        {"uid as number", R"({"zeek":[{"$type":"zeek_tls","log_metadata":{"ts":"20240102T030405Z","uid":5}}]})",
         R"(error: invalid type: integer `5`, expected a string at line 1 column 79)", R"(error: zeek[0]: invalid type: integer `5`, expected a string at line 1 column 79)"},
        {"TLS only log", R"({"zeek":[{"$type":"zeek_tls","log_metadata":{"ts":"20240102T030405Z"}}]})",
         R"({"zeek":[{"$type":"zeek_tls","log_metadata":{"ts":"20240102T030405.000Z","uid":null},"cipher":null,"version":null,"curve":null,"key_exchange":null,"certificate_auth":null,"bulk_cipher":null,"hash":null}]})"},
        {"TLS cipher twice", R"({"zeek":[{"$type":"zeek_tls","cipher":"a","cipher":"b"}]})",
         R"(error: duplicate field `cipher` at line 1 column 56)", R"(error: zeek[0]: duplicate field `cipher` at line 1 column 56)"},
        {"TLS algorithm wrong payload", R"({"zeek":[{"$type":"zeek_tls","log_metadata":{"ts":"20240102T030405Z"},"hash":{"sha":5}}]})",
         R"(error: invalid type: integer `5`, expected struct variant at line 1 column 88)", R"(error: zeek[0]: invalid type: integer `5`, expected struct variant at line 1 column 88)"},
        {"X509 without serial and san_dns", R"({"zeek":[{"$type":"zeek_x509","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"fingerprint":[],"subject_cn":{},"issuer_cn":{},"valid_from":"19700101T000000Z","valid_to":"19700101T000000Z","signature_algorithm":"hidden","pubkey_algorithm":"hidden"}]})",
         R"(error: missing field `serial` at line 1 column 256)", R"(error: zeek[0]: missing field `serial` at line 1 column 256)"},
        {"X509 exponent -1", R"({"zeek":[{"$type":"zeek_x509","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"exponent":-1}]})",
         R"(error: invalid value: integer `-1`, expected u64 at line 1 column 101)", R"(error: zeek[0]: invalid value: integer `-1`, expected u64 at line 1 column 101)"},
        {"X509 validity before 1970", R"({"zeek":[{"$type":"zeek_x509","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"valid_from":"19600101T000000Z"}]})",
         R"(error: invalid date/time "19600101T000000Z": date/time values before 1970-01-01 00:00:00 UTC are not accepted at line 1 column 119)", R"(error: zeek[0]: invalid date/time "19600101T000000Z": date/time values before 1970-01-01 00:00:00 UTC are not accepted at line 1 column 119)"},
        {"X509 required map null", R"({"zeek":[{"$type":"zeek_x509","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"subject_cn":null}]})",
         R"(error: invalid type: null, expected a map at line 1 column 105)", R"(error: zeek[0]: invalid type: null, expected a map at line 1 column 105)"},
        {"zeek not a list", R"({"zeek":{}})",
         R"(error: invalid type: map, expected a sequence at line 1 column 8)", R"(error: zeek: invalid type: map, expected a sequence at line 1 column 8)"},
        {"bare zeek", R"("zeek")",
         R"(error: invalid type: unit variant, expected newtype variant)", R"(error: zeek: invalid type: unit variant, expected newtype variant)"},
        {"unknown kind", R"({"Zeek":[]})",
         R"(error: unknown variant `Zeek`, expected `zeek` at line 1 column 7)"},
        {"second member", R"({"zeek":[],"zeek":[]})",
         R"(error: expected value at line 1 column 10)"},
        {"empty object", R"({})",
         R"(error: expected value at line 1 column 2)"},
        {"null", R"(null)",
         R"(error: expected value at line 1 column 1)"},
    });
}

// "x" is no member of a TLS record, so its value never reaches the result, yet it is buffered
// before the record type is applied. Its nesting therefore counts towards the parser's limit. The
// test takes one input under the limit and one far beyond it, both on the plain route.
TEST(NetworkRecords, IgnoredMembersAreBufferedAndSoLimited) {
    // The text stops right after the colon of "x", so whatever is appended becomes that member's
    // value. The "log_metadata" object is already closed here and adds nothing to the depth; only
    // the outer object, the list and the record are still open.
    const std::string head = R"({"zeek":[{"$type":"zeek_tls","log_metadata":{"ts":"20240102T030405Z"},"x":)";
    // With three containers open, 120 brackets reach depth 123, which is below the 128th container
    // where the deep input fails. The tail closes the record, the list and the outer object, in
    // that order.
    const std::string shallow = head + std::string(120, '[') + std::string(120, ']') + "}]}";
    // Calling rfind with position 0 can match only at the very start, so npos means that the
    // outcome doesn't begin with "error". A plain find would also trip over the word further
    // inside a good result.
    EXPECT_EQ(outcome<cm::CryptographicNetworkMetadata>(Route::Plain, shallow).rfind("error", 0), std::string::npos);
    // The closing brackets match the opening ones, so the text is well-formed JSON and depth is
    // the only thing to complain about. A count this large also shows that reading stops at the
    // limit: a reader that recursed once per bracket without one would risk running out of stack.
    const std::string deep = head + std::string(200000, '[') + std::string(200000, ']') + "}]}";
    // Columns count from 1, so the bracket numbered k stands at column head.size() + k. The head
    // is 74 characters long, which puts the expected error at column 199, on the offending bracket
    // itself and not at the end of the record.
    const std::string failed = outcome<cm::CryptographicNetworkMetadata>(Route::Plain, deep);
    // The record's object is the third container: the 125th bracket is the 128th.
    EXPECT_EQ(failed, "error: recursion limit exceeded at line 1 column " + std::to_string(head.size() + 125));
}

TEST(IpAddress, TextForms) {
    struct Case {
        std::string text;
        std::optional<std::string> written;  // none: refused
    };
    const std::vector<Case> cases = {
        {"192.0.2.1", "192.0.2.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"192.0.2.01", std::nullopt},
        {"256.0.0.1", std::nullopt},
        {"1.2.3", std::nullopt},
        {" 192.0.2.1", std::nullopt},
        {"192.0.2.1 ", std::nullopt},
        {"[::1]", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"1.2.3.4:80", std::nullopt},
        {std::string("192.0.2.1\0x", 11), std::nullopt},
        {"", std::nullopt},
        {"FE80:0:0:0:0:0:0:1", "fe80::1"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
        {"::102:304", "::102:304"},
        {"::1.2.3.4", "::102:304"},
        {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
        {"1::2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:0db8:0000:0000:0000:ff00:0042:8329", "2001:db8::ff00:42:8329"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"1:2:3:4:5:6:7:8:9", std::nullopt},
        {"1::2::3", std::nullopt},
        {"12345::1", std::nullopt},
        {"::ffff:1.2.3.04", std::nullopt},
        {"g::1", std::nullopt},
    };
    for (const auto& c : cases) {
        // Adds the input text to the message of a failure inside this pass of the loop; without
        // it, a failed check would not tell which case it belongs to.
        SCOPED_TRACE(c.text);
        const auto a = cm::IpAddress::parse(c.text);
        // Both sides must agree on acceptance before either value is used. This has to be an
        // ASSERT: if an address was accepted where a refusal is expected, going on would
        // dereference an empty "written" below. The price is that a mismatch leaves the test and
        // skips the remaining cases.
        ASSERT_EQ(a.has_value(), c.written.has_value());
        // After the check above, a parsed address implies an expected text. A refused input has
        // nothing further to compare.
        if (a) {
            EXPECT_EQ(a->to_string(), *c.written);
        }
    }
}

// Random addresses, biased towards runs of zero groups, read back from their
// text to the same bytes and match inet_ntop except where it writes a dotted
// tail for ::a.b.c.d.
TEST(IpAddress, RoundTripsAgainstInetNtop) {
    // The seed is fixed and the output of mt19937_64 is defined by the C++ standard, so each run
    // tests the same addresses and a failure can be reproduced.
    std::mt19937_64 rng(20240102);
    for (int n = 0; n < 100000; ++n) {
        // The braces zero the array afresh in each pass. The group loop relies on this, because it
        // leaves a zero group simply by not writing to it.
        std::array<std::uint8_t, 16> b{};
        for (int g = 0; g < 8; ++g) {
            // One 64-bit draw settles everything about a group: the remainder by 3 decides whether
            // it stays zero, the bits from 8 up decide whether it is short, and the bits from 16
            // up supply its value.
            const auto r = rng();
            // About a third of the groups stay zero. With evenly spread 16-bit values a zero group
            // would turn up once in 65536, and the choice between several runs for "::" would
            // hardly be exercised.
            if (r % 3 == 0) continue;  // a zero group
            // About one group in five gets a value from 0 to 15, which tests the dropping of
            // leading zeros and can add a further zero group. Otherwise v keeps 32 bits of the
            // draw, more than a group holds, and the casts below cut it down.
            const unsigned v = (r >> 8) % 5 == 0 ? static_cast<unsigned>((r >> 16) & 0xf) : static_cast<unsigned>(r >> 16);
            // The high byte goes first, since both v6() and inet_ntop are given the bytes in
            // network order. The cast keeps just the low eight bits: a v of 0x12340102 shifted by
            // 8 is 0x123401, which stores 0x01, and the next line stores 0x02, making the group
            // 0x0102.
            b[2 * g] = static_cast<std::uint8_t>(v >> 8);
            b[2 * g + 1] = static_cast<std::uint8_t>(v);
        }
        // Every fiftieth address, 2000 in all, is turned into an IPv4-mapped one: ten zero bytes,
        // two of 0xff, and the last four left as drawn. Random groups would almost never form this
        // prefix, so the dotted form after "::ffff:" would go untested here.
        if (n % 50 == 0) {
            for (int i = 0; i < 10; ++i) b[i] = 0;
            b[10] = b[11] = 0xff;
        }
        const auto a = cm::IpAddress::v6(b);
        const std::string text = a.to_string();
        const auto back = cm::IpAddress::parse(text);
        // An ASSERT, because the next line dereferences the result. The text is attached so that a
        // failure names the address that could not be read back.
        ASSERT_TRUE(back) << text;
        // Compares the address objects and not their texts, so a group lost or shifted in writing
        // or reading shows up. This also covers the addresses that are left out of the inet_ntop
        // comparison below.
        ASSERT_EQ(*back, a) << text;
        char ref[INET6_ADDRSTRLEN];
        // inet_ntop returns null when it fails and then leaves no usable text in ref, so this has
        // to hold before ref is compared. INET6_ADDRSTRLEN leaves room for the longest IPv6 text
        // and its terminating NUL.
        ASSERT_NE(inet_ntop(AF_INET6, b.data(), ref, sizeof ref), nullptr);
        bool compatible = true;  // ::a.b.c.d with a non-zero tail
        // Looks for twelve leading zero bytes, the first six groups. A mapped address fails this
        // at byte 10, which holds 0xff, so it is still compared with inet_ntop, which writes those
        // dotted as well.
        for (int i = 0; i < 12; ++i) compatible = compatible && b[i] == 0;
        compatible = compatible && (b[12] | b[13]) != 0;
        if (!compatible) {
            EXPECT_EQ(text, ref);
        }
    }
    for (std::uint32_t v : {0u, 1u, 0x7f000001u, 0xc0000201u, 0xffffffffu}) {
        // Shifting takes the bytes from the most significant down, whatever the byte order of the
        // machine; copying the integer's memory would reverse them on a little-endian one.
        // 0xc0000201 becomes 0xc0, 0x00, 0x02, 0x01, that is 192.0.2.1.
        const std::array<std::uint8_t, 4> b = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        char ref[INET_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET, b.data(), ref, sizeof ref), nullptr);
        EXPECT_EQ(cm::IpAddress::v4(b).to_string(), ref);
    }
}

// Changes a copy at three depths, a map entry, a list inside a record and the record list itself,
// then checks that the source still writes its first text. A shallow copy at one of these levels
// would let a change show through.
TEST(NetworkRecords, CopiesShareNothing) {
    // Written exactly as the writer puts it out: members in output order, none left out, times
    // with milliseconds. The same string can therefore serve as input and as expected output; a
    // time without its fraction would come back with ".000" and break the comparison.
    const std::string text =
        R"({"zeek":[{"$type":"zeek_x509","log_metadata":{"ts":"20240102T030405.678Z","uid":"C1"},"fingerprint":[1],)"
        R"("subject_cn":{"CN":"a"},"issuer_cn":{},"serial":"s","valid_from":"20240101T000000.000Z","valid_to":"20250101T000000.000Z",)"
        R"("signature_algorithm":"hidden","pubkey_algorithm":"hidden","exponent":3,"san_dns":["a"],"is_ca":true}]})";
    auto original = read_on<cm::CryptographicNetworkMetadata>(Route::Plain, text);
    // Ends the test with the reader's message if the text is refused, since the lines below
    // dereference the result.
    ASSERT_TRUE(original) << original.error().text();
    auto copy = *original;
    // std::get throws if the first record is of another kind. The reference points into the copy's
    // own list, so x may be used only until that list grows.
    auto& x = std::get<cm::X509CryptoMetadata>(copy.zeek()[0]);
    // The key "CN" already exists with the value "a", so this overwrites an entry and doesn't add
    // one. Shared map storage would make the source write "b".
    x.subject_cn["CN"] = "b";
    x.san_dns.emplace_back("c");
    // Comes after the edits through x on purpose: growing the list may move its records and leave
    // x dangling.
    copy.zeek().emplace_back(cm::TlsCryptoMetadata{});
    // The source must still hold one record, with "CN" as "a" and one entry in "san_dns".
    EXPECT_EQ(common::json::to_json(*original), text);
    // Guards the check above against passing for the wrong reason. If the edits had never reached
    // the copy, the source would be unchanged as well, but the two would then compare equal.
    EXPECT_FALSE(copy == *original);
}

}  // namespace
