/*
 * Delivers SIGTERM, SIGINT and SIGHUP to the event loop. The handler writes the signal number as
 * one byte into a non-blocking socket pair. A socket notifier on the other end wakes the loop,
 * which reads every queued byte and emits terminationRequested once for each. The pair is global
 * because the handler can reach nothing else.
 */
#include "app/SignalWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mapvale {

namespace {

int g_pair[2] = {-1, -1}; // [0] read by the event loop, [1] written by the handler
constexpr int kWatched[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onSignal(int number) {
    // errno is saved and restored because the write may change it under the code the signal
    // interrupted.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pair[1], &byte, 1);
    errno = savedErrno;
}

void setHandler(int number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(number, &action, nullptr);
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
    setHandler(SIGPIPE, SIG_IGN);
    // If the pair cannot be made, no handler is set and the three signals keep their default
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pair) != 0)
        return;
    m_notifier = new QSocketNotifier(static_cast<qintptr>(g_pair[0]), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::readSignals);
    for (const int number : kWatched)
        setHandler(number, onSignal);
}

SignalWatcher::~SignalWatcher() {
    for (const int number : kWatched)
        setHandler(number, SIG_DFL);
    if (g_pair[0] >= 0) {
        // The notifier goes before its socket is closed.
        delete m_notifier;
        ::close(g_pair[0]);
        ::close(g_pair[1]);
        g_pair[0] = g_pair[1] = -1;
    }
}

void SignalWatcher::readSignals() {
    unsigned char numbers[16];
    ssize_t n;
    // The read end is non-blocking, so the loop ends once the pair is empty rather than waiting.
    while ((n = ::read(g_pair[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            emit terminationRequested(numbers[i]);
    }
}

} // namespace mapvale
