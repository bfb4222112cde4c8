// A query's life: its statement text, opening, executing, closing, moving
// through the fetched rows and reading their columns.
#include <algorithm>
#include <exception>

#include "internal.h"

namespace ibx {

using detail::bindParams;
using detail::Cell;
using detail::cellInt;
using detail::cellText;
using detail::Client;
using detail::client;
using detail::currentCell;
using detail::equalsNoCase;
using detail::kClosedDataset;
using detail::kOpenDataset;
using detail::resolved;
using detail::throwEngine;

// The query enters itself in the database's list and the destructor takes it out again. The
// database must outlive the query, because the destructor still uses it.
Query::Query(Database& db, Transaction& tr, std::string name)
    : db_(db), tr_(tr), name_(std::move(name)), impl_(std::make_unique<Impl>()) {
    db_.queries_.push_back(this);
}

Query::~Query() {
    try {
        closeAndUnprepare();
    } catch (...) {  // a destructor reports nothing
    }
    auto& v = db_.queries_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void Query::datasetError(const std::string& text) const { throw Error(kDatasetError, name_ + ": " + text); }

// The new text is stored before the old statement is closed, so it stands even when closing
// throws. Parameter values are lost, and references from paramByName become invalid.
void Query::setSQL(const std::string& text) {
    sql_ = text;
    impl_->parsedValid = false;
    impl_->params.clear();
    impl_->positions.clear();
    closeAndUnprepare();
}

// Both steps run even if the first throws, so a refused close still leads to the statement being
// dropped. When both fail, the earlier failure is reported.
void Query::closeAndUnprepare() {
    std::exception_ptr failure;
    try {
        close();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        unprepare();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

void Query::sqlClear() { setSQL(""); }

// Each added line goes through setSQL, so it closes the query and discards parameter values. Add
// all the lines before setting parameters.
void Query::sqlAdd(const std::string& line) { setSQL(sql_.empty() ? line : sql_ + "\n" + line); }

bool Query::prepared() const { return impl_->prepared; }

// A transaction needs an open attachment, hence the order.
void Query::ensureReady() {
    if (!db_.connected()) db_.open();
    if (!tr_.active()) tr_.start();
}

void Query::unprepare() {
    Impl& im = *impl_;
    im.prepared = false;
    im.cursorOpen = false;
    if (!im.stmt) return;
    if (!db_.connected()) {
        im.stmt.release();  // it went with its attachment
        return;
    }
    ISC_STATUS_ARRAY st;
    // DSQL_drop frees the statement itself, while the DSQL_close used elsewhere ends only its
    // cursor and keeps the preparation for the next run.
    if (client().dsql_free_statement(st, im.stmt.get(), DSQL_drop)) {
        // Not used again either way: a new preparation allocates a new statement.
        im.stmt.release();
        throwEngine(st);
    }
}

void Query::runOpen() {
    Impl& im = *impl_;
    ensureReady();
    // Preparation must come before active_ is set, since prepare refuses an open query, and before
    // binding, which works on the input descriptor that prepare fills.
    prepare();
    bindParams(im, db_, tr_);
    const Client& c = client();
    ISC_STATUS_ARRAY st;
    im.rows.clear();
    im.cur = 0;
    im.eof = true;
    im.state = Impl::State::Browse;
    bool isSelect = im.stmtType == isc_info_sql_stmt_select || im.stmtType == isc_info_sql_stmt_select_for_upd;
    if (c.dsql_execute(st, tr_.impl().handle.get(), im.stmt.get(), 1, im.in.count() ? im.in.da() : nullptr))
        throwEngine(st);
    if (isSelect) {
        im.cursorOpen = true;
        im.exhausted = false;
        active_ = true;
        // The first row is fetched at once so that eof is right immediately after opening. If that
        // fails, the query is closed again instead of staying half open.
        try {
            fetchOne();
        } catch (...) {
            try {
                close();
            } catch (...) {  // the fetch's failure is the one reported
            }
            throw;
        }
        im.eof = im.rows.empty();
    } else {
        // A statement without a result set also counts as open, with no rows and eof true, until
        // close is called.
        active_ = true;
    }
}

void Query::open() {
    if (active_) return;
    runOpen();
}

// Runs the statement without making the query active or keeping rows.
void Query::execSQL() {
    if (active_) datasetError(kOpenDataset);
    Impl& im = *impl_;
    ensureReady();
    prepare();
    bindParams(im, db_, tr_);
    ISC_STATUS_ARRAY st;
    if (client().dsql_execute(st, tr_.impl().handle.get(), im.stmt.get(), 1, im.in.count() ? im.in.da() : nullptr))
        throwEngine(st);
    bool isSelect = im.stmtType == isc_info_sql_stmt_select || im.stmtType == isc_info_sql_stmt_select_for_upd;
    // Executing a select opens a cursor in the engine. It is closed here, since nothing will fetch
    // from it and the statement could not be executed again while it is open.
    if (isSelect && client().dsql_free_statement(st, im.stmt.get(), DSQL_close)) throwEngine(st);
}

void Query::close() {
    Impl& im = *impl_;
    // Worked out before the flags below are reset, because cursorOpen is cleared on the next line.
    const bool cursor = im.cursorOpen && im.stmt && db_.connected();
    im.cursorOpen = false;
    im.exhausted = true;
    im.rows.clear();
    im.rows.shrink_to_fit();
    im.cur = 0;
    im.eof = true;
    im.state = Impl::State::Browse;
    active_ = false;
    // The query counts as closed also when the engine refuses to close its cursor.
    ISC_STATUS_ARRAY st;
    if (cursor && client().dsql_free_statement(st, im.stmt.get(), DSQL_close)) throwEngine(st);
}

// Loads the remaining rows without moving the current one. Afterwards recordCount gives the full
// number.
void Query::fetchAll() {
    if (!active_) return;
    while (fetchOne()) {
    }
}

// Goes back within the rows already held, without asking the engine again. This works because
// fetched rows are kept until close.
void Query::first() {
    if (!active_) datasetError(kClosedDataset);
    impl_->cur = 0;
    impl_->eof = impl_->rows.empty();
}

void Query::next() {
    if (!active_) datasetError(kClosedDataset);
    Impl& im = *impl_;
    if (im.eof) return;
    // fetchOne appends a row, so cur + 1 is valid when it returns true. With two rows, the first
    // call moves cur from 0 to 1; the second finds nothing, sets eof and leaves cur at 1, so
    // fields still read the last row.
    if (im.cur + 1 < im.rows.size() || fetchOne()) {
        ++im.cur;
    } else {
        im.eof = true;
    }
}

bool Query::eof() const { return !active_ || impl_->eof; }

// Counts the rows fetched so far: 1 right after opening a select with several rows.
int Query::recordCount() const { return active_ ? static_cast<int>(impl_->rows.size()) : 0; }

int Query::fieldCount() const { return static_cast<int>(impl_->cols.size()); }

// Ignores case. With duplicate column names the first one is found.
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

// Positions count from 1, while Field keeps an index from 0.
Field Query::field(int position) const {
    if (position < 1 || position > fieldCount())
        datasetError(quenlor::format("Feldindex %d außerhalb des gültigen Bereichs", position));
    return Field(this, position - 1);
}

namespace detail {
// A fetched blob's text, read from the engine when first asked for.
const Cell& resolved(const Cell& c, Database& db, Transaction& tr) {
    if (c.blobPending) {
        // The text is cached in the stored row, so later reads skip the engine. The pending flag
        // is cleared only after the read succeeds, so a failed read is tried again next time.
        Cell& m = const_cast<Cell&>(c);
        m.s = readBlob(db, tr, c.blobId);
        m.blobPending = false;
    }
    return c;
}

const Cell* currentCell(const Query::Impl& im, bool active, int index) {
    if (!active) return nullptr;
    // Outside Browse the edit row takes precedence over the fetched rows, even when there are
    // none. The index is not checked here; it must come from a column lookup.
    if (im.state != Query::Impl::State::Browse) return &im.editRow[static_cast<size_t>(index)];
    if (im.rows.empty() || im.cur >= im.rows.size()) return nullptr;
    return &im.rows[im.cur][static_cast<size_t>(index)];
}
}  // namespace detail

std::string Field::asString() const {
    const Cell* c = currentCell(*q_->impl_, q_->active_, index_);
    return c ? cellText(resolved(*c, q_->db_, q_->tr_)) : std::string();
}

int64_t Field::asInteger() const {
    const Cell* c = currentCell(*q_->impl_, q_->active_, index_);
    return c ? cellInt(resolved(*c, q_->db_, q_->tr_)) : 0;
}

// Needs no blob read, as fetchOne has already recorded whether the value is null.
bool Field::isNull() const {
    const Cell* c = currentCell(*q_->impl_, q_->active_, index_);
    return !c || c->null;
}

// Rows count from 0 and the current row stays where it is. An unknown column throws even on a
// closed query, whereas a row not fetched yet gives an empty string.
std::string Query::rowValue(int row, const std::string& column) const {
    int k = columnIndex(column);
    if (k < 0) datasetError("Das Feld '" + column + "' wurde nicht gefunden");
    const Impl& im = *impl_;
    if (!active_ || row < 0 || static_cast<size_t>(row) >= im.rows.size()) return "";
    return cellText(resolved(im.rows[static_cast<size_t>(row)][static_cast<size_t>(k)], db_, tr_));
}

const std::string& Field::name() const { return q_->impl_->cols[static_cast<size_t>(index_)].name; }

}  // namespace ibx
