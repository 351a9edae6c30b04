/*
 * Runs the application model's MySQL work: finding the client tools, installing and starting a
 * server through Homebrew, the user's start command or a private server under the storage folder,
 * pinging it and turning the answer into status text. Each operation copies what it needs into a
 * MySQLJob on the main thread, does the blocking calls in a Dispatch::userInitiated job, and hands
 * plain values back through Dispatch::main with the model's QPointer. A private server's process
 * is watched once it is started; its end brings automatic restarts, at most kMaxDatabaseRestarts
 * in a row, with a fresh count after a long run or a user's check. A random root password made for
 * a new data folder reaches the saved settings only through applyMySQLStart.
 */
#include "app/AppModel.h"

#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/PrivateFolder.h"
#include "platform/ProcessEndWatch.h"
#include "platform/Text.h"
#include "services/MySQLClient.h"
#include "services/MySQLText.h"
#include "services/PrivateMySQLServer.h"
#include "services/ServiceCommands.h"

#include <QFileInfo>
#include <QPointer>

// The shared MySQL server: tool look-ups, install and start through Homebrew (or the user's start
// command), the default root password, the ping and the root-password change.

namespace {

// Two checks compare against this word: ensureDefaultMySQLPassword acts only when the settings
// hold it, and startMySQLWithoutHomebrew treats it like an empty password. The ALTER USER
// statement in ensureDefaultMySQLPassword spells the same word literally, so the two must change
// together.
const QString kDefaultPassword = QStringLiteral("kelp");

const QString kRandomPasswordNote = QStringLiteral("The new database's root password is a random one, saved in Settings.");
// Automatic restarts allowed before the private server is left stopped; checkMySQL sets the count
// back to zero.
constexpr int kMaxDatabaseRestarts = 3;
// A server that ran this long has earned a fresh count of restarts.
constexpr qint64 kRestartCountResetMs = 10 * 60 * 1000;

// The server answered the ping: alive, or it refused the login.
bool pingAnswered(const QString& ping)
{
    // Compared in lower case, so "Access denied" and "ACCESS DENIED" both count; an empty ping
    // (timeout, stop or no output) is never answered.
    const QString lower = ping.toLower();
    return lower.contains(QStringLiteral("mysqld is alive")) || lower.contains(QStringLiteral("access denied"));
}

} // namespace

// ---- Tool look-ups ----------------------------------------------------------------------------

struct AppModel::MySQLJob {
    // A copy of everything the background work needs, so that no member of the model is read off
    // the main thread; `config` may be changed in the job by a start, which later steps of the
    // same job then see.
    ToolPaths tools;
    AppConfig config;
    // Becomes null when the model is destroyed; it is only handed to Dispatch calls, never
    // dereferenced in the job.
    QPointer<AppModel> model;
    QString storageRoot;
    // Shared with the model's MySQLClientsOnExit, so the client outlives a job that is still
    // running while the model goes.
    std::shared_ptr<MySQLClient> client;
    Platform::MySQLTimeLimits limits;
};

namespace {

// An empty result means the tool was not found; every caller treats it as missing rather than as
// an error.
std::optional<QString> mysqlIn(const ToolPaths& tools)
{
    return ServiceCommands::lookUp(tools.mysql, tools.which, QStringLiteral("mysql"));
}

std::optional<QString> mysqlAdminIn(const ToolPaths& tools)
{
    return ServiceCommands::lookUp(tools.mysqladmin, tools.which, QStringLiteral("mysqladmin"));
}

std::optional<QString> brewIn(const ToolPaths& tools)
{
    return ServiceCommands::lookUp(tools.brew, tools.which, QStringLiteral("brew"));
}

// Output only, as the start and the client calls are judged.
QString runFor(const QString& executable, const QStringList& arguments)
{
    // Every caller here ignores the returned text: whether an install or start worked is learned
    // from the ping that follows.
    return ServiceCommands::capture(executable, arguments).output;
}

} // namespace

std::optional<QString> AppModel::mysqlBinary() const
{
    return mysqlIn(m_platform.tools);
}

std::optional<QString> AppModel::mysqlAdminBinary() const
{
    return mysqlAdminIn(m_platform.tools);
}

std::optional<QString> AppModel::brewBinary() const
{
    return brewIn(m_platform.tools);
}

