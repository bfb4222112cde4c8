#pragma once
// The one transaction on a connection; the queries of the connection run in it.
#include <exception>
#include <memory>
#include <string>

#include "quenlor/ibx/errors.h"

namespace ibx {

class Database;

class Transaction {
public:
    explicit Transaction(Database& db, std::string name = "IBTransaction1");
    ~Transaction();  // when still active: commits, or rolls back when that fails; never throws
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    const std::string& name() const { return name_; }
    Database& database() { return db_; }
    void start();
    bool active() const;
    void commitRetaining();  // transaction and open queries stay open with their rows
    void commit();           // closes and unprepares every query of the connection first
    void rollback();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    friend class Database;
    friend class Query;
    std::exception_ptr closeQueriesHard();  // the first failure, after closing them all
    void endAtClose() noexcept;              // commit; when that fails, roll back; no message
    Database& db_;
    std::string name_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ibx
