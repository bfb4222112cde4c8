#pragma once
// The main window Form1: the fields every action takes its inputs from, the
// buttons that start the actions and the progress gauge of the import.
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>

#include "quenlor/db/practice_db.h"
#include "quenlor/import/adt_importer.h"
#include "quenlor/shell/settings.h"
#include "quenlor/shell/user_dialogs.h"
#include "quenlor/ui/controls.h"
#include "quenlor/vcl/gauge.h"
#include "quenlor/vcl/mask_edit.h"

namespace quenlor::ui {

inline constexpr const char* kWindowCaption = "Quenlor Version 3.0 vom 19.03.2015";

class TForm1 : public QWidget {
public:
    // `db` is open and outlives the window; `dialogs` shows every box the
    // window and its actions need.
    TForm1(db::PracticeDb& db, const Settings& settings, UserDialogs& dialogs, QWidget* parent = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Visible controls, in the order of the design.
    vcl::Gauge* Gauge1;
    QLabel* Label2;
    QLabel* Label3;
    QPushButton* BitBtn1;
    QGroupBox* GroupBox1;
    QLabel* Label1;
    QuarterLookup* DBLookupComboBox1;
    QPushButton* Button1;
    RadioGroup* RadioGroup1;
    QPushButton* Button2;
    SiteNumberMemo* Memo3;
    QPushButton* Button4;
    QLabel* Label4;
    vcl::MaskEdit* Edit1;
    QPushButton* Button3;
    QPushButton* Button5;

    // Handlers. Every error that escapes one is shown in the error box.
    void BitBtn1Click();                     // the import
    void IBQuery3NewRecord(ibx::Query& q);   // a new DIAGNOSEN row gets the current patient
    void IBQuery4NewRecord(ibx::Query& q);   // a new DAUERDIAGNOSEN row gets the current patient
    void Button1Click();                     // the export
    void Button2Click();                     // saves the site number
    void Memo3KeyPress(char& key);           // Enter saves and is discarded
    void FormActivate();                     // first activation: site number and quarter list
    void Button4Click();                     // the quarter deletion
    void Button3Click();                     // the backup
    void Button5Click();                     // the restore

    db::PracticeDb& db() { return db_; }
    import::AdtImporter& importer() { return importer_; }
    // True while an action runs; no other action starts meanwhile.
    bool actionRunning() const { return running_; }
    // A close request came while an action ran; the window closes after it.
    bool closePending() const { return closePending_; }

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    class Progress;
    void buildDesign();
    // Runs one action: refused while another runs; errors go to the error box;
    // the quarter list shows the rows read so far afterwards.
    void runAction(const std::function<void()>& action, bool lockControls);
    void showQuarterList();

    db::PracticeDb& db_;
    Settings settings_;
    UserDialogs& dialogs_;
    import::AdtImporter importer_;
    std::unique_ptr<Progress> progress_;
    bool running_ = false;
    bool activated_ = false;
    bool closePending_ = false;
};

}  // namespace quenlor::ui