AppModel::MySQLJob AppModel::mySQLJob() const
{
    // QPointer needs a non-const pointer, hence the cast; the configuration is copied now, so
    // later edits of the model's settings do not reach a job already under way.
    return {m_platform.tools, m_config, QPointer<AppModel>(const_cast<AppModel*>(this)), m_appSupport,
            m_mysqlClients.client(), m_platform.mysqlTimeLimits};
}

// ---- Install, start, default password ---------------------------------------------------------

AppModel::MySQLStart AppModel::ensureMySQLInstalledAndStarted(MySQLJob& job)
{
    // Without mysqladmin, MySQL is installed through Homebrew; when Homebrew is missing too, an
    // empty MySQLStart is returned and the caller still pings.
    if (!mysqlAdminIn(job.tools)) {
        const std::optional<QString> brew = brewIn(job.tools);
        if (!brew) {
            Dispatch::main<AppModel>(job.model, [](AppModel* model) {
                model->setDatabaseStatus(QStringLiteral("Homebrew not found. Install Homebrew or MySQL manually."));
            });
            return {};
        }
        // The install's outcome is not checked here; the ping's mysqladmin look-up shows whether
        // it worked.
        runFor(*brew, {QStringLiteral("install"), QStringLiteral("mysql")});
    }

    MySQLStart start;
    // When Homebrew exists its service is started and the user's start command is not run at all.
    if (const std::optional<QString> brew = brewIn(job.tools))
        runFor(*brew, {QStringLiteral("services"), QStringLiteral("start"), QStringLiteral("mysql")});
    else
        start = startMySQLWithoutHomebrew(job);

    // Runs after either start path; when a new data folder got a random password, job.config
    // already holds it, so this step does nothing.
    ensureDefaultMySQLPassword(job);
    return start;
}

bool AppModel::privateServerApplies(const MySQLJob& job)
{
    // All four must hold: a storage folder, the default start command, no Homebrew, and a server
    // program found.
    return !job.storageRoot.isEmpty() && job.config.mysqlStartCommand == AppConfig().mysqlStartCommand
        && !brewIn(job.tools) && PrivateMySQLServer::serverBinary(job.tools).has_value();
}

AppModel::MySQLStart AppModel::startMySQLWithoutHomebrew(MySQLJob& job)
{
    // "-l" makes a login shell so the user's profile (and its PATH) applies to the start command;
    // zsh is used when executable, sh otherwise.
    const auto throughLoginShell = [&job]() {
        const QString shell = Files::isExecutableFile(job.tools.zsh) ? job.tools.zsh : job.tools.sh;
        runFor(shell, {QStringLiteral("-lc"), job.config.mysqlStartCommand});
    };
    MySQLStart start;
    // A start command of the user's own is theirs to run.
    if (job.config.mysqlStartCommand != AppConfig().mysqlStartCommand) {
        throughLoginShell();
        return start;
    }
    // The default one names Homebrew's service: a server of the user's own plays its part.
    if (!PrivateMySQLServer::serverBinary(job.tools)) {
        start.instead = PrivateMySQLServer::kMissingServerText;
        return start;
    }
    // The built-in default password is the same word everywhere: a new data folder gets a random
    // one instead. A server that exists keeps the password of the settings.
    const bool builtInPassword = job.config.mysqlPassword == kDefaultPassword || job.config.mysqlPassword.isEmpty();
    const std::optional<QString> random = builtInPassword ? PrivateMySQLServer::randomPassword() : std::nullopt;
    // No random password could be made: nothing is started, and the reason is shown unless the
    // ping proves a server answers.
    if (builtInPassword && !random) {
        start.instead = QStringLiteral("Could not make a random password for the database.");
        return start;
    }
    PrivateMySQLServer::Request request;
    request.tools = job.tools;
    request.storageRoot = job.storageRoot;
    request.host = job.config.mysqlHost;
    request.port = job.config.mysqlPort;
    request.rootPassword = builtInPassword ? *random : job.config.mysqlPassword;
    request.login = MySQLSettings::from(job.config);
    // An empty program when the mysql client is missing.
    request.clientProgram = mysqlIn(job.tools).value_or(QString());
    request.client = job.client;
    request.clientTimeoutMs = job.limits.passwordPreparationMs;
    const PrivateMySQLServer::Result result = PrivateMySQLServer::ensureRunning(request);
    // The private server does not fit this setup, so the default start command runs through the
    // login shell instead.
    if (result.outcome == PrivateMySQLServer::Outcome::notApplicable) {
        throughLoginShell();
        return start;
    }
    start.privateServer = true;
    start.serverPid = result.serverPid;
    if (result.dataFolderWasMissing)
        start.notes << PrivateMySQLServer::kMissingDataFolderText;
    // The random password is adopted only when a data folder was made now; a server that existed
    // keeps the password of the settings.
    if (result.madeDataFolder && builtInPassword) {
        start.newPassword = *random;
        // The job is held by reference, so the ping and the password preparation that follow in
        // the same job log in with the new password.
        job.config.mysqlPassword = *random;
        start.notes << kRandomPasswordNote;
    }
    return start;
}

