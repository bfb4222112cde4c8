// Preparing a statement, binding its parameters into the input descriptor and
// decoding fetched rows from the output descriptor.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "internal.h"

namespace ibx {

using detail::baseType;
using detail::Cell;
using detail::Client;
using detail::client;
using detail::equalsNoCase;
using detail::parseInto;
using detail::Row;
using detail::throwEngine;

namespace {

// Places the decimal point by digits rather than floating point, so no precision is lost. With
// scale -2, 12345 gives 123.45; -5 is padded to 005 and gives -0.05.
std::string scaledText(int64_t v, int scale) {
    if (scale >= 0) return std::to_string(v);
    bool neg = v < 0;
    // Negating in unsigned arithmetic keeps the smallest int64_t from overflowing.
    std::string digits = std::to_string(neg ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
    size_t places = static_cast<size_t>(-scale);
    while (digits.size() <= places) digits.insert(0, "0");
    digits.insert(digits.size() - places, ".");
    return (neg ? "-" : "") + digits;
}

}  // namespace

namespace detail {

// Scaled numbers, dates and times are already text when they get here. A blob must go through
// resolved first, otherwise its text is still empty.
std::string cellText(const Cell& c) {
    if (c.null) return "";
    if (c.isInt) return std::to_string(c.i);
    return c.s;
}

int64_t cellInt(const Cell& c) {
    if (c.null) return 0;
    if (c.isInt) return c.i;
    // Reading stops at the first character that is not part of a whole number: 123.45 gives 123,
    // and text without leading digits gives 0.
    return std::strtoll(c.s.c_str(), nullptr, 10);
}

// Builds one Param per distinct name and maps each marker to it. For :A, :b, :a the params are A
// and b, and positions is 0, 1, 0, so setting A once fills both markers.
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

void bindParams(Query::Impl& im, Database& db, Transaction& tr) {
    int m = im.in.count();
    // The three arrays get their full size before any address in them is taken. Resizing them
    // later would leave the descriptor pointing at freed memory.
    im.inInt.assign(static_cast<size_t>(m), 0);
    im.inBlob.assign(static_cast<size_t>(m), ISC_QUAD{});
    im.inInd.assign(static_cast<size_t>(m), 0);
    // width checks first, so nothing (not even a blob) is written for a refused statement
    for (int i = 0; i < m && i < static_cast<int>(im.positions.size()); ++i) {
        const Param& p = im.params[static_cast<size_t>(im.positions[static_cast<size_t>(i)])];
        short t = im.inTypes[static_cast<size_t>(i)];
        // Lengths are compared in bytes. Nulls and integers are passed over, as are columns that
        // are not text.
        if (!p.isNull() && p.isText() && isTextType(t) && p.text().size() > static_cast<size_t>(im.inLens[static_cast<size_t>(i)]))
            throw Error(kDatasetError,
                        quenlor::format("Versuch, String mit der Länge %d in einem Feld zu speichern, das nur %d "
                                        "aufnehmen kann",
                                        static_cast<int>(p.text().size()), static_cast<int>(im.inLens[static_cast<size_t>(i)])));
    }
    for (int i = 0; i < m; ++i) {
        XSQLVAR& v = im.in.var(i);
        size_t k = static_cast<size_t>(i);
        // The type comes from the copy made by prepare, because the descriptor itself is
        // overwritten here on each execution.
        short t = im.inTypes[k];
        v.sqlind = &im.inInd[k];
        // Integers are sent unscaled: 5 for a column with two decimals means 5.00, not 0.05. The
        // null branch puts the described scale back.
        v.sqlscale = 0;
        // The engine may describe more inputs than there are named parameters; the surplus ones
        // are sent as NULL.
        if (i >= static_cast<int>(im.positions.size())) {
            v.sqltype = static_cast<short>(SQL_TEXT | 1);
            v.sqllen = 0;
            v.sqldata = nullptr;
            im.inInd[k] = -1;
            continue;
        }
        const Param& p = im.params[static_cast<size_t>(im.positions[k])];
        // Empty text cannot be converted to a number or a date, so it is sent as NULL there. For
        // text and blob columns it remains an empty value.
        bool null = p.isNull() || (p.isText() && p.text().empty() && !isTextType(t) && t != SQL_BLOB);
        if (null) {
            // The low bit of sqltype marks the value as nullable, so the engine looks at the
            // indicator, where -1 means NULL.
            v.sqltype = static_cast<short>(t | 1);
            v.sqllen = im.inLens[k];
            v.sqlscale = im.inScales[k];
            static char dummy[8];
            v.sqldata = dummy;
            im.inInd[k] = -1;
            continue;
        }
        // The contents are written first, in the same transaction, and the statement receives only
        // the resulting blob id.
        if (t == SQL_BLOB) {
            if (p.isText()) writeBlob(db, tr, p.text(), im.inBlob[k]);
            else writeBlob(db, tr, std::to_string(p.integer()), im.inBlob[k]);
            v.sqltype = static_cast<short>(SQL_BLOB | 1);
            v.sqllen = sizeof(ISC_QUAD);
            v.sqldata = reinterpret_cast<ISC_SCHAR*>(&im.inBlob[k]);
        } else if (p.isText()) {
            // the parameter outlives the call; the engine only reads the bytes
            v.sqltype = static_cast<short>(SQL_TEXT | 1);
            // Text is sent as SQL_TEXT whatever the column type, and the engine converts it. The
            // length field is a signed short, hence the limit.
            v.sqllen = static_cast<ISC_SHORT>(std::min<size_t>(p.text().size(), 32767));
            v.sqldata = const_cast<char*>(p.text().data());
        } else {
            // Copied into inInt because the descriptor holds an address that must remain valid
            // until the statement has been executed.
            im.inInt[k] = p.integer();
            v.sqltype = static_cast<short>(SQL_INT64 | 1);
            v.sqllen = sizeof(int64_t);
            v.sqldata = reinterpret_cast<ISC_SCHAR*>(&im.inInt[k]);
        }
        im.inInd[k] = 0;
    }
}

}  // namespace detail

// Works before the query is prepared or even connected, as names come from the text alone. The
// returned reference holds until the SQL text is set again.
Param& Query::paramByName(const std::string& name) {
    parseInto(*impl_, sql_);
    for (auto& p : impl_->params)
        if (equalsNoCase(p.name(), name)) {
            p.owner_ = this;
            return p;
        }
    datasetError("Parameter '" + name + "' nicht gefunden");
}

void Param::setString(const std::string& value) {
    isNull_ = false;
    isText_ = true;
    text_ = value;
}
// An earlier text may stay in text_; isText_ decides which value counts.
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

// Does nothing if already prepared, so opening again with other parameter values reuses the
// statement and its buffers.
void Query::prepare() {
    Impl& im = *impl_;
    if (active_) throw Error(kDatasetError, "Datenmenge geöffnet.");
    if (im.prepared) return;
    ensureReady();
    parseInto(im, sql_);
    const Client& c = client();
    ISC_STATUS_ARRAY st;
    // A handle left from an attempt that failed after this point is used again.
    if (!im.stmt && c.dsql_allocate_statement(st, db_.impl().handle.get(), im.stmt.get())) throwEngine(st);
    isc_tr_handle* th = tr_.impl().handle.get();
    im.out.resize(20);
    // Length 0 tells the engine that the text ends at its null character.
    if (c.dsql_prepare(st, th, im.stmt.get(), 0, im.parsed.text.c_str(), 3, im.out.da())) {
        im.stmt.reset();  // dropped quietly: the preparation's failure is the one reported
        throwEngine(st);
    }
    // sqld is the number of columns, sqln the room for them. With 25 columns the first 20 entries
    // do not suffice, so the descriptor grows to 25 and is described again.
    if (im.out.da()->sqld > im.out.da()->sqln) {
        im.out.resize(im.out.da()->sqld);
        if (c.dsql_describe(st, im.stmt.get(), 1, im.out.da())) throwEngine(st);
    }
    im.in.resize(std::max<int>(1, static_cast<int>(im.positions.size())));
    if (c.dsql_describe_bind(st, im.stmt.get(), 1, im.in.da())) throwEngine(st);
    // The text can hold '?' markers of its own, which the parser copies without listing a name, so
    // the engine may count more inputs than positions has.
    if (im.in.da()->sqld > im.in.da()->sqln) {
        im.in.resize(im.in.da()->sqld);
        if (c.dsql_describe_bind(st, im.stmt.get(), 1, im.in.da())) throwEngine(st);
    }
    // statement type
    char item = isc_info_sql_stmt_type;
    char res[16] = {};
    if (c.dsql_sql_info(st, im.stmt.get(), 1, &item, sizeof res, res)) throwEngine(st);
    // The reply is one item byte, a two-byte length and then the value, which is why the reads
    // start at offsets 1 and 3.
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
        // Must be read before sqltype is overwritten below with the null bit set for each column.
        col.nullable = (v.sqltype & 1) != 0;
        im.cols.push_back(col);
        // A VARCHAR arrives with a two-byte length in front, so 10 bytes of text need 12. Short
        // types still get 8 bytes.
        size_t size = static_cast<size_t>(v.sqllen) + (col.type == SQL_VARYING ? 2 : 0);
        im.outBuf[static_cast<size_t>(i)].assign(std::max<size_t>(size, 8), 0);
        // The descriptor keeps the address of this buffer for all later fetches, so outBuf must
        // not be resized while the statement is in use.
        v.sqldata = im.outBuf[static_cast<size_t>(i)].data();
        v.sqltype = static_cast<short>(col.type | 1);
        v.sqlind = &im.outInd[static_cast<size_t>(i)];
    }
    int m = im.in.count();
    im.inTypes.assign(static_cast<size_t>(m), 0);
    im.inScales.assign(static_cast<size_t>(m), 0);
    im.inLens.assign(static_cast<size_t>(m), 0);
    for (int i = 0; i < m; ++i) {
        // Kept apart because bindParams replaces type, scale and length in the descriptor with
        // those of the bound value.
        im.inTypes[static_cast<size_t>(i)] = baseType(im.in.var(i));
        im.inScales[static_cast<size_t>(i)] = im.in.var(i).sqlscale;
        im.inLens[static_cast<size_t>(i)] = im.in.var(i).sqllen;
    }
    // Set last, so that a failure in any step above makes the next call prepare from the start.
    im.prepared = true;
}

// Appends one row to rows and leaves cur alone; runOpen, next and fetchAll rely on that. Returns
// false at the end of the result and throws on an engine error.
bool Query::fetchOne() {
    Impl& im = *impl_;
    if (im.exhausted || !im.cursorOpen) return false;
    const Client& c = client();
    ISC_STATUS_ARRAY st;
    ISC_STATUS r = c.dsql_fetch(st, im.stmt.get(), 1, im.out.da());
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
        // A new cell is null by default, so a negative indicator needs no further work.
        if (im.outInd[i] < 0) continue;
        cell.null = false;
        const char* d = im.outBuf[i].data();
        const auto& col = im.cols[i];
        switch (col.type) {
        // CHAR values keep the blanks that pad them to the column's length.
        case SQL_TEXT: cell.s.assign(d, static_cast<size_t>(col.len)); break;
        case SQL_VARYING: {
            unsigned short l;
            std::memcpy(&l, d, 2);
            cell.s.assign(d + 2, l);
            break;
        }
        case SQL_SHORT: case SQL_LONG: case SQL_INT64: {
            int64_t v = 0;
            if (col.type == SQL_SHORT) { int16_t x; std::memcpy(&x, d, 2); v = x; }
            else if (col.type == SQL_LONG) { int32_t x; std::memcpy(&x, d, 4); v = x; }
            else std::memcpy(&v, d, 8);
            // Only unscaled numbers remain integers; the others become exact decimal text, which
            // cellInt later cuts at the point.
            if (col.scale == 0) {
                cell.isInt = true;
                cell.i = v;
            } else {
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
            // struct tm counts months from 0 and years from 1900, hence the additions.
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
            // Only the id is copied here. The contents are read by resolved when a field is first
            // asked for, so unread blobs cost nothing extra.
            std::memcpy(&cell.blobId, d, sizeof cell.blobId);
            cell.blobPending = true;
            break;
        default: cell.null = true; break;
        }
    }
    im.rows.push_back(std::move(row));
    return true;
}

}  // namespace ibx
