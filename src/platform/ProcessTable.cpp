/*
 * Reads the kernel's /proc tables: every process id, a process's state, parent and group from its
 * stat line, processes matched by their command line, and the inodes of listening TCP sockets
 * along with whether a process holds one of them. Each reader returns nothing, or skips an entry,
 * when a file cannot be opened or parsed, since processes can vanish between listing and reading.
 */
#include "platform/ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace ProcessTable {
namespace {

void addListening(const QString& table, qint64 port, QSet<QByteArray>* inodes, bool* readable)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return;
    *readable = true;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Starts at 1 to skip the column header line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        if (fields.size() < 10 || fields[3] != "0A")
            continue;
        // The local address is hex, e.g. 0100007F:1F90 has port 0x1F90 = 8080; splitting at the
        // last colon works for tcp6 addresses too.
        const qsizetype colon = fields[1].lastIndexOf(':');
        bool ok = false;
        const int localPort = fields[1].mid(colon + 1).toInt(&ok, 16);
        if (ok && localPort == port)
            inodes->insert(fields[9]);
    }
}

} // namespace

QList<pid_t> allProcesses()
{
    QList<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (const dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        // A leading 1-9 skips ".", "..", "self" and other non-process entries; strtol must then
        // consume the whole name.
        if (name[0] < '1' || name[0] > '9')
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name, &end, 10);
        if (*end == '\0' && pid > 0 && pid <= std::numeric_limits<pid_t>::max())
            pids.append(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return pids;
}

QList<Entry> find(const std::function<bool(const QList<QByteArray>& arguments)>& wanted)
{
    QList<Entry> found;
    for (const pid_t pid : allProcesses()) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QByteArray raw = file.readAll();
        // A zombie, or a kernel thread, has no command line.
        if (raw.isEmpty())
            continue;
        // Each argument ends in NUL; without the chop, sh, -c and x would split into four pieces,
        // the last one empty.
        if (raw.endsWith('\0'))
            raw.chop(1);
        Entry entry;
        entry.pid = pid;
        entry.arguments = raw.split('\0');
        if (!wanted(entry.arguments))
            continue;
        // The predicate runs first, so stat is read only for matches; zombies and dying processes
        // are then dropped.
        const std::optional<Status> stat = status(pid);
        if (!stat || stat->state == 'Z' || stat->state == 'X')
            continue;
        entry.parent = stat->parent;
        entry.group = stat->group;
        found.append(entry);
    }
    return found;
}

std::optional<Status> status(pid_t pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The fields needed come within the first few dozen bytes: the command is at most 64 bytes.
    char buffer[512];
    ssize_t length = -1;
    do {
        // One read of up to 511 bytes, leaving room for the terminator added below.
        length = ::read(fd, buffer, sizeof buffer - 1);
    } while (length < 0 && errno == EINTR);
    ::close(fd);
    if (length <= 0)
        return std::nullopt;
    buffer[length] = '\0';
    // After the command, which may hold spaces and brackets: state, ppid, pgrp, ...
    const char* close = std::strrchr(buffer, ')');
    if (!close || close[1] != ' ' || close[2] == '\0' || close[2] == ' ')
        return std::nullopt;
    const char state = close[2];
    char* end = nullptr;
    const long parent = std::strtol(close + 3, &end, 10);
    // No digits parsed means a malformed line, not parent 0.
    if (end == close + 3)
        return std::nullopt;
    const char* groupStart = end;
    const long group = std::strtol(groupStart, &end, 10);
    if (end == groupStart)
        return std::nullopt;
    return Status{state, static_cast<pid_t>(parent), static_cast<pid_t>(group)};
}

pid_t parentOf(pid_t pid)
{
    const std::optional<Status> stat = status(pid);
    // 0 when the process is unknown.
    return stat ? stat->parent : 0;
}

std::optional<QSet<QByteArray>> listeningSockets(qint64 port)
{
    QSet<QByteArray> inodes;
    bool readable = false;
    addListening(QStringLiteral("/proc/self/net/tcp"), port, &inodes, &readable);
    addListening(QStringLiteral("/proc/self/net/tcp6"), port, &inodes, &readable);
    // nullopt when neither table could be read, unlike an empty set, which means no listener on
    // the port.
    if (!readable)
        return std::nullopt;
    return inodes;
}

bool holdsSocket(pid_t pid, const QSet<QByteArray>& inodes)
{
    if (inodes.isEmpty())
        return false;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& entry : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // A socket descriptor links to "socket:[inode]".
        char link[128];
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(entry)).constData(), link, sizeof link - 1);
        // "socket:[" and "]" take 9 bytes, so a link must be longer than that to carry an inode.
        if (n <= 9)
            continue;
        const QByteArray target(link, n);
        if (target.startsWith("socket:[") && target.endsWith(']') && inodes.contains(target.mid(8, target.size() - 9)))
            return true;
    }
    return false;
}

} // namespace ProcessTable