// With no alternative the ping stands. With one, an answered ping still wins: "mysqld is alive" is
// kept, while an empty ping gives the alternative text.
QString AppModel::pingOrInstead(const QString& ping, const std::optional<QString>& instead)
{
    if (!instead)
        return ping;
    return pingAnswered(ping) ? ping : *instead;
}

void AppModel::ensureDefaultMySQLPassword(const MySQLJob& job)
{
    const AppConfig& config = job.config;
    // Any other user or password is the user's own, and is left as it is.
    if (config.mysqlUser != QStringLiteral("root") || config.mysqlPassword != kDefaultPassword)
        return;
    const std::optional<QString> client = mysqlIn(job.tools);
    if (!client)
        return;

    MySQLSettings login{config.mysqlHost, config.mysqlPort, QStringLiteral("root"), kDefaultPassword};
    // If the default password already works, the server is prepared and nothing more is done.
    const MySQLClient::Outcome probe = job.client->query(*client, login, QStringLiteral("SELECT 1;"), job.limits.probeMs);
    // A server that does not answer is not prepared: the ping that follows says it does not answer.
    if (probe.succeeded() || probe.timedOut || probe.stopped)
        return;

    // The default password was refused: the same login is tried with an empty password, and the
    // statement sets the default word.
    login.password = QString();
    const MySQLClient::Outcome set = job.client->query(
        *client, login, QStringLiteral("ALTER USER 'root'@'localhost' IDENTIFIED BY 'kelp'; FLUSH PRIVILEGES;"),
        job.limits.passwordPreparationMs);
    // Only a failure that got an answer from the server, on both attempts, is reported to the
    // user.
    if (set.succeeded() || set.timedOut || set.stopped)
        return;
    Dispatch::main<AppModel>(job.model, [](AppModel* model) {
        model->setDatabaseStatus(QStringLiteral(
            "mySQL is running, but root/kelp could not be prepared. Use Settings to update the password."));
    });
}

// ---- Ping -------------------------------------------------------------------------------------

QString AppModel::databasePingMessage(const MySQLJob& job)
{
    // Without mysqladmin no ping can be made; this text is shown as the database status.
    const std::optional<QString> admin = mysqlAdminIn(job.tools);
    if (!admin)
        return QStringLiteral("mysqladmin not found. Kovani will install MySQL automatically if Homebrew is available.");
    // A server that accepts and never answers is given up on after the limit: no answer.
    const MySQLClient::Outcome ping
        = job.client->admin(*admin, MySQLSettings::from(job.config), {QStringLiteral("ping")}, job.limits.pingMs);
    // The output is returned whatever the exit status, so an "access denied" refusal still counts
    // as a server that answers; a timeout or stop gives empty text.
    return ping.timedOut || ping.stopped ? QString() : ping.result.output;
}

QString AppModel::databasePingMessage(const AppConfig& config) const
{
    // Lets settings not yet saved be tried with the model's own tools, client and time limits.
    MySQLJob job = mySQLJob();
    job.config = config;
    return databasePingMessage(job);
}

void AppModel::applyDatabaseStatus(const QString& text)
{
    // An access-denied answer wins over "alive"; empty text reads "Not responding"; any other
    // text, such as the mysqladmin message, is shown as it is.
    const QString lower = text.toLower();
    const bool accessDenied = lower.contains(QStringLiteral("access denied"));
    const bool running = lower.contains(QStringLiteral("mysqld is alive")) || accessDenied;
    setIsDatabaseRunning(running);
    if (accessDenied)
        setDatabaseStatus(QStringLiteral("mySQL is running. Update username/password in Settings if phpAdmin login fails."));
    else if (running)
        setDatabaseStatus(QStringLiteral("Running"));
    else
        setDatabaseStatus(text.isEmpty() ? QStringLiteral("Not responding") : text);
}

