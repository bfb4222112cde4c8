#pragma once
// One connection to a database file.
#include <memory>
#include <string>
#include <vector>

#include "quenlor/ibx/errors.h"

namespace ibx {

class Transaction;
class Query;

class Database {
public:
    explicit Database(std::string name = "IBDatabase1");  // loads the client library, or throws
    ~Database();                                          // closes; never throws
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& name() const { return name_; }
    void setDatabaseName(const std::string& dbName);  // only while closed
    const std::string& databaseName() const { return dbName_; }
    void setLogin(const std::string& user, const std::string& password);
    const std::string& userName() const { return user_; }
    const std::string& password() const { return password_; }

    void open();   // attach, SQL dialect 3, no character set
    // Closes every query, commits an active transaction (when that commit fails
    // its work is rolled back without a message) and detaches, whatever failed before.
    void close();
    bool connected() const;

    void setDefaultTransaction(Transaction* t) { defaultTransaction_ = t; }
    Transaction* defaultTransaction() const { return defaultTransaction_; }

    // Runs one statement outside any query object (DDL of the schema tool).
    void executeImmediate(const std::string& sql);
    // Creates a new database file (dialect 3) with the given page size and
    // default character set, and leaves the connection open on it.
    void createDatabase(int pageSize, const std::string& charset);

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    friend class Transaction;
    friend class Query;
    std::string name_;
    std::string dbName_;
    std::string user_, password_;
    Transaction* defaultTransaction_ = nullptr;
    std::vector<Query*> queries_;
    std::vector<Transaction*> transactions_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ibx
