/*
 * Resolves the Firebird client's functions at run time into one process-wide table that the
 * data-access layer calls through. The first successful client() call fills it under a mutex and
 * later calls return the same table, so the library name matters only until then. A failed load is
 * not remembered, and the next call tries again. Engine failures become exceptions in throwEngine,
 * while the quiet helpers ignore the engine's status.
 */
#include "client.h"

#include <dlfcn.h>

#include <mutex>

#include "handles.h"

#include "quenlor/ibx/ibx.h"

namespace ibx {
namespace {
std::string& libraryName() {
    static std::string name = "libfbclient.so.2";
    return name;
}
}  // namespace

void setClientLibraryName(const std::string& name) { libraryName() = name; }

void shutdownClient() noexcept {
    // Asks loadedClient() rather than client(), so that shutting down does not load a library
    // nobody used.
    if (const detail::Client* c = detail::loadedClient()) c->shutdown(10000, fb_shutrsn_app_stopped);
}
const std::string& clientLibraryName() { return libraryName(); }

namespace detail {

namespace {
Client c{};
bool loaded = false;
std::mutex m;
}  // namespace

// Takes the same lock as client(), so a table that is still being filled is not handed out.
const Client* loadedClient() {
    std::lock_guard lock(m);
    return loaded ? &c : nullptr;
}

const Client& client() {
    std::lock_guard lock(m);
    if (loaded) return c;
    const std::string name = libraryName();
    auto missing = [&]() -> Error {
        return Error(kClientError, "InterBase-DLL " + name + " wurde im Pfad nicht gefunden");
    };
    void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) throw missing();
    bool ok = true;
    // A missing symbol only clears ok; the lookups run on and the result is judged once, after the
    // last one.
    auto load = [&](auto& fn, const char* sym) {
        void* p = dlsym(h, sym);
        if (!p) ok = false;
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    load(c.attach_database, "isc_attach_database");
    load(c.detach_database, "isc_detach_database");
    load(c.start_transaction, "isc_start_transaction");
    load(c.commit_transaction, "isc_commit_transaction");
    load(c.commit_retaining, "isc_commit_retaining");
    load(c.rollback_transaction, "isc_rollback_transaction");
    load(c.dsql_allocate_statement, "isc_dsql_allocate_statement");
    load(c.dsql_prepare, "isc_dsql_prepare");
    load(c.dsql_describe, "isc_dsql_describe");
    load(c.dsql_describe_bind, "isc_dsql_describe_bind");
    load(c.dsql_execute, "isc_dsql_execute");
    load(c.dsql_fetch, "isc_dsql_fetch");
    load(c.dsql_free_statement, "isc_dsql_free_statement");
    load(c.dsql_sql_info, "isc_dsql_sql_info");
    load(c.dsql_execute_immediate, "isc_dsql_execute_immediate");
    load(c.create_database, "isc_create_database");
    load(c.open_blob2, "isc_open_blob2");
    load(c.create_blob2, "isc_create_blob2");
    load(c.get_segment, "isc_get_segment");
    load(c.put_segment, "isc_put_segment");
    load(c.close_blob, "isc_close_blob");
    load(c.cancel_blob, "isc_cancel_blob");
    load(c.interpret, "fb_interpret");
    load(c.vax_integer, "isc_vax_integer");
    load(c.decode_sql_date, "isc_decode_sql_date");
    load(c.decode_sql_time, "isc_decode_sql_time");
    load(c.decode_timestamp, "isc_decode_timestamp");
    load(c.shutdown, "fb_shutdown");
    // One missing function rejects the whole library. The pointers already stored are then stale,
    // but loaded stays false, so neither accessor returns them.
    if (!ok) {
        dlclose(h);
        throw missing();
    }
    loaded = true;
    return c;
}

std::string engineText(const ISC_STATUS* status) {
    const Client& c = client();
    std::string text;
    const ISC_STATUS* pv = status;
    // fb_interpret cuts a line to the buffer it is given: a line that fills
    // the buffer is read again from the same place into one twice as large.
    std::string line(256, '\0');
    bool firstLine = true;
    for (;;) {
        const ISC_STATUS* at = pv;
        const ISC_LONG n = c.interpret(line.data(), static_cast<unsigned>(line.size()), &pv);
        if (n <= 0) break;
        // With 256 bytes, 254 characters are accepted, but 255 may be a cut line: the buffer grows
        // to 512 and pv goes back, because the call has already moved it on.
        if (static_cast<size_t>(n) + 1 >= line.size()) {
            line.resize(line.size() * 2);
            pv = at;
            continue;
        }
        if (!firstLine && !(text.size() > 0 && text.back() == '\n')) text += "\r\n";
        text.append(line.data(), static_cast<size_t>(n));
        firstLine = false;
    }
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// This and the three helpers below are noexcept, so the library must be loaded by now: an
// exception from client() would end the process.
void detachQuietly(isc_db_handle* h) noexcept {
    ISC_STATUS_ARRAY st;
    client().detach_database(st, h);
}

void rollBackQuietly(isc_tr_handle* h) noexcept {
    ISC_STATUS_ARRAY st;
    client().rollback_transaction(st, h);
}

void dropQuietly(isc_stmt_handle* h) noexcept {
    ISC_STATUS_ARRAY st;
    client().dsql_free_statement(st, h, DSQL_drop);
}

void cancelQuietly(isc_blob_handle* h) noexcept {
    ISC_STATUS_ARRAY st;
    client().cancel_blob(st, h);
}

void throwEngine(const ISC_STATUS* status) {
    // engineText moves its own pointer through the vector, so status[1] still holds the first
    // error code.
    throw Error(kEngineError, engineText(status), static_cast<long>(status[1]));
}

}  // namespace detail
}  // namespace ibx
