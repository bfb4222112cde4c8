#include "session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSessionManager>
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

}  // namespace

SessionEnd::SessionEnd(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {
    if (wakeFds[0] < 0 && ::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakeFds[0] = wakeFds[1] = -1;
    }
    if (wakeFds[0] >= 0) {
        notifier_ = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { noticed(); });
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, &previousTerm);
        ::sigaction(SIGHUP, &sa, &previousHup);
        installed_ = true;
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { noticed(); });
}

SessionEnd::~SessionEnd() {
    if (installed_) {
        ::sigaction(SIGTERM, &previousTerm, nullptr);
        ::sigaction(SIGHUP, &previousHup, nullptr);
    }
    delete notifier_;
    // The pipe stays for a later instance; drain what is left.
    char buf[64];
    if (wakeFds[0] >= 0)
        while (::read(wakeFds[0], buf, sizeof buf) > 0) {
        }
}

void SessionEnd::noticed() {
    char buf[64];
    while (::read(wakeFds[0], buf, sizeof buf) > 0) {
    }
    if (onEnd_) onEnd_();
}

}  // namespace quenlor::app
