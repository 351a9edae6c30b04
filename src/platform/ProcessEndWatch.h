#pragma once

#include <QObject>
#include <functional>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;

// Tells once, on the thread of `context`, that a process (any, not only a child of ours) has
// ended: through its pidfd where the kernel offers one, else by looking every two seconds.
// Destroying the watch ends it without a call; the call may destroy it with deleteLater().
class ProcessEndWatch : public QObject {
    Q_OBJECT

public:
    ProcessEndWatch(pid_t pid, std::function<void()> ended, QObject* parent = nullptr);
    ~ProcessEndWatch() override;
    ProcessEndWatch(const ProcessEndWatch&) = delete;
    ProcessEndWatch& operator=(const ProcessEndWatch&) = delete;

    pid_t pid() const { return m_pid; }

private:
    void end();

    pid_t m_pid;
    int m_pidfd = -1;
    std::function<void()> m_ended;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_poll = nullptr;
};
