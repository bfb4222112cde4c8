#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

class QSocketNotifier;

namespace quenlor::app {

// Notices the real end of the session: SIGTERM and SIGHUP (through a pipe the
// signal handler writes to, read on the window's thread) and the session
// manager's end, which Qt delivers as a quit event to the application object
// while the main window is still open. A request to save (a checkpoint, or a
// logout the user may still cancel) is none of these and ends nothing.
// Calls `onEnd` on the window's thread from wherever events are handled:
// the message loop, a box or dialog, an action that lets pending messages be
// handled.
class SessionEnd : public QObject {
public:
    explicit SessionEnd(std::function<void()> onEnd);
    ~SessionEnd() override;  // the signals' previous handling comes back
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

    void setOnEnd(std::function<void()> onEnd) { onEnd_ = std::move(onEnd); }
    // From now on a quit event while `window` is shown is the session's end;
    // once the window is closed, quitting is the program's normal end.
    void setMainWindow(QWidget* window) { window_ = window; }
    // Takes SIGTERM and SIGHUP back from whoever installed a handler since
    // (the embedded database engine does when it starts).
    void catchSignals();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void noticed();
    std::function<void()> onEnd_;
    QPointer<QWidget> window_;
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};

}  // namespace quenlor::app
