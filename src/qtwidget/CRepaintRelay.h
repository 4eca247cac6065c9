#pragma once

#include <atomic>
#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

// Carries repaint requests from any thread to the widget's GUI thread, where
// it asks for the repaint (`repaint`).
//
// A request that finds one already on its way adds nothing, so a burst of
// frames asks for one repaint. The request travels through an eventfd that a
// socket notifier on the GUI thread watches: no Qt event is allocated on the
// requesting thread and nothing of the widget is touched there.
class CRepaintRelay {
public:
    // GUI thread. target: the widget, for the queued calls used where no
    // eventfd can be had (dropped by Qt if it goes first). repaint: run on
    // the GUI thread for each delivered request.
    CRepaintRelay(QObject* target, std::function<void()> repaint);
    // GUI thread. No request() may run at the same time (the engine's widget
    // lock keeps requests out before the widget goes).
    ~CRepaintRelay();

    CRepaintRelay(const CRepaintRelay&) = delete;
    CRepaintRelay& operator=(const CRepaintRelay&) = delete;

    // Any thread. Never blocks and never calls into the widget.
    void request();

private:
    // GUI thread, when the notifier sees the eventfd readable.
    void deliver();

    QObject* const widget;
    const std::function<void()> repaint;
    // Created on the GUI thread before any request; closed by the destructor.
    int eventFd;
    std::unique_ptr<QSocketNotifier> notifier;
    // Set by request() when it signals, cleared by deliver() after it drained
    // the eventfd and before it asks for the repaint: a request after the
    // clear signals again; one before it is covered by that repaint.
    std::atomic<bool> pending{false};
};
