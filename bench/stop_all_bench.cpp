// Stopping website servers, in one run, each beside its floor measured in the same round:
//   Stop All of 20 running servers, and quitting (shutdown) with 20 running, each against SIGTERM
//   to 20 bare servers and the end of all their processes;
//   one stopProcess of a single server, against the same for one bare server.
// The bare servers run as the application runs its own: the same runtime, arguments (ini and
// router included), environment (its workers) and process group, so each is five processes.
// The model's rounds and the floor's alternate; each ratio is taken within its round.
// A round whose servers did not all start is counted and left out; the figures are printed all
// the same.
#include "BenchPlatform.h"
#include "BenchServers.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>

#include "platform/Process.h"
#include "services/RunningProcess.h"
#include "services/PHPDevelopmentRouter.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace BenchServers;

namespace {

constexpr int kServers = 20;
constexpr int kRounds = 5;
constexpr int kSingleTurns = 5;

// The processes of a bare server's group besides its leader (its workers), from the children
// files of /proc.
QList<pid_t> workersOf(pid_t leader)
{
    QList<pid_t> workers;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(leader));
    for (const QString& thread : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(thread) + QStringLiteral("/children"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& piece : file.readAll().simplified().split(' ')) {
            bool ok = false;
            const pid_t pid = static_cast<pid_t>(piece.toInt(&ok));
            if (ok && pid > 0)
                workers.append(pid);
        }
    }
    return workers;
}

