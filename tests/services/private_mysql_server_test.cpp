// Without Homebrew, the default start command is played by a MariaDB server of the user's own in
// the storage folder: made from nothing with root@localhost as its only root account (a random
// password in place of the built-in default), started detached on the configured port with a
// private folder for files, found running by the next model, started again when it ends. Each
// test starts its server on a free port and stops it again.

#include "services/MySQLTestKit.h"
#include "services/PrivateMySQLServer.h"
#include "support/TestEnvironment.h"

#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace MySQLTestKit;
using TestEnvironment::waitUntil;

namespace {

// Drives an AppModel's database start-up against the MariaDB server and client installed at fixed
// system paths, each test with its own temporary storage folder and its own port. The fixture sets
// the model's tool paths to those programs and gives brew a path that is never created, so
// makeModel yields a model that uses the default start command. A test calls autoStartDatabase or
// checkMySQL, then polls the status message with waitUntil until start-up has ended. Server
// processes are found in /proc by the --datadir argument on their command line, and TearDown stops
// them the same way. The mysql client runs over TCP, optionally as the user nobody, to check
// logins, accounts and file access.
const QString kStarted = QStringLiteral("Database started.");
// startUpEnded compares this for equality but matches kStarted only as a prefix, because a
// successful start can append a sentence, such as the note about a random root password.
const QString kNotStarted = QStringLiteral("Database did not start. Check Settings.");

// Name of the effective user, or an empty string when the passwd database has no entry for that
// uid. Tests expect it after --user= in the server's log and in the initialiser's arguments.
QString currentUser()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// Processes whose command line names this data folder.
QList<pid_t> serversOn(const QString& dataDir)
{
    // Every process whose argument list contains the whole argument "--datadir=<dataDir>". For
    // /a/MySQL, an argument of "--datadir=/a/MySQL2" does not match.
    QList<pid_t> found;
    // encodeName produces the local 8-bit bytes, which is how the kernel stores the argument in
    // /proc/<pid>/cmdline.
    const QByteArray wanted = QFile::encodeName(QStringLiteral("--datadir=") + dataDir);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        // Names in /proc that are not numbers, such as "self" or "sys", fail toInt and are
        // skipped. Numeric entries that have vanished in the meantime are skipped through
        // Process::exists.
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (!ok || !Process::exists(pid))
            continue;
        // cmdline is a NUL-separated list of arguments, so splitting on '\0' gives one element per
        // argument. The empty element after the final NUL never equals the wanted argument.
        if (readBytes(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline")).split('\0').contains(wanted))
            found << pid;
    }
    return found;
}

// Outcome of one child process.
struct Ran {
    // True only for a normal exit with code 0. A crash, a signal or a non-zero code all count as
    // failure.
    bool ok = false;
    QByteArray output; // standard output, then standard error
};

// `program` with `arguments`, as this user or as the second user `nobody`.
Ran run(const QString& program, const QStringList& arguments, bool asNobody = false)
{
    // Runs synchronously. Callers read only the final status and the combined output.
    QProcess process;
    // setpriv sets the real and effective uid to nobody and the gid to nogroup, and drops all
    // supplementary groups. The child then holds none of the test user's owner or group access.
    if (asNobody)
        process.start(QStringLiteral("/usr/bin/setpriv"),
                      QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                  QStringLiteral("--clear-groups"), program}
                          + arguments);
    else
        process.start(program, arguments);
    // Waits at most 30 seconds.
    process.waitForFinished(30000);
    Ran ran;
    ran.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // Standard output comes first, so a failing command's error text follows any normal output.
    ran.output = process.readAllStandardOutput() + process.readAllStandardError();
    return ran;
}

// The SQL as root over TCP; the password on the command line is fine for a test.
Ran sql(quint16 port, const QString& password, const QString& statement, bool asNobody = false)
{
    // --no-defaults ignores option files, so only the arguments given here apply. -N drops column
    // names and -B prints tab-separated rows, so a single value comes back as one line, e.g. "1\n"
    // for SELECT 1.
    return run(QStringLiteral("/usr/bin/mysql"),
               {QStringLiteral("--no-defaults"), QStringLiteral("--host=127.0.0.1"), QStringLiteral("--protocol=tcp"),
                QStringLiteral("--port=") + QString::number(port), QStringLiteral("--user=root"),
                QStringLiteral("--password=") + password, QStringLiteral("-N"), QStringLiteral("-B"),
                QStringLiteral("-e"), statement},
               asNobody);
}

// False both when the password is refused and when nothing answers on the port.
bool canLogin(quint16 port, const QString& password, bool asNobody = false)
{
    const Ran ran = sql(port, password, QStringLiteral("SELECT 1;"), asNobody);
    // trimmed removes the newline the batch output ends with, so "1\n" equals "1".
    return ran.ok && ran.output.trimmed() == "1";
}

// Root and anonymous accounts, "user@host" each, sorted.
QStringList rootAndAnonymousAccounts(quint16 port, const QString& password)
{
    const Ran ran = sql(port, password,
                        QStringLiteral("SELECT CONCAT(user, '@', host) FROM mysql.user WHERE user IN ('root', '') "
                                       "ORDER BY 1;"));
    // On failure the result is a one-element list carrying the client's output, so a comparison
    // with the expected list fails and shows why.
    if (!ran.ok)
        return {QStringLiteral("query failed: ") + QString::fromUtf8(ran.output)};
    return QString::fromUtf8(ran.output).split(u'\n', Qt::SkipEmptyParts);
}

// Resolves symlinks, "." and ".." and any trailing slash, so the same folder reported in two
// spellings compares equal. A path that does not exist gives an empty string.
QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Each test gets a fresh temporary folder, its own platform and its own port.
class PrivateMySQLServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Holds the scripts that tests write and the paths under it that are never created.
        bin = dir.path() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        t = TestEnvironment::makePlatform(dir.path());
        ToolPaths& tools = t.platform.tools;
        tools.mysql = {QStringLiteral("/usr/bin/mysql")};
        tools.mysqladmin = {QStringLiteral("/usr/bin/mysqladmin")};
        // This brew path is never created, so no Homebrew program exists at it.
        tools.brew = {bin + QStringLiteral("/missing-brew")};
        // /bin/false prints nothing and exits with status 1, so any lookup made through this tool
        // yields no path.
        tools.which = QStringLiteral("/bin/false");
        tools.mysqlServer = {QStringLiteral("/usr/sbin/mariadbd")};
        tools.mysqlInstallDb = {QStringLiteral("/usr/bin/mariadb-install-db")};
        storage = t.platform.storageRoot;
        // serversOn and TearDown look for processes by this folder.
        dataDir = storage + QStringLiteral("/MySQL");
    }

    // Stops servers by data folder rather than through a model, because a server outlives the
    // model that started it.
    void TearDown() override
    {
        // Whatever a test started, by the data folder it runs on.
        for (const pid_t pid : serversOn(dataDir))
            ::kill(pid, SIGTERM);
        // Gives servers up to 60 seconds to shut down cleanly.
        const bool stopped = waitUntil([&] { return serversOn(dataDir).isEmpty(); }, 60000);
        // Servers still running are killed before the expectation is checked, so a failed clean
        // stop still leaves no process behind.
        for (const pid_t pid : serversOn(dataDir))
            ::kill(pid, SIGKILL);
        EXPECT_TRUE(stopped) << "the server did not stop on SIGTERM";
    }

    std::unique_ptr<AppModel> makeModel()
    {
        auto model = std::make_unique<AppModel>(t.platform);
        model->modifyConfig([&](AppConfig& c) {
            c.mysqlHost = QStringLiteral("127.0.0.1");
            c.mysqlPort = port;
            c.mysqlUser = QStringLiteral("root");
            // Resets the start command to the value a fresh AppConfig holds, whatever settings an
            // earlier model saved in this storage.
            c.mysqlStartCommand = AppConfig().mysqlStartCommand;
        });
        return model;
    }

    // Any other status message means start-up is still under way.
    static bool startUpEnded(const AppModel& model)
    {
        return model.statusMessage().startsWith(kStarted) || model.statusMessage() == kNotStarted;
    }

    // A model whose start-up ended with the server running.
    std::unique_ptr<AppModel> startedModel()
    {
        auto model = makeModel();
        model->autoStartDatabase();
        EXPECT_TRUE(waitUntil([&] { return startUpEnded(*model); }, 90000));
        EXPECT_TRUE(model->isDatabaseRunning()) << model->statusMessage().toStdString() << "\n"
                                                << readBytes(storage + QStringLiteral("/Logs/mysql.log")).toStdString();
        return model;
    }

    // Read again on each call, since the file grows while a test runs.
    QByteArray log() const { return readBytes(storage + QStringLiteral("/Logs/mysql.log")); }

    // Declared first, so it is destroyed after t. TearDown has already stopped the servers whose
    // data folder lies inside it.
    QTemporaryDir dir;
    QString bin;
    QString storage;
    QString dataDir;
    // Chosen when the fixture is constructed, before SetUp runs, so both makeModel and the client
    // helpers use the same value.
    quint16 port = TestEnvironment::freePort();
    TestEnvironment::TestPlatform t;
};

} // namespace

