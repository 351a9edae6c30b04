/*
 * Mounts a 1 MB tmpfs that only its owner may enter, then fills, frees or remounts it so tests see
 * writes fail for lack of room or on a read-only mount. fill and setReadOnly return false when the
 * mount failed.
 */
#include "support/SmallFilesystem.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

constexpr qint64 kPage = 4096;
const char* const kFiller = "filler";
const char* const kOptions = "size=1m,mode=0700";

} // namespace

SmallFilesystem::SmallFilesystem(const QString& mountPoint)
    : m_path(QDir::cleanPath(mountPoint))
{
    QDir().mkpath(m_path);
    // On failure the errno text is kept for skipReason, and m_mounted stays false so the
    // destructor does not unmount.
    if (::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", 0, kOptions) != 0) {
        m_problem = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_mounted = true;
}

SmallFilesystem::~SmallFilesystem()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

QString SmallFilesystem::skipReason(const QString& problem)
{
    return QStringLiteral("a 1 MB tmpfs could not be mounted (mount -t tmpfs -o size=1m needs root): ") + problem;
}

bool SmallFilesystem::fill(qint64 roomBytes)
{
    if (!m_mounted)
        return false;
    const QByteArray path = QFile::encodeName(m_path + u'/' + QLatin1String(kFiller));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Whole pages first, then single bytes into the last partial page, until none fits.
    const QByteArray block(kPage, 'f');
    bool full = false;
    // Each pass repeats writes of its chunk size until one writes nothing or fails, retrying on
    // EINTR. Only a stop on ENOSPC counts as full.
    for (qint64 chunk : {kPage, qint64(1)}) {
        for (;;) {
            const ssize_t written = ::write(fd, block.constData(), size_t(chunk));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                full = errno == ENOSPC;
                break;
            }
        }
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    bool ok = full && size >= 0;
    if (ok && roomBytes > 0) {
        // The room is rounded up to whole pages: 1 byte gives 4096, and 5000 gives 8192.
        const qint64 room = (roomBytes + kPage - 1) / kPage * kPage;
        // Shrunk to whole pages less the room asked for.
        ok = ::ftruncate(fd, std::max<qint64>(0, size / kPage * kPage - room)) == 0;
    }
    ::close(fd);
    return ok;
}

bool SmallFilesystem::makeRoom()
{
    return QFile::remove(m_path + u'/' + QLatin1String(kFiller));
}

bool SmallFilesystem::setReadOnly(bool readOnly)
{
    if (!m_mounted)
        return false;
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    // Remounts with the same options. Without MS_RDONLY in the flags, the filesystem becomes
    // writable again.
    return ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", flags, kOptions) == 0;
}

QStringList SmallFilesystem::entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The filler's name is dropped in any folder listed, not only at the mount point.
    names.removeAll(QLatin1String(kFiller));
    names.sort();
    return names;
}
