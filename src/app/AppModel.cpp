/*
 * Builds the application's single model from a Platform and holds the state it publishes. The
 * constructor derives the storage paths, reads the settings either in the background or at once,
 * and schedules deferred startup work 600 ms later. Each setter compares the new value with the
 * stored one and emits its change signal only when they differ. Settings changes call
 * awaitSettings first, so they apply to the settings read from disk and not to the defaults.
 * setRunningProjects compares the old and new maps so that only the rows that changed get a
 * projectChanged signal.
 */
#include "app/AppModel.h"

#include "app/ConfigWriter.h"

#include "platform/Dispatch.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"

#include <QPointer>

namespace {

// The hook is optional; calling an empty std::function would throw bad_function_call, hence the
// check.
void traceStartup(const Platform& platform, const QString& step)
{
    if (platform.startupTrace)
        platform.startupTrace(step);
}

} // namespace

// Delegates with a default-constructed Platform.
AppModel::AppModel()
    : AppModel(Platform())
{
}

AppModel::AppModel(Platform platform)
    : QObject(nullptr)
    , m_platform(std::move(platform))
{
    m_userDefaults = std::make_unique<UserDefaults>(m_platform.userDefaultsFile);

    // Storage folders. Without a storage folder every path stays empty and nothing is written.
    m_appSupport = m_platform.storageRoot;
    if (!m_appSupport.isEmpty()) {
        // For example, a storageRoot of "/data" gives "/data/config.json" and "/data/Sites".
        m_configURL = m_appSupport + QStringLiteral("/config.json");
        m_sitesURL = m_appSupport + QStringLiteral("/Sites");
        m_logsURL = m_appSupport + QStringLiteral("/Logs");
        m_toolsURL = m_appSupport + QStringLiteral("/Tools");
        m_routersURL = m_appSupport + QStringLiteral("/Routers");
    }

    // These defaults, built from the storage folder, stand in until the settings are loaded; with
    // no storage folder they stay.
    m_config = AppConfig::defaults(m_appSupport);

    bootstrapStorage();
    prepareMySQLClientFolder();
    // A background load needs a file to read. Without a storage folder the settings load here and
    // the orphan clean-up runs at once; otherwise both wait until the load is applied.
    if (m_platform.loadSettingsInBackground && !m_configURL.isEmpty()) {
        startLoadingSettings();
    } else {
        loadConfig();
        runOrphanCleanupAtStart();
    }

    if (m_platform.runDeferredStartup) {
        // The guard turns the timer into a no-op if the model is destroyed within the 600 ms.
        QPointer<AppModel> weak(this);
        Dispatch::after(600, this, [weak]() {
            if (AppModel* model = weak.data()) {
                // Makes sure the loaded settings are applied before the startup steps read them.
                model->awaitSettings();
                model->deferredStartup();
            }
        });
    }
}

void AppModel::runOrphanCleanupAtStart()
{
    // Snapshots the ports here and does its work on the utility queue.
    if (m_platform.runOrphanCleanup) {
        traceStartup(m_platform, QStringLiteral("cleanupOrphanedPHPServers"));
        cleanupOrphanedPHPServers();
    }
}

// Defined here, where ConfigWriter and UserDefaults are complete types, so their unique_ptr
// members can be destroyed.
AppModel::~AppModel() = default;

void AppModel::deferredStartup()
{
    // The restore only starts here (reading the token, then the request); nothing below waits
    // for it.
    restoreSessionFromSecureToken();
    traceStartup(m_platform, QStringLiteral("autoStartDatabase"));
    autoStartDatabase();
    traceStartup(m_platform, QStringLiteral("refreshPHPVersions"));
    QPointer<AppModel> weak(this);
    // phpMyAdmin starts only from this completion, after the PHP version list has been refreshed,
    // and not at all if the model is gone by then.
    refreshPHPVersions([weak]() {
        if (AppModel* model = weak.data()) {
            traceStartup(model->m_platform, QStringLiteral("autoStartPhpMyAdmin"));
            model->autoStartPhpMyAdmin();
        }
    });
}

// ---- Published state ------------------------------------------------------------------------

void AppModel::setConfig(const AppConfig& config)
{
    // A change is made to the settings read at start, never to the defaults standing in for them.
    awaitSettings();
    // An unchanged config emits nothing.
    if (m_config == config)
        return;
    m_config = config;
    emit configChanged();
}

