#pragma once

#include <QString>
#include <QStringList>

// A 1 MB tmpfs that a test mounts as root (mount -t tmpfs -o size=1m) to see what a full disk
// does to a write. It is unmounted when the object goes. Tests skip when it cannot be mounted
// (not root, or no mount permission): GTEST_SKIP() << SmallFilesystem::skipReason(problem()).
class SmallFilesystem {
public:
    // Mounts at `mountPoint` (made when missing).
    explicit SmallFilesystem(const QString& mountPoint);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool isMounted() const { return m_mounted; }
    QString problem() const { return m_problem; }
    QString path() const { return m_path; }
    static QString skipReason(const QString& problem);

    // Fills the filesystem with the file "filler" until not one more byte fits, then gives back
    // `roomBytes` (rounded up to whole pages, the unit tmpfs counts in). False when it could not.
    bool fill(qint64 roomBytes = 0);
    // Removes the filler: there is room again.
    bool makeRoom();
    // Mounts it again read-only, or writable.
    bool setReadOnly(bool readOnly);

    // The names in a folder, hidden ones included, sorted; the filler left out.
    static QStringList entries(const QString& folder);

private:
    QString m_path;
    QString m_problem;
    bool m_mounted = false;
};
