/*
 * Makes one running instance reachable by later launches that use the same storage root. claim()
 * takes a lock in a private folder under the storage root, makes sure no other instance answers,
 * then listens on a Unix socket in the runtime folder (or that private folder) and records the
 * socket's path in a file beside the lock. A launch tries the recorded path and its own computed
 * one, writes one message of three lines (magic, command, argument) and disconnects. The listener
 * buffers each connection's bytes in a property and decodes them on disconnect, emitting
 * commandReceived. A timer and a folder watcher keep lock, socket and record in place; destruction
 * removes socket and record before the lock goes.
 */
#include "platform/InstanceChannel.h"

#include "platform/Platform.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The first line of every message; encode writes it and decode refuses a message whose first line
// differs.
const QByteArray kMagic = QByteArrayLiteral("kovani-instance/1");
// Property names kept on each accepted socket: the bytes received so far, and whether the
// connection has been dealt with, after which readFrom and finish do nothing more with it.
const char* const kReceivedBytes = "kovaniReceived";
const char* const kFinished = "kovaniFinished";
// Connections the kernel queues while the listener is busy or out of descriptors.
constexpr int kBacklog = 16;
// The record of the socket's path is one path and a line break.
constexpr qint64 kMaxRecordBytes = 4096;

// Commands and arguments are single lines of printable text.
bool isSingleLine(const QString& text)
{
    // Refuses C0 controls (so "\n", "\r" and "\t"), DEL, C1 controls and the Unicode line and
    // paragraph separators; "a\tb" fails on 0x09. An empty text passes, so an empty argument is
    // allowed.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || u == 0x2028 || u == 0x2029 || (u >= 0x80 && u < 0xa0))
            return false;
    }
    return true;
}

bool decodeUtf8(const QByteArray& bytes, QString* text)
{
    // A stateless decoder sees each buffer alone; any invalid UTF-8, such as a lone 0xff byte,
    // sets hasError and the text is not used.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = decoder.decode(bytes);
    return !decoder.hasError();
}

bool toSocketAddress(const QByteArray& path, sockaddr_un* address)
{
    *address = {};
    address->sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero, which the zeroed address supplies, so the path
    // must be strictly shorter than the field; an empty path is refused too.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address->sun_path))
        return false;
    std::memcpy(address->sun_path, path.constData(), size_t(path.size()));
    return true;
}

QString systemError()
{
    // Reads errno, so it has to be called right after the failing call; listenNow builds its
    // reason before close() for that reason.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A non-blocking stream socket connected to the socket at `socketPath` (through its folder,
// which must be private), or -1. EAGAIN, a listener whose queue is full, is tried again until
// `deadline`; `busy` says when that was the last answer.
int connectTo(const QString& socketPath, const QDeadlineTimer& deadline, bool* busy = nullptr)
{
    if (busy)
        *busy = false;
    // The folder stays open while connecting, for an address through its descriptor.
    const QFileInfo info(socketPath);
    const PrivateFolder folder = PrivateFolder::openExisting(info.absolutePath());
    sockaddr_un address {};
    // A path that does not fit sockaddr_un ends the attempt before any socket is made, with `busy`
    // left false.
    if (!toSocketAddress(folder.socketAddress(info.fileName()), &address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // EINTR and EAGAIN are retried until the deadline; any other error (no listener, no such
    // entry) ends at once. With a zero deadline, as in anInstanceAnswers, exactly one attempt is
    // made and `busy` reports whether it met a full queue.
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        if ((error != EAGAIN && error != EINTR) || deadline.hasExpired()) {
            if (busy)
                *busy = error == EAGAIN;
            ::close(fd);
            return -1;
        }
        // Blocks the calling thread between attempts.
        QThread::msleep(20);
    }
    return fd;
}

} // namespace

const QStringList& InstanceChannel::commands()
{
    // The only commands encode and decode accept.
    static const QStringList known = {kRaise, kOAuthRedirect};
    return known;
}

QString InstanceChannel::defaultRuntimeDir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An unset or relative value gives an empty path, which makes socketFolder use the instance
    // folder.
    return QDir::isAbsolutePath(runtime) ? QDir::cleanPath(runtime) : QString();
}