void AppModel::modifyConfig(const std::function<void(AppConfig&)>& change)
{
    awaitSettings();
    // The callback edits a copy; setConfig then stores it and emits only if it differs from
    // m_config.
    AppConfig copy = m_config;
    change(copy);
    setConfig(copy);
}

using RunningMap = QMap<QString, qint32>;

// Builds the trivial setters, each skipping equal values so no redundant signal fires.
#define KOVANI_SETTER(Type, name, member, signal) \
    void AppModel::name(Type value)               \
    {                                             \
        if (member == value)                      \
            return;                               \
        member = value;                           \
        emit signal();                            \
    }

KOVANI_SETTER(const QList<PHPVersion>&, setPhpVersions, m_phpVersions, phpVersionsChanged)
KOVANI_SETTER(std::optional<qint32>, setPhpMyAdminPid, m_phpMyAdminPid, phpMyAdminPidChanged)
KOVANI_SETTER(bool, setIsDatabaseRunning, m_isDatabaseRunning, isDatabaseRunningChanged)
KOVANI_SETTER(const QString&, setDatabaseStatus, m_databaseStatus, databaseStatusChanged)
KOVANI_SETTER(const QString&, setSelectedLog, m_selectedLog, selectedLogChanged)
KOVANI_SETTER(bool, setIsCreatingWebsite, m_isCreatingWebsite, isCreatingWebsiteChanged)
KOVANI_SETTER(const QString&, setWebsiteCreationProgress, m_websiteCreationProgress, websiteCreationProgressChanged)

#undef KOVANI_SETTER

// The status line carries servers' and tools' output: cut and freed of line breaks at its ends
// before any label shows it.
void AppModel::setStatusMessage(const QString& message)
{
    // Wraps the plain text in a StatusText that uses its default excerpt length.
    setStatusMessage(StatusText(message));
}

void AppModel::setStatusMessage(const StatusText& message)
{
    const QString line = Text::statusLine(message.text, message.excerptLength);
    const QString whole = Text::statusLineUncut(message.text);
    // The raw message and its excerpt position are kept even when the shown text stays the same.
    m_lastStatus = message;
    // A signal goes out if either the capped line or the uncut line differs.
    if (m_statusMessage == line && m_wholeStatusMessage == whole)
        return;
    m_statusMessage = line;
    m_wholeStatusMessage = whole;
    emit statusMessageChanged();
}

void AppModel::setNotice(const std::optional<Notice>& notice)
{
    if (m_notice == notice)
        return;
    m_notice = notice;
    emit noticeChanged();
}

void AppModel::openNoticeFolder()
{
    if (!m_notice)
        return;
    // The folder is copied first because dismissNotice empties m_notice.
    const QString folder = m_notice->folder;
    dismissNotice();
    openURL(QUrl::fromLocalFile(folder));
}

void AppModel::openURL(const QUrl& url)
{
    // With no handler configured, nothing is opened and nothing is reported.
    if (!m_platform.openURL)
        return;
    QPointer<AppModel> model(this);
    const QString address = url.toDisplayString();
    // The failure callback may run later; the guarded pointer skips the status update if the model
    // is gone, and the address is captured as text.
    m_platform.openURL(url, [model, address](const QString& reason) {
        if (model)
            model->setStatusMessage(QStringLiteral("Could not open %1: %2.").arg(address, reason));
    });
}

void AppModel::setRunningProjects(const RunningMap& running)
{
    if (m_runningProjects == running)
        return;
    // The ids whose entry appeared, went or changed: both maps walked once, in key order.
    QStringList changed;
    // Example: old {a:1, b:2}, new {b:3, c:4}. Key a sorts first and exists only in the old map,
    // so it goes in; b is in both with different values; c exists only in the new map. Changed =
    // [a, b, c].
    auto a = m_runningProjects.cbegin();
    auto b = running.cbegin();
    while (a != m_runningProjects.cend() || b != running.cend()) {
        if (b == running.cend() || (a != m_runningProjects.cend() && a.key() < b.key())) {
            changed.append(a.key());
            ++a;
        } else if (a == m_runningProjects.cend() || b.key() < a.key()) {
            changed.append(b.key());
            ++b;
        } else {
            if (a.value() != b.value())
                changed.append(a.key());
            ++a;
            ++b;
        }
    }
    // The map is stored before any signal, so slots see the new state.
    m_runningProjects = running;
    emit runningProjectsChanged();
    for (const QString& id : std::as_const(changed))
        emit projectChanged(id);
}
