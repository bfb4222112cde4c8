/*
 * Runs SQL through the engine's client library: a database owns the connection, transactions and
 * queries register with it, and results are held as rows in memory. Opening a query connects,
 * starts the transaction, prepares, binds the parameters, executes and fetches one row; later rows
 * come in as the caller moves on. Edits go into a separate row buffer and reach the engine through
 * helper queries built from generated statements. Ending a transaction or the connection first
 * closes and unprepares its queries, because statements, cursors and blob ids depend on them. The
 * database must outlive the transactions and queries that refer to it.
 */
#include "quenlor/ibx/ibx.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "client.h"
#include "sqlparams.h"

namespace ibx {

using detail::Client;
using detail::client;
using detail::equalsNoCase;
using detail::throwEngine;

namespace {

const char* kOpenDataset = "Operation bei geöffneter Datenmenge nicht ausführbar";
const char* kClosedDataset = "Operation bei geschlossener Datenmenge nicht ausführbar";

// The lowest bit of sqltype only says that the value may be null, so it is cleared before types
// are compared: 449 and 448 are both SQL_VARYING.
short baseType(const XSQLVAR& v) { return static_cast<short>(v.sqltype & ~1); }

bool isTextType(short t) { return t == SQL_TEXT || t == SQL_VARYING; }

// A literal ('...') or a quoted identifier ("..."): the text in the quote, each quote in it doubled.
std::string quoted(const std::string& text, char quote) {
    // The opening quote goes in first and the closing one at the end, so O'Neil in single quotes
    // becomes 'O''Neil' and an empty text becomes a bare pair of quotes.
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote) out += quote;
    }
    return out + quote;
}

// An XSQLDA with its own storage.
class Sqlda {
public:
    explicit Sqlda(int n = 1) { resize(n); }
    // Throws away the old contents, so the descriptor must be described again afterwards and
    // pointers taken from da() or var() no longer hold. There is room for at least one entry even
    // when n is 0.
    void resize(int n) {
        if (n < 1) n = 1;
        buf_.assign(XSQLDA_LENGTH(n), 0);
        da()->version = SQLDA_VERSION1;
        da()->sqln = static_cast<ISC_SHORT>(n);
    }
    XSQLDA* da() { return reinterpret_cast<XSQLDA*>(buf_.data()); }
    const XSQLDA* da() const { return reinterpret_cast<const XSQLDA*>(buf_.data()); }
    // The number of entries the engine reported, which can exceed the room in sqln until the
    // descriptor is resized and described again.
    int count() const { return da()->sqld; }
    XSQLVAR& var(int i) { return da()->sqlvar[i]; }
    const XSQLVAR& var(int i) const { return da()->sqlvar[i]; }

private:
    std::vector<char> buf_;
};

// One column value of one row. If null is set the other fields don't count; otherwise isInt
// chooses between i and s. Decimals, dates and floating-point numbers are kept as formatted text
// in s.
struct Cell {
    bool null = true;
    bool isInt = false;
    bool blobPending = false;  // a blob read only when its value is asked for
    ISC_QUAD blobId{};
    int64_t i = 0;
    std::string s;
};
using Row = std::vector<Cell>;

// Null and empty text both come out as "", so a caller who must tell them apart has to look at the
// null flag.
std::string cellText(const Cell& c) {
    if (c.null) return "";
    if (c.isInt) return std::to_string(c.i);
    return c.s;
}

// Text is read up to the first character that doesn't fit a decimal integer: "12.50" gives 12, and
// text with no leading number gives 0.
int64_t cellInt(const Cell& c) {
    if (c.null) return 0;
    if (c.isInt) return c.i;
    return std::strtoll(c.s.c_str(), nullptr, 10);
}

// Turns a scaled integer into decimal text without going through floating point. With v = -5 and
// scale = -2 the digits "5" are padded to "005", the point goes in two places from the end, and
// the result is "-0.05".
std::string scaledText(int64_t v, int scale) {
    if (scale >= 0) return std::to_string(v);
    bool neg = v < 0;
    // The sign is removed in unsigned arithmetic because the smallest int64_t has no positive
    // counterpart and negating it as signed would overflow.
    std::string digits = std::to_string(neg ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
    size_t places = static_cast<size_t>(-scale);
    while (digits.size() <= places) digits.insert(0, "0");
    digits.insert(digits.size() - places, ".");
    return (neg ? "-" : "") + digits;
}

}  // namespace

// ---------------------------------------------------------------- Database

struct Database::Impl {
    isc_db_handle handle = 0;
};

struct Transaction::Impl {
    isc_tr_handle handle = 0;
};

Database::Database(std::string name) : name_(std::move(name)), impl_(std::make_unique<Impl>()) {
    client();  // the library is loaded when the connection object is created
}

// close() reports engine failures by throwing, and an exception leaving a destructor would end the
// program, so it stops here.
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

// Both values are read when a connection is opened or a database is created, so a change made
// while connected counts only from the next open. An empty value is left out altogether.
void Database::setLogin(const std::string& user, const std::string& password) {
    user_ = user;
    password_ = password;
}

bool Database::connected() const { return impl_->handle != 0; }

namespace {
// Builds the attach parameter block: a version byte, then for each entry a tag, a length byte and
// the value. The length has a single byte, which is why strings stop at 255.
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
        // Integers are stored low byte first whatever the machine's own order, so dialect 3 is
        // written as 03 00 00 00.
        for (int k = 0; k < 4; ++k) dpb += static_cast<char>((v >> (8 * k)) & 0xff);
    };
    if (!user.empty()) addString(isc_dpb_user_name, user);
    if (!password.empty()) addString(isc_dpb_password, password);
    addInt(isc_dpb_sql_dialect, 3);
    if (forceWrite) addInt(isc_dpb_force_write, 1);
    return dpb;
}
}  // namespace

