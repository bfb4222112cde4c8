#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

// Runs `check` on the modal window that the next call opens, from inside its
// own event loop. Whatever the check leaves open is closed, so a failing
// check cannot hang the test.
template <class W>
void whenModalShown(std::function<void(W*)> check) {
    QTimer::singleShot(0, [check] {
        QWidget* modal = QApplication::activeModalWidget();
        W* w = qobject_cast<W*>(modal);
        if (!w) ADD_FAILURE() << "no modal window of the expected kind";
        else check(w);
        if (modal && modal->isVisible())
            QTimer::singleShot(0, modal, [modal] {
                if (modal->isVisible()) modal->close();
            });
    });
}
