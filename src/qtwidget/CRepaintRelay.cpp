#include "qtwidget/CRepaintRelay.h"

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

CRepaintRelay::CRepaintRelay(QObject* target, std::function<void()> onRepaint)
    : widget(target), repaint(std::move(onRepaint)), eventFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (eventFd < 0)
        return; // requests then go through Qt's queued calls
    notifier = std::make_unique<QSocketNotifier>(eventFd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { deliver(); });
}

CRepaintRelay::~CRepaintRelay()
{
    notifier.reset();
    if (eventFd >= 0)
        close(eventFd);
}

void CRepaintRelay::request()
{
    if (pending.exchange(true))
        return;
    if (eventFd >= 0) {
        const uint64_t one = 1;
        // Cannot fail short of the counter overflowing, which `pending` rules out.
        [[maybe_unused]] const ssize_t written = write(eventFd, &one, sizeof one);
        return;
    }
    // Without an eventfd: a queued call, dropped by Qt if the widget goes first.
    QMetaObject::invokeMethod(widget, [this] { deliver(); }, Qt::QueuedConnection);
}

void CRepaintRelay::deliver()
{
    if (eventFd >= 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t drained = read(eventFd, &count, sizeof count);
    }
    pending.store(false);
    repaint();
}
