// The connection and its transaction.
#include <algorithm>
#include <exception>

#include "internal.h"

namespace ibx {

using detail::client;
using detail::throwEngine;

Database::Database(std::string name) : name_(std::move(name)), impl_(std::make_unique<Impl>()) {
    client();  // the library is loaded when the connection object is created
}

Database::~Database() {
    try {
        close();
    } catch (...) {
    }
}

void Database::setDatabaseName(const std::string& dbName) {
    if (connected()) throw Error(kDatasetError, name_ + ": Datenbank ist bereits geöffnet");
    dbName_ = dbName;
}

void Database::setLogin(const std::string& user, const std::string& password) {
    user_ = user;
    password_ = password;
}

bool Database::connected() const { return static_cast<bool>(impl_->handle); }

namespace {
// A name with a host part ("host:path", "host/port:path", "inet://...") goes
// to a server; any other is a file of this machine.
bool localFileName(const std::string& name) {
    if (name.empty() || name[0] == '/') return true;
    return name.find(':') == std::string::npos;
}

std::string buildDpb(const std::string& user, const std::string& password, const std::string& dbName) {
    std::string dpb;
    dpb += static_cast<char>(isc_dpb_version1);
    auto addString = [&](char tag, const std::string& v) {
        dpb += tag;
        dpb += static_cast<char>(std::min<size_t>(v.size(), 255));
        dpb.append(v, 0, std::min<size_t>(v.size(), 255));
    };
    auto addInt = [&](char tag, int v) {
        dpb += tag;
        dpb += static_cast<char>(4);
        for (int k = 0; k < 4; ++k) dpb += static_cast<char>((v >> (8 * k)) & 0xff);
    };
    if (!user.empty()) addString(isc_dpb_user_name, user);
    if (!password.empty()) addString(isc_dpb_password, password);
    addInt(isc_dpb_sql_dialect, 3);
    // A local file only through the engine in this process: the client's
    // Loopback provider would try a file it cannot open on a server at
    // localhost, handing it the login.
    if (localFileName(dbName)) addString(isc_dpb_config, "Providers=Engine12");
    return dpb;
}
}  // namespace

void Database::open() {
    if (connected()) return;
    ISC_STATUS_ARRAY st;
    std::string dpb = buildDpb(user_, password_, dbName_);
    if (client().attach_database(st, static_cast<short>(dbName_.size()), dbName_.c_str(), impl_->handle.get(),
                                 static_cast<short>(dpb.size()), dpb.data()))
        throwEngine(st);
}

void Database::close() {
    if (!connected()) return;
    // Every step runs whatever the one before it did: the connection is
    // always detached, and the first failure is reported afterwards.
    std::exception_ptr failure;
    for (Query* q : queries_) {
        try {
            q->closeAndUnprepare();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    for (Transaction* t : transactions_)
        if (t->active()) t->endAtClose();
    ISC_STATUS_ARRAY st;
    if (client().detach_database(st, impl_->handle.get())) {
        // Nothing more can be freed here: the handle is forgotten, the failure reported.
        impl_->handle.release();
        throwEngine(st);
    }
    if (failure) std::rethrow_exception(failure);
}

void Database::executeImmediate(const std::string& sql) {
    if (!connected()) open();
    Transaction* t = defaultTransaction_;
    if (!t) throw Error(kDatasetError, name_ + ": keine Transaktion");
    if (!t->active()) t->start();
    ISC_STATUS_ARRAY st;
    if (client().dsql_execute_immediate(st, impl_->handle.get(), t->impl().handle.get(), 0, sql.c_str(), 3, nullptr))
        throwEngine(st);
}

void Database::createDatabase(int pageSize, const std::string& charset) {
    if (connected()) throw Error(kDatasetError, name_ + ": Datenbank ist bereits geöffnet");
    std::string dpb = buildDpb(user_, password_, dbName_);
    dpb += static_cast<char>(isc_dpb_page_size);
    dpb += static_cast<char>(4);
    for (int k = 0; k < 4; ++k) dpb += static_cast<char>((pageSize >> (8 * k)) & 0xff);
    dpb += static_cast<char>(isc_dpb_set_db_charset);
    dpb += static_cast<char>(std::min<size_t>(charset.size(), 255));
    dpb.append(charset, 0, std::min<size_t>(charset.size(), 255));
    dpb += static_cast<char>(isc_dpb_force_write);  // every page on the disk before a commit returns
    dpb += static_cast<char>(4);
    dpb.append("\x01\0\0\0", 4);
    ISC_STATUS_ARRAY st;
    if (client().create_database(st, static_cast<short>(dbName_.size()), dbName_.c_str(), impl_->handle.get(),
                                 static_cast<short>(dpb.size()), dpb.data(), 3))
        throwEngine(st);
}

Transaction::Transaction(Database& db, std::string name)
    : db_(db), name_(std::move(name)), impl_(std::make_unique<Impl>()) {
    db_.transactions_.push_back(this);
    if (!db_.defaultTransaction_) db_.defaultTransaction_ = this;
}

Transaction::~Transaction() {
    if (active()) endAtClose();
    auto& v = db_.transactions_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    if (db_.defaultTransaction_ == this) db_.defaultTransaction_ = nullptr;
}

bool Transaction::active() const { return static_cast<bool>(impl_->handle); }

void Transaction::endAtClose() noexcept {
    try {
        commit();
        return;
    } catch (...) {
    }
    try {
        rollback();
    } catch (...) {
    }
    impl_->handle.reset();  // still held only when the rollback failed too
}

void Transaction::start() {
    if (active()) return;
    if (!db_.connected()) db_.open();
    ISC_STATUS_ARRAY st;
    if (client().start_transaction(st, impl_->handle.get(), 1, db_.impl().handle.get(), 0, nullptr)) throwEngine(st);
}

void Transaction::commitRetaining() {
    if (!active()) throw Error(kDatasetError, name_ + ": Transaktion ist nicht aktiv");
    ISC_STATUS_ARRAY st;
    if (client().commit_retaining(st, impl_->handle.get())) throwEngine(st);
}

std::exception_ptr Transaction::closeQueriesHard() {
    std::exception_ptr failure;
    for (Query* q : db_.queries_) {
        if (&q->tr_ != this) continue;
        try {
            q->closeAndUnprepare();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    return failure;
}

// A query that could not be closed cleanly does not stop the transaction's
// end; its failure is reported once the transaction has ended.
void Transaction::commit() {
    if (!active()) throw Error(kDatasetError, name_ + ": Transaktion ist nicht aktiv");
    const std::exception_ptr failure = closeQueriesHard();
    ISC_STATUS_ARRAY st;
    if (client().commit_transaction(st, impl_->handle.get())) throwEngine(st);
    if (failure) std::rethrow_exception(failure);
}

void Transaction::rollback() {
    if (!active()) return;
    const std::exception_ptr failure = closeQueriesHard();
    ISC_STATUS_ARRAY st;
    if (client().rollback_transaction(st, impl_->handle.get())) throwEngine(st);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ibx
