#pragma once
// The Firebird client library, loaded once per process with dlopen.
#include <ibase.h>

#include <string>

namespace ibx::detail {

struct Client {
    decltype(&isc_attach_database) attach_database;
    decltype(&isc_detach_database) detach_database;
    decltype(&isc_start_transaction) start_transaction;
    decltype(&isc_commit_transaction) commit_transaction;
    decltype(&isc_commit_retaining) commit_retaining;
    decltype(&isc_rollback_transaction) rollback_transaction;
    decltype(&isc_dsql_allocate_statement) dsql_allocate_statement;
    decltype(&isc_dsql_prepare) dsql_prepare;
    decltype(&isc_dsql_describe) dsql_describe;
    decltype(&isc_dsql_describe_bind) dsql_describe_bind;
    decltype(&isc_dsql_execute) dsql_execute;
    decltype(&isc_dsql_fetch) dsql_fetch;
    decltype(&isc_dsql_free_statement) dsql_free_statement;
    decltype(&isc_dsql_sql_info) dsql_sql_info;
    decltype(&isc_dsql_execute_immediate) dsql_execute_immediate;
    decltype(&isc_create_database) create_database;
    decltype(&isc_open_blob2) open_blob2;
    decltype(&isc_create_blob2) create_blob2;
    decltype(&isc_get_segment) get_segment;
    decltype(&isc_put_segment) put_segment;
    decltype(&isc_close_blob) close_blob;
    decltype(&isc_cancel_blob) cancel_blob;
    decltype(&fb_interpret) interpret;
    decltype(&isc_vax_integer) vax_integer;
    decltype(&isc_decode_sql_date) decode_sql_date;
    decltype(&isc_decode_sql_time) decode_sql_time;
    decltype(&isc_decode_timestamp) decode_timestamp;
    decltype(&fb_shutdown) shutdown;
};

// The client when it has been loaded already, else null.
const Client* loadedClient();

// Loads the library on first use; throws the client error when it cannot.
const Client& client();

// The engine's text for a failed call: its lines in order, joined by CR LF
// unless the text so far ends with LF, one final full stop removed.
std::string engineText(const ISC_STATUS* status);
[[noreturn]] void throwEngine(const ISC_STATUS* status);

}  // namespace ibx::detail