InstanceChannel::InstanceChannel(QObject* parent)
    : InstanceChannel(Platform().storageRoot, defaultRuntimeDir(), parent)
{
}

QString InstanceChannel::socketName(const QString& storageRoot)
{
    // The name depends only on the cleaned storage root: "/a/b/" and "/a/b" give the same 16 hex
    // digits (the first 64 bits of the SHA-256), while two storage roots sharing one runtime
    // folder get different sockets.
    const QByteArray digest
        = QCryptographicHash::hash(QFile::encodeName(QDir::cleanPath(storageRoot)), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("Kovani-") + QString::fromLatin1(digest.left(16)) + QStringLiteral(".instance");
}

InstanceChannel::InstanceChannel(QString storageRoot, QString runtimeDir, QObject* parent)
    : QObject(parent)
    , m_storageRoot(std::move(storageRoot))
    , m_runtimeDir(std::move(runtimeDir))
    , m_acceptRetry(new QTimer(this))
    , m_watch(new QTimer(this))
    , m_checkSoon(new QTimer(this))
    , m_folderWatcher(new QFileSystemWatcher(this))
{
    m_acceptRetry->setSingleShot(true);
    m_acceptRetry->setInterval(kAcceptRetryMs);
    // stopListening deletes the notifier; the check keeps a retry that fires after that from
    // touching it.
    connect(m_acceptRetry, &QTimer::timeout, this, [this]() {
        if (!m_notifier)
            return;
        m_notifier->setEnabled(true);
        acceptConnections();
    });
    // Started only by claim(), so the periodic check runs only once this process listens.
    m_watch->setInterval(kWatchIntervalMs);
    connect(m_watch, &QTimer::timeout, this, &InstanceChannel::keepInPlace);
    // A burst of changes in the watched folders is one check.
    m_checkSoon->setSingleShot(true);
    m_checkSoon->setInterval(0);
    connect(m_checkSoon, &QTimer::timeout, this, &InstanceChannel::keepInPlace);
    // Each change restarts a zero-interval single shot, so all changes seen in one pass of the
    // event loop lead to a single keepInPlace.
    connect(m_folderWatcher, &QFileSystemWatcher::directoryChanged, m_checkSoon, qOverload<>(&QTimer::start));
}

InstanceChannel::~InstanceChannel()
{
    // The socket and its record go before the lock, so they never remove a later instance's.
    if (m_lock.isHeld())
        removeRecord();
    stopListening();
    m_lock.release();
}

QString InstanceChannel::instanceFolderPath() const
{
    return m_storageRoot + u'/' + kInstanceFolder;
}

QString InstanceChannel::listeningPath() const
{
    // Empty while not listening; keepInPlace and removeRecord compare it with the recorded path.
    return m_listenFd >= 0 ? m_socketFolder.path() + u'/' + socketName(m_storageRoot) : QString();
}

PrivateFolder InstanceChannel::socketFolder(QString* problem) const
{
    // A runtime folder that opens as a private folder is preferred; otherwise the instance folder
    // under the storage root is used, with the reason for a failure in `problem`.
    if (!m_runtimeDir.isEmpty()) {
        PrivateFolder runtime = PrivateFolder::openExisting(m_runtimeDir);
        if (runtime.isValid())
            return runtime;
    }
    if (m_storageRoot.isEmpty()) {
        if (problem)
            *problem = QStringLiteral("there is no storage folder");
        return {};
    }
    return PrivateFolder::make(instanceFolderPath(), problem);
}

QString InstanceChannel::socketPath() const
{
    const PrivateFolder folder = socketFolder(nullptr);
    return folder.isValid() ? folder.path() + u'/' + socketName(m_storageRoot) : QString();
}

QString InstanceChannel::recordedSocketPath() const
{
    if (m_storageRoot.isEmpty())
        return QString();
    // Only a private folder's record is taken: whatever it names was written by this user.
    const PrivateFolder folder = PrivateFolder::openExisting(instanceFolderPath());
    if (!folder.isValid())
        return QString();
    // O_NOFOLLOW refuses a link at the record's name and O_NONBLOCK keeps a FIFO placed there from
    // blocking the open; the fstat below then insists on a regular file of at most
    // kMaxRecordBytes.
    const int fd = ::openat(folder.descriptor(), QFile::encodeName(kAddressFileName).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString();
    QFile file;
    struct stat info {};
    QByteArray bytes;
    // Reading one byte more than the limit catches a file that grew after the fstat. QFile closes
    // the descriptor it took; otherwise it is closed here.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxRecordBytes
        && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        bytes = file.read(kMaxRecordBytes + 1);
    else
        ::close(fd);
    // The record must be exactly one absolute path and a line break: "/run/x.instance\n" gives
    // "/run/x.instance", while a record lacking the final line break, holding a second line or a
    // zero byte, or naming a relative path gives nothing.
    if (bytes.size() > kMaxRecordBytes || !bytes.endsWith('\n'))
        return QString();
    bytes.chop(1);
    if (bytes.contains('\n') || bytes.contains('\0'))
        return QString();
    const QString path = QFile::decodeName(bytes);
    return QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : QString();
}

// The recorded path comes first, as it names where a running instance listens even when this
// process would compute another folder; the own path is added only when it differs.
QStringList InstanceChannel::socketCandidates() const
{
    QStringList candidates;
    const QString recorded = recordedSocketPath();
    if (!recorded.isEmpty())
        candidates << recorded;
    const QString own = socketPath();
    if (!own.isEmpty() && own != recorded)
        candidates << own;
    return candidates;
}

// One attempt per candidate; a listener with a full queue counts as answering. The connection
// closed here reaches the listener as an empty message, which decode refuses, so nothing is
// emitted.
bool InstanceChannel::anInstanceAnswers() const
{
    for (const QString& path : socketCandidates()) {
        bool busy = false;
        const int fd = connectTo(path, QDeadlineTimer(0), &busy);
        // The listener drops the empty connection unread.
        if (fd >= 0)
            ::close(fd);
        if (fd >= 0 || busy)
            return true;
    }
    return false;
}

InstanceChannel::Claim InstanceChannel::claim()
{
    // A second call while the lock is held changes nothing.
    if (m_lock.isHeld())
        return Claim::listening;
    m_problem.clear();
    if (m_storageRoot.isEmpty()) {
        m_problem = QStringLiteral("there is no storage folder");
        return Claim::undetermined;
    }
    const PrivateFolder lockFolder = PrivateFolder::make(m_storageRoot + u'/' + kInstanceFolder, &m_problem);
    if (!lockFolder.isValid())
        return Claim::undetermined;
    switch (m_lock.acquire(lockFolder, &m_problem)) {
    case InstanceLock::State::heldElsewhere:
        return Claim::anotherInstance;
    case InstanceLock::State::unknown:
        return Claim::undetermined;
    case InstanceLock::State::held:
        break;
    }
    // A free lock is not enough: the running instance's lock file may have been deleted or
    // replaced under it. Whoever answers at the socket is that instance; it locks again soon.
    if (anInstanceAnswers()) {
        m_lock.release();
        return Claim::anotherInstance;
    }
    // A failure here is not returned: the result stays listening, m_problem holds the reason, and
    // keepInPlace tries listenNow again while no socket is in place.
    listenNow();
    m_watch->start();
    watchFolders();
    return Claim::listening;
}

void InstanceChannel::keepInPlace()
{
    // Only the process holding the lock repairs anything.
    if (!m_lock.isHeld())
        return;
    QString problem;
    const PrivateFolder lockFolder = PrivateFolder::make(instanceFolderPath(), &problem);
    // Held elsewhere (a launch that found the path free): tried again at the next check.
    if (lockFolder.isValid() && !m_lock.guards(lockFolder))
        m_lock.acquire(lockFolder, &problem);
    // A missing or replaced socket is set up again, and listenNow writes the record itself;
    // otherwise only a record that names another path is rewritten.
    if (!socketStillInPlace())
        listenNow();
    else if (recordedSocketPath() != listeningPath())
        writeRecord();
    watchFolders();
}

void InstanceChannel::watchFolders()
{
    // A folder that was deleted has left the watcher; watched again once it is back.
    const QStringList watched = m_folderWatcher->directories();
    // The storage root is watched as well, so the removal or return of the instance folder is
    // seen.
    for (const QString& folder : {m_storageRoot, instanceFolderPath()}) {
        if (!watched.contains(folder) && QFileInfo(folder).isDir())
            m_folderWatcher->addPath(folder);
    }
}

void InstanceChannel::writeRecord()
{
    if (m_listenFd < 0)
        return;
    const PrivateFolder folder = PrivateFolder::make(instanceFolderPath());
    if (!folder.isValid())
        return;
    // Written aside and renamed into place, so a launch never reads half a path.
    const QByteArray record = QFile::encodeName(listeningPath()) + '\n';
    const QByteArray aside = QFile::encodeName(kAddressFileName) + ".new";
    ::unlinkat(folder.descriptor(), aside.constData(), 0);
    const int fd = ::openat(folder.descriptor(), aside.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // One write only: a short write counts as failure and is not retried.
    const bool written = ::write(fd, record.constData(), size_t(record.size())) == ssize_t(record.size());
    // On any failure the aside file goes and the previous record stays as it was.
    if (::close(fd) != 0 || !written
        || ::renameat(folder.descriptor(), aside.constData(), folder.descriptor(),
                      QFile::encodeName(kAddressFileName).constData()) != 0)
        ::unlinkat(folder.descriptor(), aside.constData(), 0);
}

void InstanceChannel::removeRecord()
{
    // A record naming another path, such as one written by a later instance, is left alone.
    if (m_listenFd < 0 || recordedSocketPath() != listeningPath())
        return;
    const PrivateFolder folder = PrivateFolder::openExisting(instanceFolderPath());
    if (folder.isValid())
        ::unlinkat(folder.descriptor(), QFile::encodeName(kAddressFileName).constData(), 0);
}

bool InstanceChannel::listenNow()
{
    // Any earlier listener, with its notifier and socket entry, goes first.
    stopListening();
    QString problem;
    PrivateFolder folder = socketFolder(&problem);
    const QString name = socketName(m_storageRoot);
    const QByteArray address = folder.socketAddress(name);
    const auto fail = [&](const QString& reason) {
        m_problem = reason;
        return false;
    };
    if (!folder.isValid())
        return fail(problem);
    sockaddr_un socketAddress {};
    if (!toSocketAddress(address, &socketAddress))
        return fail(folder.path() + QStringLiteral(": the socket's path is too long"));

    const QByteArray leaf = QFile::encodeName(name);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(QStringLiteral("socket: ") + systemError());
    // Whatever is at the name was left by an earlier instance: this process holds the lock.
    ::unlinkat(folder.descriptor(), leaf.constData(), 0);
    struct stat info {};
    // bind creates the entry, which is then restricted to 0600 before listen; its device and inode
    // are kept so socketStillInPlace can tell this socket from a later one at the same name.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof(socketAddress)) != 0
        || ::fchmodat(folder.descriptor(), leaf.constData(), 0600, 0) != 0
        || ::listen(fd, kBacklog) != 0
        || ::fstatat(folder.descriptor(), leaf.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const QString reason = folder.path() + u'/' + name + QStringLiteral(": ") + systemError();
        ::close(fd);
        return fail(reason);
    }
    m_listenFd = fd;
    m_socketDevice = info.st_dev;
    m_socketInode = info.st_ino;
    m_socketFolder = std::move(folder);
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InstanceChannel::acceptConnections);
    writeRecord();
    return true;
}

void InstanceChannel::stopListening()
{
    // With the notifier gone, acceptConnections and a pending retry return early.
    m_acceptRetry->stop();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_listenFd < 0)
        return;
    if (socketStillInPlace())
        ::unlinkat(m_socketFolder.descriptor(), QFile::encodeName(socketName(m_storageRoot)).constData(), 0);
    ::close(m_listenFd);
    m_listenFd = -1;
    m_socketFolder = PrivateFolder();
}

bool InstanceChannel::socketStillInPlace() const
{
    if (m_listenFd < 0)
        return false;
    struct stat info {};
    // Holds only while the entry at the name is a socket with the device and inode recorded at
    // bind; a socket another instance bound there fails the test and is not removed by
    // stopListening.
    return ::fstatat(m_socketFolder.descriptor(), QFile::encodeName(socketName(m_storageRoot)).constData(), &info,
                     AT_SYMLINK_NOFOLLOW) == 0
        && S_ISSOCK(info.st_mode) && info.st_dev == m_socketDevice && info.st_ino == m_socketInode;
}

// Runs when the process may be out of descriptors, where the undefined-behaviour sanitizer's
// dynamic-type check cannot read memory (it needs a pipe) and takes every object for a broken one.
#if defined(__GNUC__)
__attribute__((no_sanitize("vptr")))
#endif
void InstanceChannel::acceptConnections()
{
    if (!m_notifier)
        return;
    // Accepts until the queue is empty or kMaxConnections are open; adopt counts each connection.
    while (m_connections < kMaxConnections) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            adopt(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        // Running out of descriptors or memory pauses the notifier for kAcceptRetryMs instead of
        // failing the listener.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The connection stays queued; the socket keeps listening.
            m_notifier->setEnabled(false);
            m_acceptRetry->start();
            return;
        }
        // The listening socket itself is broken: the watch sets it up again.
        m_problem = QStringLiteral("accept: ") + systemError();
        // m_listenFd becomes -1, so the next keepInPlace finds no socket in place and listens
        // again.
        stopListening();
        return;
    }
    // Full: the rest waits until a connection ends.
    m_notifier->setEnabled(false);
}

