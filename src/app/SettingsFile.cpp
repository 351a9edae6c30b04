#include "app/AppModel.h"

#include "app/ConfigWriter.h"
#include "app/DocumentRoot.h"

#include "platform/Dispatch.h"
#include "platform/FileSystem.h"
#include "platform/Files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <condition_variable>
#include <mutex>

#include <cstdio>

namespace {

const QString kOldFolderMarker = QStringLiteral("/KoVani/");

const QFileDevice::Permissions kPrivateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// The largest settings file read; anything larger is set aside like an unreadable one.
constexpr qint64 kMaxConfigBytes = 64 * 1024 * 1024;

// Moves an unusable config.json aside (or, failing that, copies a regular file) so that no later
// save destroys what it held. Returns the name it is kept under, or nothing when it could not be
// kept. Nothing here opens the entry unless it is a regular file: a FIFO would wait for a writer.
std::optional<QString> preserveUnusableConfig(const QString& configPath)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QString base = configPath + QStringLiteral(".unreadable-") + stamp;
    QString target = base;
    for (int n = 2; FileSystem::entryExists(target); ++n)
        target = base + u'-' + QString::number(n);
    if (::rename(QFile::encodeName(configPath).constData(), QFile::encodeName(target).constData()) == 0)
        return QFileInfo(target).fileName();
    const FileSystem::ReadResult read = FileSystem::readRegularFile(configPath, kMaxConfigBytes);
    if (read.outcome == FileSystem::ReadOutcome::ok && Files::writeWholeFile(target, read.bytes, /*privateFile=*/true))
        return QFileInfo(target).fileName();
    return std::nullopt;
}

// A hand-edited file may give two projects one id. The id names a project's row, log and router
// script and is what Remove and Start go by, so every project after the first with an id gets
// one of its own: the id followed by "-2", "-3"... (the first that no project has). True when an
// id was changed.
bool giveDuplicateIdsTheirOwn(QList<Project>& projects)
{
    QSet<QString> seen;
    seen.reserve(projects.size());
    QList<qsizetype> duplicates;
    for (qsizetype i = 0; i < projects.size(); ++i) {
        const QString& id = std::as_const(projects)[i].id;
        if (seen.contains(id))
            duplicates.append(i);
        else
            seen.insert(id);
    }
    if (duplicates.isEmpty())
        return false;
    // The shared phpMyAdmin is served under this id: no project is given it.
    seen.insert(QStringLiteral("phpmyadmin"));
    for (const qsizetype i : std::as_const(duplicates)) {
        const QString base = projects[i].id.isEmpty() ? QStringLiteral("project") : projects[i].id;
        QString id;
        for (qint64 n = 2;; ++n) {
            id = base + u'-' + QString::number(n);
            if (!seen.contains(id))
                break;
        }
        seen.insert(id);
        projects[i].id = id;
    }
    return true;
}

} // namespace

void AppModel::bootstrapStorage()
{
    if (m_appSupport.isEmpty())
        return;
    for (const QString& folder : {m_appSupport, m_sitesURL, m_logsURL, m_toolsURL, m_routersURL, phpUserIniFolder()})
        Files::makePath(folder);
    // The storage folder holds passwords (config.json): keep it private.
    QFile::setPermissions(m_appSupport, kPrivateFolder);

    const QString defaultSite = m_sitesURL + QStringLiteral("/default");
    const QString target = defaultSite + QStringLiteral("/index.php");
    if (!QFileInfo::exists(target)) {
        Files::makePath(defaultSite);
        const QString resource = m_platform.resourcesDir + QStringLiteral("/default-site/index.php");
        if (QFileInfo(resource).isFile())
            QFile::copy(resource, target);
    }
}

struct AppModel::SettingsRead {
    bool exists = false;
    std::optional<AppConfig> decoded;
    // Each project's root as the migration repairs it, read from the disk (see
    // migrateConfigIfNeeded).
    QStringList resolvedRoots;
};