// ---- Operations -------------------------------------------------------------------------------

void AppModel::autoStartDatabase()
{
    setStatusMessage(QStringLiteral("Starting database..."));
    // The captured job is const inside the lambda; the copy in `work` lets the start change its
    // configuration.
    Dispatch::userInitiated([job = mySQLJob()]() {
        MySQLJob work = job;
        const MySQLStart start = ensureMySQLInstalledAndStarted(work);
        const QString text = pingOrInstead(databasePingMessage(work), start.instead);
        Dispatch::main<AppModel>(work.model, [text, start](AppModel* model) {
            model->applyDatabaseStatus(text);
            model->setStatusMessage(model->applyMySQLStart(
                start, model->isDatabaseRunning() ? QStringLiteral("Database started.")
                                                  : QStringLiteral("Database did not start. Check Settings.")));
        });
    });
}

void AppModel::checkMySQL()
{
    // The user asks: our own server gets a fresh count of restarts.
    m_databaseRestarts = 0;
    // With mysqladmin present the server is only pinged, and started just when the private server
    // applies; otherwise MySQL is installed and started first.
    if (mysqlAdminBinary()) {
        // The ping waits off the main thread; only the latest check's answer is shown. Our own
        // server that does not answer is started, as a service would be.
        const quint64 check = ++m_databaseCheck;
        Dispatch::userInitiated([job = mySQLJob(), check]() {
            MySQLJob work = job;
            QString text = databasePingMessage(work);
            std::optional<MySQLStart> start;
            // Only the private server is started from a check; a server of Homebrew's or the
            // user's that does not answer is just reported.
            if (!pingAnswered(text) && privateServerApplies(work)) {
                Dispatch::main<AppModel>(work.model, [check](AppModel* model) {
                    if (model->m_databaseCheck == check)
                        model->setStatusMessage(QStringLiteral("Starting database..."));
                });
                start = startMySQLWithoutHomebrew(work);
                text = pingOrInstead(databasePingMessage(work), start->instead);
            }
            Dispatch::main<AppModel>(work.model, [text, check, start](AppModel* model) {
                // applyMySQLStart runs even for a stale check, so a random password and the
                // server's watch are never lost; only the status texts are skipped.
                const QString done = start ? model->applyMySQLStart(*start, pingAnswered(text)
                                                                                ? QStringLiteral("Database ready.")
                                                                                : QStringLiteral("Database is not ready yet."))
                                           : QString();
                if (model->m_databaseCheck != check)
                    return;
                model->applyDatabaseStatus(text);
                if (start)
                    model->setStatusMessage(done);
            });
        });
        return;
    }
    setStatusMessage(QStringLiteral("Installing MySQL..."));
    Dispatch::userInitiated([job = mySQLJob()]() {
        MySQLJob work = job;
        const MySQLStart start = ensureMySQLInstalledAndStarted(work);
        const QString text = pingOrInstead(databasePingMessage(work), start.instead);
        Dispatch::main<AppModel>(work.model, [text, start](AppModel* model) {
            model->applyDatabaseStatus(text);
            model->setStatusMessage(model->applyMySQLStart(
                start, model->isDatabaseRunning() ? QStringLiteral("Database ready.")
                                                  : QStringLiteral("Database is not ready yet.")));
        });
    });
}

// For example a `done` of "Database ready." and two notes gives "Database ready. " followed by
// both notes, separated by single spaces.
QString AppModel::applyMySQLStart(const MySQLStart& start, const QString& done)
{
    // The server's root has this password now, whatever the settings said meanwhile.
    if (start.newPassword) {
        modifyConfig([&](AppConfig& config) { config.mysqlPassword = *start.newPassword; });
        saveConfig();
    }
    if (start.privateServer && start.serverPid > 0)
        watchPrivateDatabase(start.serverPid);
    return start.notes.isEmpty() ? done : done + u' ' + start.notes.join(u' ');
}

// ---- Our own server, kept running ---------------------------------------------------------------