bool InstanceChannel::acceptRetryPendingForTesting() const
{
    return m_acceptRetry && m_acceptRetry->isActive();
}

void InstanceChannel::adopt(int descriptor)
{
    // The counter grows only for a socket that took the descriptor; the destroyed connection below
    // brings it down once, however the connection ends (timeout, oversize or finish).
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState, QIODevice::ReadOnly)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    ++m_connections;
    connect(socket, &QObject::destroyed, this, &InstanceChannel::connectionEnded);
    socket->setProperty(kReceivedBytes, QByteArray());
    connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { readFrom(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket]() { finish(socket); });
    // A peer that never finishes its message is cut off.
    QTimer::singleShot(kReceiveTimeoutMs, socket, [socket]() {
        socket->setProperty(kFinished, true);
        socket->abort();
        socket->deleteLater();
    });
    // A sender writes and disconnects at once, so data, and even the disconnect, may already be
    // there; the disconnect is then handled here, as no signal would follow.
    readFrom(socket);
    if (socket->state() == QLocalSocket::UnconnectedState)
        finish(socket);
}

void InstanceChannel::connectionEnded()
{
    --m_connections;
    // Turned back on only when it was off because the limit was reached, not while a retry after a
    // descriptor shortage is pending.
    if (m_notifier && !m_notifier->isEnabled() && !m_acceptRetry->isActive() && m_connections < kMaxConnections)
        m_notifier->setEnabled(true);
}

