#include "services/PrivateMySQLServer.h"

#include "platform/Files.h"
#include "platform/PrivateFolder.h"
#include "platform/Process.h"
#include "services/MySQLClient.h"
#include "services/MySQLText.h"
#include "services/ServiceCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateMySQLServer {
namespace {

constexpr int kInitialiseTimeoutMs = 180000;
constexpr int kStopTimeoutMs = 60000;

// In the data folder: its accounts have been reduced to root@localhost (and the server's own).
const QString kAccountsCheckedFile = QStringLiteral("kovani-accounts-checked");
// In the storage folder: a data folder has been made (or found) here before, so one that is
// gone is reported, not silently replaced.
const QString kDataFolderMadeFile = QStringLiteral("mysql-data-folder-made");

std::optional<QString> find(const QStringList& candidates, const QStringList& names, const QString& which)
{
    for (const QString& candidate : candidates) {
        if (Files::isExecutableFile(candidate))
            return candidate;
    }
    for (const QString& name : names) {
        if (const std::optional<QString> found = ServiceCommands::lookUp({}, which, name))
            return found;
    }
    return std::nullopt;
}

// The address the server binds: the configured host when it names this machine.
std::optional<QString> bindAddress(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("127.0.0.1");
    const QHostAddress address(host);
    if (!address.isNull() && address.isLoopback())
        return address.toString();
    return std::nullopt;
}

QString currentUser()
{
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

void removeTree(const QString& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

// The log is private like the rest of the storage folder: created 0600.
void appendToLog(const QString& log, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return;
    QFile file;
    if (file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle))
        file.write(bytes);
    else
        ::close(fd);
}

QByteArray commandLineOf(pid_t pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
}

// A server of ours that is running (not a zombie) on this data folder, according to the pid file.
pid_t ourServer(const QString& pidFile, const QString& dataDir)
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const pid_t pid = pid_t(file.readAll().trimmed().toInt(&ok));
    if (!ok || pid <= 0 || !Process::exists(pid))
        return -1;
    return commandLineOf(pid).split('\0').contains(QFile::encodeName(QStringLiteral("--datadir=") + dataDir)) ? pid : -1;
}

QString secureFilePrivArgument(const QString& files)
{
    return QStringLiteral("--secure-file-priv=") + files;
}

// Ends a server of ours (SIGTERM, then SIGKILL when it takes too long); true once it is gone.
bool stopServer(pid_t pid, const QString& pidFile, const QString& dataDir)
{
    if (::kill(pid, SIGTERM) != 0 && errno != ESRCH)
        return false;
    const int steps = kStopTimeoutMs / 100;
    for (int i = 0; i < steps; ++i) {
        if (ourServer(pidFile, dataDir) != pid)
            return true;
        QThread::msleep(100);
    }
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 50; ++i) {
        if (ourServer(pidFile, dataDir) != pid)
            return true;
        QThread::msleep(100);
    }
    return false;
}

// Drops every root account but root@localhost and every anonymous account. Works in the server's
// bootstrap mode too, where no client can connect.
QString extraAccountsRemoval()
{
    return QStringLiteral(
        "SELECT GROUP_CONCAT(CONCAT(QUOTE(user), '@', QUOTE(host))) INTO @kovani_extra FROM mysql.user"
        " WHERE user = '' OR (user = 'root' AND host <> 'localhost');\n"
        "SET @kovani_extra = IF(@kovani_extra IS NULL, 'DO 0', CONCAT('DROP USER ', @kovani_extra));\n"
        "PREPARE kovani_extra FROM @kovani_extra;\n"
        "EXECUTE kovani_extra;\n"
        "DEALLOCATE PREPARE kovani_extra;\n");
}

// What a freshly made data folder runs once: grant tables loaded, extra accounts gone, root's
// password set.
QByteArray securingStatements(const QString& rootPassword)
{
    return (QStringLiteral("FLUSH PRIVILEGES;\n") + extraAccountsRemoval()
            + QStringLiteral("ALTER USER 'root'@'localhost' IDENTIFIED BY '") + MySQLText::escapeString(rootPassword)
            + QStringLiteral("';\n"))
        .toUtf8();
}