// Starts `count` servers through the model and waits until all are confirmed and have forked
// their workers.
bool startAll(AppModel& model, const QString& site, int count)
{
    QList<Project> projects;
    QSet<quint16> ports;
    while (projects.size() < count) {
        // Each server its own port: a port handed out twice would fail one start.
        const quint16 port = freePort();
        if (ports.contains(port))
            continue;
        ports.insert(port);
        projects.append(project(QStringLiteral("site-%1").arg(projects.size()), site, port));
    }
    model.modifyConfig([&](AppConfig& c) { c.projects = projects; });
    for (const Project& p : projects)
        model.startInternal(p);
    if (waitUntil([&] { return model.runningProjects().size() == count; }, 20000)) {
        for (const qint32 pid : model.runningProjects())
            waitUntil([&] { return workersOf(pid).size() >= kServerWorkers; }, 10000);
        return true;
    }
    for (const Project& p : projects) {
        if (!model.runningProjects().contains(p.id))
            std::printf("   (%s on port %lld did not start)\n", qPrintable(p.id), p.port);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString site = makeSite(root + QStringLiteral("/site"));
    AppModel model(benchPlatform(root));
    // The runtime itself, not a wrapper: the application's own arguments and environment apply.
    const QString php = realPhp();
    model.setPhpVersions({PHPVersion{php, QStringLiteral("8.5.1"), true}});
    model.modifyConfig([&](AppConfig& c) { c.selectedPhp = php; });
    const QString router = root + QStringLiteral("/bare-router.php");
    Files::writeWholeFile(router, PHPDevelopmentRouter::source(benchPlatform(root).hostsFile).toUtf8());

    std::vector<double> stopAll, bare, quit, bareQuit, single, bareSingle, ratioAll, ratioQuit, ratioSingle;
    int failedStarts = 0;
    int bareProcesses = 0;
    QString failure;
    // Bare servers, each group sent SIGTERM, then every process waited for: the leaders reaped,
    // their workers seen to end through pidfds. The milliseconds that took.
    const auto bareStop = [&](int count) {
        std::vector<pid_t> leaders;
        std::vector<quint16> ports;
        for (int i = 0; i < count; ++i) {
            Process::Spec spec;
            spec.program = php;
            ports.push_back(freePort());
            spec.arguments = model.serverArguments(
                {QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(ports.back()), QStringLiteral("-t"), site, router}, php);
            spec.environment = model.serverEnvironment(php);
            spec.workingDirectory = site;
            spec.newProcessGroup = true;
            leaders.push_back(Process::spawn(spec).pid);
        }
        for (quint16 port : ports)
            waitUntil([&] { return connects(port); }, 10000);
        // The workers are forked once the server listens.
        for (pid_t leader : leaders)
            waitUntil([&] { return workersOf(leader).size() >= kServerWorkers; }, 10000);
        std::vector<pollfd> workers;
        for (pid_t leader : leaders) {
            for (pid_t worker : workersOf(leader))
                workers.push_back(pollfd{Process::openPidfd(worker), POLLIN, 0});
        }
        bareProcesses = int(leaders.size() + workers.size());
        QElapsedTimer timer;
        timer.start();
        for (pid_t leader : leaders)
            ::kill(-leader, SIGTERM);
        for (pid_t leader : leaders)
            ::waitpid(leader, nullptr, 0);
        for (pollfd& worker : workers) {
            if (worker.fd >= 0)
                ::poll(&worker, 1, 1500);
        }
        const double elapsed = timer.nsecsElapsed() / 1e6;
        for (const pollfd& worker : workers) {
            if (worker.fd >= 0)
                ::close(worker.fd);
        }
        return elapsed;
    };
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        const double floorAll = bareStop(kServers);
        const int processesAll = bareProcesses;
        if (startAll(model, site, kServers)) {
            timer.start();
            model.stopAllProjects();
            stopAll.push_back(timer.nsecsElapsed() / 1e6);
            bare.push_back(floorAll);
            ratioAll.push_back(stopAll.back() / floorAll);
        } else {
            ++failedStarts;
            failure = model.statusMessage();
            model.shutdown();
        }
        const double floorQuit = bareStop(kServers);
        if (startAll(model, site, kServers)) {
            timer.restart();
            model.shutdown();
            quit.push_back(timer.nsecsElapsed() / 1e6);
            bareQuit.push_back(floorQuit);
            ratioQuit.push_back(quit.back() / floorQuit);
        } else {
            ++failedStarts;
            failure = model.statusMessage();
            model.shutdown();
        }
        const int processesOne = [&] {
            int processes = 0;
            // A single stop is short: several turns a round.
            for (int turn = 0; turn < kSingleTurns; ++turn) {
                const double floorOne = bareStop(1);
                processes = bareProcesses;
                if (startAll(model, site, 1)) {
                    timer.restart();
                    model.stopProcess(QStringLiteral("site-0"));
                    single.push_back(timer.nsecsElapsed() / 1e6);
                    bareSingle.push_back(floorOne);
                    ratioSingle.push_back(single.back() / floorOne);
                } else {
                    ++failedStarts;
                    failure = model.statusMessage();
                    model.shutdown();
                }
            }
            return processes;
        }();
        if (round == 0)
            std::printf("   (bare servers: %d processes for %d servers, %d for one)\n", processesAll, kServers, processesOne);
    }

    std::printf("Stopping servers (median of %d rounds)   Kovani     floor      ratio  target\n", kRounds);
    std::printf("   Stop All of %d servers:        %8.1f ms %8.1f ms  %5.2f  <= 2.0 %s\n", kServers, median(stopAll),
                median(bare), median(ratioAll), median(ratioAll) <= 2.0 ? "holds" : "MISSED");
    std::printf("   quit (shutdown), %d servers:   %8.1f ms %8.1f ms  %5.2f  <= 2.0 %s\n", kServers, median(quit),
                median(bareQuit), median(ratioQuit), median(ratioQuit) <= 2.0 ? "holds" : "MISSED");
    std::printf("   one stopProcess (%2zu turns):     %8.1f ms %8.1f ms  %5.2f  <= 1.5 %s\n", single.size(), median(single),
                median(bareSingle), median(ratioSingle), median(ratioSingle) <= 1.5 ? "holds" : "MISSED");
    std::printf("   (floor: SIGTERM to each server's group and the end of every one of its processes; ratio:\n"
                "    median of the rounds' own ratios)\n");
    if (failedStarts > 0)
        std::printf("   %d start(s) failed, left out; the last said: %s\n", failedStarts, qPrintable(failure));
    model.shutdown();
    return 0;
}
