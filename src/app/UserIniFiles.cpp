/*
 * Reports what PHP's ini scan would pass over in a folder: the folder itself when it cannot be
 * named to PHP or cannot be listed; otherwise each ".ini" entry that is not a regular file or
 * cannot be opened, in byte order of name.
 */
#include "app/UserIniFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace UserIniFiles {

bool isScannable(const QString& folder)
{
    return !folder.isEmpty() && !folder.contains(u':');
}

QStringList skipped(const QString& folder)
{
    if (folder.isEmpty())
        return {};
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat info {};
    // Only a folder that is plainly absent gives an empty list; any other stat failure goes on to
    // the listing and its own report.
    if (::stat(encoded.constData(), &info) != 0 && errno == ENOENT)
        return {};
    if (!isScannable(folder))
        return {folder + QStringLiteral(" (its path holds \":\")")};
    DIR* listing = ::opendir(encoded.constData());
    if (!listing)
        return {folder + QStringLiteral(" (not readable)")};

    // The names PHP picks: its last "." starts exactly ".ini".
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name.endsWith(".ini"))
            names.append(name);
    }
    ::closedir(listing);
    // Byte-wise order, so the names come out sorted by name.
    std::sort(names.begin(), names.end());

    QStringList result;
    for (const QByteArray& name : std::as_const(names)) {
        const QByteArray path = encoded + '/' + name;
        // Shown on one line: a control character in the name stands as U+FFFD.
        QString shown = QFile::decodeName(name);
        for (QChar& c : shown) {
            if (c.category() == QChar::Other_Control)
                c = QChar::ReplacementCharacter;
        }
        struct stat file {};
        // stat follows symbolic links, so a link to a regular file counts as one.
        if (::stat(path.constData(), &file) != 0 || !S_ISREG(file.st_mode)) {
            result << shown + QStringLiteral(" (not a regular file)");
            continue;
        }
        // The open only tests readability; nothing is read, and the descriptor is closed at once.
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            result << shown + QStringLiteral(" (not readable)");
            continue;
        }
        ::close(fd);
    }
    return result;
}

} // namespace UserIniFiles
