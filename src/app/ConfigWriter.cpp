/*
 * Writes the settings file on the utility queue and merges rapid saves into as few writes as
 * possible. save() stores the latest snapshot as pending and starts a background job only when
 * none is running. The job keeps taking whatever is pending until nothing is left, then clears
 * `writing` and wakes any waiters. The writer and the job share State through a shared_ptr, so the
 * job may outlive the writer. Destroying the writer waits a bounded time for writes in flight.
 */
#include "app/ConfigWriter.h"

#include "platform/Dispatch.h"
#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

// Owner-only access (0700).
const QFileDevice::Permissions kPrivateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

} // namespace

struct ConfigWriter::State {
    QString path;
    QString folder;
    std::function<void(const std::optional<QString>&)> written;

    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    // The latest snapshot not yet taken by a write.
    std::optional<AppConfig> pending;
    // A job runs on the background queue (it takes what is pending until nothing is).
    bool writing = false;

    void writeAll()
    {
        for (;;) {
            AppConfig snapshot;
            {
                // The lock is held only while taking the snapshot. The write runs unlocked, so
                // save() is not blocked while a write is in progress.
                std::lock_guard lock(mutex);
                if (!pending) {
                    // `writing` is cleared under the same lock that found nothing pending. A save
                    // that arrives in the meantime therefore sees `writing` false and starts a new
                    // job, and its snapshot is not lost.
                    writing = false;
                    idle.notify_all();
                    return;
                }
                snapshot = std::move(*pending);
                pending.reset();
            }
            write(snapshot);
        }
    }

    void write(const AppConfig& snapshot) const
    {
        // The folder is created only when missing. Permissions are set only on a folder created
        // here, so an existing folder keeps its own.
        if (!folder.isEmpty() && !QFileInfo(folder).isDir() && Files::makePath(folder))
            QFile::setPermissions(folder, kPrivateFolder);
        QString reason;
        const bool saved = Files::writeWholeFile(path, ConfigCoding::encode(snapshot), /*privateFile=*/true, &reason);
        // The callback runs on the background queue, once for each snapshot actually written.
        if (written)
            written(saved ? std::nullopt : std::optional<QString>(reason));
    }
};

ConfigWriter::ConfigWriter(QString path, QString folder, std::function<void(const std::optional<QString>& failure)> written)
    : m_state(std::make_shared<State>())
{
    m_state->path = std::move(path);
    m_state->folder = std::move(folder);
    m_state->written = std::move(written);
}

ConfigWriter::~ConfigWriter()
{
    // Waits at most kQuitWaitMs. After that the job, which holds its own reference to the state,
    // can still finish on its own.
    waitUntilWritten(kQuitWaitMs);
}

void ConfigWriter::save(const AppConfig& snapshot)
{
    {
        std::lock_guard lock(m_state->mutex);
        // Replaces any older snapshot that has not been written: three quick saves during one
        // write lead to only the last being written next.
        m_state->pending = snapshot;
        if (m_state->writing)
            return;
        m_state->writing = true;
    }
    // The job keeps the state alive however long it takes.
    Dispatch::utility([state = m_state]() { state->writeAll(); });
}

bool ConfigWriter::waitUntilWritten(int timeoutMs) const
{
    std::unique_lock lock(m_state->mutex);
    // Returns false if the timeout passes while a job is still running or a snapshot is still
    // pending.
    return m_state->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return !m_state->writing && !m_state->pending; });
}