TEST_F(PrivateMySQLServerTest, FreshStorageGetsAServerThatOutlivesTheModelAndIsFoundRunning)
{
    // Kept outside the block so it can be checked after the first model is destroyed.
    QString password;
    {
        auto model = makeModel();
        model->autoStartDatabase();
        ASSERT_TRUE(waitUntil([&] { return startUpEnded(*model); }, 90000));
        // The built-in default password was not given to the new server's root: a random one
        // was, kept in the settings and said once.
        EXPECT_EQ(model->statusMessage(),
                  kStarted + QStringLiteral(" The new database's root password is a random one, saved in Settings."))
            << model->databaseStatus().toStdString() << log().toStdString();
        EXPECT_EQ(model->databaseStatus(), QStringLiteral("Running"));
        EXPECT_TRUE(model->isDatabaseRunning());
        password = model->config().mysqlPassword;
        // At least 20 characters and different from the default, so the new root password really
        // was generated.
        EXPECT_GE(password.size(), 20);
        EXPECT_NE(password, QStringLiteral("kelp"));
        // The password must also reach the settings file on disk, or a later model could not log
        // in.
        ASSERT_TRUE(TestEnvironment::configWritten(*model));
        EXPECT_TRUE(readBytes(model->configURL()).contains(password.toUtf8()));
    }

    // The model is gone; its server is not.
    const QList<pid_t> servers = serversOn(dataDir);
    // Exactly one server for the data folder, still running after the model's destructor.
    ASSERT_EQ(servers.size(), 1);
    const pid_t pid = servers.first();
    // The pid file beside the data folder names that very process.
    EXPECT_EQ(readBytes(storage + QStringLiteral("/mysql.pid")).trimmed(), QByteArray::number(pid));
    EXPECT_TRUE(canLogin(port, password));
    EXPECT_FALSE(canLogin(port, QStringLiteral("kelp")));
    EXPECT_FALSE(canLogin(port, QString()));

    // Its files: the data folder private, socket and pid file beside it, the log under Logs.
    const QFileInfo data(dataDir);
    ASSERT_TRUE(data.isDir());
    // None of the group or other permission bits may be set on the data folder.
    EXPECT_EQ(data.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(QFileInfo::exists(storage + QStringLiteral("/mysql.sock")));
    // Temporary files in a folder of its own, not the shared /tmp.
    EXPECT_TRUE(QFileInfo(storage + QStringLiteral("/mysql-tmp")).isDir());
    // The temporary folder is given to the server on its command line, read here from /proc.
    EXPECT_TRUE(readBytes(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0').contains(
        QFile::encodeName(QStringLiteral("--tmpdir=") + storage + QStringLiteral("/mysql-tmp"))));
    // The ".initializing" folder must be gone after a successful start.
    EXPECT_FALSE(QFileInfo::exists(dataDir + QStringLiteral(".initializing")));
    const QByteArray log = readBytes(storage + QStringLiteral("/Logs/mysql.log"));
    // "Initialising " appears once per initialisation, so a count of 1 means the folder was made
    // exactly once.
    EXPECT_EQ(log.count("Initialising "), 1);
    struct stat logStat {};
    ASSERT_EQ(::stat(QFile::encodeName(storage + QStringLiteral("/Logs/mysql.log")).constData(), &logStat), 0);
    // 07777 keeps the permission and special bits; 0600 is read and write for the owner only.
    EXPECT_EQ(logStat.st_mode & 07777, 0600u) << "the log is private like the rest";
    EXPECT_TRUE(log.contains(("--user=" + currentUser()).toUtf8()));
    EXPECT_FALSE(log.contains(password.toUtf8())) << "the password stays out of the log";

    // The next model finds it running: same process, nothing made or started again.
    auto model = makeModel();
    model->autoStartDatabase();
    ASSERT_TRUE(waitUntil([&] { return startUpEnded(*model); }, 60000));
    // The plain message, with no note about a password, because nothing was created.
    EXPECT_EQ(model->statusMessage(), kStarted);
    EXPECT_EQ(model->databaseStatus(), QStringLiteral("Running"));
    EXPECT_EQ(model->config().mysqlPassword, password);
    EXPECT_EQ(serversOn(dataDir), QList<pid_t>{pid});
    EXPECT_EQ(readBytes(storage + QStringLiteral("/Logs/mysql.log")).count("Initialising "), 1);
    EXPECT_TRUE(canLogin(port, password));
}

TEST_F(PrivateMySQLServerTest, OverlappingStartsMakeOneServer)
{
    // Both models start before either has finished, so they race for the same storage and port.
    auto first = makeModel();
    auto second = makeModel();
    first->autoStartDatabase();
    second->autoStartDatabase();
    ASSERT_TRUE(waitUntil([&] { return startUpEnded(*first) && startUpEnded(*second); }, 90000));
    EXPECT_TRUE(first->isDatabaseRunning());
    EXPECT_TRUE(second->isDatabaseRunning());
    // One process, and the log shows a single initialisation.
    EXPECT_EQ(serversOn(dataDir).size(), 1);
    EXPECT_EQ(readBytes(storage + QStringLiteral("/Logs/mysql.log")).count("Initialising "), 1);
}

TEST_F(PrivateMySQLServerTest, PortHeldByAnotherListenerStartsNothing)
{
    // Something that is not MySQL holds the port: it takes each connection and closes it.
    QTcpServer other;
    // Listening first takes the port before the model tries to start a server on it.
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, port));
    QObject::connect(&other, &QTcpServer::newConnection, [&]() {
        // Every pending connection is aborted at once, so a client gets no MySQL greeting.
        while (QTcpSocket* socket = other.nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    auto model = makeModel();
    model->autoStartDatabase();
    ASSERT_TRUE(waitUntil([&] { return startUpEnded(*model); }, 60000));
    EXPECT_EQ(model->statusMessage(), kNotStarted);
    EXPECT_FALSE(model->isDatabaseRunning());
    // The failure must come from the port check, not from a missing server program.
    EXPECT_NE(model->databaseStatus(), PrivateMySQLServer::kMissingServerText);
    // Nothing is created when the port is taken: no data folder and no pid file.
    EXPECT_FALSE(QFileInfo::exists(dataDir));
    EXPECT_FALSE(QFileInfo::exists(storage + QStringLiteral("/mysql.pid")));
    EXPECT_TRUE(serversOn(dataDir).isEmpty());
}

TEST_F(PrivateMySQLServerTest, NoServerProgramSaysWhatToInstall)
{
    // Names a file that does not exist, and clears the fallback names, so no server program can be
    // found.
    t.platform.tools.mysqlServer = {bin + QStringLiteral("/missing-mariadbd")};
    t.platform.tools.mysqlServerNames = {};
    auto model = makeModel();
    model->autoStartDatabase();
    ASSERT_TRUE(waitUntil([&] { return startUpEnded(*model); }, 30000));
    // The status names what to install instead.
    EXPECT_EQ(model->databaseStatus(), QStringLiteral("mySQL server not found. Install mariadb-server or Homebrew."));
    EXPECT_EQ(model->statusMessage(), kNotStarted);
    EXPECT_FALSE(model->isDatabaseRunning());
    EXPECT_FALSE(QFileInfo::exists(dataDir));
}

TEST_F(PrivateMySQLServerTest, AStartCommandOfTheUsersOwnRunsInstead)
{
    const QString marker = dir.path() + QStringLiteral("/ran");
    auto model = makeModel();
    // A custom shell command; if the marker file appears, it ran.
    model->modifyConfig([&](AppConfig& c) { c.mysqlStartCommand = QStringLiteral("touch '") + marker + u'\''; });
    model->autoStartDatabase();
    ASSERT_TRUE(waitUntil([&] { return startUpEnded(*model); }, 30000));
    EXPECT_TRUE(QFileInfo::exists(marker));
    // The private server is not made when a custom command is set.
    EXPECT_FALSE(QFileInfo::exists(dataDir));
    EXPECT_TRUE(serversOn(dataDir).isEmpty());
    // The ping's own text, not the missing-server one.
    EXPECT_NE(model->databaseStatus(), PrivateMySQLServer::kMissingServerText);
}

TEST_F(PrivateMySQLServerTest, FailedInitialisationLeavesNoDataFolderAndIsTriedAgain)
{
    const QString me = currentUser();
    const struct {
        const char* what;
        bool withInstallDb;
        // Compared with the beginning of the first recorded line.
        QString expectedStart;
    } cases[] = {
        {"mariadb-install-db", true, QStringLiteral("--no-defaults|--user=") + me + QStringLiteral("|--datadir=")},
        {"mysqld --initialize-insecure", false,
         QStringLiteral("--no-defaults|--initialize-insecure|--user=") + me + QStringLiteral("|--datadir=")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Spaces become dashes, e.g. "mysqld --initialize-insecure" gives
        // "calls-mysqld---initialize-insecure".
        const QString calls = dir.path() + QStringLiteral("/calls-") + QString::fromLatin1(c.what).replace(u' ', u'-');
        // Leaves half a data folder behind and fails.
        const QString failing = writeRecorder(bin + QStringLiteral("/failing-init"), calls,
                                              QStringLiteral("for a in \"$@\"; do case \"$a\" in --datadir=*) d=\"${a#--datadir=}\"; "
                                                             "mkdir -p \"$d/mysql\"; echo half > \"$d/ibdata1\";; esac; done\n"
                                                             "echo 'initialisation failed' >&2\nexit 1"));
        ToolPaths& tools = t.platform.tools;
        // With the install tool present the failing script stands for it. Otherwise the install
        // tool is missing and the server program itself is the failing script, expected to be
        // called with --initialize-insecure.
        tools.mysqlServer = {c.withInstallDb ? QStringLiteral("/usr/sbin/mariadbd") : failing};
        tools.mysqlInstallDb = {c.withInstallDb ? failing : bin + QStringLiteral("/missing-install-db")};
        tools.mysqlInstallDbNames = {};
        // Two runs: after the first, the partial folder must be cleared, and the second run must
        // try again rather than treat the folder as made.
        for (int run = 1; run <= 2; ++run) {
            auto model = makeModel();
            model->autoStartDatabase();
            ASSERT_TRUE(waitUntil([&] { return startUpEnded(*model); }, 30000));
            EXPECT_EQ(model->statusMessage(), kNotStarted);
            EXPECT_FALSE(model->isDatabaseRunning());
            EXPECT_FALSE(QFileInfo::exists(dataDir)) << run;
            EXPECT_FALSE(QFileInfo::exists(dataDir + QStringLiteral(".initializing"))) << run;
        }
        const QStringList lines = readLines(calls);
        // One recorded call per run.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith(c.expectedStart)) << lines[0].toStdString();
        // The initialiser's standard error ends up in the server log.
        EXPECT_TRUE(readBytes(storage + QStringLiteral("/Logs/mysql.log")).contains("initialisation failed"));
        EXPECT_TRUE(serversOn(dataDir).isEmpty());
    }
}

TEST_F(PrivateMySQLServerTest, ASecondUserReachesNeitherTheServerNorItsFiles)
{
    auto model = startedModel();
    const QString password = model->config().mysqlPassword;
    ASSERT_TRUE(canLogin(port, password));

    // Another local user tries the built-in default and an empty password as root.
    EXPECT_FALSE(canLogin(port, QStringLiteral("kelp"), true));
    EXPECT_FALSE(canLogin(port, QString(), true));
    // Root at localhost is the only root account, and there is no anonymous one.
    EXPECT_EQ(rootAndAnonymousAccounts(port, password), QStringList{QStringLiteral("root@localhost")});

    // The server reads and writes files only in its private folder.
    const Ran priv = sql(port, password, QStringLiteral("SELECT @@secure_file_priv;"));
    ASSERT_TRUE(priv.ok) << priv.output.toStdString();
    const QString files = storage + QStringLiteral("/mysql-files");
    EXPECT_EQ(canonical(QString::fromUtf8(priv.output.trimmed())), canonical(files));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(files).constData(), &info), 0);
    // Owner-only access for the files folder.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    const QString planted = storage + QStringLiteral("/Sites/default/planted.php");
    const Ran outfile
        = sql(port, password, QStringLiteral("SELECT '<?php echo 1;' INTO OUTFILE '%1';").arg(planted));
    EXPECT_FALSE(outfile.ok);
    EXPECT_TRUE(outfile.output.contains("secure-file-priv")) << outfile.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(planted));
    // LOAD_FILE returns NULL for a file it may not read, so 1 means the settings file stayed out
    // of reach.
    const Ran read = sql(port, password, QStringLiteral("SELECT LOAD_FILE('%1') IS NULL;").arg(model->configURL()));
    EXPECT_EQ(read.output.trimmed(), "1") << read.output.toStdString();

    // The storage folder is closed to others, and the folders of option files and of the
    // server's files are closed on their own too.
    for (const QString& folder : {dir.path(), t.platform.applicationSupport})
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                      | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    EXPECT_FALSE(run(QStringLiteral("/bin/ls"), {storage}, true).ok);
    EXPECT_FALSE(run(QStringLiteral("/bin/cat"), {model->configURL()}, true).ok);
    // Storage is made passable in the same way, so listing each subfolder depends only on that
    // subfolder's mode.
    ASSERT_TRUE(QFile::setPermissions(storage, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                   | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    for (const QString& folder : {QStringLiteral("/mysql-client"), QStringLiteral("/mysql-files"), QStringLiteral("/MySQL"),
                                  QStringLiteral("/mysql-tmp")}) {
        EXPECT_TRUE(QFileInfo(storage + folder).isDir()) << folder.toStdString();
        EXPECT_FALSE(run(QStringLiteral("/bin/ls"), {storage + folder}, true).ok) << folder.toStdString();
    }
}

TEST_F(PrivateMySQLServerTest, ADataFolderOfAnEarlierVersionLosesItsExtraAccountsOnce)
{
    // Made as the earlier version made it: the initialiser's accounts, root@localhost given the
    // default password, the other roots and no private folder for files left as they were.
    Files::makePath(storage + QStringLiteral("/Logs"));
    // Creates the folder with normal root authentication, which leaves extra root and anonymous
    // accounts, as the check of before below confirms.
    const Ran made = run(QStringLiteral("/usr/bin/mariadb-install-db"),
                         {QStringLiteral("--no-defaults"), QStringLiteral("--user=") + currentUser(),
                          QStringLiteral("--datadir=") + dataDir, QStringLiteral("--auth-root-authentication-method=normal"),
                          QStringLiteral("--skip-test-db")});
    ASSERT_TRUE(made.ok) << made.output.toStdString();
    const QString oldServerLog = dir.path() + QStringLiteral("/old-server.log");
    // No --secure-file-priv and no --tmpdir, as the earlier server was run.
    const QStringList oldArguments = {QStringLiteral("--no-defaults"), QStringLiteral("--user=") + currentUser(),
                                      QStringLiteral("--datadir=") + dataDir,
                                      QStringLiteral("--socket=") + storage + QStringLiteral("/mysql.sock"),
                                      QStringLiteral("--pid-file=") + storage + QStringLiteral("/mysql.pid"),
                                      QStringLiteral("--log-error=") + oldServerLog,
                                      QStringLiteral("--port=") + QString::number(port),
                                      QStringLiteral("--bind-address=127.0.0.1")};
    qint64 oldPid = 0;
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("/usr/sbin/mariadbd"), oldArguments, QString(), &oldPid));
    // The fresh root has no password yet, so an empty-password login tells when the server is up.
    ASSERT_TRUE(waitUntil([&] { return canLogin(port, QString()); }, 60000)) << readBytes(oldServerLog).toStdString();
    ASSERT_TRUE(sql(port, QString(), QStringLiteral("ALTER USER 'root'@'localhost' IDENTIFIED BY 'kelp';")).ok);
    const QStringList before = rootAndAnonymousAccounts(port, QStringLiteral("kelp"));
    EXPECT_GT(before.size(), 1) << before.join(u' ').toStdString();

    {
        auto model = startedModel();
        // An existing server keeps the password of the settings.
        EXPECT_EQ(model->statusMessage(), kStarted);
        // The settings password equals the default, and because the server already exists no
        // random password replaces it.
        EXPECT_EQ(model->config().mysqlPassword, QStringLiteral("kelp"));
    }
    // The extra accounts were dropped, leaving only root@localhost.
    EXPECT_EQ(rootAndAnonymousAccounts(port, QStringLiteral("kelp")), QStringList{QStringLiteral("root@localhost")});
    // The old server was started again with the private folder for files.
    const QList<pid_t> servers = serversOn(dataDir);
    ASSERT_EQ(servers.size(), 1);
    // A different pid shows the server was restarted, this time with the files folder.
    EXPECT_NE(servers.first(), pid_t(oldPid));
    const Ran priv = sql(port, QStringLiteral("kelp"), QStringLiteral("SELECT @@secure_file_priv;"));
    EXPECT_EQ(canonical(QString::fromUtf8(priv.output.trimmed())), canonical(storage + QStringLiteral("/mysql-files")));

    // Once: an account made afterwards on purpose stays.
    ASSERT_TRUE(sql(port, QStringLiteral("kelp"), QStringLiteral("CREATE USER 'root'@'127.0.0.1' IDENTIFIED BY 'own';")).ok);
    {
        auto model = startedModel();
        EXPECT_EQ(model->statusMessage(), kStarted);
    }
    EXPECT_EQ(rootAndAnonymousAccounts(port, QStringLiteral("kelp")),
              (QStringList{QStringLiteral("root@127.0.0.1"), QStringLiteral("root@localhost")}));
    // The log line appears once across both starts.
    EXPECT_EQ(log().count("Extra root and anonymous accounts removed."), 1);
}

