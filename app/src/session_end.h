#pragma once
#include <QObject>
#include <functional>

class QSocketNotifier;

namespace quenlor::app {

// Notices the end of the session: SIGTERM and SIGHUP (through a pipe the
// signal handler writes to, read on the window's thread) and the session
// manager's request to save. Calls `onEnd` on the window's thread, also from
// inside an action that lets pending messages be handled.
class SessionEnd : public QObject {
public:
    explicit SessionEnd(std::function<void()> onEnd);
    ~SessionEnd() override;  // the signals' previous handling comes back
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

private:
    void noticed();
    std::function<void()> onEnd_;
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};

}  // namespace quenlor::app
