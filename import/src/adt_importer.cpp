/*
 * Runs one ADT import from input checks to the final commit. The file is loaded and its structure
 * vetted before the database is changed; then the site row and the newer columns are ensured, and
 * the rows from start to end are walked. Patient and code fields only collect in RecordBuffers
 * until field 4101 turns them into CurrentPatientId, under which the diagnosis rows that follow
 * are stored. The loaded text, that id and the cached column list are members shared by the steps,
 * so the steps depend on the order ImportAdtFile gives them. FinishImport commits what the walk
 * wrote.
 */
#include "quenlor/import/adt_importer.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "quenlor/shell/error.h"
#include "quenlor/shell/files.h"

namespace quenlor::import {
namespace {

constexpr const char* kNoQuarter = "Bitte das einzulesende Quartal eingeben";
constexpr const char* kNoSiteNumber = "Bitte erst die BSNR eingeben";
constexpr const char* kNotAdt = "Keine gültige ADT-Datei";
constexpr const char* kAlreadyRead = "Dieses Quartal wurde bereits eingelesen, Einleseprozedur wird beendet";
constexpr const char* kDone = "Fertig";
constexpr const char* kOpenError = "Datei %s kann nicht geöffnet werden. %s";

// Exclusive: drawBelow returns 0 to 15999999, which fits the INTEGER column SID.
constexpr uint32_t kRandomBound = 16000000;
constexpr size_t kSiteNumberChars = 12;
constexpr size_t kVendorChars = 100;

std::string_view prefix(std::string_view s, size_t n) { return s.substr(0, n); }

// Firebird pads the names in its system tables with blanks. Untrimmed, they would not equal the
// plain names setCut and createPatient look up.
std::string rightTrimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Reports progress after every processed row: the gauge only when its value
// changes, the window's messages about every 10 ms.
class ProgressPacer {
public:
    ProgressPacer(ProgressSink& sink, size_t lines) : sink_(sink), lines_(lines) {}
    void report(size_t row) {
        // The row counts from the top of the file, not from the start row: row 50 of 200 lines
        // shows 25. As the walk ends before the last line count is reached, the 100 comes from
        // FinishImport.
        const int v = progressValue(row, lines_);
        if (v != shown_) {
            shown_ = v;
            sink_.setProgress(v);
            sink_.repaint();
        }
        const auto now = std::chrono::steady_clock::now();
        // nextPump_ starts at the clock's epoch, so the first processed row pumps at once. The
        // steady clock keeps the pause even when the system time is changed.
        if (now >= nextPump_) {
            sink_.processMessages();
            nextPump_ = now + std::chrono::milliseconds(10);
        }
    }

private:
    ProgressSink& sink_;
    size_t lines_;
    int shown_ = 0;  // the import set the gauge to 0 before loading
    std::chrono::steady_clock::time_point nextPump_{};
};

}  // namespace

// The five own queries run in the same transaction as the shared ones, so they see rows this
// import has inserted but not yet committed. Insert, refresh and modify texts come from
// IBUpdateSQL1, which keeps the import writing the same columns as that object does.
AdtImporter::AdtImporter(db::PracticeDb& db)
    : db_(db),
      IQ_PATIENTEN_ID(db.IBDatabase1, db.IBTransaction1, "IQ_PATIENTEN_ID"),
      IQ_PATIENT_NEU(db.IBDatabase1, db.IBTransaction1, "IQ_PATIENT_NEU"),
      IQ_PATIENT_ZEILE(db.IBDatabase1, db.IBTransaction1, "IQ_PATIENT_ZEILE"),
      IQ_PATIENT_EGK(db.IBDatabase1, db.IBTransaction1, "IQ_PATIENT_EGK"),
      IQ_SPALTEN(db.IBDatabase1, db.IBTransaction1, "IQ_SPALTEN") {
    // RDB$DATABASE has exactly one row, so the generator steps once per open. Generators stand
    // outside transactions: a rolled-back import leaves a gap in the ids, not a duplicate.
    IQ_PATIENTEN_ID.setSQL("SELECT GEN_ID(\"PATIENTEN_ID_GEN\", 1) FROM RDB$DATABASE");
    IQ_PATIENT_NEU.setSQL(db.IBUpdateSQL1.insertSQL());
    IQ_PATIENT_ZEILE.setSQL(db.IBUpdateSQL1.refreshSQL());
    IQ_PATIENT_EGK.setSQL(db.IBUpdateSQL1.modifySQL());
    // patientColumns reads these four columns by position: name, type, length, NOT NULL flag. The
    // flag may sit on the column or on its domain; coalesce takes the first one set, and 0 means
    // NULL is allowed.
    IQ_SPALTEN.setSQL(
        "select rf.RDB$FIELD_NAME, f.RDB$FIELD_TYPE, f.RDB$FIELD_LENGTH, "
        "coalesce(rf.RDB$NULL_FLAG, f.RDB$NULL_FLAG, 0) from RDB$RELATION_FIELDS rf "
        "join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = " +
        db::sqlLiteral("PATIENTEN") + " order by rf.RDB$FIELD_POSITION");
}

AdtImporter::~AdtImporter() = default;

void AdtImporter::ImportAdtFile(const std::string& quarter, const std::string& siteNumberFirstLine,
                                UserDialogs& dialogs, ProgressSink& progress) {
    if (quarter.empty()) {
        dialogs.message(kNoQuarter);
        return;
    }
    if (!fileExists(db::siteNumberPath(db_.programFolder()))) {
        dialogs.message(kNoSiteNumber);
        return;
    }
    const std::optional<std::string> path = dialogs.openFile();
    if (!path) return;
    progress.setProgress(0);
    progress.repaint();
    // Both would otherwise carry over from an earlier import by the same object: the quarter check
    // would be skipped and an outdated column list used.
    quarterRecorded_ = false;
    columns_.reset();

    // Nothing has been written up to here, so a refused file leaves the database as it was.
    if (ReadAdtFile(*path) == ReadResult::NotAdt) {
        dialogs.message(kNotAdt);
        return;
    }
    PrepareStatements();
    // The site row comes first because UpgradeSchema's updates of BESNR change existing rows and
    // would set nothing in an empty table.
    EnsureSiteRow(siteNumberFirstLine);
    UpgradeSchema(quarter);
    WalkRecords(quarter, *path, dialogs, progress);
}

// table_ points at text_, so it is emptied before the text goes. Both table_ and structure_ are
// filled only once all checks have passed; after NotAdt or an exception they stay empty.
AdtImporter::ReadResult AdtImporter::ReadAdtFile(const std::string& path) {
    // The previous file is not needed any more; dropping it first keeps the peak low.
    table_ = FieldTable();
    structure_ = AdtStructure();
    text_.clear();
    std::string bytes;
    try {
        bytes = readWholeFile(path, kOpenError);
    } catch (const std::bad_alloc&) {
        // Running out of memory while reading gives the same error as running out of it in
        // fromBytes, so the caller sees one message for both.
        throw Error("EOutOfResources", "Text überschreitet Memo-Kapazität");
    }
    text_ = LoadedText::fromBytes(std::move(bytes));
    if (!firstLineIsAdt(text_)) return ReadResult::NotAdt;
    FieldTable table(text_);
    // A file without its header, its first record or its end is never half imported.
    const std::optional<AdtStructure> structure = findStructure(table);
    if (!structure) return ReadResult::NotAdt;
    // The copy still refers to the member text_, not to anything local, and stays valid until the
    // next ReadAdtFile clears that text.
    table_ = table;
    structure_ = *structure;
    return ReadResult::Accepted;
}

// Prepared once per import; the walk then only sets parameters and opens or executes these four.
// FinishImport closes them again.
void AdtImporter::PrepareStatements() {
    for (ibx::Query* q : {&db_.IQ_PAT1, &db_.IQ_PAT2, &db_.IQ_DIAGNOSEN, &db_.IQ_DAUERDIAGNOSEN}) {
        // A failed import may have left a lookup's result open; it must not block this one.
        if (q->active()) q->close();
        q->prepare();
    }
}

// Writes only into an empty BESNR: an existing row keeps its site number, vendor and random
// number. The vendor is the content of the file's first 0102 row, cut to 100 bytes.
void AdtImporter::EnsureSiteRow(const std::string& siteNumber) {
    const std::string site(prefix(siteNumber, kSiteNumberChars));
    const std::string vendor(prefix(table_.content(structure_.vendorRow), kVendorChars));

    ibx::Query& q = db_.IBQuery1;
    // IBQuery1 is shared by several steps. Each closes it before setting new SQL, so a step may
    // leave its own result open, as this one does when a row exists.
    q.close();
    q.setSQL("select count(*) from BESNR");
    q.open();
    const int64_t count = q.field(1).asInteger();
    if (count == 0) {
        const uint32_t number = seededDrawBelow(kRandomBound);
        q.close();
        q.setSQL("insert into BESNR VALUES(" + db::sqlLiteral(site) + ",NULL," + db::sqlLiteral(vendor) + "," +
                 std::to_string(number) + ")");
        q.execSQL();
    }
}

// The column SID doubles as the mark that the upgrade has run: when it exists, none of the five
// statements is executed. SIDGENDAT therefore keeps the quarter of the import that did the
// upgrade.
void AdtImporter::UpgradeSchema(const std::string& quarter) {
    ibx::Query& q = db_.IBQuery1;
    q.close();
    q.setSQL("select RDB$FIELD_NAME from RDB$RELATION_FIELDS where RDB$RELATION_NAME=" + db::sqlLiteral("BESNR") +
             " and RDB$FIELD_NAME=" + db::sqlLiteral("SID"));
    q.open();
    if (q.recordCount() > 0) return;

    const uint32_t number = seededDrawBelow(kRandomBound);
    const std::string statements[] = {
        "ALTER TABLE BESNR ADD SID INTEGER",
        "ALTER TABLE PATIENTEN ADD GENDAT VARCHAR(5) COLLATE WIN1251",
        "ALTER TABLE BESNR ADD SIDGENDAT VARCHAR(5) COLLATE WIN1251",
        "update BESNR set SID=" + std::to_string(number),
        "update BESNR set SIDGENDAT=" + db::sqlLiteral(quarter),
    };
    // The order matters, and so does the commit after each statement: Firebird makes a new column
    // usable at the commit, and the two updates name columns that were added just before.
    for (const std::string& sql : statements) {
        q.close();
        q.setSQL(sql);
        q.open();  // runs a statement without rows once
        db_.commitRetaining();
    }
    columns_.reset();  // PATIENTEN has a new column
}

// Goes through the rows in file order, with state carried between them in the buffers and
// CurrentPatientId. A record's patient fields count only when they stand before its 4101, and
// diagnoses go to the patient resolved last.
void AdtImporter::WalkRecords(const std::string& quarter, const std::string& path, UserDialogs& dialogs,
                              ProgressSink& progress) {
    ProgressPacer pacer(progress, text_.lineCount());
    RecordBuffers buffers;
    // The end line is the first from the start on whose content is "adt9": no row before it ends the walk.
    for (size_t row = structure_.startRow; row < structure_.endRow; ++row) {
        const std::string_view content = table_.content(row);
        const LineEffect effect = applyLine(table_.fieldId(row), content, buffers);
        if (effect == LineEffect::RecordStart) continue;
        switch (effect) {
        case LineEffect::Quarter:
            // Asked at the first 4101 of the file only. If the quarter is already there, the walk
            // ends before that patient is resolved, yet FinishImport still commits, stores the
            // path and reopens the views.
            if (!quarterRecorded_ && RecordQuarter(quarter, dialogs) == QuarterResult::AlreadyRead) {
                FinishImport(path, dialogs, progress);
                return;
            }
            ResolvePatient(buffers, quarter);
            break;
        // The code came earlier in its own row and this row's content is the certainty: 6001 with
        // "J45.0", then 6003 with "G", stores the pair J45.0 and G. The code stays buffered until
        // the next 6001 or record start.
        case LineEffect::Diagnosis:
            StoreDiagnosis(db_.IQ_DIAGNOSEN, buffers.diagnosisCode.view(), content, quarter);
            break;
        case LineEffect::PermanentDiagnosis:
            StoreDiagnosis(db_.IQ_DAUERDIAGNOSEN, buffers.permanentCode.view(), content, quarter);
            break;
        default: break;
        }
        pacer.report(row);
    }
    FinishImport(path, dialogs, progress);
}

AdtImporter::QuarterResult AdtImporter::RecordQuarter(const std::string& quarter, UserDialogs& dialogs) {
    // Set before the query, so later 4101 rows of the same import don't find the quarter just
    // inserted and take it for one read earlier.
    quarterRecorded_ = true;
    const std::string literal = db::sqlLiteral(quarter);
    ibx::Query& q = db_.IBQuery1;
    q.close();
    q.setSQL("select count(*) from QUARTALE where QUARTAL=" + literal);
    q.open();
    if (q.field(1).asInteger() != 0) {
        dialogs.message(kAlreadyRead);
        return QuarterResult::AlreadyRead;
    }
    q.close();
    q.setSQL("insert into QUARTALE VALUES(" + literal + ",NULL)");
    q.execSQL();

    // The inserted row is fetched again and edited so that the whole text goes in as a field
    // value; a file can be far longer than an SQL statement may be. What is stored is the text
    // with CR LF line ends, up to the first zero byte.
    ibx::Query& v = db_.IBQuery6;
    v.close();
    v.setSQL("select * from QUARTALE where QUARTAL=" + literal);
    v.open();
    v.edit();
    v.setFieldString("ADT", text_.text());
    v.post();
    return QuarterResult::Recorded;
}

// True only for exactly one hit. With none or several the caller goes on to its next criterion, so
// an ambiguous match is not taken for the patient. The query stays open for the caller to read ID
// from the row.
bool AdtImporter::lookup(ibx::Query& q, std::initializer_list<std::pair<const char*, std::string_view>> params) {
    q.close();
    for (const auto& [name, value] : params) {
        scratch_.assign(value);
        q.paramByName(name).setString(scratch_);
    }
    q.open();
    return q.recordCount() == 1;
}

// Tries the surest key first: card number, then insurance number with birth date and surname, then
// first name with birth date and surname. Without a single match, a new patient is created. Each
// way out leaves CurrentPatientId set for the diagnoses that follow.
void AdtImporter::ResolvePatient(RecordBuffers& b, const std::string& quarter) {
    // An empty card number is not looked up, since it identifies nobody.
    if (!b.cardNumber.empty() && lookup(db_.IQ_EGK, {{"EGK", b.cardNumber.view()}})) {
        CurrentPatientId = static_cast<int32_t>(db_.IQ_EGK.fieldByName("ID").asInteger());
        return;
    }
    for (ibx::Query* q : {&db_.IQ_PAT1, &db_.IQ_PAT2}) {
        const bool found =
            q == &db_.IQ_PAT1
                ? lookup(*q, {{"VNR", b.insuranceNumber.view()}, {"GEBDAT", b.birthDate.view()}, {"NACHNAME", b.surname.view()}})
                : lookup(*q, {{"VORNAME", b.firstName.view()}, {"GEBDAT", b.birthDate.view()}, {"NACHNAME", b.surname.view()}});
        if (found) {
            CurrentPatientId = static_cast<int32_t>(q->fieldByName("ID").asInteger());
            // The patient was found by other data, so the card number is stored for the next
            // lookup. A record without one leaves the stored number alone.
            if (!b.cardNumber.empty()) updateCardNumber(b.cardNumber.view());
            return;
        }
    }
    createPatient(b, quarter);
}

// Read on first use and kept until columns_ is reset, at the start of an import and after a schema
// upgrade.
const AdtImporter::PatientColumns& AdtImporter::patientColumns() {
    if (!columns_) {
        // Filled locally and moved over at the end: if reading fails halfway, columns_ stays empty
        // and the next call starts afresh instead of using half a list.
        PatientColumns c;
        IQ_SPALTEN.close();
        IQ_SPALTEN.open();
        for (; !IQ_SPALTEN.eof(); IQ_SPALTEN.next()) {
            const std::string name = rightTrimmed(IQ_SPALTEN.field(1).asString());
            const int64_t type = IQ_SPALTEN.field(2).asInteger();
            // Only text columns get a width, counted in bytes. Other types are missing from the
            // map, so setCut passes their values on uncut.
            if (type == 14 || type == 37 || type == 40)  // CHAR, VARCHAR, CSTRING
                c.widths[name] = static_cast<size_t>(IQ_SPALTEN.field(3).asInteger());
            if (IQ_SPALTEN.field(4).asInteger() != 0) c.notNull.push_back(name);
        }
        IQ_SPALTEN.close();
        columns_ = std::move(c);
    }
    return *columns_;
}

// With a column of width 30, a 40-byte surname keeps its first 30 bytes. The NULL for an empty
// text is what createPatient's NOT NULL check relies on to find missing values.
void AdtImporter::setCut(ibx::Param& p, const std::string& column, std::string_view value) {
    // As a view writes it: cut to the column's width, an empty text as NULL.
    const auto& w = patientColumns().widths;
    if (auto it = w.find(column); it != w.end()) value = prefix(value, it->second);
    if (value.empty()) {
        p.clear();
    } else {
        scratch_.assign(value);
        p.setString(scratch_);
    }
}

// Fills every insert parameter anew from the buffers, so nothing of the previous patient remains.
// The birth date and sex buffers are changed on the way.
void AdtImporter::createPatient(RecordBuffers& b, const std::string& quarter) {
    ibx::Query& gen = IQ_PATIENTEN_ID;
    gen.close();
    gen.open();
    const int64_t id = gen.field(1).asInteger();
    gen.close();

    ibx::Query& ins = IQ_PATIENT_NEU;
    ins.paramByName("ID").setInteger(id);
    setCut(ins.paramByName("NAME"), "NAME", b.surname.view());
    setCut(ins.paramByName("VORNAME"), "VORNAME", b.firstName.view());
    setCut(ins.paramByName("STRASSE"), "STRASSE", b.street.view());
    setCut(ins.paramByName("PLZ"), "PLZ", b.postcode.view());
    setCut(ins.paramByName("ORT"), "ORT", b.town.view());
    setCut(ins.paramByName("VERSICHERTENNUMMER"), "VERSICHERTENNUMMER", b.insuranceNumber.view());
    setCut(ins.paramByName("EGK"), "EGK", b.cardNumber.view());
    // Has to run before mapSex: once "M" has become "1", the test for a capital letter fails and
    // the date stays unturned. With "M", 19800215 becomes 15021980.
    if (sexIsCapitalLetter(b.sex.view())) b.birthDate.assign(turnBirthDate(b.birthDate.view()));
    b.sex.assign(mapSex(b.sex.view()));
    setCut(ins.paramByName("GESCHLECHT"), "GESCHLECHT", b.sex.view());
    setCut(ins.paramByName("GEBDAT"), "GEBDAT", b.birthDate.view());
    setCut(ins.paramByName("GENDAT"), "GENDAT", quarter);
    CurrentPatientId = static_cast<int32_t>(id);
    // As a view posts it: every column declared NOT NULL holds a value before anything is written.
    const std::vector<std::string>& written = db_.IBUpdateSQL1.columns();
    // A required column that the insert doesn't name counts as missing too; testing that first
    // means a parameter is asked for only where one exists.
    for (const std::string& column : patientColumns().notNull) {
        const bool inInsert = std::find(written.begin(), written.end(), column) != written.end();
        if (!inInsert || ins.paramByName(column).isNull()) throw ibx::missingValueError(column);
    }
    ins.execSQL();
}

// The modify statement takes a value for each listed column, so the current ones are read first
// and passed back; only EGK differs. If the row is gone, nothing is written.
void AdtImporter::updateCardNumber(std::string_view card) {
    // The found row is written back whole with its new EGK, as the view's modify does.
    ibx::Query& row = IQ_PATIENT_ZEILE;
    row.close();
    row.paramByName("ID").setInteger(CurrentPatientId);
    row.open();
    if (row.recordCount() == 0) {
        row.close();
        return;
    }
    ibx::Query& mod = IQ_PATIENT_EGK;
    for (const std::string& column : db_.IBUpdateSQL1.columns()) {
        ibx::Param& p = mod.paramByName(column);
        if (column == "EGK") {
            setCut(p, column, card);
            continue;
        }
        const ibx::Field f = row.fieldByName(column);
        if (f.isNull()) {
            p.clear();
        } else if (column == "ID") {
            p.setInteger(f.asInteger());
        } else {
            scratch_ = f.asString();
            p.setString(scratch_);
        }
    }
    // By IBX convention the OLD_ prefix means the value before the edit, here the key of the row
    // to change.
    mod.paramByName("OLD_ID").setInteger(CurrentPatientId);
    row.close();
    mod.execSQL();
}

// Serves both diagnosis tables, which take the same four parameters. The quarter is the one the
// user entered, not the content of the 4101 row.
void AdtImporter::StoreDiagnosis(ibx::Query& insert, std::string_view code, std::string_view certainty,
                                 const std::string& quarter) {
    insert.paramByName("PID").setInteger(CurrentPatientId);
    scratch_.assign(code);
    insert.paramByName("DIAGNOSE").setString(scratch_);
    scratch_.assign(certainty);
    insert.paramByName("DIAGNOSESICHERHEIT").setString(scratch_);
    insert.paramByName("QUARTAL").setString(quarter);
    insert.execSQL();
}

// Ends a full walk as well as one stopped by a known quarter. An exception during the walk
// bypasses it, and with it this commit.
void AdtImporter::FinishImport(const std::string& path, UserDialogs& dialogs, ProgressSink& progress) {
    progress.setProgress(100);
    progress.repaint();
    // Retaining keeps the transaction open after the commit, so the following update can run
    // without starting a new one.
    db_.commitRetaining();
    ibx::Query& q = db_.IBQuery1;
    q.close();
    q.setSQL("update BESNR set PATH=" + db::sqlLiteral(path));
    q.execSQL();
    db_.reopenViewsAfterImport();
    for (ibx::Query* s : {&db_.IQ_PAT1, &db_.IQ_PAT2, &db_.IQ_DIAGNOSEN, &db_.IQ_DAUERDIAGNOSEN}) s->close();
    dialogs.message(kDone);
}

}  // namespace quenlor::import