TEST_F(PrivateMySQLServerTest, AServerThatEndsIsStartedAgainAndSaysSo)
{
    auto model = startedModel();
    const QString password = model->config().mysqlPassword;
    const QList<pid_t> before = serversOn(dataDir);
    ASSERT_EQ(before.size(), 1);
    QStringList messages;
    // Records every status message in order, so the restart steps can be checked.
    QObject::connect(model.get(), &AppModel::statusMessageChanged, [&]() { messages << model->statusMessage(); });

    // SIGKILL gives the server no chance to shut down cleanly, so the model sees it as ended
    // unexpectedly.
    ASSERT_EQ(::kill(before.first(), SIGKILL), 0);
    ASSERT_TRUE(waitUntil(
        [&] { return model->statusMessage() == QStringLiteral("The database server ended unexpectedly and was started again."); },
        90000))
        << messages.join(u'\n').toStdString();
    EXPECT_EQ(messages.first(), QStringLiteral("The database server ended unexpectedly; starting it again (attempt 1 of 3)..."));
    EXPECT_TRUE(model->isDatabaseRunning());
    EXPECT_EQ(model->databaseStatus(), QStringLiteral("Running"));
    const QList<pid_t> after = serversOn(dataDir);
    ASSERT_EQ(after.size(), 1);
    // A new process serves the same data folder and password.
    EXPECT_NE(after.first(), before.first());
    EXPECT_TRUE(canLogin(port, password));
    EXPECT_EQ(model->config().mysqlPassword, password);

    // And again: the new server is watched too.
    messages.clear();
    ASSERT_EQ(::kill(after.first(), SIGKILL), 0);
    ASSERT_TRUE(waitUntil(
        [&] { return messages.contains(QStringLiteral("The database server ended unexpectedly and was started again.")); },
        90000))
        << messages.join(u'\n').toStdString();
    // The attempt count does not go back to 1 after a successful restart.
    EXPECT_EQ(messages.first(), QStringLiteral("The database server ended unexpectedly; starting it again (attempt 2 of 3)..."))
        << messages.join(u'\n').toStdString();
    EXPECT_TRUE(canLogin(port, password));
}

