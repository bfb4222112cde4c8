#pragma once
// A statement with its parameters and, while open, its fetched rows; a query
// with an update object doubles as an editable view.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "quenlor/ibx/errors.h"
#include "quenlor/ibx/field.h"
#include "quenlor/ibx/param.h"

namespace ibx {

class Database;
class Transaction;
class UpdateSQL;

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
    void closeAndUnprepare();  // both happen; the first failure is reported after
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
