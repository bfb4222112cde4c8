#pragma once
// What the parts of the data-access layer share: the engine handles behind
// the public classes, the descriptors, the fetched rows and the blob calls.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client.h"
#include "handles.h"
#include "quenlor/ibx/ibx.h"
#include "sqlparams.h"

namespace ibx {

struct Database::Impl {
    detail::AttachmentHandle handle;
};

struct Transaction::Impl {
    detail::TransactionHandle handle;
};

namespace detail {

inline constexpr const char* kOpenDataset = "Operation bei geöffneter Datenmenge nicht ausführbar";
inline constexpr const char* kClosedDataset = "Operation bei geschlossener Datenmenge nicht ausführbar";

inline short baseType(const XSQLVAR& v) { return static_cast<short>(v.sqltype & ~1); }
inline bool isTextType(short t) { return t == SQL_TEXT || t == SQL_VARYING; }

// An XSQLDA with its own storage.
class Sqlda {
public:
    explicit Sqlda(int n = 1) { resize(n); }
    void resize(int n) {
        if (n < 1) n = 1;
        buf_.assign(XSQLDA_LENGTH(static_cast<std::size_t>(n)), 0);
        da()->version = SQLDA_VERSION1;
        da()->sqln = static_cast<ISC_SHORT>(n);
    }
    XSQLDA* da() { return reinterpret_cast<XSQLDA*>(buf_.data()); }
    const XSQLDA* da() const { return reinterpret_cast<const XSQLDA*>(buf_.data()); }
    int count() const { return da()->sqld; }
    XSQLVAR& var(int i) { return da()->sqlvar[i]; }
    const XSQLVAR& var(int i) const { return da()->sqlvar[i]; }

private:
    std::vector<char> buf_;
};

struct Cell {
    bool null = true;
    bool isInt = false;
    bool blobPending = false;  // a blob read only when its value is asked for
    ISC_QUAD blobId{};
    int64_t i = 0;
    std::string s;
};
using Row = std::vector<Cell>;

std::string cellText(const Cell& c);
int64_t cellInt(const Cell& c);

// Blob contents, written and read in the given transaction.
void writeBlob(Database& db, Transaction& tr, const std::string& text, ISC_QUAD& id);
std::string readBlob(Database& db, Transaction& tr, ISC_QUAD id);

}  // namespace detail

struct Query::Impl {
    detail::StatementHandle stmt;
    bool prepared = false;
    int stmtType = 0;
    bool cursorOpen = false;
    bool exhausted = true;
    detail::ParsedSql parsed;
    bool parsedValid = false;
    std::vector<Param> params;     // one per distinct name
    std::vector<int> positions;    // '?' index -> params index
    detail::Sqlda in, out;
    std::vector<std::vector<char>> outBuf;
    std::vector<short> outInd;
    std::vector<short> inTypes, inScales;   // as described
    std::vector<ISC_SHORT> inLens;
    // storage for bound input values during one execution
    std::vector<int64_t> inInt;
    std::vector<ISC_QUAD> inBlob;
    std::vector<short> inInd;
    // result
    std::vector<detail::Row> rows;
    size_t cur = 0;
    bool eof = true;
    // column metadata of the result
    struct Col {
        std::string name;
        short type = 0;
        short subType = 0;
        short scale = 0;
        int len = 0;
        bool nullable = true;
    };
    std::vector<Col> cols;
    // editing
    enum class State { Browse, Edit, Insert } state = State::Browse;
    detail::Row editRow, oldRow;
    std::unique_ptr<Query> insertQ, modifyQ, genQ;
};

namespace detail {

// Parameter names of the statement text, parsed once per text.
void parseInto(Query::Impl& im, const std::string& sql);
// Binds the parameters into the input descriptor; refuses too-long texts before anything runs.
void bindParams(Query::Impl& im, Database& db, Transaction& tr);
// A fetched blob's text, read from the engine when first asked for.
const Cell& resolved(const Cell& c, Database& db, Transaction& tr);
// The cell a field reads: the row being edited, else the current row; null when there is none.
const Cell* currentCell(const Query::Impl& im, bool active, int index);

}  // namespace detail
}  // namespace ibx
