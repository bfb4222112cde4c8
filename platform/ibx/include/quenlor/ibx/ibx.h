#pragma once
// A small data-access layer over the Firebird client's isc_ interface:
// one connection, its transaction, queries that double as editable views,
// update objects and key generators. The client library is loaded at run time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quenlor/shell/error.h"

namespace ibx {

using quenlor::Error;
// Kinds of Error raised here:
inline constexpr const char* kClientError = "EIBClientError";      // client library missing
inline constexpr const char* kEngineError = "EIBInterBaseError";   // the engine refused a call
inline constexpr const char* kDatasetError = "EDatabaseError";     // a rule of this layer

// The library name used for loading; tests may point it elsewhere before the
// first connection object of the process is created.
void setClientLibraryName(const std::string& name);
const std::string& clientLibraryName();

// Ends the client's and an embedded engine's threads, once every connection is closed.
void shutdownClient() noexcept;

class Transaction;
class Query;
class UpdateSQL;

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
    void close();  // the transaction's close action (commit), close every query, detach
    bool connected() const;

    void setDefaultTransaction(Transaction* t) { defaultTransaction_ = t; }
    Transaction* defaultTransaction() const { return defaultTransaction_; }

    // Runs one statement outside any query object (DDL of the schema tool).
    void executeImmediate(const std::string& sql);
    // Creates a new database file (dialect 3) and leaves the connection open on it.
    void createDatabase(const std::string& extraClauses);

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

class Transaction {
public:
    explicit Transaction(Database& db, std::string name = "IBTransaction1");
    ~Transaction();  // commits when still active; never throws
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
    void closeQueriesHard();
    Database& db_;
    std::string name_;
    std::unique_ptr<Impl> impl_;
};

// Refresh/modify/insert/delete statements of one table, in the quoted,
// table-qualified form: insert into "T" ("T"."A", ...) values (:"A", ...).
class UpdateSQL {
public:
    UpdateSQL(std::string name, std::string table, std::vector<std::string> columns, std::string key);
    const std::string& name() const { return name_; }
    const std::string& refreshSQL() const { return refresh_; }
    const std::string& modifySQL() const { return modify_; }
    const std::string& insertSQL() const { return insert_; }
    const std::string& deleteSQL() const { return delete_; }

private:
    std::string name_, refresh_, modify_, insert_, delete_;
};

class Field {
public:
    std::string asString() const;  // NULL reads as ""
    int64_t asInteger() const;     // NULL reads as 0
    bool isNull() const;
    const std::string& name() const;

private:
    friend class Query;
    Field(const Query* q, int index) : q_(q), index_(index) {}
    const Query* q_;
    int index_;
};

class Param {
public:
    explicit Param(std::string name = {}) : name_(std::move(name)) {}
    void setString(const std::string& value);  // refused when longer than the column's width
    void setInteger(int64_t value);
    void clear();  // NULL
    const std::string& name() const { return name_; }
    bool isNull() const { return isNull_; }
    bool isText() const { return isText_; }
    const std::string& text() const { return text_; }
    int64_t integer() const { return int_; }

private:
    friend class Query;
    std::string name_;
    bool isNull_ = true;
    bool isText_ = false;
    std::string text_;
    int64_t int_ = 0;
    Query* owner_ = nullptr;
};

class Query {
public:
    Query(Database& db, Transaction& tr, std::string name);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    const std::string& name() const { return name_; }

    // Statement text; any change closes the query and undoes its preparation.
    void setSQL(const std::string& text);
    void sqlClear();
    void sqlAdd(const std::string& line);
    const std::string& sql() const { return sql_; }

    void prepare();  // once; no-op when prepared. Refused while open: "Datenmenge geöffnet."
    void unprepare();
    bool prepared() const;

    void open();     // runs the statement; a non-SELECT runs once and leaves no rows. No-op when open.
    void close();
    void execSQL();  // refused while open
    bool active() const { return active_; }

    void fetchAll();
    void first();
    void next();
    bool eof() const;
    int recordCount() const;  // rows fetched so far
    // A fetched row's value by column name, as text ("" for NULL), without moving the current row.
    std::string rowValue(int row, const std::string& column) const;

    Param& paramByName(const std::string& name);
    Field fieldByName(const std::string& name) const;
    Field field(int position) const;  // 1-based
    int fieldCount() const;

    // Editable view.
    void setUpdateObject(UpdateSQL* u) { update_ = u; }
    void setKeyGenerator(std::string column, std::string generator, int increment);
    std::function<void(Query&)> onNewRecord;  // after the key is drawn
    void append();  // new row, every column NULL, key from the generator
    void edit();    // change the current row
    void setFieldString(const std::string& column, const std::string& value);  // cut to width, "" = NULL
    void setFieldInteger(const std::string& column, int64_t value);
    void setFieldNull(const std::string& column);
    void post();
    void cancel();
    bool locate(const std::string& column, int64_t value);

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    friend class Field;
    friend class Param;
    friend class Transaction;
    friend class Database;
    [[noreturn]] void datasetError(const std::string& text) const;
    void ensureReady();
    void runOpen();
    bool fetchOne();
    int columnIndex(const std::string& name) const;

    Database& db_;
    Transaction& tr_;
    std::string name_;
    std::string sql_;
    bool active_ = false;
    UpdateSQL* update_ = nullptr;
    std::string keyColumn_, generator_;
    int increment_ = 1;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ibx