struct AppModel::SettingsLoad {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    SettingsRead read;

    void finish(SettingsRead&& result)
    {
        {
            std::lock_guard lock(mutex);
            read = std::move(result);
            finished = true;
        }
        done.notify_all();
    }
};

namespace {

// The root the migration starts from: the default website's for an empty one, moved into the
// current storage folder from an earlier one's. Nothing here reads the disk.
QString rootBeforeResolving(const QString& root, const QString& defaultSiteRoot, const QString& oldStorage,
                            const QString& appSupport)
{
    if (root.isEmpty())
        return defaultSiteRoot;
    if (root.startsWith(oldStorage))
        return QDir::cleanPath(appSupport + u'/' + root.mid(oldStorage.size()));
    return root;
}

} // namespace

AppModel::SettingsRead AppModel::readSettings(const QString& configURL, const QString& appSupport,
                                              const QString& applicationSupport)
{
    SettingsRead result;
    result.exists = FileSystem::entryExists(configURL);
    if (!result.exists)
        return result;
    // Only a regular file is read, without waiting: a FIFO, a device or a folder in its place is
    // set aside like a file that cannot be read.
    const FileSystem::ReadResult read = FileSystem::readRegularFile(configURL, kMaxConfigBytes);
    if (read.outcome == FileSystem::ReadOutcome::ok)
        result.decoded = ConfigCoding::decode(read.bytes);
    if (!result.decoded)
        return result;
    const QString defaultSiteRoot = appSupport + QStringLiteral("/Sites/default");
    const QString oldStorage = applicationSupport + kOldFolderMarker;
    const QString current = QDir::currentPath();
    result.resolvedRoots.reserve(result.decoded->projects.size());
    for (const Project& p : std::as_const(result.decoded->projects))
        result.resolvedRoots.append(
            DocumentRoot::resolvedIn(rootBeforeResolving(p.root, defaultSiteRoot, oldStorage, appSupport), current));
    return result;
}

void AppModel::loadConfig()
{
    if (m_configURL.isEmpty())
        return;
    applySettings(readSettings(m_configURL, m_appSupport, m_platform.applicationSupport));
}

void AppModel::startLoadingSettings()
{
    auto load = std::make_shared<SettingsLoad>();
    m_settingsLoad = load;
    QPointer<AppModel> weak(this);
    Dispatch::userInitiated([load, weak, configURL = m_configURL, appSupport = m_appSupport,
                             applicationSupport = m_platform.applicationSupport]() {
        load->finish(readSettings(configURL, appSupport, applicationSupport));
        Dispatch::main([weak]() {
            if (AppModel* model = weak.data())
                model->awaitSettings();
        });
    });
}

void AppModel::awaitSettings()
{
    if (!m_settingsLoad)
        return;
    const std::shared_ptr<SettingsLoad> load = std::move(m_settingsLoad);
    m_settingsLoad.reset();
    {
        std::unique_lock lock(load->mutex);
        load->done.wait(lock, [&] { return load->finished; });
    }
    applySettings(std::move(load->read));
    runOrphanCleanupAtStart();
}

void AppModel::applySettings(SettingsRead&& read)
{
    if (!read.exists) {
        saveConfig();
        return;
    }
    if (!read.decoded) {
        const std::optional<QString> kept = preserveUnusableConfig(m_configURL);
        if (kept) {
            // Nothing is at config.json any more: the defaults are written as for a first start.
            saveConfig();
        }
        const QString message = kept ? QStringLiteral("Settings could not be read; the file was kept as ") + *kept
                                     : QStringLiteral("Settings could not be read, and the file could not be kept aside.");
        setStatusMessage(message);
        // The start-up's next lines replace the status line at once: the notice stays until the
        // user dismisses it or opens the storage folder that holds the file.
        setNotice(Notice{message, m_appSupport});
        return;
    }
    setConfig(*read.decoded);
    migrateConfigIfNeeded(&read.resolvedRoots);
}

