// Editing rows through a view: the update objects' statements, new rows with
// their key from the generator, changed rows, posting and finding a row.
#include <algorithm>

#include "internal.h"

namespace ibx {

using detail::Cell;
using detail::cellInt;
using detail::equalsNoCase;
using detail::isTextType;
using detail::kClosedDataset;
using detail::parseInto;
using detail::resolved;
using detail::Row;

Error missingValueError(const std::string& column) {
    return Error(kDatasetError, "Feld '" + column + "' muss einen Wert haben");
}

// Builds all four statements once from the table, its columns and the key. Parameters are named
// after their columns, which is how post() later finds their values. For table T, columns A and B
// and key A, quotes aside, modify_ reads: update T set T.A = :A, T.B = :B where T.A = :OLD_A.
UpdateSQL::UpdateSQL(std::string name, std::string table, std::vector<std::string> columns, std::string key)
    : name_(std::move(name)), columns_(columns) {
    auto q = [](const std::string& id) { return quotedName(id); };
    const std::string t = q(table);
    auto col = [&](const std::string& c) { return t + "." + q(c); };
    auto par = [&](const std::string& c) { return ":" + q(c); };
    std::string list, values, sets;
    for (size_t i = 0; i < columns.size(); ++i) {
        // The separator goes before each item, with the comma left out for the first, so no list
        // starts or ends with a comma.
        const char* sep = i ? ",\n  " : "\n  ";
        list += sep + col(columns[i]);
        values += sep + par(columns[i]);
        sets += sep + col(columns[i]) + " = " + par(columns[i]);
    }
    refresh_ = "Select " + list + "\nfrom " + t + "\nwhere\n  " + col(key) + " = " + par(key);
    // The where part uses the OLD_ value, so a row whose key was itself changed is still found
    // under its former key.
    modify_ = "update " + t + "\nset" + sets + "\nwhere\n  " + col(key) + " = " + par("OLD_" + key);
    insert_ = "insert into " + t + "\n  (" + list + ")\nvalues\n  (" + values + ")";
    delete_ = "delete from " + t + "\nwhere\n  " + col(key) + " = " + par("OLD_" + key);
}

void Query::setKeyGenerator(std::string column, std::string generator, int increment) {
    keyColumn_ = std::move(column);
    generator_ = std::move(generator);
    increment_ = increment;
}

void Query::append() {
    if (!active_) datasetError(kClosedDataset);
    Impl& im = *impl_;
    im.editRow.assign(im.cols.size(), Cell{});
    // The old row is blank too, so an OLD_ parameter cannot pick up values from an earlier edit.
    im.oldRow = im.editRow;
    // The state changes before the key and the handler are dealt with, because the setFieldXxx
    // methods refuse to work in Browse.
    im.state = Impl::State::Insert;
    if (!generator_.empty()) {
        int k = columnIndex(keyColumn_);
        if (k >= 0 && im.editRow[static_cast<size_t>(k)].null) {
            const std::string gen = quotedName(generator_);
            if (!im.genQ) im.genQ = std::make_unique<Query>(db_, tr_, name_ + "_KeyGenerator");
            std::string sql = quenlor::format("SELECT GEN_ID(%s, %d) FROM RDB$DATABASE", gen.c_str(), increment_);
            // The text is set again only when generator or increment changed; otherwise the helper
            // query is reused from one append() to the next.
            if (im.genQ->sql() != sql) im.genQ->setSQL(sql);
            im.genQ->close();
            try {
                // GEN_ID advances the generator outside transaction control, so a row that is
                // cancelled or rolled back leaves a gap in the keys.
                im.genQ->open();
            } catch (...) {
                // Without a key there is no new row to fill, so the view leaves insert mode before
                // the error goes on.
                im.state = Impl::State::Browse;
                throw;
            }
            Cell& kc = im.editRow[static_cast<size_t>(k)];
            kc.null = false;
            kc.isInt = true;
            kc.i = im.genQ->field(1).asInteger();
            im.genQ->close();
        }
    }
    // Called last, so the handler already sees the generated key and can fill in or replace
    // values.
    if (onNewRecord) onNewRecord(*this);
}

void Query::edit() {
    if (!active_) datasetError(kClosedDataset);
    Impl& im = *impl_;
    if (im.rows.empty() || im.cur >= im.rows.size()) datasetError("Datenmenge ist leer");
    // Changes go into a copy; im.rows keeps the former values until post() has succeeded. The
    // second copy feeds the OLD_ parameters.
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
    c.blobPending = false;  // the stored blob is not read back over the new value
    c.isInt = false;
    // An empty text is stored as NULL, so on a column that is not nullable it makes post() fail.
    if (value.empty()) {
        c.null = true;
        c.s.clear();
        return;
    }
    c.null = false;
    // Only text columns are cut: with a length of 10, a value of 12 bytes keeps its first 10.
    c.s = isTextType(col.type) && value.size() > static_cast<size_t>(col.len) ? value.substr(0, static_cast<size_t>(col.len))
                                                                               : value;
}

void Query::setFieldInteger(const std::string& column, int64_t value) {
    Impl& im = *impl_;
    if (im.state == Impl::State::Browse) datasetError("Datenmenge ist nicht im Editier- oder Einfügemodus");
    int k = columnIndex(column);
    if (k < 0) datasetError("Das Feld '" + column + "' wurde nicht gefunden");
    Cell& c = im.editRow[static_cast<size_t>(k)];
    c.blobPending = false;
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

// Changing the state is enough: im.rows was never touched, and the next append() or edit()
// overwrites both row buffers.
void Query::cancel() { impl_->state = Impl::State::Browse; }

// Checks the row, binds it to the insert or update statement, runs that, and only then changes
// im.rows. When a check or the statement throws, the state and the edited values remain, so the
// caller can correct them and post again, or cancel().
void Query::post() {
    Impl& im = *impl_;
    if (im.state == Impl::State::Browse) datasetError("Datenmenge ist nicht im Editier- oder Einfügemodus");
    for (size_t i = 0; i < im.cols.size(); ++i)
        if (!im.cols[i].nullable && im.editRow[i].null)
            throw missingValueError(im.cols[i].name);
    if (!update_) datasetError("Keine Aktualisierungsanweisung");
    bool inserting = im.state == Impl::State::Insert;
    // A reference to the member, so the statement created on first use is kept for later posts of
    // the same kind.
    auto& q = inserting ? im.insertQ : im.modifyQ;
    if (!q) {
        q = std::make_unique<Query>(db_, tr_, update_->name());
        q->setSQL(inserting ? update_->insertSQL() : update_->modifySQL());
    }
    parseInto(*q->impl_, q->sql_);
    auto& params = q->impl_->params;
    // A text can be lent to one parameter only; if the same name occurred twice, the second would
    // find the cell already emptied.
    auto referencedOnce = [&](const std::string& name) {
        return std::count_if(params.begin(), params.end(), [&](const Param& p) { return equalsNoCase(p.name(), name); }) == 1;
    };
    // A large text (the file text of a quarter) is lent to its parameter instead of copied.
    std::vector<std::pair<Param*, Cell*>> lent;
    for (auto& p : params) {
        std::string col = p.name();
        Row* src = &im.editRow;
        // OLD_ID, in any letter case, takes column ID from the row as it was before editing; other
        // names read the edited row.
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
        // Must come before the tests below, since a blob still pending has to be read into the
        // cell first.
        resolved(c, db_, tr_);
        if (c.null) p.clear();
        else if (c.isInt) p.setInteger(c.i);
        else if (src == &im.editRow && c.s.size() > 65536 && referencedOnce(p.name())) {
            p.setString(std::string());
            // The swap leaves the cell empty until giveBack() runs. The list holds pointers into
            // params and the row, so neither may be resized before then. A text of exactly 65536
            // bytes is still copied.
            p.text_.swap(c.s);
            lent.emplace_back(&p, &c);
        } else p.setString(c.s);
    }
    // Needed after success and failure alike: the row gets its long texts back before it is stored
    // or posted again. The swap comes first, so that clearing the parameters does not take the
    // texts along.
    auto giveBack = [&] {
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

// Searches from the first row, fetching further rows only when those already held do not match:
// with three rows held, i = 3 asks for the fourth. NULL never matches, not even 0. Without a
// match, the current position is not set here.
bool Query::locate(const std::string& column, int64_t value) {
    if (!active_) datasetError(kClosedDataset);
    int k = columnIndex(column);
    if (k < 0) datasetError("Das Feld '" + column + "' wurde nicht gefunden");
    Impl& im = *impl_;
    for (size_t i = 0;; ++i) {
        if (i >= im.rows.size() && !fetchOne()) return false;
        const Cell& c = im.rows[i][static_cast<size_t>(k)];
        if (!c.null && cellInt(c) == value) {
            im.cur = i;
            im.eof = false;
            return true;
        }
    }
}

}  // namespace ibx
