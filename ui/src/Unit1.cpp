#include "quenlor/ui/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QStyle>
#include <QWindow>

#include "quenlor/export/quarter_export.h"
#include "quenlor/maintenance/maintenance.h"

namespace quenlor::ui {

namespace {

constexpr int kLeft = 206, kTop = 129, kOuterWidth = 426, kOuterHeight = 364;

QString u8(const char* s) { return QString::fromUtf8(s); }

template <class W>
W* place(W* w, const char* name, int left, int top, int width, int height) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(left, top, width, height);
    return w;
}

QLabel* label(QWidget* parent, const char* name, const char* caption, int left, int top, int width, int height) {
    auto* l = place(new QLabel(u8(caption), parent), name, left, top, width, height);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// The design's sizes were made for a narrower face than this desktop's. A
// label grows to its caption, as a self-sizing label of the classic toolkit
// does; a caption that does not fit its button or item takes the condensed
// form of the face and, if need be, a smaller size, so it is never cut off.
void growToCaption(QLabel* l) { l->resize(std::max(l->width(), l->sizeHint().width()), l->height()); }

void fitCaption(QWidget* w, const QString& caption, int room) {
    QFont f = w->font();
    if (QFontMetrics(f).horizontalAdvance(caption) <= room) return;
    f.setStretch(QFont::Condensed);
    int px = QFontInfo(w->font()).pixelSize();
    f.setPixelSize(px);
    while (QFontMetrics(f).horizontalAdvance(caption) > room && px > 8) f.setPixelSize(--px);
    w->setFont(f);
}

int captionRoom(QPushButton* b) { return b->width() - 8; }

int captionRoom(QRadioButton* r) {
    QStyle* s = r->style();
    return r->width() - s->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, r) -
           s->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, r) - 2;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, int left, int top, int width,
                    int height) {
    return place(new ActionButton(u8(caption), parent), name, left, top, width, height);
}

// While the archive is written: the wait pointer, and after each of the
// writer's progress reports the pending window messages, so the window repaints.
// The running action's guard keeps other actions out meanwhile.
class WriterActivity : public zip::Activity {
public:
    void started() override { QApplication::setOverrideCursor(Qt::WaitCursor); }
    void progressed() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }
    void finished() override { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// The gauge of the import; the window's messages are handled on request.
class TForm1::Progress : public import::ProgressSink {
public:
    explicit Progress(TForm1& form) : form_(form) {}
    void setProgress(int value) override { form_.Gauge1->setValue(value); }
    void repaint() override {
        form_.Gauge1->repaintNow();
        form_.repaint();
    }
    void processMessages() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }

private:
    TForm1& form_;
};

TForm1::TForm1(db::PracticeDb& db, const Settings& settings, UserDialogs& dialogs, QWidget* parent)
    : QWidget(parent),
      db_(db),
      settings_(settings),
      dialogs_(dialogs),
      importer_(db),
      progress_(std::make_unique<Progress>(*this)) {
    setObjectName(QStringLiteral("Form1"));
    buildDesign();
    db_.IBQuery3.onNewRecord = [this](ibx::Query& q) { IBQuery3NewRecord(q); };
    db_.IBQuery4.onNewRecord = [this](ibx::Query& q) { IBQuery4NewRecord(q); };
    showQuarterList();
}

TForm1::~TForm1() {
    db_.IBQuery3.onNewRecord = nullptr;
    db_.IBQuery4.onNewRecord = nullptr;
}

