/*
 * Gives each test process a private home and a configured Platform, and provides the helpers tests
 * use to wait, pick ports and run the bundled PHP. isolateProcess makes one home with XDG
 * subfolders, points the environment at it, and removes it at exit; home reports it afterwards.
 * makePlatform builds a Platform under a given root whose URLs point at the local machine and
 * whose desktop actions go through shared state in TestPlatform. ScopedEnvironment remembers each
 * variable before changing it and restores them all on destruction; NoDesktopHandlers uses it to
 * hide the session bus and displays. PhpWrapper writes a shell script that answers the version
 * probe itself and runs the bundled PHP otherwise.
 */
#include "support/TestEnvironment.h"

#include "app/AppModel.h"
#include "platform/Files.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace TestEnvironment {
namespace {
QTemporaryDir* processHome = nullptr;
QString homePath;
}

void isolateProcess()
{
    // Only the first call does the work; a set homePath makes later calls return at once.
    if (!homePath.isEmpty())
        return;
    // A test process that started itself again inside its own session bus (KeyringSession)
    // takes over the home its first start made, and removes it at exit.
    const QString adopted = qEnvironmentVariable("KOVANI_TEST_ADOPT_HOME");
    // Removed at once, so processes this one starts do not inherit it and adopt the home too.
    qunsetenv("KOVANI_TEST_ADOPT_HOME");
    // An adopted path that no longer exists falls back to a new temporary folder.
    if (!adopted.isEmpty() && QDir(adopted).exists()) {
        homePath = adopted;
    } else {
        processHome = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/kovani-test-XXXXXX"));
        homePath = processHome->path();
    }
    const QString h = homePath;
    for (const char* sub : {"/config", "/data", "/cache", "/state", "/runtime", "/tmp"})
        QDir().mkpath(h + QString::fromLatin1(sub));
    // Owner-only access (0700), as the XDG base directory rules require of a runtime directory.
    QFile::setPermissions(h + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", h.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (h + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (h + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (h + QStringLiteral("/cache")).toLocal8Bit());
    qputenv("XDG_STATE_HOME", (h + QStringLiteral("/state")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (h + QStringLiteral("/runtime")).toLocal8Bit());
    // An owned QTemporaryDir removes its folder when deleted; an adopted home has no owner object,
    // so it is removed by path.
    std::atexit([] {
        if (processHome)
            delete processHome;
        else
            QDir(homePath).removeRecursively();
        processHome = nullptr;
    });
}

QString home()
{
    // Before isolateProcess runs, this is the real home.
    return homePath.isEmpty() ? QDir::homePath() : homePath;
}

TestPlatform makePlatform(const QString& root)
{
    TestPlatform t;
    Platform& p = t.platform;
    p.applicationSupport = root + QStringLiteral("/support");
    p.storageRoot = p.applicationSupport + QStringLiteral("/Kovani");
    p.resourcesDir = QStringLiteral(KOVANI_TEST_RESOURCES_DIR);
    p.userDefaultsFile = root + QStringLiteral("/defaults.ini");
    p.phpSearchPrefix = root + QStringLiteral("/php-roots");
    p.phpSearchWhich = false;
    p.runDeferredStartup = false;
    p.runOrphanCleanup = false;
    auto opened = t.openedURLs;
    // The lambdas capture the handles held in t, so a test reads each opened URL through t and
    // sets the folder the next choice returns.
    p.openURL = [opened](const QUrl& url, const std::function<void(const QString&)>&) { opened->append(url.toString()); };
    auto chosen = t.nextChosenFolder;
    p.chooseFolder = [chosen]() { return *chosen; };
    // Downloads never leave the machine in tests.
    p.phpMyAdminDownloadURL = QStringLiteral("https://127.0.0.1:9");
    p.composerDownloadURL = QStringLiteral("https://127.0.0.1:9");
    p.wordpressDownloadURL = QStringLiteral("https://127.0.0.1:9");
    p.wordpressSaltURL = QStringLiteral("https://127.0.0.1:9");
    p.accountApiBaseURL = QStringLiteral("http://127.0.0.1:9/api");
    // No test starts a MySQL server of its own unless it asks for one.
    p.tools.mysqlServer = {};
    p.tools.mysqlServerNames = {};
    p.tools.mysqlInstallDb = {};
    p.tools.mysqlInstallDbNames = {};
    return t;
}

ScopedEnvironment::~ScopedEnvironment()
{
    // Restored newest first, so a variable set twice ends with the value it had before the first
    // set.
    for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
        if (it->second)
            qputenv(it->first.constData(), *it->second);
        else
            qunsetenv(it->first.constData());
    }
}

void ScopedEnvironment::set(const char* name, const std::optional<QByteArray>& value)
{
    // Records whether the variable existed, so an unset one is unset again rather than set to an
    // empty value.
    m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt});
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

NoDesktopHandlers::NoDesktopHandlers()
{
    // The bus socket path is never created in this code, so bus connections fail instead of
    // reaching the user's session.
    m_environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_dir.path()) + "/no-bus");
    m_environment.set("XDG_DATA_DIRS", QFile::encodeName(m_dir.path()));
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID"})
        m_environment.set(name, std::nullopt);
}

