/*
 * Finds and awaits the processes of a process group through /proc. liveMembers and withLiveMembers
 * scan the stat entry of every process. membersBesidesLeader walks only the leader's descendants
 * through the per-thread children files, and falls back to the full scan. A Watch takes the pids
 * before a signal is sent and opens a pidfd for each; waitUntilGone then polls those pidfds and
 * checks the other members by existence, sleeping longer between looks.
 */
#include "platform/ProcessGroup.h"

#include "platform/Process.h"
#include "platform/ProcessTable.h"

#include <QByteArray>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace ProcessGroup {
namespace {

// Without pidfds the looks start quick and slow down to this.
constexpr auto kLongestLook = std::chrono::milliseconds(50);

// False when the stat entry is unreadable, so a process that has vanished counts as not live.
bool liveInGroup(pid_t pid, pid_t group)
{
    const std::optional<ProcessTable::Status> stat = ProcessTable::status(pid);
    return stat && stat->group == group && stat->state != 'Z' && stat->state != 'X';
}

// The children of every thread of a process; nothing when the kernel cannot tell.
bool childrenOf(pid_t pid, QList<pid_t>* children)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    DIR* tasks = ::opendir(path);
    if (!tasks)
        return false;
    bool known = false;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::snprintf(path, sizeof path, "/proc/%d/task/%.16s/children", int(pid), entry->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // One readable children file is enough for the walk to trust this process's answer.
        known = true;
        QByteArray text;
        char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(fd, buffer, sizeof buffer);
            if (length < 0 && errno == EINTR)
                continue;
            if (length <= 0)
                break;
            text.append(buffer, length);
        }
        ::close(fd);
        // The file lists ids separated by spaces, e.g. "12 34 " gives 12 and 34; an empty file
        // yields one empty piece that fails to parse and is dropped.
        for (const QByteArray& piece : text.simplified().split(' ')) {
            bool ok = false;
            const pid_t child = static_cast<pid_t>(piece.toInt(&ok));
            if (ok && child > 0)
                children->append(child);
        }
    }
    ::closedir(tasks);
    return known;
}

int millisecondsLeft(Deadline deadline)
{
    // Rounded up, so 0.3 ms left gives 1; only a passed deadline gives 0, which waitUntilGone
    // takes as its last look.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

} // namespace

QList<pid_t> liveMembers(pid_t group)
{
    QList<pid_t> members;
    for (const pid_t pid : ProcessTable::allProcesses()) {
        if (liveInGroup(pid, group))
            members.append(pid);
    }
    return members;
}

QList<pid_t> membersBesidesLeader(pid_t leader)
{
    QList<pid_t> found;
    // Breadth-first from the leader; the seen set keeps a pid that is met twice from being walked
    // twice.
    QList<pid_t> queue{leader};
    QSet<pid_t> seen{leader};
    while (!queue.isEmpty()) {
        const pid_t pid = queue.takeFirst();
        QList<pid_t> children;
        // Only missing files for the leader trigger the full scan; for a descendant they just mean
        // no children are known, as when it has already exited.
        if (!childrenOf(pid, &children) && pid == leader) {
            // No children files here: one walk of /proc.
            QList<pid_t> all = liveMembers(leader);
            all.removeAll(leader);
            return all;
        }
        for (const pid_t child : std::as_const(children)) {
            if (seen.contains(child))
                continue;
            seen.insert(child);
            // Queued even when it is outside the group, so group members below it are still
            // reached.
            queue.append(child);
            if (liveInGroup(child, leader))
                found.append(child);
        }
    }
    return found;
}

Watch::Watch(const QList<pid_t>& pids)
{
    for (const pid_t pid : pids) {
        Member member;
        member.pid = pid;
        // Opened now, before any signal, so an exit in between is still caught; -1 leaves the
        // member to existence checks.
        member.pidfd = Process::openPidfd(pid);
        m_members.append(member);
    }
}

Watch::~Watch()
{
    for (const Member& member : std::as_const(m_members)) {
        if (member.pidfd >= 0)
            ::close(member.pidfd);
    }
}

bool Watch::waitUntilGone(Deadline deadline)
{
    // The sleep between existence checks for members without a pidfd doubles from 1 ms up to
    // kLongestLook: 1, 2, 4 ... 32, 50.
    auto look = std::chrono::milliseconds(1);
    for (;;) {
        std::vector<pollfd> fds;
        bool withoutPidfd = false;
        for (Member& member : m_members) {
            if (member.gone)
                continue;
            if (member.pidfd >= 0) {
                fds.push_back(pollfd{member.pidfd, POLLIN, 0});
            } else if (!Process::exists(member.pid)) {
                member.gone = true;
            } else {
                withoutPidfd = true;
            }
        }
        if (fds.empty() && !withoutPidfd)
            return true;
        // A pidfd is readable once its process has exited (zombie or reaped).
        const int left = millisecondsLeft(deadline);
        // Members without a pidfd cap the wait, e.g. 300 ms left with look 4 waits 4 ms; with only
        // pidfds the poll may sleep until the deadline.
        const int wait = withoutPidfd ? std::min<int>(left, int(look.count())) : left;
        const int ready = fds.empty() ? 0 : ::poll(fds.data(), fds.size(), wait);
        if (fds.empty() && wait > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        if (ready < 0 && errno != EINTR)
            return false;
        // Any event on a pidfd, readable or an error, marks its process gone.
        for (const pollfd& p : fds) {
            if (p.revents == 0)
                continue;
            for (Member& member : m_members) {
                if (member.pidfd == p.fd)
                    member.gone = true;
            }
        }
        if (left == 0) {
            // Last look for the ones without a pidfd.
            bool all = true;
            for (Member& member : m_members) {
                if (!member.gone && member.pidfd < 0)
                    member.gone = !Process::exists(member.pid);
                all = all && member.gone;
            }
            return all;
        }
        look = std::min<std::chrono::milliseconds>(look * 2, kLongestLook);
    }
}

QSet<pid_t> withLiveMembers(const QList<pid_t>& groups)
{
    // A group that no process is in, zombies included, needs no look.
    QSet<pid_t> candidates;
    for (const pid_t group : groups) {
        // kill with signal 0 on the negated id probes the whole group; ESRCH means it has no
        // process at all, while other failures such as EPERM keep it as a candidate.
        if (group > 0 && !(::kill(-group, 0) != 0 && errno == ESRCH))
            candidates.insert(group);
    }
    QSet<pid_t> live;
    if (candidates.isEmpty())
        return live;
    for (const pid_t pid : ProcessTable::allProcesses()) {
        const std::optional<ProcessTable::Status> stat = ProcessTable::status(pid);
        if (stat && stat->state != 'Z' && stat->state != 'X' && candidates.contains(stat->group)) {
            live.insert(stat->group);
            if (live.size() == candidates.size())
                break;
        }
    }
    return live;
}

} // namespace ProcessGroup
