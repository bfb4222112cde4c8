#pragma once
// The ADT import: reads one quarter's ADT file into the practice database.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenlor/db/practice_db.h"
#include "quenlor/import/adt_text.h"
#include "quenlor/import/record_walk.h"
#include "quenlor/shell/user_dialogs.h"

namespace quenlor::import {

// Where the import reports its progress: the window's gauge.
struct ProgressSink {
    virtual ~ProgressSink() = default;
    virtual void setProgress(int value) = 0;  // 0 to 100
    virtual void repaint() = 0;               // gauge and window
    virtual void processMessages() = 0;       // let the window handle pending messages
};

// Owned by the window for the life of the program; must go before the PracticeDb.
class AdtImporter {
public:
    explicit AdtImporter(db::PracticeDb& db);
    ~AdtImporter();
    AdtImporter(const AdtImporter&) = delete;
    AdtImporter& operator=(const AdtImporter&) = delete;

    // The window's handler calls this with its inputs taken at start. Plain
    // messages go to `dialogs`; database and file errors leave as quenlor::Error.
    void ImportAdtFile(const std::string& quarter, const std::string& siteNumberFirstLine, UserDialogs& dialogs,
                       ProgressSink& progress);

    // The patient of the latest resolution; 0 until the first one.
    int32_t CurrentPatientId = 0;

    // Stages, in the order the import runs them.
    enum class ReadResult { Accepted, NotAdt };
    // Loads the file, tests its first line and structure, builds the field table.
    ReadResult ReadAdtFile(const std::string& path);
    // Where the accepted file's vendor line, first record and end stand.
    const AdtStructure& structure() const { return structure_; }
    // Prepares IQ_PAT1, IQ_PAT2, IQ_DIAGNOSEN, IQ_DAUERDIAGNOSEN, closing a result left open.
    void PrepareStatements();
    // Creates the site row when BESNR is empty, with the vendor line ("0102").
    void EnsureSiteRow(const std::string& siteNumber);
    // Adds SID, GENDAT, SIDGENDAT when BESNR has no SID; each statement committed.
    void UpgradeSchema(const std::string& quarter);
    // Walks the records from the first after the vendor line to the end line, then FinishImport.
    void WalkRecords(const std::string& quarter, const std::string& path, UserDialogs& dialogs, ProgressSink& progress);
    enum class QuarterResult { Recorded, AlreadyRead };
    QuarterResult RecordQuarter(const std::string& quarter, UserDialogs& dialogs);
    void ResolvePatient(RecordBuffers& buffers, const std::string& quarter);
    void StoreDiagnosis(ibx::Query& insert, std::string_view code, std::string_view certainty,
                        const std::string& quarter);
    void FinishImport(const std::string& path, UserDialogs& dialogs, ProgressSink& progress);

    const LoadedText& loadedText() const { return text_; }
    const FieldTable& fieldTable() const { return table_; }
    bool quarterRecorded() const { return quarterRecorded_; }

private:
    bool lookup(ibx::Query& q, std::initializer_list<std::pair<const char*, std::string_view>> params);
    void createPatient(RecordBuffers& b, const std::string& quarter);
    void updateCardNumber(std::string_view card);
    void setCut(ibx::Param& p, const std::string& column, std::string_view value);
    // What the database declares for the columns of PATIENTEN.
    struct PatientColumns {
        std::map<std::string, size_t> widths;  // text columns
        std::vector<std::string> notNull;      // in the table's order
    };
    const PatientColumns& patientColumns();

    db::PracticeDb& db_;
    LoadedText text_;
    FieldTable table_;
    AdtStructure structure_;
    bool quarterRecorded_ = false;
    std::optional<PatientColumns> columns_;  // learnt per import
    std::string scratch_;
    // Own statements for the patient rows, on the one connection and transaction.
    ibx::Query IQ_PATIENTEN_ID;   // draws from PATIENTEN_ID_GEN
    ibx::Query IQ_PATIENT_NEU;    // insert of IBUpdateSQL1
    ibx::Query IQ_PATIENT_ZEILE;  // refresh of IBUpdateSQL1
    ibx::Query IQ_PATIENT_EGK;    // modify of IBUpdateSQL1
    ibx::Query IQ_SPALTEN;        // declared widths and NOT NULL of PATIENTEN
};

}  // namespace quenlor::import
