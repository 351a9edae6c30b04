/*
 * Runs every keychain call on one worker thread, created on first use and never stopped. Each call
 * becomes a Task in the worker's queue, and only one QKeychain job runs at a time: the next starts
 * once the current job's finished signal has been handled. Asynchronous calls send their result
 * back to the context object's thread with a queued call, and drop it when there is no context or
 * the context is gone. Blocking calls wait on a semaphore that the task releases, and they must
 * not run on the application's main thread.
 */
#include "platform/Keychain.h"

#include "platform/Dispatch.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

#include <deque>
#include <memory>

namespace Keychain {
namespace {

enum class Kind { read, write, remove };

struct Task {
    Kind kind;
    QString service;
    QString account;
    QByteArray data;
    std::function<void(const Result&)> finished; // runs on the keychain thread
};

// Only failures keep the job's error text. A failure that comes with empty text gets a generic
// message, so callers always have a reason to show.
Result resultOf(QKeychain::Job* job)
{
    Result r;
    r.error = job->errorString();
    switch (job->error()) {
    case QKeychain::NoError:
        r.status = Status::ok;
        r.error.clear();
        break;
    case QKeychain::EntryNotFound:
        r.status = Status::notFound;
        break;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        r.status = Status::unavailable;
        break;
    default:
        r.status = Status::failed;
        break;
    }
    if (r.status != Status::ok && r.error.isEmpty())
        r.error = QStringLiteral("The keychain could not be used.");
    return r;
}

// Lives on the keychain thread; runs the queued tasks one after the other.
class Worker : public QObject {
public:
    // The queue is locked because callers run on any thread. Each task posts one startNext to the
    // worker's thread. Posts that arrive while a job runs, or after the queue has emptied, just
    // return.
    void enqueue(Task task)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_queue.push_back(std::move(task));
        }
        QMetaObject::invokeMethod(this, Dispatch::handedOver([this]() { startNext(); }), Qt::QueuedConnection);
    }

private:
    void startNext()
    {
        // m_busy is only touched on the worker thread, so it needs no lock. It keeps a second job
        // from starting while one is running.
        if (m_busy)
            return;
        Task task;
        {
            QMutexLocker lock(&m_mutex);
            if (m_queue.empty())
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        m_busy = true;
        QKeychain::Job* job = nullptr;
        switch (task.kind) {
        case Kind::read:
            job = new QKeychain::ReadPasswordJob(task.service, this);
            break;
        case Kind::write: {
            auto* write = new QKeychain::WritePasswordJob(task.service, this);
            write->setBinaryData(task.data);
            job = write;
            break;
        }
        case Kind::remove:
            job = new QKeychain::DeletePasswordJob(task.service, this);
            break;
        }
        // There is no plaintext fallback when no keychain backend exists. Auto-delete is off
        // because the finished handler deletes the job itself, after it has read binaryData.
        job->setInsecureFallback(false);
        job->setAutoDelete(false);
        job->setKey(task.account);
        auto finished = std::move(task.finished);
        const Kind kind = task.kind;
        QObject::connect(job, &QKeychain::Job::finished, this, [this, finished, kind](QKeychain::Job* done) {
            Result r = resultOf(done);
            // The cast holds because read tasks always create a ReadPasswordJob.
            if (kind == Kind::read && r.status == Status::ok)
                r.data = static_cast<QKeychain::ReadPasswordJob*>(done)->binaryData();
            done->deleteLater();
            if (finished)
                finished(r);
            // Clearing m_busy before startNext lets the next queued task start from inside this
            // handler.
            m_busy = false;
            startNext();
        });
        job->start();
    }

    QMutex m_mutex;
    std::deque<Task> m_queue;
    bool m_busy = false;
};

// Created on first use and never destroyed, like the background pools: a keychain call that
// hangs can never block quitting.
Worker& worker()
{
    static Worker* instance = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("Keychain"));
        auto* w = new Worker;
        w->moveToThread(thread);
        thread->start();
        return w;
    }();
    return *instance;
}

void enqueueAsync(Kind kind, const QString& service, const QString& account, const QByteArray& data,
                  QObject* context, std::function<void(const Result&)> done)
{
    QPointer<QObject> guard(context);
    // A null guard cannot tell "no context given" from "context destroyed", so the first case is
    // recorded here.
    const bool hasContext = context != nullptr;
    Task task{kind, service, account, data, {}};
    // Under way until its result has been handed back.
    task.finished = [guard, hasContext, pending = Dispatch::pendingWork(), done = std::move(done)](const Result& r) {
        if (!done || !hasContext || !guard)
            return;
        // The guard is checked again on the context's thread, because the context may be destroyed
        // between posting and running.
        QMetaObject::invokeMethod(guard.data(), Dispatch::handedOver([guard, pending, done, r]() {
            if (guard)
                done(r);
        }), Qt::QueuedConnection);
    };
    worker().enqueue(std::move(task));
}

Result runBlocking(Kind kind, const QString& service, const QString& account, const QByteArray& data)
{
    // The caller blocks until the worker finishes this job and every job queued before it.
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread());
    // Shared ownership keeps the result and the semaphore alive for the callback, which runs on
    // the worker thread.
    auto result = std::make_shared<Result>();
    auto ready = std::make_shared<QSemaphore>();
    Task task{kind, service, account, data, [result, ready](const Result& r) {
                  *result = r;
                  ready->release();
              }};
    worker().enqueue(std::move(task));
    // The callback stores the result before it releases, so after acquire the result can be read
    // without a lock.
    ready->acquire();
    return *result;
}

} // namespace

void read(const QString& service, const QString& account, QObject* context, std::function<void(const Result&)> done)
{
    enqueueAsync(Kind::read, service, account, {}, context, std::move(done));
}

void write(const QString& service, const QString& account, const QByteArray& data, QObject* context,
           std::function<void(const Result&)> done)
{
    enqueueAsync(Kind::write, service, account, data, context, std::move(done));
}

void remove(const QString& service, const QString& account, QObject* context, std::function<void(const Result&)> done)
{
    enqueueAsync(Kind::remove, service, account, {}, context, std::move(done));
}

Result readBlocking(const QString& service, const QString& account)
{
    return runBlocking(Kind::read, service, account, {});
}

Result writeBlocking(const QString& service, const QString& account, const QByteArray& data)
{
    return runBlocking(Kind::write, service, account, data);
}

Result removeBlocking(const QString& service, const QString& account)
{
    return runBlocking(Kind::remove, service, account, {});
}

} // namespace Keychain