void AppModel::watchPrivateDatabase(pid_t pid)
{
    // The same process already watched needs no new watch; a watch of another process is replaced.
    if (auto* watch = qobject_cast<ProcessEndWatch*>(m_databaseWatch.data()); watch && watch->pid() == pid)
        return;
    if (m_databaseWatch)
        m_databaseWatch->deleteLater();
    QPointer<AppModel> weak(this);
    m_databaseWatch = new ProcessEndWatch(
        pid,
        [weak, pid]() {
            if (AppModel* model = weak.data())
                model->privateDatabaseEnded(pid);
        },
        this);
    // Measures this server's run, which privateDatabaseEnded compares with kRestartCountResetMs.
    m_databaseRunningSince.start();
    // The id was read before the watch began: when it no longer names our server, that one ended.
    if (!PrivateMySQLServer::isOurServer(m_appSupport, pid)) {
        // The end is handled from the event loop after this method returns, not during it.
        Dispatch::after(0, this, [weak, pid]() {
            if (AppModel* model = weak.data())
                model->privateDatabaseEnded(pid);
        });
    }
}

void AppModel::privateDatabaseEnded(pid_t pid)
{
    auto* watch = qobject_cast<ProcessEndWatch*>(m_databaseWatch.data());
    // Ends of a process no longer watched are ignored, such as the queued check of a watch that
    // was replaced since.
    if (!watch || watch->pid() != pid)
        return;
    watch->deleteLater();
    m_databaseWatch = nullptr;
    // For example after three restarts, a server that ran twelve minutes brings the count back to
    // zero, so it is restarted again as attempt 1.
    if (m_databaseRunningSince.isValid() && m_databaseRunningSince.elapsed() >= kRestartCountResetMs)
        m_databaseRestarts = 0;
    setIsDatabaseRunning(false);
    setDatabaseStatus(QStringLiteral("Not responding"));
    if (m_databaseRestarts >= kMaxDatabaseRestarts) {
        setStatusMessage(QStringLiteral("The database server ended again and was left stopped after %1 restarts. "
                                        "See Logs/mysql.log; Check Database starts it.")
                             .arg(kMaxDatabaseRestarts));
        return;
    }
    restartPrivateDatabase();
}

void AppModel::restartPrivateDatabase()
{
    // A restart is already under way; the flag is cleared on the main thread when its job reports.
    if (m_databaseRestarting)
        return;
    MySQLJob job = mySQLJob();
    // A server that no longer fits the private setup is not restarted and its count is kept.
    if (!privateServerApplies(job))
        return;
    m_databaseRestarting = true;
    ++m_databaseRestarts;
    setStatusMessage(QStringLiteral("The database server ended unexpectedly; starting it again (attempt %1 of %2)...")
                         .arg(m_databaseRestarts)
                         .arg(kMaxDatabaseRestarts));
    Dispatch::userInitiated([job]() {
        MySQLJob work = job;
        const MySQLStart start = startMySQLWithoutHomebrew(work);
        const QString text = pingOrInstead(databasePingMessage(work), start.instead);
        Dispatch::main<AppModel>(work.model, [text, start](AppModel* model) {
            model->m_databaseRestarting = false;
            model->applyDatabaseStatus(text);
            const bool running = model->isDatabaseRunning();
            // Called even when the start failed, so a new password is saved and a started process
            // is watched.
            const QString done = model->applyMySQLStart(
                start, QStringLiteral("The database server ended unexpectedly and was started again."));
            if (running) {
                model->setStatusMessage(done);
                return;
            }
            if (model->m_databaseRestarts < kMaxDatabaseRestarts) {
                QPointer<AppModel> weak(model);
                // The wait grows with the count: one second after the first failed attempt, two
                // after the second; after the third no retry is queued. A server that runs
                // meanwhile is not restarted.
                Dispatch::after(1000 * model->m_databaseRestarts, model, [weak]() {
                    if (AppModel* again = weak.data(); again && !again->isDatabaseRunning())
                        again->restartPrivateDatabase();
                });
                return;
            }
            model->setStatusMessage(QStringLiteral("The database server ended unexpectedly and could not be started "
                                                   "again after %1 attempts. See Logs/mysql.log; Check Database tries again.")
                                        .arg(kMaxDatabaseRestarts));
        });
    });
}

void AppModel::prepareMySQLClientFolder()
{
    // Without a storage folder the option folder stays unset, so option files go to the temporary
    // folder.
    if (m_appSupport.isEmpty())
        return;
    // Made by the first call; only a folder that is there (and is a private folder) is emptied.
    const QString folder = m_appSupport + QStringLiteral("/mysql-client");
    // Leftovers are removed only from a folder that already exists and is confirmed private; a
    // missing one is made by the first call.
    if (QFileInfo::exists(folder) && PrivateFolder::make(folder).isValid())
        MySQLClient::removeLeftovers(folder);
    m_mysqlClients.client()->setOptionFolder(folder);
}