void AppModel::migrateConfigIfNeeded(const QStringList* resolvedRoots)
{
    const QString defaultSiteRoot = m_sitesURL + QStringLiteral("/default");
    const QString defaultPhpMyAdminRoot = m_toolsURL + QStringLiteral("/phpMyAdmin");
    // Paths inside the storage folder of earlier versions are moved onto the current one.
    const QString oldStorage = m_platform.applicationSupport + kOldFolderMarker;

    AppConfig c = m_config;
    bool changed = false;

    if (c.phpMyAdminRoot.isEmpty()) {
        c.phpMyAdminRoot = defaultPhpMyAdminRoot;
        changed = true;
    } else if (c.phpMyAdminRoot.startsWith(oldStorage)) {
        c.phpMyAdminRoot = rootBeforeResolving(c.phpMyAdminRoot, defaultPhpMyAdminRoot, oldStorage, m_appSupport);
        changed = true;
    }
    if (c.mysqlPassword.isEmpty()) {
        c.mysqlPassword = QStringLiteral("kelp");
        changed = true;
    }
    const bool resolved = resolvedRoots && resolvedRoots->size() == c.projects.size();
    // Read through a const view, so that the list is copied only when a project is repaired.
    const QString current = QDir::currentPath();
    for (qsizetype i = 0; i < c.projects.size(); ++i) {
        const Project& p = std::as_const(c.projects)[i];
        const QString root = resolved
            ? resolvedRoots->at(i)
            : DocumentRoot::resolvedIn(rootBeforeResolving(p.root, defaultSiteRoot, oldStorage, m_appSupport), current);
        const bool repairRoot = root != p.root;
        const bool repairPassword = p.databasePassword.isEmpty();
        if (!repairRoot && !repairPassword)
            continue;
        Project& repaired = c.projects[i];
        if (repairRoot)
            repaired.root = root;
        if (repairPassword)
            repaired.databasePassword = c.mysqlPassword;
        changed = true;
    }
    if (giveDuplicateIdsTheirOwn(c.projects))
        changed = true;
    if (changed) {
        setConfig(c);
        saveConfig();
    }
}

void AppModel::saveConfig()
{
    if (m_configURL.isEmpty())
        return;
    // The defaults standing in for the settings being read are never written over them.
    awaitSettings();
    if (!m_configWriter) {
        QPointer<AppModel> weak(this);
        m_configWriter = std::make_unique<ConfigWriter>(m_configURL, m_appSupport, [weak](const std::optional<QString>& failure) {
            Dispatch::main<AppModel>(weak, [failure](AppModel* model) { model->settingsWritten(failure); });
        });
    }
    m_configWriter->save(m_config);
}

void AppModel::settingsWritten(const std::optional<QString>& failure)
{
    const QString lead = QStringLiteral("Could not save settings: ");
    // Another notice shown (where an unreadable file was kept, say) stays, with the failure after it.
    const QString earlier = !m_notice || m_notice->text.startsWith(lead)
        ? QString()
        : m_notice->text.left(m_notice->text.indexOf(u'\n' + lead));
    if (failure) {
        // It arrives after the operation that saved has set its own outcome, so it is what the
        // status line keeps; the notice keeps it shown after the next outcome (a database created
        // in the background, say) replaces the status line.
        const QString message = lead + *failure;
        setStatusMessage(message);
        setNotice(earlier.isEmpty() ? Notice{message, m_appSupport} : Notice{earlier + u'\n' + message, m_notice->folder});
    } else if (m_notice) {
        // The settings on disk are the current ones again.
        if (earlier.isEmpty())
            dismissNotice();
        else
            setNotice(Notice{earlier, m_notice->folder});
    }
}

bool AppModel::waitForConfigWrites(int timeoutMs) const
{
    return !m_configWriter || m_configWriter->waitUntilWritten(timeoutMs);
}

