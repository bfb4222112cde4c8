#include "session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <cerrno>

namespace quenlor::app {

namespace {

int wakeFds[2] = {-1, -1};
struct sigaction previousTerm, previousHup;

extern "C" void onSignal(int) {
    const int saved = errno;
    if (wakeFds[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFds[1], &c, 1);
    }
    errno = saved;
}

void drain() {
    char buf[64];
    if (wakeFds[0] >= 0)
        while (::read(wakeFds[0], buf, sizeof buf) > 0) {
        }
}

}  // namespace

SessionEnd::SessionEnd(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {
    if (wakeFds[0] < 0 && ::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakeFds[0] = wakeFds[1] = -1;
    }
    if (wakeFds[0] >= 0) {
        notifier_ = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { noticed(); });
        catchSignals();
    }
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

SessionEnd::~SessionEnd() {
    if (installed_) {
        ::sigaction(SIGTERM, &previousTerm, nullptr);
        ::sigaction(SIGHUP, &previousHup, nullptr);
    }
    delete notifier_;
    drain();  // the pipe stays for a later instance
}

void SessionEnd::catchSignals() {
    if (!notifier_) return;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // The handling before the first call is what the destructor brings back.
    ::sigaction(SIGTERM, &sa, installed_ ? nullptr : &previousTerm);
    ::sigaction(SIGHUP, &sa, installed_ ? nullptr : &previousHup);
    installed_ = true;
}

bool SessionEnd::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Quit && watched == QCoreApplication::instance() && window_ && window_->isVisible()) {
        // Qt would first ask every window to close, and a running action
        // keeps the main window open: the end would wait for the action.
        noticed();
        return true;
    }
    return QObject::eventFilter(watched, e);
}

void SessionEnd::noticed() {
    drain();
    if (onEnd_) onEnd_();
}

}  // namespace quenlor::app
