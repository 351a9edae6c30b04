#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Files {

namespace {

// Qt 6.4's QSaveFile::commit() was seen to report success after a buffered write had failed on
// a full filesystem: a 2,000-byte write to a full tmpfs "committed" a 0-byte file over the old
// one. So the writer below does not buffer: every write(), the fsync() and the close() of the
// temporary file are checked before the rename replaces anything.

bool fail(QString* error, int code)
{
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(code));
    return false;
}

// An open descriptor, closed when it goes out of scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int release() { return std::exchange(fd, -1); }
};


// A new, empty file named `name` + "." + six random characters in the folder, created
// exclusively (never an existing entry, never through a link). Its name goes to `temporary`.
int createTemporary(int folderFd, const QByteArray& name, mode_t mode, QByteArray* temporary)
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray candidate = name + '.';
        for (int i = 0; i < 6; ++i)
            candidate += kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet) - 1)];
        const int fd = ::openat(folderFd, candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            *temporary = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// The file a write to `path` replaces: a link is followed to its target (which need not exist
// yet), so the link stays the user's.
bool resolveTarget(const QByteArray& path, QByteArray* target)
{
    QByteArray current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(current.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = current;
            return true;
        }
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(current.constData(), buffer, sizeof buffer);
        if (length < 0)
            return false;
        if (size_t(length) >= sizeof buffer) {
            errno = ENAMETOOLONG;
            return false;
        }
        const QByteArray link(buffer, length);
        if (link.startsWith('/')) {
            current = link;
        } else {
            const qsizetype slash = current.lastIndexOf('/');
            current = (slash < 0 ? QByteArray() : current.left(slash + 1)) + link;
        }
    }
    errno = ELOOP;
    return false;
}

} // namespace

bool writeWholeFile(const QString& path, const QByteArray& bytes, bool privateFile, QString* error)
{
    QByteArray target;
    if (!resolveTarget(QFile::encodeName(path), &target))
        return fail(error, errno);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/") : target.left(slash);
    const QByteArray name = target.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return fail(error, EISDIR);

    Descriptor folderFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.fd < 0)
        return fail(error, errno);

    // A replaced file keeps its mode unless it is to be private; a new one gets the default.
    struct stat old {};
    const bool exists = ::fstatat(folderFd.fd, name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return fail(error, EISDIR);
    if (exists && !S_ISREG(old.st_mode)) {
        if (error)
            *error = QStringLiteral("Not a regular file");
        return false;
    }
    std::optional<mode_t> mode;
    if (privateFile)
        mode = 0600;
    else if (exists)
        mode = old.st_mode & 07777;

    QByteArray temporary;
    Descriptor file(createTemporary(folderFd.fd, name, privateFile ? 0600 : 0666, &temporary));
    if (file.fd < 0)
        return fail(error, errno);
    const auto giveUp = [&](int code) {
        ::unlinkat(folderFd.fd, temporary.constData(), 0);
        return fail(error, code);
    };
    if (!writeAll(file.fd, bytes))
        return giveUp(errno);
    if (mode && ::fchmod(file.fd, *mode) != 0)
        return giveUp(errno);
    if (::fsync(file.fd) != 0)
        return giveUp(errno);
    if (::close(file.release()) != 0)
        return giveUp(errno);
    if (::renameat(folderFd.fd, temporary.constData(), folderFd.fd, name.constData()) != 0)
        return giveUp(errno);
    // The rename itself reaches the disk; a filesystem that cannot sync folders says EINVAL.
    if (::fsync(folderFd.fd) != 0 && errno != EINVAL)
        return fail(error, errno);
    return true;
}

bool makePath(const QString& path)
{
    QDir().mkpath(path);
    return QFileInfo(path).isDir();
}

bool isExecutableFile(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace Files