// Does nothing when already connected. The handle is stored only after a successful attach, so a
// failure leaves the object disconnected.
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

// The order matters: statements go first, then the transactions still active are committed, and
// only then is the connection detached, since the engine refuses to detach while transactions are
// open. Pending work is therefore kept, not rolled back. If a commit throws, the connection stays
// open.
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

// Runs one statement without parameters in the default transaction, connecting and starting it if
// needed. It doesn't commit, so the effect lasts only once that transaction is committed.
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
    // Both handles start at zero because there is no connection or transaction yet; the statement
    // itself creates the database and fills the connection handle. On success the object is
    // connected, with no separate open().
    if (client().dsql_execute_immediate(st, &h, &tr, 0, sql.c_str(), 3, nullptr)) throwEngine(st);
    impl_->handle = h;
}

// ---------------------------------------------------------------- Transaction


Transaction::Transaction(Database& db, std::string name)
    : db_(db), name_(std::move(name)), impl_(std::make_unique<Impl>()) {
    db_.transactions_.push_back(this);
    // The first transaction created for a database becomes the one executeImmediate uses; later
    // ones don't replace it.
    if (!db_.defaultTransaction_) db_.defaultTransaction_ = this;
}

// An active transaction is committed, not rolled back, and a failure to do so is swallowed. The
// object then leaves the database's list so that Database::close() can't reach a dead pointer. If
// it was the default, no other transaction takes its place until a new one is created.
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

// Connects first if necessary. The empty parameter block means the engine's default transaction
// settings apply.
void Transaction::start() {
    if (active()) return;
    if (!db_.connected()) db_.open();
    ISC_STATUS_ARRAY st;
    isc_tr_handle h = 0;
    if (client().start_transaction(st, &h, 1, &db_.impl().handle, 0, nullptr)) throwEngine(st);
    impl_->handle = h;
}

// Makes the work permanent but keeps the same handle and context, so open cursors, fetched rows
// and prepared statements stay usable, unlike after commit().
void Transaction::commitRetaining() {
    if (!active()) throw Error(kDatasetError, name_ + ": Transaktion ist nicht aktiv");
    ISC_STATUS_ARRAY st;
    if (client().commit_retaining(st, &impl_->handle)) throwEngine(st);
}

// Ends every query bound to this transaction, dropping its statement as well as its cursor and
// fetched rows. Queries on the same database that use another transaction are left alone.
void Transaction::closeQueriesHard() {
    for (Query* q : db_.queries_) {
        if (&q->tr_ != this) continue;
        q->close();
        q->unprepare();
    }
}

// Queries are closed before the engine is asked, so after a failed commit they are closed although
// the transaction still counts as active and can be rolled back.
void Transaction::commit() {
    if (!active()) throw Error(kDatasetError, name_ + ": Transaktion ist nicht aktiv");
    closeQueriesHard();
    ISC_STATUS_ARRAY st;
    if (client().commit_transaction(st, &impl_->handle)) throwEngine(st);
    impl_->handle = 0;
}

// Unlike commit(), this is a quiet no-op when nothing is active, so error paths may call it
// without checking.
void Transaction::rollback() {
    if (!active()) return;
    closeQueriesHard();
    ISC_STATUS_ARRAY st;
    if (client().rollback_transaction(st, &impl_->handle)) throwEngine(st);
    impl_->handle = 0;
}

// ---------------------------------------------------------------- UpdateSQL

UpdateSQL::UpdateSQL(std::string name, std::string table, std::vector<std::string> columns, std::string key)
    : name_(std::move(name)) {
    // Names are quoted throughout, which keeps their case and permits characters a plain SQL name
    // can't have. For table ITEM and column NAME, col gives "ITEM"."NAME" and par gives :"NAME".
    auto q = [](const std::string& id) { return quoted(id, '"'); };
    const std::string t = q(table);
    auto col = [&](const std::string& c) { return t + "." + q(c); };
    auto par = [&](const std::string& c) { return ":" + q(c); };
    std::string list, values, sets;
    for (size_t i = 0; i < columns.size(); ++i) {
        const char* sep = i ? ",\n  " : "\n  ";
        list += sep + col(columns[i]);
        values += sep + par(columns[i]);
        sets += sep + col(columns[i]) + " = " + par(columns[i]);
    }
    refresh_ = "Select " + list + "\nfrom " + t + "\nwhere\n  " + col(key) + " = " + par(key);
    // The key is matched against OLD_ plus its name, which Query::post() fills from the row as it
    // was before the edit. That way the row is still found when the edit changes the key itself.
    modify_ = "update " + t + "\nset" + sets + "\nwhere\n  " + col(key) + " = " + par("OLD_" + key);
    insert_ = "insert into " + t + "\n  (" + list + ")\nvalues\n  (" + values + ")";
    delete_ = "delete from " + t + "\nwhere\n  " + col(key) + " = " + par("OLD_" + key);
}

// ---------------------------------------------------------------- Query

struct Query::Impl {
    isc_stmt_handle stmt = 0;
    bool prepared = false;
    int stmtType = 0;
    bool cursorOpen = false;
    bool exhausted = true;
    detail::ParsedSql parsed;
    bool parsedValid = false;
    std::vector<Param> params;     // one per distinct name
    // Links each placeholder to its parameter; a name used twice in the SQL gives two entries here
    // with the same index.
    std::vector<int> positions;    // '?' index -> params index
    Sqlda in, out;
    // The output descriptor holds raw pointers into outBuf and outInd, so neither may be resized
    // between prepare() and the last fetch.
    std::vector<std::vector<char>> outBuf;
    std::vector<short> outInd;
    // Copies of what the engine described. bindParams overwrites the descriptor on each execution,
    // so the original types, scales and lengths must be kept apart from it.
    std::vector<short> inTypes, inScales;   // as described
    std::vector<ISC_SHORT> inLens;
    // storage for bound input values during one execution
    std::vector<int64_t> inInt;
    std::vector<ISC_QUAD> inBlob;
    std::vector<short> inInd;
    // result
    std::vector<Row> rows;
    // Index into rows of the current row. It stays on the last row when next() runs past the end;
    // eof alone tells that the end was reached.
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
    // editRow takes the new values while an edit or insert is in progress; oldRow keeps the values
    // from before and feeds the OLD_ parameters.
    Row editRow, oldRow;
    // Helper queries, created at first use and kept so that their statements can stay prepared.
    // They register with the database like other queries and are closed along with them.
    std::unique_ptr<Query> insertQ, modifyQ, genQ;
};

