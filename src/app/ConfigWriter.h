#pragma once

#include "app/AppConfig.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Writes config.json off the main thread. Each save hands over a snapshot of the settings (cheap:
// the records share their data until changed); the encoding and the write run on a background
// queue, one write at a time, and saves that come while a write runs are coalesced into one write
// of the latest snapshot. Every write is whole and atomic, private (0600), in the folder it names.
class ConfigWriter {
public:
    // `written` runs on the writer's thread after each write: with nothing when it succeeded, or
    // with the reason it failed (the file on disk then is the one before it, byte for byte).
    ConfigWriter(QString path, QString folder, std::function<void(const std::optional<QString>& failure)> written);
    // Waits (a bounded time) for the last write.
    ~ConfigWriter();

    ConfigWriter(const ConfigWriter&) = delete;
    ConfigWriter& operator=(const ConfigWriter&) = delete;

    // Queues `snapshot` to be written; returns at once.
    void save(const AppConfig& snapshot);
    // Waits until every save handed over so far is on disk (or failed). False when `timeoutMs`
    // passed first.
    bool waitUntilWritten(int timeoutMs) const;

    // How long quitting waits for the last write.
    static constexpr int kQuitWaitMs = 10000;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