// An anonymous in-memory file holding `bytes`, read from its start; -1 on failure.
int memoryFile(const QByteArray& bytes)
{
    const int fd = ::memfd_create("kovani-mysql-bootstrap", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!Files::writeAll(fd, bytes) || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeMarker(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = Files::writeAll(fd, "1\n");
    return ::close(fd) == 0 && written;
}

bool exists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Runs the initialiser's result once in the server's bootstrap mode (no network, statements on
// standard input) so that it never accepts a login before its accounts are in order.
bool secureInBootstrap(const QString& server, const QString& staging, const QString& temporary, const QString& log,
                       const QString& rootPassword)
{
    const int input = memoryFile(securingStatements(rootPassword));
    if (input < 0) {
        appendToLog(log, "Could not prepare the new data folder's accounts.\n");
        return false;
    }
    Process::Spec spec;
    spec.program = server;
    spec.arguments = {QStringLiteral("--no-defaults"), QStringLiteral("--user=") + currentUser(),
                      QStringLiteral("--datadir=") + staging, QStringLiteral("--tmpdir=") + temporary,
                      QStringLiteral("--bootstrap")};
    spec.inputFd = input;
    appendToLog(log, (QStringLiteral("Preparing accounts: ") + spec.program + u' ' + spec.arguments.join(u' ') + u'\n').toUtf8());
    const Process::Capture result = Process::capture(spec, kInitialiseTimeoutMs);
    ::close(input);
    appendToLog(log, result.launched ? result.output : result.error.toUtf8() + '\n');
    return result.launched && result.status == 0 && !result.timedOut;
}

// Makes the data folder in a sibling folder and moves it into place only when the initialiser
// and the accounts' preparation succeeded, so a failed or interrupted run never leaves a
// half-made "MySQL" folder behind, nor one whose root has no password.
bool initialise(const Request& request, const QString& server, const QString& dataDir, const QString& log,
                const QString& temporary)
{
    const QString staging = dataDir + QStringLiteral(".initializing");
    removeTree(staging);
    if (::mkdir(QFile::encodeName(staging).constData(), 0700) != 0)
        return false;

    Process::Spec spec;
    const QString user = QStringLiteral("--user=") + currentUser();
    const QString dataArgument = QStringLiteral("--datadir=") + staging;
    const std::optional<QString> installDb
        = find(request.tools.mysqlInstallDb, request.tools.mysqlInstallDbNames, request.tools.which);
    // Without the MariaDB initialiser, MySQL's server initialises and runs the statements itself
    // from a private file, removed afterwards.
    const QString initFile = temporary + QStringLiteral("/init-accounts.sql");
    if (installDb) {
        spec.program = *installDb;
        spec.arguments = {QStringLiteral("--no-defaults"), user, dataArgument,
                          QStringLiteral("--auth-root-authentication-method=normal"), QStringLiteral("--skip-test-db")};
    } else {
        ::unlink(QFile::encodeName(initFile).constData());
        const int fd = ::open(QFile::encodeName(initFile).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const bool written = fd >= 0 && Files::writeAll(fd, securingStatements(request.rootPassword));
        if (fd < 0 || ::close(fd) != 0 || !written) {
            ::unlink(QFile::encodeName(initFile).constData());
            removeTree(staging);
            return false;
        }
        spec.program = server;
        spec.arguments = {QStringLiteral("--no-defaults"), QStringLiteral("--initialize-insecure"), user, dataArgument,
                          QStringLiteral("--init-file=") + initFile};
    }
    // The initialiser takes no folder for temporary files of its own; its server reads TMPDIR.
    Process::Environment environment = Process::currentEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    spec.environment = environment;
    appendToLog(log, (QStringLiteral("Initialising ") + dataDir + QStringLiteral(": ") + spec.program + u' '
                      + spec.arguments.join(u' ') + u'\n')
                         .toUtf8());
    const Process::Capture result = Process::capture(spec, kInitialiseTimeoutMs);
    if (!installDb)
        ::unlink(QFile::encodeName(initFile).constData());
    appendToLog(log, result.launched ? result.output : result.error.toUtf8() + '\n');
    bool made = result.launched && result.status == 0 && !result.timedOut;
    if (made && installDb)
        made = secureInBootstrap(server, staging, temporary, log, request.rootPassword);
    if (made)
        made = writeMarker(staging + u'/' + kAccountsCheckedFile);
    if (!made || ::rename(QFile::encodeName(staging).constData(), QFile::encodeName(dataDir).constData()) != 0) {
        removeTree(staging);
        return false;
    }
    return true;
}

// A data folder made by an earlier version: once, through the settings' login, its extra root
// and anonymous accounts are dropped. Only on a server that says it runs on this very folder.
void removeExtraAccountsOnce(const Request& request, const QString& dataDir, const QString& log)
{
    const QString marker = dataDir + u'/' + kAccountsCheckedFile;
    if (!request.client || request.clientProgram.isEmpty() || exists(marker))
        return;
    const MySQLClient::Outcome where = request.client->query(request.clientProgram, request.login,
                                                             QStringLiteral("SELECT @@datadir;"), request.clientTimeoutMs);
    const QList<QByteArray> lines = where.result.output.toUtf8().trimmed().split('\n');
    const QString reported = QString::fromUtf8(lines.last().trimmed());
    const QString ours = QFileInfo(dataDir).canonicalFilePath();
    if (!where.succeeded() || ours.isEmpty() || QFileInfo(reported).canonicalFilePath() != ours) {
        appendToLog(log, "The accounts of the data folder could not be checked; the next start tries again.\n");
        return;
    }
    const MySQLClient::Outcome removed
        = request.client->query(request.clientProgram, request.login, extraAccountsRemoval(), request.clientTimeoutMs);
    if (!removed.succeeded()) {
        appendToLog(log, "Extra accounts could not be removed: " + removed.result.output.toUtf8() + '\n');
        return;
    }
    writeMarker(marker);
    appendToLog(log, "Extra root and anonymous accounts removed.\n");
}

} // namespace

std::optional<QString> serverBinary(const ToolPaths& tools)
{
    return find(tools.mysqlServer, tools.mysqlServerNames, tools.which);
}

QString dataFolder(const QString& storageRoot)
{
    return QDir::cleanPath(storageRoot) + QStringLiteral("/MySQL");
}

bool isOurServer(const QString& storageRoot, pid_t pid)
{
    return !storageRoot.isEmpty() && pid > 0 && Process::exists(pid)
        && commandLineOf(pid).split('\0').contains(QFile::encodeName(QStringLiteral("--datadir=") + dataFolder(storageRoot)));
}

std::optional<QString> randomPassword()
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kLength = 24;
    QString password;
    while (password.size() < kLength) {
        unsigned char bytes[64];
        const ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        // 62 letters and digits: bytes of 248 and above are dropped, so each is equally likely.
        for (ssize_t i = 0; i < n && password.size() < kLength; ++i) {
            if (bytes[i] < 248)
                password += QLatin1Char(kAlphabet[bytes[i] % 62]);
        }
    }
    return password;
}

bool answersOn(const QString& host, qint64 port, int timeoutMs)
{
    if (port <= 0 || port > 65535)
        return false;
    QTcpSocket socket;
    socket.connectToHost(host, quint16(port));
    const bool connected = socket.waitForConnected(timeoutMs);
    socket.abort();
    return connected;
}

Result ensureRunning(const Request& request)
{
    // One at a time in this process (start-up and Check Database may overlap).
    static std::mutex serialised;
    const std::lock_guard<std::mutex> lock(serialised);

    Result result;
    if (request.storageRoot.isEmpty()) {
        result.outcome = Outcome::notApplicable;
        return result;
    }
    const std::optional<QString> address = bindAddress(request.host);
    if (!address || request.port <= 0 || request.port > 65535) {
        result.outcome = Outcome::notApplicable;
        return result;
    }

    const QString root = QDir::cleanPath(request.storageRoot);
    const QString logs = root + QStringLiteral("/Logs");
    Files::makePath(logs);
    const QString log = logs + QStringLiteral("/mysql.log");
    const QString dataDir = dataFolder(root);
    const QString pidFile = root + QStringLiteral("/mysql.pid");

    // A server of ours from an earlier version, started without a folder for files: restarted
    // below with one.
    if (const pid_t old = ourServer(pidFile, dataDir); old > 0) {
        const QString files = root + QStringLiteral("/mysql-files");
        if (!commandLineOf(old).split('\0').contains(QFile::encodeName(secureFilePrivArgument(files)))) {
            appendToLog(log, "Restarting the server with a private folder for files.\n");
            if (!stopServer(old, pidFile, dataDir))
                return result;
        }
    }

    if (answersOn(request.host, request.port, 1000)) {
        result.outcome = Outcome::alreadyAnswering;
        result.serverPid = ourServer(pidFile, dataDir);
        if (result.serverPid > 0)
            removeExtraAccountsOnce(request, dataDir, log);
        return result;
    }
    const std::optional<QString> server = serverBinary(request.tools);
    if (!server)
        return result;

    // Its own folders for temporary files (its default is the shared /tmp) and for the files
    // SQL may read and write (none elsewhere): both this user's only.
    const PrivateFolder temporary = PrivateFolder::make(root + QStringLiteral("/mysql-tmp"));
    const PrivateFolder files = PrivateFolder::make(root + QStringLiteral("/mysql-files"));
    if (!temporary.isValid() || !files.isValid()) {
        appendToLog(log, "The server's private folders could not be made.\n");
        return result;
    }

    const QString madeMarker = root + u'/' + kDataFolderMadeFile;
    if (!QFileInfo(dataDir).isDir()) {
        if (QFileInfo(dataDir).exists() || QFileInfo(dataDir).isSymLink())
            return result; // something else has the name: left alone
        if (!initialise(request, *server, dataDir, log, temporary.path()))
            return result;
        result.madeDataFolder = true;
        result.dataFolderWasMissing = exists(madeMarker);
    }
    if (!exists(madeMarker))
        writeMarker(madeMarker);
    ::chmod(QFile::encodeName(dataDir).constData(), 0700);

    std::shared_ptr<ChildProcess> child;
    // A server of ours that is still starting is waited for, not started twice.
    if (ourServer(pidFile, dataDir) <= 0) {
        const int logFd = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        Process::Spec spec;
        spec.program = *server;
        spec.arguments = {QStringLiteral("--no-defaults"),
                          QStringLiteral("--user=") + currentUser(),
                          QStringLiteral("--datadir=") + dataDir,
                          QStringLiteral("--socket=") + root + QStringLiteral("/mysql.sock"),
                          QStringLiteral("--pid-file=") + pidFile,
                          QStringLiteral("--log-error=") + log,
                          QStringLiteral("--tmpdir=") + temporary.path(),
                          secureFilePrivArgument(files.path()),
                          QStringLiteral("--port=") + QString::number(request.port),
                          QStringLiteral("--bind-address=") + *address};
        spec.outputFd = logFd;
        spec.errorFd = logFd;
        // Its own process group: no signal meant for the application (Ctrl+C in its terminal)
        // reaches the server, which keeps running after the application ends.
        spec.newProcessGroup = true;
        QString error;
        child = ChildProcess::launch(spec, nullptr, &error);
        if (logFd >= 0)
            ::close(logFd);
        if (!child) {
            appendToLog(log, error.toUtf8() + '\n');
            return result;
        }
    }

    const int steps = qMax(1, request.readyTimeoutMs / 100);
    for (int i = 0; i < steps; ++i) {
        if (answersOn(request.host, request.port, 200)) {
            result.outcome = Outcome::started;
            // The server may answer before it writes its pid file.
            result.serverPid = child && child->isRunning() ? child->pid() : ourServer(pidFile, dataDir);
            if (result.serverPid > 0 && !result.madeDataFolder)
                removeExtraAccountsOnce(request, dataDir, log);
            return result;
        }
        if (child && !child->isRunning())
            return result;
        if (!child && ourServer(pidFile, dataDir) <= 0)
            return result;
        QThread::msleep(100);
    }
    return result;
}

} // namespace PrivateMySQLServer
