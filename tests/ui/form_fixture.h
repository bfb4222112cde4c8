#pragma once
// The main window on a fresh practice database in a temporary program folder,
// shown and active, with scripted boxes and dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <functional>
#include <memory>

#include "quenlor/db/practice_db.h"
#include "quenlor/ui/Unit1.h"
#include "scripted_dialogs.h"
#include "support.h"

namespace quenlor::test {

// Scripted dialogs that can also act once when the next file dialog would open.
class HookedDialogs : public ScriptedDialogs {
public:
    std::function<void()> onOpen;
    std::optional<std::string> openFile() override {
        auto hook = std::move(onOpen);
        onOpen = nullptr;
        if (hook) hook();
        return ScriptedDialogs::openFile();
    }
};

class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        makePracticeDatabase(dir.path());
        settings = testSettings();
        db = std::make_unique<db::PracticeDb>(settings, dir.path());
        db->openAtCreation();
    }
    void TearDown() override {
        form.reset();
        db.reset();
    }

    // Before the window: things the start finds in place (quarters, bsnr.txt).
    void showForm() {
        form = std::make_unique<ui::TForm1>(*db, settings, dialogs);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // Inserts quarters through the scratch query; pending in the transaction.
    void addQuarters(std::initializer_list<const char*> quarters) {
        for (const char* q : quarters) {
            db->IBQuery1.setSQL(std::string("insert into QUARTALE (QUARTAL) values (") + db::sqlLiteral(q) + ")");
            db->IBQuery1.execSQL();
        }
    }

    std::string bsnrPath() const { return dir.folder() + "bsnr.txt"; }

    TempDir dir;
    Settings settings;
    std::unique_ptr<db::PracticeDb> db;
    HookedDialogs dialogs;
    std::unique_ptr<ui::TForm1> form;
};

}  // namespace quenlor::test