Query::Query(Database& db, Transaction& tr, std::string name)
    : db_(db), tr_(tr), name_(std::move(name)), impl_(std::make_unique<Impl>()) {
    db_.queries_.push_back(this);
}

Query::~Query() {
    try {
        close();
        unprepare();
    } catch (...) {
    }
    auto& v = db_.queries_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

// Throws every time, so the code after a failed check relies on never being reached.
void Query::datasetError(const std::string& text) const { throw Error(kDatasetError, name_ + ": " + text); }

// Resets everything derived from the old text: the cursor, the statement and the parameters with
// their values. Values must therefore be set after the SQL, and references from paramByName don't
// survive this call, even when the text is the same.
void Query::setSQL(const std::string& text) {
    close();
    unprepare();
    sql_ = text;
    impl_->parsedValid = false;
    impl_->params.clear();
    impl_->positions.clear();
}

void Query::sqlClear() { setSQL(""); }

void Query::sqlAdd(const std::string& line) { setSQL(sql_.empty() ? line : sql_ + "\n" + line); }

namespace {
// Parses once per SQL text, so values set before prepare() are not lost when prepare() calls this
// again. Names are merged without regard to case: the names A, B, a give two parameters and the
// positions 0, 1, 0.
void parseInto(Query::Impl& im, const std::string& sql) {
    if (im.parsedValid) return;
    im.parsed = detail::parseParams(sql);
    im.params.clear();
    im.positions.clear();
    for (const auto& n : im.parsed.names) {
        int idx = -1;
        for (size_t k = 0; k < im.params.size(); ++k)
            if (equalsNoCase(im.params[k].name(), n)) idx = static_cast<int>(k);
        if (idx < 0) {
            im.params.emplace_back(n);
            idx = static_cast<int>(im.params.size() - 1);
        }
        im.positions.push_back(idx);
    }
    im.parsedValid = true;
}
}  // namespace

// Works before the query is prepared or even connected, because the names come from the SQL text
// alone. The reference holds until the SQL is changed.
Param& Query::paramByName(const std::string& name) {
    parseInto(*impl_, sql_);
    for (auto& p : impl_->params)
        if (equalsNoCase(p.name(), name)) {
            p.owner_ = this;
            return p;
        }
    datasetError("Parameter '" + name + "' nicht gefunden");
}

// An empty string isn't null here; bindParams decides that later from the type of the target.
void Param::setString(const std::string& value) {
    isNull_ = false;
    isText_ = true;
    text_ = value;
}
void Param::setInteger(int64_t value) {
    isNull_ = false;
    isText_ = false;
    int_ = value;
}
void Param::clear() {
    isNull_ = true;
    isText_ = false;
    text_.clear();
}

bool Query::prepared() const { return impl_->prepared; }

void Query::ensureReady() {
    if (!db_.connected()) db_.open();
    if (!tr_.active()) tr_.start();
}

// Drops the statement but not the fetched rows, so callers run close() first. Without a connection
// the handle is only forgotten, because the statement went with its attachment. An engine error is
// ignored.
void Query::unprepare() {
    Impl& im = *impl_;
    if (im.stmt) {
        ISC_STATUS_ARRAY st;
        if (db_.connected()) client().dsql_free_statement(st, &im.stmt, DSQL_drop);
        im.stmt = 0;
    }
    im.prepared = false;
    im.cursorOpen = false;
}

// Gets the statement ready for repeated execution: it is allocated, prepared, described for output
// and input, and given its buffers. A second call returns at once. The prepared flag is set last,
// so a failure on the way leaves the query unprepared.
void Query::prepare() {
    Impl& im = *impl_;
    if (active_) throw Error(kDatasetError, "Datenmenge geöffnet.");
    if (im.prepared) return;
    ensureReady();
    parseInto(im, sql_);
    const Client& c = client();
    ISC_STATUS_ARRAY st;
    if (!im.stmt && c.dsql_allocate_statement(st, &db_.impl().handle, &im.stmt)) throwEngine(st);
    isc_tr_handle* th = &tr_.impl().handle;
    // Twenty columns are tried first to save a call for ordinary queries. With 25 columns the
    // engine reports sqld = 25 against sqln = 20, and the descriptor is enlarged and described
    // again below.
    im.out.resize(20);
    if (c.dsql_prepare(st, th, &im.stmt, 0, im.parsed.text.c_str(), 3, im.out.da())) {
        // The cleanup call gets its own status array; using st would overwrite the error that is
        // about to be reported.
        ISC_STATUS_ARRAY st2;
        c.dsql_free_statement(st2, &im.stmt, DSQL_drop);
        im.stmt = 0;
        throwEngine(st);
    }
    if (im.out.da()->sqld > im.out.da()->sqln) {
        im.out.resize(im.out.da()->sqld);
        if (c.dsql_describe(st, &im.stmt, 1, im.out.da())) throwEngine(st);
    }
    im.in.resize(std::max<int>(1, static_cast<int>(im.positions.size())));
    if (c.dsql_describe_bind(st, &im.stmt, 1, im.in.da())) throwEngine(st);
    if (im.in.da()->sqld > im.in.da()->sqln) {
        im.in.resize(im.in.da()->sqld);
        if (c.dsql_describe_bind(st, &im.stmt, 1, im.in.da())) throwEngine(st);
    }
    // statement type
    char item = isc_info_sql_stmt_type;
    char res[16] = {};
    if (c.dsql_sql_info(st, &im.stmt, 1, &item, sizeof res, res)) throwEngine(st);
    // The reply is the item code, a two-byte length and then the value, low byte first. A length
    // of 04 00 followed by 01 00 00 00 gives len = 4 and type 1, a select.
    int len = static_cast<int>(c.vax_integer(res + 1, 2));
    im.stmtType = static_cast<int>(c.vax_integer(res + 3, static_cast<short>(len)));
    // output buffers and column metadata
    int n = im.out.count();
    im.outBuf.assign(static_cast<size_t>(n), {});
    im.outInd.assign(static_cast<size_t>(n), 0);
    im.cols.clear();
    for (int i = 0; i < n; ++i) {
        XSQLVAR& v = im.out.var(i);
        Impl::Col col;
        col.name.assign(v.aliasname, static_cast<size_t>(v.aliasname_length));
        col.type = baseType(v);
        col.subType = v.sqlsubtype;
        col.scale = v.sqlscale;
        col.len = v.sqllen;
        // Must be read before sqltype is overwritten below; post() uses it to find columns that
        // need a value.
        col.nullable = (v.sqltype & 1) != 0;
        im.cols.push_back(col);
        // A varying text is preceded by its two-byte length, which sqllen doesn't include. Each
        // buffer has at least 8 bytes, enough for the widest fixed-size types.
        size_t size = static_cast<size_t>(v.sqllen) + (col.type == SQL_VARYING ? 2 : 0);
        im.outBuf[static_cast<size_t>(i)].assign(std::max<size_t>(size, 8), 0);
        v.sqldata = im.outBuf[static_cast<size_t>(i)].data();
        // The null bit is forced on so that the engine reports nulls through sqlind even for
        // columns described as not nullable.
        v.sqltype = static_cast<short>(col.type | 1);
        v.sqlind = &im.outInd[static_cast<size_t>(i)];
    }
    int m = im.in.count();
    im.inTypes.assign(static_cast<size_t>(m), 0);
    im.inScales.assign(static_cast<size_t>(m), 0);
    im.inLens.assign(static_cast<size_t>(m), 0);
    for (int i = 0; i < m; ++i) {
        im.inTypes[static_cast<size_t>(i)] = baseType(im.in.var(i));
        im.inScales[static_cast<size_t>(i)] = im.in.var(i).sqlscale;
        im.inLens[static_cast<size_t>(i)] = im.in.var(i).sqllen;
    }
    im.prepared = true;
}

namespace {
// Stores the text as a new blob in this transaction and returns its id, which the caller then
// binds as the value. An empty text gives a blob without segments.
void writeBlob(Database& db, Transaction& tr, const std::string& text, ISC_QUAD& id) {
    const Client& c = client();
    ISC_STATUS_ARRAY st;
    isc_blob_handle bh = 0;
    std::memset(&id, 0, sizeof id);
    if (c.create_blob2(st, &db.impl().handle, &tr.impl().handle, &bh, &id, 0, nullptr)) throwEngine(st);
    size_t pos = 0;
    while (pos < text.size()) {
        // A segment's length is passed as an unsigned short, so the text goes out in pieces: 70000
        // bytes become 32768, 32768 and 4464.
        size_t chunk = std::min<size_t>(text.size() - pos, 32768);
        if (c.put_segment(st, &bh, static_cast<unsigned short>(chunk), text.data() + pos)) {
            ISC_STATUS_ARRAY st2;
            c.close_blob(st2, &bh);
            throwEngine(st);
        }
        pos += chunk;
    }
    if (c.close_blob(st, &bh)) throwEngine(st);
}

std::string readBlob(Database& db, Transaction& tr, ISC_QUAD id) {
    const Client& c = client();
    ISC_STATUS_ARRAY st;
    isc_blob_handle bh = 0;
    if (c.open_blob2(st, &db.impl().handle, &tr.impl().handle, &bh, &id, 0, nullptr)) throwEngine(st);
    std::string out;
    char buf[32768];
    for (;;) {
        unsigned short got = 0;
        ISC_STATUS r = c.get_segment(st, &bh, &got, sizeof buf, buf);
        // isc_segment isn't a failure: the segment was longer than the buffer, the bytes received
        // are valid, and the next call delivers the rest.
        if (r == 0 || st[1] == isc_segment) {
            out.append(buf, got);
            continue;
        }
        if (st[1] == isc_segstr_eof) break;
        ISC_STATUS_ARRAY st2;
        c.close_blob(st2, &bh);
        throwEngine(st);
    }
    if (c.close_blob(st, &bh)) throwEngine(st);
    return out;
}
}  // namespace

namespace {
// Binds the parameters into the input descriptor; refuses too-long texts before anything runs.
void bindParams(Query::Impl& im, Database& db, Transaction& tr) {
    int m = im.in.count();
    // These vectors get their full size before the loop because the descriptor keeps pointers to
    // their elements; growing them later would leave those pointers dangling.
    im.inInt.assign(static_cast<size_t>(m), 0);
    im.inBlob.assign(static_cast<size_t>(m), ISC_QUAD{});
    im.inInd.assign(static_cast<size_t>(m), 0);
    // width checks first, so nothing (not even a blob) is written for a refused statement
    for (int i = 0; i < m && i < static_cast<int>(im.positions.size()); ++i) {
        const Param& p = im.params[static_cast<size_t>(im.positions[static_cast<size_t>(i)])];
        short t = im.inTypes[static_cast<size_t>(i)];
        // Lengths are compared in bytes, so in UTF-8 an umlaut counts as two. Nulls and integers
        // aren't checked here, nor are texts for targets that aren't text columns.
        if (!p.isNull() && p.isText() && isTextType(t) && p.text().size() > static_cast<size_t>(im.inLens[static_cast<size_t>(i)]))
            throw Error(kDatasetError,
                        quenlor::format("Versuch, String mit der Länge %d in einem Feld zu speichern, das nur %d "
                                        "aufnehmen kann",
                                        static_cast<int>(p.text().size()), static_cast<int>(im.inLens[static_cast<size_t>(i)])));
    }
    for (int i = 0; i < m; ++i) {
        XSQLVAR& v = im.in.var(i);
        size_t k = static_cast<size_t>(i);
        short t = im.inTypes[k];
        v.sqlind = &im.inInd[k];
        v.sqlscale = 0;
        if (i >= static_cast<int>(im.positions.size())) {
            // A placeholder the parser found no name for is bound as null, so that no descriptor
            // entry is left without an indicator.
            v.sqltype = static_cast<short>(SQL_TEXT | 1);
            v.sqllen = 0;
            v.sqldata = nullptr;
            im.inInd[k] = -1;
            continue;
        }
        const Param& p = im.params[static_cast<size_t>(im.positions[k])];
        // An empty text can't be converted to a number or a date, so for such targets it means
        // null. For text and blob columns it stays an empty value.
        bool null = p.isNull() || (p.isText() && p.text().empty() && !isTextType(t) && t != SQL_BLOB);
        if (null) {
            v.sqltype = static_cast<short>(t | 1);
            v.sqllen = im.inLens[k];
            v.sqlscale = im.inScales[k];
            static char dummy[8];
            // With the indicator at -1 the value isn't used; the shared dummy only provides an
            // address that isn't null.
            v.sqldata = dummy;
            im.inInd[k] = -1;
            continue;
        }
        if (t == SQL_BLOB) {
            if (p.isText()) writeBlob(db, tr, p.text(), im.inBlob[k]);
            else writeBlob(db, tr, std::to_string(p.integer()), im.inBlob[k]);
            v.sqltype = static_cast<short>(SQL_BLOB | 1);
            v.sqllen = sizeof(ISC_QUAD);
            v.sqldata = reinterpret_cast<ISC_SCHAR*>(&im.inBlob[k]);
        } else if (p.isText()) {
            // the parameter outlives the call; the engine only reads the bytes
            v.sqltype = static_cast<short>(SQL_TEXT | 1);
            // The text is sent as fixed-length characters and the engine converts it to the target
            // type. sqllen is a signed 16-bit number, hence the limit of 32767.
            v.sqllen = static_cast<ISC_SHORT>(std::min<size_t>(p.text().size(), 32767));
            v.sqldata = const_cast<char*>(p.text().data());
        } else {
            // Sent as a 64-bit integer with scale 0, whatever the target's width or scale. The
            // engine converts it, so 5 arrives in a column with two decimals as 5.00.
            im.inInt[k] = p.integer();
            v.sqltype = static_cast<short>(SQL_INT64 | 1);
            v.sqllen = sizeof(int64_t);
            v.sqldata = reinterpret_cast<ISC_SCHAR*>(&im.inInt[k]);
        }
        im.inInd[k] = 0;
    }
}
}  // namespace

// Appends the next row to rows and returns true, or returns false at the end of the cursor. It
// doesn't move the current row, so next(), locate() and fetchAll() can all build on it.
bool Query::fetchOne() {
    Impl& im = *impl_;
    if (im.exhausted || !im.cursorOpen) return false;
    const Client& c = client();
    ISC_STATUS_ARRAY st;
    ISC_STATUS r = c.dsql_fetch(st, &im.stmt, 1, im.out.da());
    // 100 is the engine's code for no more rows. Remembering it keeps later calls from fetching
    // past the end.
    if (r == 100) {
        im.exhausted = true;
        return false;
    }
    if (r != 0) throwEngine(st);
    Row row(im.cols.size());
    for (size_t i = 0; i < im.cols.size(); ++i) {
        Cell& cell = row[i];
        if (im.outInd[i] < 0) continue;
        cell.null = false;
        const char* d = im.outBuf[i].data();
        const auto& col = im.cols[i];
        switch (col.type) {
        // Fixed-length text is taken at its full width, including the blanks that pad it.
        case SQL_TEXT: cell.s.assign(d, static_cast<size_t>(col.len)); break;
        case SQL_VARYING: {
            unsigned short l;
            // The first two bytes hold the actual length; the buffer behind it may still contain
            // bytes of a longer earlier row.
            std::memcpy(&l, d, 2);
            cell.s.assign(d + 2, l);
            break;
        }
        case SQL_SHORT: case SQL_LONG: case SQL_INT64: {
            int64_t v = 0;
            if (col.type == SQL_SHORT) { int16_t x; std::memcpy(&x, d, 2); v = x; }
            else if (col.type == SQL_LONG) { int32_t x; std::memcpy(&x, d, 4); v = x; }
            else std::memcpy(&v, d, 8);
            if (col.scale == 0) {
                cell.isInt = true;
                cell.i = v;
            } else {
                // Scaled numbers become text, so 12345 with scale -2 is kept as "123.45" and loses
                // no precision.
                cell.s = scaledText(v, col.scale);
            }
            break;
        }
        case SQL_FLOAT: { float f; std::memcpy(&f, d, 4); cell.s = quenlor::format("%g", f); break; }
        case SQL_DOUBLE: case SQL_D_FLOAT: { double f; std::memcpy(&f, d, 8); cell.s = quenlor::format("%.15g", f); break; }
        case SQL_BOOLEAN: cell.isInt = true; cell.i = d[0] ? 1 : 0; break;
        case SQL_TYPE_DATE: {
            struct tm t {};
            c.decode_sql_date(reinterpret_cast<const ISC_DATE*>(d), &t);
            // struct tm counts months from 0 and years from 1900, so both are shifted before
            // printing.
            cell.s = quenlor::format("%02d.%02d.%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
            break;
        }
        case SQL_TYPE_TIME: {
            struct tm t {};
            c.decode_sql_time(reinterpret_cast<const ISC_TIME*>(d), &t);
            cell.s = quenlor::format("%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
            break;
        }
        case SQL_TIMESTAMP: {
            struct tm t {};
            c.decode_timestamp(reinterpret_cast<const ISC_TIMESTAMP*>(d), &t);
            cell.s = quenlor::format("%02d.%02d.%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                                     t.tm_hour, t.tm_min, t.tm_sec);
            break;
        }
        case SQL_BLOB:
            // Only the id is copied, so large texts cost nothing until a field is read. The id is
            // resolved in the query's own transaction, and commit and rollback clear the rows
            // before that ends.
            std::memcpy(&cell.blobId, d, sizeof cell.blobId);
            cell.blobPending = true;
            break;
        // A type not handled above reads as null instead of stopping the fetch.
        default: cell.null = true; break;
        }
    }
    im.rows.push_back(std::move(row));
    return true;
}

// Executes the statement and, for a select, fetches the first row at once so that eof() and the
// fields are right straight after opening. Other statements leave the query active with no rows
// and at its end.
void Query::runOpen() {
    Impl& im = *impl_;
    ensureReady();
    prepare();
    bindParams(im, db_, tr_);
    const Client& c = client();
    ISC_STATUS_ARRAY st;
    im.rows.clear();
    im.cur = 0;
    im.eof = true;
    im.state = Impl::State::Browse;
    bool isSelect = im.stmtType == isc_info_sql_stmt_select || im.stmtType == isc_info_sql_stmt_select_for_upd;
    if (c.dsql_execute(st, &tr_.impl().handle, &im.stmt, 1, im.in.count() ? im.in.da() : nullptr)) throwEngine(st);
    if (isSelect) {
        im.cursorOpen = true;
        im.exhausted = false;
        active_ = true;
        try {
            fetchOne();
        } catch (...) {
            // active_ is already set here, so the query must be closed again or a later open()
            // would return without doing anything.
            close();
            throw;
        }
        im.eof = im.rows.empty();
    } else {
        active_ = true;
    }
}

void Query::open() {
    if (active_) return;
    runOpen();
}

// Runs the statement without keeping a result and leaves it prepared for the next run. It refuses
// an open query, whose cursor belongs to the same statement.
void Query::execSQL() {
    if (active_) datasetError(kOpenDataset);
    Impl& im = *impl_;
    ensureReady();
    prepare();
    bindParams(im, db_, tr_);
    ISC_STATUS_ARRAY st;
    if (client().dsql_execute(st, &tr_.impl().handle, &im.stmt, 1, im.in.count() ? im.in.da() : nullptr))
        throwEngine(st);
    bool isSelect = im.stmtType == isc_info_sql_stmt_select || im.stmtType == isc_info_sql_stmt_select_for_upd;
    if (isSelect) {
        ISC_STATUS_ARRAY st2;
        // A select has opened a cursor that nobody will read; it is closed at once because the
        // statement can't be executed again while it is open.
        client().dsql_free_statement(st2, &im.stmt, DSQL_close);
    }
}

// Ends the cursor but keeps the statement prepared, so reopening is cheap. It may be called at any
// time, also twice; an edit in progress is dropped. The column metadata stays.
void Query::close() {
    Impl& im = *impl_;
    if (im.cursorOpen && im.stmt && db_.connected()) {
        ISC_STATUS_ARRAY st;
        client().dsql_free_statement(st, &im.stmt, DSQL_close);
    }
    im.cursorOpen = false;
    im.exhausted = true;
    im.rows.clear();
    im.rows.shrink_to_fit();
    im.cur = 0;
    im.eof = true;
    im.state = Impl::State::Browse;
    active_ = false;
}

// Reads the rest of the result without moving the current row; afterwards recordCount() covers the
// whole result.
void Query::fetchAll() {
    if (!active_) return;
    while (fetchOne()) {
    }
}

// Goes back to the first row in memory without running the query again.
void Query::first() {
    if (!active_) datasetError(kClosedDataset);
    impl_->cur = 0;
    impl_->eof = impl_->rows.empty();
}

void Query::next() {
    if (!active_) datasetError(kClosedDataset);
    Impl& im = *impl_;
    if (im.eof) return;
    // A row already in memory is used first; otherwise fetchOne() appends one, so the increased
    // index is valid either way. At the end the index stays where it is and only eof changes.
    if (im.cur + 1 < im.rows.size() || fetchOne()) {
        ++im.cur;
    } else {
        im.eof = true;
    }
}

bool Query::eof() const { return !active_ || impl_->eof; }

// Counts the rows fetched so far, not those in the full result: just after opening a select that
// finds 500 rows it gives 1.
int Query::recordCount() const { return active_ ? static_cast<int>(impl_->rows.size()) : 0; }

int Query::fieldCount() const { return static_cast<int>(impl_->cols.size()); }

// Ignores case and returns the first match, so when two columns share a name the later one is
// reachable only by position.
int Query::columnIndex(const std::string& name) const {
    const auto& cols = impl_->cols;
    for (size_t i = 0; i < cols.size(); ++i)
        if (equalsNoCase(cols[i].name, name)) return static_cast<int>(i);
    return -1;
}

Field Query::fieldByName(const std::string& name) const {
    int i = columnIndex(name);
    if (i < 0) datasetError("Das Feld '" + name + "' wurde nicht gefunden");
    return Field(this, i);
}

// Positions start at 1 for callers and at 0 inside: field(1) is cols[0].
Field Query::field(int position) const {
    if (position < 1 || position > fieldCount())
        datasetError(quenlor::format("Feldindex %d außerhalb des gültigen Bereichs", position));
    return Field(this, position - 1);
}

namespace {
// A fetched blob's text, read from the engine when first asked for.
const Cell& resolved(const Cell& c, Database& db, Transaction& tr) {
    if (c.blobPending) {
        // The text is stored in the cell although the caller sees it as const, so each cell reads
        // its blob only once. If the read throws, the cell stays pending and the next access tries
        // again.
        Cell& m = const_cast<Cell&>(c);
        m.s = readBlob(db, tr, c.blobId);
        m.blobPending = false;
    }
    return c;
}

// While an edit or insert is in progress the fields show the edit buffer, not the stored row. A
// null pointer means there is no current row; the field getters turn it into "", 0 or null.
const Cell* currentCell(const Query::Impl& im, bool active, int index) {
    if (!active) return nullptr;
    if (im.state != Query::Impl::State::Browse) return &im.editRow[static_cast<size_t>(index)];
    if (im.rows.empty() || im.cur >= im.rows.size()) return nullptr;
    return &im.rows[im.cur][static_cast<size_t>(index)];
}
}  // namespace

std::string Field::asString() const {
    const Cell* c = currentCell(*q_->impl_, q_->active_, index_);
    return c ? cellText(resolved(*c, q_->db_, q_->tr_)) : std::string();
}

int64_t Field::asInteger() const {
    const Cell* c = currentCell(*q_->impl_, q_->active_, index_);
    return c ? cellInt(resolved(*c, q_->db_, q_->tr_)) : 0;
}

bool Field::isNull() const {
    const Cell* c = currentCell(*q_->impl_, q_->active_, index_);
    return !c || c->null;
}

// Reads any fetched row without moving the current one. An unknown column throws, but a row
// outside those fetched gives "", and no further rows are fetched for it.
std::string Query::rowValue(int row, const std::string& column) const {
    int k = columnIndex(column);
    if (k < 0) datasetError("Das Feld '" + column + "' wurde nicht gefunden");
    const Impl& im = *impl_;
    if (!active_ || row < 0 || static_cast<size_t>(row) >= im.rows.size()) return "";
    return cellText(resolved(im.rows[static_cast<size_t>(row)][static_cast<size_t>(k)], db_, tr_));
}

const std::string& Field::name() const { return q_->impl_->cols[static_cast<size_t>(index_)].name; }

// ---------------------------------------------------------------- editing through a view

void Query::setKeyGenerator(std::string column, std::string generator, int increment) {
    keyColumn_ = std::move(column);
    generator_ = std::move(generator);
    increment_ = increment;
}

// Starts a new row with every column null, draws its key if a generator is set, then calls
// onNewRecord. Nothing is inserted until post(), and an edit already in progress is dropped.
void Query::append() {
    if (!active_) datasetError(kClosedDataset);
    Impl& im = *impl_;
    im.editRow.assign(im.cols.size(), Cell{});
    im.oldRow = im.editRow;
    im.state = Impl::State::Insert;
    if (!generator_.empty()) {
        int k = columnIndex(keyColumn_);
        if (k >= 0 && im.editRow[static_cast<size_t>(k)].null) {
            const std::string gen = quoted(generator_, '"');
            if (!im.genQ) im.genQ = std::make_unique<Query>(db_, tr_, name_ + "_KeyGenerator");
            std::string sql = quenlor::format("SELECT GEN_ID(%s, %d) FROM RDB$DATABASE", gen.c_str(), increment_);
            // Setting the same text again would discard the prepared statement, so it is set only
            // when the generator or the increment has changed.
            if (im.genQ->sql() != sql) im.genQ->setSQL(sql);
            im.genQ->close();
            try {
                im.genQ->open();
            } catch (...) {
                // Without a key the insert is abandoned, and the query goes back to browsing the
                // row it was on.
                im.state = Impl::State::Browse;
                throw;
            }
            Cell& kc = im.editRow[static_cast<size_t>(k)];
            kc.null = false;
            kc.isInt = true;
            // Generators work outside transactions, so a number drawn here stays used even if the
            // row is cancelled or rolled back, and keys can have gaps.
            kc.i = im.genQ->field(1).asInteger();
            im.genQ->close();
        }
    }
    // Called last, in insert mode and with the key in place, so the handler can read the key and
    // set default values.
    if (onNewRecord) onNewRecord(*this);
}

void Query::edit() {
    if (!active_) datasetError(kClosedDataset);
    Impl& im = *impl_;
    if (im.rows.empty() || im.cur >= im.rows.size()) datasetError("Datenmenge ist leer");
    // Works on a copy: the stored row stays as it is until post() succeeds, so cancel() has
    // nothing to restore.
    im.editRow = im.rows[im.cur];
    im.oldRow = im.editRow;
    im.state = Impl::State::Edit;
}

void Query::setFieldString(const std::string& column, const std::string& value) {
    Impl& im = *impl_;
    if (im.state == Impl::State::Browse) datasetError("Datenmenge ist nicht im Editier- oder Einfügemodus");
    int k = columnIndex(column);
    if (k < 0) datasetError("Das Feld '" + column + "' wurde nicht gefunden");
    Cell& c = im.editRow[static_cast<size_t>(k)];
    const auto& col = im.cols[static_cast<size_t>(k)];
    c.isInt = false;
    // An empty text means null here, in contrast to Param::setString.
    if (value.empty()) {
        c.null = true;
        c.s.clear();
        return;
    }
    c.null = false;
    // Text too long for its column is cut to the column's byte length: 12 bytes for a 10-byte
    // column keep the first 10. bindParams would refuse the same text.
    c.s = isTextType(col.type) && value.size() > static_cast<size_t>(col.len) ? value.substr(0, static_cast<size_t>(col.len))
                                                                               : value;
}

void Query::setFieldInteger(const std::string& column, int64_t value) {
    Impl& im = *impl_;
    if (im.state == Impl::State::Browse) datasetError("Datenmenge ist nicht im Editier- oder Einfügemodus");
    int k = columnIndex(column);
    if (k < 0) datasetError("Das Feld '" + column + "' wurde nicht gefunden");
    Cell& c = im.editRow[static_cast<size_t>(k)];
    c.null = false;
    c.isInt = true;
    c.i = value;
    c.s.clear();
}

void Query::setFieldNull(const std::string& column) {
    Impl& im = *impl_;
    if (im.state == Impl::State::Browse) datasetError("Datenmenge ist nicht im Editier- oder Einfügemodus");
    int k = columnIndex(column);
    if (k < 0) datasetError("Das Feld '" + column + "' wurde nicht gefunden");
    im.editRow[static_cast<size_t>(k)] = Cell{};
}

// Leaving the edit state is enough, as the fields read the stored row again and the buffers are
// overwritten by the next append() or edit().
void Query::cancel() { impl_->state = Impl::State::Browse; }

// Sends the edit buffer to the engine and, once that succeeds, puts it into the rows in memory. If
// a check or the statement fails, the query stays in its edit state, so the values can be
// corrected and posted again.
void Query::post() {
    Impl& im = *impl_;
    if (im.state == Impl::State::Browse) datasetError("Datenmenge ist nicht im Editier- oder Einfügemodus");
    for (size_t i = 0; i < im.cols.size(); ++i)
        if (!im.cols[i].nullable && im.editRow[i].null)
            throw Error(kDatasetError, "Feld '" + im.cols[i].name + "' muss einen Wert haben");
    if (!update_) datasetError("Keine Aktualisierungsanweisung");
    bool inserting = im.state == Impl::State::Insert;
    auto& q = inserting ? im.insertQ : im.modifyQ;
    if (!q) {
        q = std::make_unique<Query>(db_, tr_, update_->name());
        q->setSQL(inserting ? update_->insertSQL() : update_->modifySQL());
    }
    // Parsing is enough to learn the parameter names; execSQL() below prepares the statement when
    // it is first needed.
    parseInto(*q->impl_, q->sql_);
    auto& params = q->impl_->params;
    auto referencedOnce = [&](const std::string& name) {
        return std::count_if(params.begin(), params.end(), [&](const Param& p) { return equalsNoCase(p.name(), name); }) == 1;
    };
    // A large text (the file text of a quarter) is lent to its parameter instead of copied.
    std::vector<std::pair<Param*, Cell*>> lent;
    for (auto& p : params) {
        std::string col = p.name();
        Row* src = &im.editRow;
        // If a key goes from 7 to 8, the parameter ID gets 8 from editRow and OLD_ID gets 7 from
        // oldRow. The prefix is recognised in any case.
        if (col.size() > 4 && equalsNoCase(col.substr(0, 4), "OLD_")) {
            col = col.substr(4);
            src = &im.oldRow;
        }
        int k = columnIndex(col);
        if (k < 0) {
            p.clear();
            continue;
        }
        Cell& c = (*src)[static_cast<size_t>(k)];
        resolved(c, db_, tr_);
        if (c.null) p.clear();
        else if (c.isInt) p.setInteger(c.i);
        else if (src == &im.editRow && c.s.size() > 65536 && referencedOnce(p.name())) {
            // Setting an empty string first marks the parameter as non-null text; the swap then
            // moves the large text in, leaving the cell empty until giveBack runs.
            p.setString(std::string());
            p.text_.swap(c.s);
            lent.emplace_back(&p, &c);
        } else p.setString(c.s);
    }
    auto giveBack = [&] {
        // The texts must return to their cells before the parameters are cleared, or the clearing
        // would destroy them. It runs on success and on failure, and before editRow is moved into
        // the rows.
        for (auto& [p, c] : lent) c->s.swap(p->text_);
        for (auto& p : params) p.clear();
    };
    try {
        q->execSQL();
    } catch (...) {
        giveBack();
        throw;
    }
    giveBack();
    if (inserting) {
        // The new row goes after those fetched so far and becomes the current one. It holds the
        // values as posted; nothing is read back, so changes made by triggers don't show.
        im.rows.push_back(std::move(im.editRow));
        im.cur = im.rows.size() - 1;
    } else {
        im.rows[im.cur] = std::move(im.editRow);
    }
    im.editRow.clear();
    im.oldRow.clear();
    im.eof = false;
    im.state = Impl::State::Browse;
}

// Searches from the first row, fetching more only when those in memory don't match. If nothing is
// found, the whole result has been fetched and the current row is unchanged.
bool Query::locate(const std::string& column, int64_t value) {
    if (!active_) datasetError(kClosedDataset);
    int k = columnIndex(column);
    if (k < 0) datasetError("Das Feld '" + column + "' wurde nicht gefunden");
    Impl& im = *impl_;
    for (size_t i = 0;; ++i) {
        // A successful fetch appends exactly one row, so index i exists afterwards.
        if (i >= im.rows.size() && !fetchOne()) return false;
        const Cell& c = im.rows[i][static_cast<size_t>(k)];
        // A null converts to 0, so it is ruled out first; otherwise a search for 0 would stop at
        // empty fields.
        if (!c.null && cellInt(c) == value) {
            im.cur = i;
            im.eof = false;
            return true;
        }
    }
}

}  // namespace ibx