TEST_F(PrivateMySQLServerTest, RestartsAreBoundedAndCheckDatabaseStartsTheServer)
{
    // The server program through a stand-in that refuses to start while `broken` exists.
    const QString broken = dir.path() + QStringLiteral("/broken");
    const QString calls = dir.path() + QStringLiteral("/server-calls");
    // The server program is a recording script that fails while broken exists and otherwise execs
    // the real mariadbd with the same arguments.
    t.platform.tools.mysqlServer = {writeRecorder(
        bin + QStringLiteral("/mariadbd"), calls,
        QStringLiteral("if [ -e '%1' ]; then echo 'refusing to start' >&2; exit 1; fi\nexec /usr/sbin/mariadbd \"$@\"")
            .arg(broken))};
    auto model = startedModel();
    const QString password = model->config().mysqlPassword;
    const QList<pid_t> before = serversOn(dataDir);
    ASSERT_EQ(before.size(), 1);
    // Calls made during the initial start, so only the restart attempts are counted afterwards.
    const int callsBefore = readLines(calls).size();

    // Created before the kill, so every restart attempt fails.
    writeFile(broken, "1");
    QStringList messages;
    QObject::connect(model.get(), &AppModel::statusMessageChanged, [&]() { messages << model->statusMessage(); });
    ASSERT_EQ(::kill(before.first(), SIGKILL), 0);
    const QString gaveUp = QStringLiteral("The database server ended unexpectedly and could not be started again after 3 "
                                          "attempts. See Logs/mysql.log; Check Database tries again.");
    ASSERT_TRUE(waitUntil([&] { return model->statusMessage() == gaveUp; }, 120000)) << messages.join(u'\n').toStdString();
    // Exactly three numbered attempts, in order.
    EXPECT_EQ(messages.filter(QStringLiteral("starting it again (attempt")),
              (QStringList{QStringLiteral("The database server ended unexpectedly; starting it again (attempt 1 of 3)..."),
                           QStringLiteral("The database server ended unexpectedly; starting it again (attempt 2 of 3)..."),
                           QStringLiteral("The database server ended unexpectedly; starting it again (attempt 3 of 3)...")}));
    // Each attempt started the server program once.
    EXPECT_EQ(readLines(calls).size(), callsBefore + 3);
    EXPECT_FALSE(model->isDatabaseRunning());
    EXPECT_TRUE(serversOn(dataDir).isEmpty());
    // No further attempt follows on its own.
    Dispatch::drainForTesting(5000);
    EXPECT_EQ(readLines(calls).size(), callsBefore + 3);

    // Check Database starts a server that does not answer.
    QFile::remove(broken);
    // Once broken is removed, checkMySQL must start the server itself, because nothing answers.
    model->checkMySQL();
    ASSERT_TRUE(waitUntil([&] { return model->statusMessage() == QStringLiteral("Database ready."); }, 90000))
        << messages.join(u'\n').toStdString();
    EXPECT_TRUE(model->isDatabaseRunning());
    EXPECT_EQ(model->databaseStatus(), QStringLiteral("Running"));
    EXPECT_EQ(serversOn(dataDir).size(), 1);
    EXPECT_TRUE(canLogin(port, password));
}

TEST_F(PrivateMySQLServerTest, AMissingDataFolderIsReportedAndMadeAgainWithTheSettingsPassword)
{
    QString password;
    {
        auto model = startedModel();
        password = model->config().mysqlPassword;
        // The password must be on disk before this model goes, so the next model can read it.
        ASSERT_TRUE(TestEnvironment::configWritten(*model));
    }
    // Stops the server cleanly so the data folder can be removed.
    for (const pid_t pid : serversOn(dataDir))
        ::kill(pid, SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return serversOn(dataDir).isEmpty(); }, 60000));
    ASSERT_TRUE(QDir(dataDir).removeRecursively());

    auto model = startedModel();
    // The start message notes that the folder was made again.
    EXPECT_EQ(model->statusMessage(),
              kStarted + QStringLiteral(" The database folder was missing; a new empty one was made."));
    // The settings hold a password of their own now: the new folder's root gets it.
    EXPECT_EQ(model->config().mysqlPassword, password);
    EXPECT_TRUE(canLogin(port, password));
    // The new folder again has only root@localhost.
    EXPECT_EQ(rootAndAnonymousAccounts(port, password), QStringList{QStringLiteral("root@localhost")});
}
