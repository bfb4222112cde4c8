// The connection and its transaction.
#include <algorithm>

#include "internal.h"

namespace ibx {

using detail::client;
using detail::quoted;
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

bool Database::connected() const { return impl_->handle != 0; }

namespace {
std::string buildDpb(const std::string& user, const std::string& password, bool forceWrite) {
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
    if (forceWrite) addInt(isc_dpb_force_write, 1);
    return dpb;
}
}  // namespace

void Database::open() {
    if (connected()) return;
    ISC_STATUS_ARRAY st;
    std::string dpb = buildDpb(user_, password_, false);
    isc_db_handle h = 0;
    if (client().attach_database(st, static_cast<short>(dbName_.size()), dbName_.c_str(), &h,
                                 static_cast<short>(dpb.size()), dpb.data()))
        throwEngine(st);
    impl_->handle = h;
}

void Database::close() {
    if (!connected()) return;
    for (Query* q : queries_) {
        q->close();
        q->unprepare();
    }
    for (Transaction* t : transactions_)
        if (t->active()) t->commit();
    ISC_STATUS_ARRAY st;
    if (client().detach_database(st, &impl_->handle)) {
        // The handle is gone for us either way; keep nothing that points at it.
        impl_->handle = 0;
        throwEngine(st);
    }
    impl_->handle = 0;
}

void Database::executeImmediate(const std::string& sql) {
    if (!connected()) open();
    Transaction* t = defaultTransaction_;
    if (!t) throw Error(kDatasetError, name_ + ": keine Transaktion");
    if (!t->active()) t->start();
    ISC_STATUS_ARRAY st;
    if (client().dsql_execute_immediate(st, &impl_->handle, &t->impl().handle, 0, sql.c_str(), 3, nullptr))
        throwEngine(st);
}

void Database::createDatabase(const std::string& extraClauses) {
    if (connected()) throw Error(kDatasetError, name_ + ": Datenbank ist bereits geöffnet");
    std::string sql = "CREATE DATABASE " + quoted(dbName_, '\'');
    if (!user_.empty()) sql += " USER " + quoted(user_, '\'');
    if (!password_.empty()) sql += " PASSWORD " + quoted(password_, '\'');
    if (!extraClauses.empty()) sql += " " + extraClauses;
    ISC_STATUS_ARRAY st;
    isc_db_handle h = 0;
    isc_tr_handle tr = 0;
    if (client().dsql_execute_immediate(st, &h, &tr, 0, sql.c_str(), 3, nullptr)) throwEngine(st);
    impl_->handle = h;
}

// ---------------------------------------------------------------- Transaction


Transaction::Transaction(Database& db, std::string name)
    : db_(db), name_(std::move(name)), impl_(std::make_unique<Impl>()) {
    db_.transactions_.push_back(this);
    if (!db_.defaultTransaction_) db_.defaultTransaction_ = this;
}

Transaction::~Transaction() {
    try {
        if (active()) commit();
    } catch (...) {
    }
    auto& v = db_.transactions_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    if (db_.defaultTransaction_ == this) db_.defaultTransaction_ = nullptr;
}

bool Transaction::active() const { return impl_->handle != 0; }

void Transaction::start() {
    if (active()) return;
    if (!db_.connected()) db_.open();
    ISC_STATUS_ARRAY st;
    isc_tr_handle h = 0;
    if (client().start_transaction(st, &h, 1, &db_.impl().handle, 0, nullptr)) throwEngine(st);
    impl_->handle = h;
}

void Transaction::commitRetaining() {
    if (!active()) throw Error(kDatasetError, name_ + ": Transaktion ist nicht aktiv");
    ISC_STATUS_ARRAY st;
    if (client().commit_retaining(st, &impl_->handle)) throwEngine(st);
}

void Transaction::closeQueriesHard() {
    for (Query* q : db_.queries_) {
        if (&q->tr_ != this) continue;
        q->close();
        q->unprepare();
    }
}

void Transaction::commit() {
    if (!active()) throw Error(kDatasetError, name_ + ": Transaktion ist nicht aktiv");
    closeQueriesHard();
    ISC_STATUS_ARRAY st;
    if (client().commit_transaction(st, &impl_->handle)) throwEngine(st);
    impl_->handle = 0;
}

void Transaction::rollback() {
    if (!active()) return;
    closeQueriesHard();
    ISC_STATUS_ARRAY st;
    if (client().rollback_transaction(st, &impl_->handle)) throwEngine(st);
    impl_->handle = 0;
}

}  // namespace ibx