void InstanceChannel::readFrom(QLocalSocket* socket)
{
    if (socket->property(kFinished).toBool())
        return;
    QByteArray received = socket->property(kReceivedBytes).toByteArray();
    // At most one byte past the limit is ever held: with a limit of L and L − 10 bytes held, at
    // most 11 more are read, which tells an oversize message without reading the rest.
    const qint64 room = kMaxMessageBytes + 1 - received.size();
    received += socket->read(room);
    if (received.size() > kMaxMessageBytes) {
        // Oversize: dropped without reading the rest.
        socket->setProperty(kFinished, true);
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setProperty(kReceivedBytes, received);
}

void InstanceChannel::finish(QLocalSocket* socket)
{
    if (socket->property(kFinished).toBool())
        return;
    // Takes whatever arrived with the disconnect; that read may itself find the message oversize
    // and end the connection.
    readFrom(socket);
    if (socket->property(kFinished).toBool())
        return;
    // Marked before decoding, so a later readyRead or the timeout does nothing more with the
    // message.
    socket->setProperty(kFinished, true);
    const QByteArray received = socket->property(kReceivedBytes).toByteArray();
    socket->deleteLater();
    QString command;
    QString argument;
    if (decode(received, &command, &argument))
        emit commandReceived(command, argument);
}

QByteArray InstanceChannel::encode(const QString& command, const QString& argument)
{
    // An unknown command, an argument with a control or separator character, or a message over the
    // limit gives empty bytes, which send treats as failure.
    if (!commands().contains(command) || !isSingleLine(argument))
        return {};
    // Command C and argument A give the magic, C and A, each followed by "\n"; an empty argument
    // leaves an empty third line.
    QByteArray message = kMagic;
    message += '\n';
    message += command.toUtf8();
    message += '\n';
    message += argument.toUtf8();
    message += '\n';
    if (message.size() > kMaxMessageBytes)
        return {};
    return message;
}

bool InstanceChannel::decode(const QByteArray& message, QString* command, QString* argument)
{
    if (message.size() > kMaxMessageBytes || !message.endsWith('\n'))
        return false;
    // After the final line break is dropped, exactly three lines must remain; an argument holding
    // "\n" would make four and is refused. An empty message already fails the line-break test.
    const QList<QByteArray> lines = message.first(message.size() - 1).split('\n');
    if (lines.size() != 3 || lines[0] != kMagic)
        return false;
    QString name;
    QString value;
    if (!decodeUtf8(lines[1], &name) || !decodeUtf8(lines[2], &value))
        return false;
    if (!commands().contains(name) || !isSingleLine(value))
        return false;
    *command = name;
    *argument = value;
    return true;
}

bool InstanceChannel::send(const QString& command, const QString& argument, int timeoutMs) const
{
    // One deadline for all candidates: each gets what remains, and once it has run out the rest
    // get one connection attempt each.
    const QDeadlineTimer deadline(timeoutMs);
    for (const QString& path : socketCandidates()) {
        if (send(command, argument, int(qMax<qint64>(deadline.remainingTime(), 0)), path))
            return true;
    }
    return false;
}

bool InstanceChannel::send(const QString& command, const QString& argument, int timeoutMs, const QString& socketPath)
{
    const QByteArray message = encode(command, argument);
    if (message.isEmpty())
        return false;
    QDeadlineTimer deadline(timeoutMs);
    const int fd = connectTo(socketPath, deadline);
    if (fd < 0)
        return false;
    QLocalSocket socket;
    // Qt takes the descriptor only on success; otherwise it is closed here.
    if (!socket.setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::WriteOnly)) {
        ::close(fd);
        return false;
    }
    if (socket.write(message) != message.size())
        return false;
    // write() only buffers, so the bytes are flushed under the deadline; true means the message
    // left and the connection was closed, not that the receiver acted on it.
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(int(qMax<qint64>(deadline.remainingTime(), 0)));
    return true;
}