void AppModel::changeMySQLPassword(const QString& currentPassword, const QString& newPassword)
{
    // Surrounding white space is dropped; a password of only spaces is refused.
    const QString password = Text::trimmed(newPassword);
    if (password.isEmpty()) {
        setStatusMessage(QStringLiteral("New mySQL password is required."));
        return;
    }
    const std::optional<QString> client = mysqlBinary();
    if (!client) {
        setStatusMessage(QStringLiteral("mysql client was not found."));
        return;
    }
    setStatusMessage(QStringLiteral("Changing mySQL root password..."));

    const AppConfig snapshot = m_config;
    const MySQLSettings login{snapshot.mysqlHost, snapshot.mysqlPort, snapshot.mysqlUser,
                              currentPassword.isEmpty() ? snapshot.mysqlPassword : currentPassword};
    const QString clientPath = *client;
    const std::shared_ptr<MySQLClient> mysql = m_mysqlClients.client();
    const int limit = m_platform.mysqlTimeLimits.passwordChangeMs;
    QPointer<AppModel> weak(this);
    // Everything the job needs is captured by value; the model is reached only through the weak
    // pointer.
    Dispatch::userInitiated([weak, login, clientPath, password, mysql, limit]() {
        // Both the user name and the password are escaped, so any text round-trips.
        const QString sql = QStringLiteral("ALTER USER '") + MySQLText::escapeString(login.user)
            + QStringLiteral("'@'localhost' IDENTIFIED BY '") + MySQLText::escapeString(password)
            + QStringLiteral("'; FLUSH PRIVILEGES;");
        const MySQLClient::Outcome change = mysql->query(clientPath, login, sql, limit);
        const bool succeeded = change.succeeded();
        // A timeout gets the no-answer text; otherwise the client's own output explains the
        // failure.
        const QString output = change.timedOut ? MySQLClient::noAnswerText(limit) : change.result.output;
        Dispatch::main<AppModel>(weak, [succeeded, password, output](AppModel* model) {
            if (!succeeded) {
                model->setStatusMessage(QStringLiteral("Could not change mySQL password: ") + output);
                return;
            }
            // The password is saved only after the server accepted it; phpMyAdmin is set up again
            // and the server is checked, which also resets the restart count.
            model->modifyConfig([&](AppConfig& config) { config.mysqlPassword = password; });
            model->saveConfig();
            model->configurePhpMyAdmin();
            model->checkMySQL();
            model->setStatusMessage(QStringLiteral("mySQL password updated. phpAdmin login is now ")
                                    + model->config().mysqlUser + QLatin1Char('/') + password + QLatin1Char('.'));
        });
    });
}

// No value means the database exists now; otherwise the text says why it could not be created.
std::optional<StatusText> ServiceCommands::createDatabase(const ToolPaths& tools, const QString& name,
                                                      const MySQLSettings& settings, const MySQLClient& mysql,
                                                      int timeoutMs)
{
    const std::optional<QString> client = mysqlIn(tools);
    if (!client)
        return QStringLiteral("mysql client was not found, so database ") + name + QStringLiteral(" could not be created.");
    // The name is escaped for a backtick-quoted identifier; "IF NOT EXISTS" makes an existing
    // database count as success.
    const QString statement = QStringLiteral("CREATE DATABASE IF NOT EXISTS `") + MySQLText::escapeIdentifier(name)
        + QStringLiteral("` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;");
    const MySQLClient::Outcome created = mysql.query(*client, settings, statement, timeoutMs);
    if (created.succeeded())
        return std::nullopt;
    const QString lead = QStringLiteral("database ") + name + QStringLiteral(" could not be created: ");
    if (created.timedOut)
        return lead + MySQLClient::noAnswerText(timeoutMs);
    // A stopped call or a refusal is reported with a shortened excerpt of the client's output.
    return StatusText::withExcerpt(lead, AppModel::shortOutput(created.result.output));
}

std::optional<StatusText> AppModel::createDatabase(const QString& name, const MySQLSettings& settings) const
{
    return ServiceCommands::createDatabase(m_platform.tools, name, settings, *m_mysqlClients.client(),
                                           m_platform.mysqlTimeLimits.databaseCreationMs);
}