void TForm1::buildDesign() {
    setWindowTitle(u8(kWindowCaption));
    // No "MS Sans Serif" here: the desktop's sans-serif face at the same size.
    QFont f(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(8);
    setFont(f);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    resize(kOuterWidth, kOuterHeight);  // the frame is taken off once it is known
    move(kLeft, kTop);

    Gauge1 = place(new vcl::Gauge(this), "Gauge1", 24, 43, 129, 17);
    Label2 = label(this, "Label2", "Fortschritt", 24, 24, 46, 13);
    Label3 = label(this, "Label3", "BSNR", 208, 24, 30, 13);
    BitBtn1 = button(this, "BitBtn1", "ADT-Datei einlesen", 24, 152, 129, 25);
    GroupBox1 = place(new QGroupBox(u8("Sorvane-Datei exportieren"), this), "GroupBox1", 208, 112, 185, 169);
    Label1 = label(GroupBox1, "Label1", "Verfügbare Quartale", 16, 16, 95, 13);
    DBLookupComboBox1 = place(new QuarterLookup(GroupBox1), "DBLookupComboBox1", 16, 32, 145, 21);
    Button1 = button(GroupBox1, "Button1", "Exportieren", 16, 139, 145, 25);
    RadioGroup1 = place(new RadioGroup(u8("Speicherort"),
                                       {u8("Laufwerk A:"), u8("Desktop"), u8("Beliebiger Speicherort")}, GroupBox1),
                        "RadioGroup1", 16, 56, 145, 81);
    RadioGroup1->setItemIndex(exporting::kTargetDesktop);
    RadioGroup1->arrange();
    Button2 = button(this, "Button2", "BSNR speichern", 208, 64, 121, 25);
    Memo3 = place(new SiteNumberMemo(this), "Memo3", 208, 40, 121, 25);
    Button4 = button(this, "Button4", "Quartal löschen", 24, 184, 129, 25);
    Label4 = label(this, "Label4", "Quartal eingeben (QJJJJ)", 24, 104, 118, 13);
    Edit1 = place(new vcl::MaskEdit(this), "Edit1", 24, 120, 120, 21);
    Button3 = button(this, "Button3", "Datenbank sichern", 24, 248, 129, 25);
    Button5 = button(this, "Button5", "Datenbank zurückspielen", 24, 288, 129, 25);

    for (QLabel* l : {Label1, Label2, Label3, Label4}) growToCaption(l);
    for (QPushButton* b : {BitBtn1, Button1, Button2, Button3, Button4, Button5}) fitCaption(b, b->text(), captionRoom(b));
    for (int i = 0; i < RadioGroup1->count(); ++i)
        fitCaption(RadioGroup1->item(i), RadioGroup1->item(i)->text(), captionRoom(RadioGroup1->item(i)));

    Gauge1->setFocusPolicy(Qt::NoFocus);
    GroupBox1->setFocusPolicy(Qt::NoFocus);
    RadioGroup1->setFocusPolicy(Qt::NoFocus);
    Edit1->setErrorHandler([this](const std::string& text) { dialogs_.error(text); });

    // Tab order of the design; the group box's children come in its place.
    QWidget* order[] = {BitBtn1, DBLookupComboBox1, Button1, RadioGroup1->item(0), RadioGroup1->item(1),
                        RadioGroup1->item(2), Button2, Memo3, Button4, Edit1, Button3, Button5};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
    BitBtn1->setFocus();

    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    Memo3->installEventFilter(this);
}

// ---- handlers

void TForm1::BitBtn1Click() {
    runAction(
        [this] {
            // Inputs are taken now and stay fixed while the import runs.
            const std::string quarter = Edit1->text();
            const std::string siteNumber = Memo3->firstLine();
            importer_.ImportAdtFile(quarter, siteNumber, dialogs_, *progress_);
        },
        true);
}

void TForm1::IBQuery3NewRecord(ibx::Query& q) { q.setFieldInteger("PID", importer_.CurrentPatientId); }

void TForm1::IBQuery4NewRecord(ibx::Query& q) { q.setFieldInteger("PID", importer_.CurrentPatientId); }

void TForm1::Button1Click() {
    runAction(
        [this] {
            exporting::ExportRequest request;
            request.quarter = DBLookupComboBox1->text();
            request.target = RadioGroup1->itemIndex();
            request.driveA = settings_.driveA;
            request.archivePassword = settings_.archivePassword;
            WriterActivity activity;
            request.writerActivity = &activity;
            exporting::ExportQuarter(db_, request, dialogs_);
        },
        true);
}

void TForm1::Button2Click() {
    runAction([this] { db::saveSiteNumber(db_.programFolder(), Memo3->text()); }, false);
}

void TForm1::Memo3KeyPress(char& key) {
    if (key == 13) {
        Button2->click();  // as a click on "BSNR speichern"; does nothing while an action runs
        key = 0;
    }
}

void TForm1::FormActivate() {
    runAction(
        [this] {
            if (auto text = db::loadSiteNumber(db_.programFolder())) Memo3->setText(*text);
            db_.IBQuery5.fetchAll();
        },
        false);
}

void TForm1::Button4Click() {
    runAction([this] { maintenance::DeleteQuarter(db_, Edit1->text(), dialogs_); }, false);
}

void TForm1::Button3Click() {
    runAction([this] { maintenance::BackupDatabase(db_, dialogs_); }, false);
}

void TForm1::Button5Click() {
    runAction([this] { maintenance::RestoreDatabase(db_, dialogs_); }, false);
}

// ---- plumbing

void TForm1::runAction(const std::function<void()>& action, bool lockControls) {
    if (running_) return;  // a second click, Enter or key while an action runs
    running_ = true;
    QPushButton* actionButtons[] = {BitBtn1, Button1, Button2, Button3, Button4, Button5};
    QPointer<QWidget> focusBefore = QApplication::focusWidget();
    QPointer<QWidget> focusMoved;
    if (lockControls) {
        for (QPushButton* b : actionButtons) b->setEnabled(false);
        focusMoved = QApplication::focusWidget();
    }
    try {
        action();
    } catch (const std::exception& e) {
        dialogs_.error(e.what());
    } catch (...) {
        dialogs_.error("");
    }
    if (lockControls) {
        for (QPushButton* b : actionButtons) b->setEnabled(true);
        // Disabling moved the focus off the clicked button; give it back unless
        // the user has put it somewhere else meanwhile.
        if (focusBefore && focusBefore != focusMoved && QApplication::focusWidget() == focusMoved)
            focusBefore->setFocus(Qt::OtherFocusReason);
    }
    running_ = false;
    try {
        showQuarterList();
    } catch (const std::exception& e) {
        dialogs_.error(e.what());
    }
    if (closePending_) close();
}

void TForm1::showQuarterList() { DBLookupComboBox1->setEntries(db_.quarterList()); }

bool TForm1::event(QEvent* e) {
    if (e->type() == QEvent::Show || e->type() == QEvent::WindowActivate) {
        // The design's outer size includes the frame, which is known only once
        // the window is on the screen.
        if (QWindow* w = windowHandle()) {
            const QMargins m = w->frameMargins();
            const QSize client(kOuterWidth - m.left() - m.right(), kOuterHeight - m.top() - m.bottom());
            if (!activated_ && size() != client) resize(client);
        }
    }
    const bool result = QWidget::event(e);
    if (e->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        BitBtn1->setFocus(Qt::ActiveWindowFocusReason);
        FormActivate();
    }
    return result;
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    if (watched == Memo3 && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        char key = 0;
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)
            key = 13;
        else if (k->text().size() == 1 && k->text().at(0).unicode() > 0 && k->text().at(0).unicode() < 256)
            key = static_cast<char>(k->text().at(0).unicode());
        if (key) {
            Memo3KeyPress(key);
            if (key == 0) return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void TForm1::closeEvent(QCloseEvent* e) {
    if (running_) {
        // The running action ends first; the window closes when it returns.
        closePending_ = true;
        e->ignore();
        return;
    }
    e->accept();
}

}  // namespace quenlor::ui
