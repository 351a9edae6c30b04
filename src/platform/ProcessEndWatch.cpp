/*
 * Calls a callback once when a given process ends, posting it to this object's thread. It listens
 * on a pidfd when the kernel gives one, else asks every two seconds whether the process exists,
 * and a process already gone at construction is reported on the next event-loop turn. end()
 * silences both sources and empties the callback, so later triggers do nothing.
 */
#include "platform/ProcessEndWatch.h"

#include "platform/Process.h"

#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

ProcessEndWatch::ProcessEndWatch(pid_t pid, std::function<void()> ended, QObject* parent)
    : QObject(parent)
    , m_pid(pid)
    , m_ended(std::move(ended))
{
    m_pidfd = Process::openPidfd(pid);
    if (m_pidfd >= 0) {
        m_notifier = new QSocketNotifier(qintptr(m_pidfd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &ProcessEndWatch::end);
    } else {
        m_poll = new QTimer(this);
        connect(m_poll, &QTimer::timeout, this, [this]() {
            if (!Process::exists(m_pid))
                end();
        });
        m_poll->start(2000);
    }
    // Gone before the watch began: told all the same, from the event loop.
    if (!Process::exists(pid))
        QTimer::singleShot(0, this, &ProcessEndWatch::end);
}

ProcessEndWatch::~ProcessEndWatch()
{
    // The notifier goes before the pidfd it watches is closed.
    delete m_notifier;
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

void ProcessEndWatch::end()
{
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_poll)
        m_poll->stop();
    // Called from the event loop, never from inside the notifier's signal.
    if (std::function<void()> ended = std::exchange(m_ended, nullptr))
        QMetaObject::invokeMethod(this, std::move(ended), Qt::QueuedConnection);
}