bool configWritten(const AppModel& model, int timeoutMs)
{
    // The posted events are delivered so that whatever reacts to the finished write runs before
    // the test looks.
    if (!model.waitForConfigWrites(timeoutMs))
        return false;
    QCoreApplication::sendPostedEvents();
    return true;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        // One last check after expiry, so a condition met during the final sleep still counts.
        if (deadline.hasExpired())
            return done();
        // Events are processed for up to 20 ms per round, followed by a 5 ms sleep.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

namespace {

// The kernel's ephemeral ports (bind to port 0, outgoing connections), from
// ip_local_port_range.
std::pair<int, int> ephemeralRange()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (file.open(QIODevice::ReadOnly)) {
        // Collapses the tab between the two numbers, so "32768\t60999\n" splits into exactly two
        // fields.
        const QList<QByteArray> fields = file.readAll().simplified().split(' ');
        bool lowOk = false;
        bool highOk = false;
        if (fields.size() == 2) {
            const int low = fields[0].toInt(&lowOk);
            const int high = fields[1].toInt(&highOk);
            if (lowOk && highOk)
                return {low, high};
        }
    }
    // Used when the file is missing or does not hold two integers.
    return {32768, 60999};
}

bool canListenOn(quint16 port)
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, port);
}

} // namespace

quint16 freePort()
{
    // A port handed out by the kernel to port 0 is free only until the next test process asks
    // the kernel for one. Ports below the ephemeral range are never handed out that way (nor
    // used by outgoing connections), and each test process walks its own stretch of them, so
    // parallel tests neither take each other's ports nor get one twice.
    constexpr int kLowest = 10000;
    // With the range starting at 32768, highest is 32767 and span is 22768.
    const int highest = ephemeralRange().first - 1;
    if (highest - kLowest >= 1000) {
        const int span = highest - kLowest + 1;
        // Atomic, so threads never draw the same value; seeded from the process id, so processes
        // with different ids tend to start at different ports. With pid 1000: 397000 % 22768 =
        // 9944, so the first candidate is 19944.
        static std::atomic<quint32> next{static_cast<quint32>(::getpid()) * 397u};
        // span attempts cover the whole stretch once before the kernel fallback.
        for (int attempt = 0; attempt < span; ++attempt) {
            const auto port = static_cast<quint16>(kLowest + static_cast<int>(next++ % static_cast<quint32>(span)));
            if (port != 8080 && port != 8081 && canListenOn(port))
                return port;
        }
    }
    // Asks the kernel for a port until it hands out one other than those two.
    for (;;) {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0))
            continue;
        const quint16 port = server.serverPort();
        if (port != 8080 && port != 8081)
            return port;
    }
}

} // namespace TestEnvironment

namespace BundledPhp {

QString binary()
{
    return QStringLiteral(KOVANI_TEST_RESOURCES_DIR "/php85/bin/php");
}

QString ini()
{
    return QStringLiteral(KOVANI_TEST_RESOURCES_DIR "/php85/etc/php.ini");
}

QStringList arguments(const QStringList& arguments)
{
    // Put before the caller's arguments, so it applies to every run.
    return QStringList{QStringLiteral("-d"), QStringLiteral("pcre.jit=0")} + arguments;
}

QProcessEnvironment environment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // PHPRC selects the bundled ini; an empty scan directory keeps any other ini files from being
    // read.
    environment.insert(QStringLiteral("PHPRC"), ini());
    environment.insert(QStringLiteral("PHP_INI_SCAN_DIR"), QString());
    return environment;
}

QString shellCommand()
{
    // Wraps text in single quotes and turns each inner quote into '\'', so it's becomes 'it'\''s'.
    const auto quoted = [](QString text) { return u'\'' + text.replace(u'\'', QStringLiteral("'\\''")) + u'\''; };
    return QStringLiteral("env PHPRC=%1 PHP_INI_SCAN_DIR= %2 -d pcre.jit=0").arg(quoted(ini()), quoted(binary()));
}

QString version()
{
    // Runs PHP once per process; later calls return the same answer, which is empty if PHP printed
    // nothing within 30 seconds.
    static const QString answer = [] {
        QProcess php;
        php.setProcessEnvironment(environment());
        php.start(binary(), arguments({QStringLiteral("-r"), QStringLiteral("echo PHP_VERSION;")}));
        php.waitForFinished(30000);
        return QString::fromUtf8(php.readAllStandardOutput()).trimmed();
    }();
    return answer;
}

} // namespace BundledPhp

PhpWrapper::PhpWrapper(const QString& folder, const QString& version, Start start)
{
    Files::makePath(folder);
    m_binary = folder + QStringLiteral("/php");
    // %1 goes inside single quotes; %2 follows exec unquoted, either the bundled binary path alone
    // (Start::plain) or the env command that also sets PHPRC and pcre.jit.
    const QString script = QStringLiteral(
        "#!/bin/sh\n"
        "# Answers the version probe with a supported version; everything else is the bundled PHP.\n"
        "if [ \"$#\" -eq 2 ] && [ \"$1\" = \"-r\" ] && [ \"$2\" = \"echo PHP_VERSION;\" ]; then\n"
        "  printf '%s' '%1'\n"
        "  exit 0\n"
        "fi\n"
        "exec %2 \"$@\"\n").arg(version, start == Start::plain ? BundledPhp::binary() : BundledPhp::shellCommand());
    QFile file(m_binary);
    // Truncated so that rewriting an existing wrapper leaves no tail from a longer script.
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(script.toUtf8());
    file.close();
    // Readable and executable by everyone, so any process can run the wrapper.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
}
