#pragma once

// A second local user for tests that run as root: `nobody`, entered with setpriv.

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace OtherUser {

// Whether `nobody` reads `file` whole.
inline bool canRead(const QString& file)
{
    QProcess cat;
    cat.start(QStringLiteral("/usr/bin/setpriv"),
              {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
               QStringLiteral("/bin/cat"), QStringLiteral("--"), file});
    cat.closeWriteChannel();
    if (!cat.waitForFinished(30000)) {
        cat.kill();
        cat.waitForFinished();
        return false;
    }
    return cat.exitStatus() == QProcess::NormalExit && cat.exitCode() == 0;
}

// Lets others pass through every folder from `top` down to the folder of `file` (adds o+x), so
// that only the file's own mode decides whether they read it.
inline bool letPassTo(const QString& top, const QString& file)
{
    QString folder = QFileInfo(file).absolutePath();
    while (true) {
        struct stat info {};
        const QByteArray name = QFile::encodeName(folder);
        if (::stat(name.constData(), &info) != 0 || ::chmod(name.constData(), (info.st_mode & 07777) | S_IXOTH) != 0)
            return false;
        if (folder == top || folder.size() <= top.size())
            return folder == top;
        folder = QFileInfo(folder).absolutePath();
    }
}

} // namespace OtherUser
