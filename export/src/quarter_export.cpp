#include "quenlor/export/quarter_export.h"

#include "quenlor/shell/end_cleanup.h"
#include "quenlor/shell/files.h"
#include "quenlor/shell/paths.h"

namespace quenlor::exporting {
namespace {

const char* kDiagnosesSelect =
    "select distinct DIAGNOSEN.PID,DIAGNOSE,DIAGNOSESICHERHEIT,DIAGNOSEN.QUARTAL from DIAGNOSEN JOIN DIA_PID ON "
    "DIA_PID.PID=DIAGNOSEN.PID where DIAGNOSEN.QUARTAL=";
const char* kPermanentDiagnosesSelect =
    "select distinct DAUERDIAGNOSEN.PID,DIAGNOSE,DIAGNOSESICHERHEIT,DAUERDIAGNOSEN.QUARTAL from DAUERDIAGNOSEN JOIN "
    "DIA_PID ON DIA_PID.PID=DAUERDIAGNOSEN.PID where DAUERDIAGNOSEN.QUARTAL=";
const char* kPatientsSelect =
    "select PID,GESCHLECHT,GEBDAT,GENDAT from PATIENTEN JOIN DIA_PID ON DIA_PID.PID=PATIENTEN.ID where QUARTAL=";
const char* kSiteSelect = "select * from BESNR";

// Runs one statement on the scratch query and holds all of its rows.
void runAll(ibx::Query& q, const std::string& sql) {
    q.close();
    q.sqlClear();
    q.sqlAdd(sql);
    q.open();
    q.fetchAll();
    q.first();
}

// Builds one file from every row; `line` appends the row's line.
template <class Line>
void writeRows(ibx::Query& q, const std::string& path, Line line) {
    std::string text;
    text.reserve(static_cast<size_t>(q.recordCount()) * 48);
    for (; !q.eof(); q.next()) line(text);
    writeWholeFile(path, text, kCreateErrorPattern, /*privateFile=*/true);
}

void writeDiagnoses(ibx::Query& q, const std::string& path, const std::string& prefix) {
    writeRows(q, path, [&](std::string& text) {
        appendLine(text, {prefix, q.field(1).asString(), q.field(2).asString(), q.field(3).asString(),
                          q.field(4).asString()});
    });
}

void deleteExportFiles(const std::string& folder) {
    for (const char* name : {kPermanentDiagnosesFile, kDiagnosesFile, kPatientsFile, kSiteFile})
        removeFile(folder + name);  // a file that stays, stays without a message
}

}  // namespace

void appendLine(std::string& buffer, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (auto f : fields) {
        if (!first) buffer += ';';
        buffer.append(f);
        first = false;
    }
    buffer += "\r\n";
}

std::string birthYear(const std::string& gebdat) { return gebdat.size() > 4 ? gebdat.substr(4, 4) : std::string(); }

bool WriteExportFiles(db::PracticeDb& db, const std::string& quarter, UserDialogs& dialogs) {
    if (quarter.empty()) {
        dialogs.message("Kein Quartal ausgewählt");
        return false;
    }
    ibx::Query& q = db.IBQuery1;
    const std::string& folder = db.programFolder();
    const std::string literal = db::sqlLiteral(quarter);

    q.close();
    q.sqlClear();
    q.sqlAdd(kSiteSelect);
    q.open();
    const std::string prefix = q.field(1).asString();  // "" when the site table is empty
    q.close();
    q.sqlClear();

    runAll(q, kDiagnosesSelect + literal);
    writeDiagnoses(q, folder + kDiagnosesFile, prefix);

    runAll(q, kPermanentDiagnosesSelect + literal);
    writeDiagnoses(q, folder + kPermanentDiagnosesFile, prefix);

    runAll(q, kPatientsSelect + literal);
    writeRows(q, folder + kPatientsFile, [&](std::string& text) {
        appendLine(text, {prefix, q.field(1).asString(), q.field(2).asString(), birthYear(q.field(3).asString()),
                          q.field(4).asString()});
    });

    // Every line starts with the first row's site number, not the row's own.
    runAll(q, kSiteSelect);
    writeRows(q, folder + kSiteFile, [&](std::string& text) {
        appendLine(text, {prefix, q.field(2).asString(), q.field(3).asString(), q.field(4).asString()});
    });
    return true;  // IBQuery1 stays open on the site table; its next user closes it
}

std::string GetSpecialFolderPath(int csidl) { return csidl == 0 ? desktopFolder() : std::string(); }

void WriteExportArchive(const std::string& programFolder, const ExportRequest& request, UserDialogs& dialogs) {
    const std::string tail = "sorvane_export_" + request.quarter + ".30";
    // Never an archive without its password: say so, and leave no text files behind.
    if (request.archivePassword.empty()) {
        dialogs.error(kNoPasswordText);
        deleteExportFiles(programFolder);
        return;
    }
    std::string archive;
    if (request.target == kTargetDriveA) {
        archive = "a:/" + tail;  // the writer finds drive A: through its mount point
    } else if (request.target == kTargetDesktop) {
        archive = GetSpecialFolderPath(0) + "/" + tail;
    } else if (request.target == kTargetChosen) {
        auto chosen = dialogs.saveFile();
        if (!chosen) {
            deleteExportFiles(programFolder);
            return;
        }
        archive = *chosen + ".30";
    }
    if (!archive.empty()) {
        zip::ZipWriter writer([&dialogs](const std::string& text) { dialogs.writerMessage(text); },
                              request.writerActivity);
        writer.setPassword(request.archivePassword);
        writer.setDrive("a:", request.driveA);
        // Its result is not looked at: the writer has shown its own failures.
        writer.add(archive, {programFolder + kDiagnosesFile, programFolder + kPermanentDiagnosesFile,
                             programFolder + kSiteFile, programFolder + kPatientsFile});
    }
    deleteExportFiles(programFolder);
}

void ExportQuarter(db::PracticeDb& db, const ExportRequest& request, UserDialogs& dialogs) {
    // Patient data in the clear: should the session end while the save dialog
    // or the writer lets messages be handled, the files go with it.
    const std::string& folder = db.programFolder();
    RemovedAtEnd atEnd({folder + kDiagnosesFile, folder + kPermanentDiagnosesFile, folder + kPatientsFile,
                        folder + kSiteFile});
    if (!WriteExportFiles(db, request.quarter, dialogs)) return;
    WriteExportArchive(db.programFolder(), request, dialogs);
}

}  // namespace quenlor::exporting
