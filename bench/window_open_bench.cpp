// Opening the window: from process start to the window's first finished paint (a fresh child
// process per start, offscreen), against the same for a standalone Qt hello-world executable of
// the same window size (the floor, bench/floor/hello_window.cpp, linked with Qt Widgets only),
// started alternately with the application in the same run. The application starts as it does
// for its users (the orphan clean-up, the deferred start-up and the runtime look-up included)
// with 20,000 websites in its settings: a first start on a settings file of an earlier version,
// which it repairs and writes back, and the next start on the file it wrote. Each child's peak
// memory is printed beside the hello-world's. Then the clean-up alone for 2, 200 and 2,000
// websites; and, in process, from building ContentView to its first paint.
#include "BenchPlatform.h"
#include "app/AppModel.h"
#include "app/ContentView.h"
#include "app/SablewickhavenApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sys/resource.h>
#include <cstdio>
#include <vector>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>
#define KOVANI_HAVE_BENCHMARK 1
#endif

extern char** environ;

namespace {

qint64 monotonicNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}


// Ends the event loop once the watched widget has finished its first paint.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* widget)
        : m_widget(widget)
    {
        widget->installEventFilter(this);
    }
    qint64 paintedAt = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint && paintedAt == 0) {
            m_widget->removeEventFilter(this);
            QCoreApplication::sendEvent(m_widget, event);
            paintedAt = monotonicNanoseconds();
            QTimer::singleShot(0, qApp, []() { QCoreApplication::exit(0); });
            return true;
        }
        return false;
    }

private:
    QWidget* m_widget;
};

// The start-up as the application runs it: the settings read in the background, the orphan
// clean-up, the deferred start-up and the runtime look-up included.
Platform startupPlatform(const QString& root)
{
    Platform p = benchPlatform(root);
    p.loadSettingsInBackground = true;
    p.runOrphanCleanup = true;
    p.runDeferredStartup = true;
    p.phpSearchWhich = true;
    return p;
}

constexpr int kStartWebsites = 20000;

// A settings file of an earlier version with `count` websites in the storage folder under `root`:
// every website without its database password, which the first start fills in and writes back.
void writeEarlierSettings(const QString& root, int count)
{
    const QString storage = benchPlatform(root).storageRoot;
    QDir().mkpath(storage);
    QByteArray text = "{\n  \"mysqlHost\": \"127.0.0.1\",\n  \"mysqlPassword\": \"kelp\",\n  \"mysqlPort\": 3306,\n"
                      "  \"mysqlStartCommand\": \"\",\n  \"mysqlStopCommand\": \"\",\n  \"mysqlUser\": \"root\",\n"
                      "  \"phpMyAdminPort\": 8081,\n  \"phpMyAdminRoot\": \"" + storage.toUtf8() + "/Tools/phpMyAdmin\",\n"
                      "  \"projects\": [";
    for (int i = 0; i < count; ++i) {
        text += i ? ",\n" : "\n";
        text += "    {\"databaseName\": \"site_" + QByteArray::number(i) + "\", \"databasePassword\": \"\", "
                "\"databaseUser\": \"root\", \"id\": \"site-" + QByteArray::number(i) + "\", \"name\": \"Site "
              + QByteArray::number(i) + "\", \"port\": " + QByteArray::number(10000 + i % 50000) + ", \"root\": \""
              + root.toUtf8() + "/sites/site-" + QByteArray::number(i) + "\"}";
    }
    text += "\n  ],\n  \"selectedPhp\": \"\"\n}";
    QFile file(storage + QStringLiteral("/config.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

// A settings file with `count` websites in the storage folder under `root`.
void writeProjects(const QString& root, int count)
{
    AppModel model(benchPlatform(root));
    model.modifyConfig([count, &root](AppConfig& c) {
        for (int i = 0; i < count; ++i) {
            Project p;
            p.id = QStringLiteral("site-%1").arg(i);
            p.name = QStringLiteral("Site %1").arg(i);
            p.root = root + QStringLiteral("/sites/") + p.id;
            p.port = 10000 + i;
            c.projects.append(p);
        }
    });
    model.saveConfig();
}

double cpuMilliseconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The clean-up alone, for 2, 200 and 2,000 websites: from the model's start to the end of the
// clean-up, its processor time, and the processor time of the programs it ran.
void reportCleanup()
{
    std::printf("Orphan clean-up at start (median of 5)    wall       processor  its programs\n");
    for (int count : {2, 200, 2000}) {
        QTemporaryDir root;
        writeProjects(root.path(), count);
        std::vector<double> wall, cpu, children;
        for (int round = 0; round < 5; ++round) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            Platform p = startupPlatform(root.path());
            p.orphanCleanupFinished = [done] { done->store(true); };
            const double cpuBefore = cpuMilliseconds(RUSAGE_SELF);
            const double childrenBefore = cpuMilliseconds(RUSAGE_CHILDREN);
            const qint64 start = monotonicNanoseconds();
            {
                AppModel model(p);
                while (!done->load())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                wall.push_back(double(monotonicNanoseconds() - start) / 1e6);
            }
            cpu.push_back(cpuMilliseconds(RUSAGE_SELF) - cpuBefore);
            children.push_back(cpuMilliseconds(RUSAGE_CHILDREN) - childrenBefore);
        }
        for (std::vector<double>* v : {&wall, &cpu, &children})
            std::sort(v->begin(), v->end());
        std::printf("   %5d websites (model start included): %7.1f ms %7.1f ms %7.1f ms\n", count, wall[2], cpu[2], children[2]);
    }
    std::printf("   (the clean-up runs no program: one walk of /proc)\n\n");
}

// The child: a whole application start, printing the monotonic time of the first paint. It then
// quits as the application does (the settings written back first) and the parent reads its peak
// memory.
int runChild(int argc, char** argv, const char* root)
{
    QApplication app(argc, argv);
    SablewickhavenApp::prepare(app);
    ContentView window(startupPlatform(QString::fromLocal8Bit(root)));
    FirstPaint watcher(&window);
    // Shown at its size as the floor is (the offscreen screen is smaller than the window).
    window.show();
    app.exec();
    // The start goes on after the first paint: the settings applied (and, when repaired, written
    // back) count in the peak memory.
    window.model().awaitSettings();
    window.model().waitForConfigWrites(60000);
    std::printf("%lld\n", static_cast<long long>(watcher.paintedAt));
    return watcher.paintedAt > 0 ? 0 : 1;
}

struct ChildRun {
    double paintMs = -1;
    double peakMB = 0;
};

// Spawns `program` (this executable with "--child", or the hello-world) and returns the
// nanoseconds from just before the spawn to its first paint.
ChildRun timeChild(const char* program, const QString& root, const char* mode = "--child")
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const QByteArray rootBytes = root.toLocal8Bit();
    char* childArgv[] = {const_cast<char*>(program), const_cast<char*>(mode), const_cast<char*>(rootBytes.constData()),
                         nullptr};
    pid_t pid = 0;
    const qint64 start = monotonicNanoseconds();
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, childArgv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return {};
    }
    QByteArray text;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, n);
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    bool ok = false;
    const qint64 painted = text.trimmed().toLongLong(&ok);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {double(painted - start) / 1e6, double(usage.ru_maxrss) / 1024.0};
}

const char* g_self = nullptr;

} // namespace

#ifdef KOVANI_HAVE_BENCHMARK
static void BM_WindowBuildToFirstPaint(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir root;
        const qint64 start = monotonicNanoseconds();
        auto window = std::make_unique<ContentView>(benchPlatform(root.path()));
        FirstPaint watcher(window.get());
        window->show();
        QApplication::exec();
        state.SetIterationTime(double(watcher.paintedAt - start) / 1e9);
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WindowBuildToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
#endif

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, argv[2]);
    g_self = "/proc/self/exe";
    char resolved[4096];
    const ssize_t length = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    static QByteArray selfPath;
    if (length > 0) {
        selfPath = QByteArray(resolved, int(length));
        g_self = selfPath.constData();
    }
    // Whole starts, the application's and the floor's alternately: per round a first start (the
    // settings repaired and written back), the floor, the next start, the floor.
    constexpr int kRounds = 7;
    std::vector<double> firstPaint, nextPaint, helloPaint, firstMB, nextMB, helloMB, firstRatio, nextRatio, onePaint,
        oneRatio, againstOne;
    for (int round = 0; round < kRounds; ++round) {
        QTemporaryDir root;
        writeEarlierSettings(root.path(), kStartWebsites);
        const ChildRun first = timeChild(g_self, root.path());
        const ChildRun floorA = timeChild(KOVANI_HELLO_WINDOW, root.path(), "--hello");
        const ChildRun next = timeChild(g_self, root.path());
        const ChildRun floorB = timeChild(KOVANI_HELLO_WINDOW, root.path(), "--hello");
        // Kovani with its default settings (the default website alone), for what the websites add.
        QTemporaryDir bare;
        const ChildRun one = timeChild(g_self, bare.path());
        if (one.paintMs < 0 || first.paintMs < 0 || next.paintMs < 0 || floorA.paintMs < 0 || floorB.paintMs < 0) {
            std::printf("a child did not paint (first start %.1f, next start %.1f, hello-world %.1f / %.1f)\n", first.paintMs,
                        next.paintMs, floorA.paintMs, floorB.paintMs);
            return 1;
        }
        firstPaint.push_back(first.paintMs);
        nextPaint.push_back(next.paintMs);
        helloPaint.push_back(floorA.paintMs);
        helloPaint.push_back(floorB.paintMs);
        firstRatio.push_back(first.paintMs / floorA.paintMs);
        nextRatio.push_back(next.paintMs / floorB.paintMs);
        onePaint.push_back(one.paintMs);
        oneRatio.push_back(one.paintMs / floorB.paintMs);
        againstOne.push_back(next.paintMs / one.paintMs);
        firstMB.push_back(first.peakMB);
        nextMB.push_back(next.peakMB);
        helloMB.push_back(floorA.peakMB);
    }
    const auto med = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::printf("Process start to first paint, %d websites (median of %d rounds, alternating)\n", kStartWebsites, kRounds);
    std::printf("                                      Kovani     floor      ratio  target\n");
    std::printf("   first start (settings repaired): %7.1f ms %7.1f ms  %5.2f\n", med(firstPaint), med(helloPaint),
                med(firstRatio));
    std::printf("   next start:                      %7.1f ms %7.1f ms  %5.2f  <= 2.0 %s\n", med(nextPaint), med(helloPaint),
                med(nextRatio), med(nextRatio) <= 2.0 ? "holds" : "MISSED");
    std::printf("   Kovani, default settings:        %7.1f ms %7.1f ms  %5.2f\n", med(onePaint), med(helloPaint),
                med(oneRatio));
    std::printf("   (floor: standalone Qt hello-world, 1120x760; ratio: median of each start against the floor\n"
                "    started right after it (before it, for the default settings); the next start with %d\n"
                "    websites against the default settings' start of its round: %.2f)\n", kStartWebsites, med(againstOne));
    std::printf("Peak memory of the whole run, %d websites\n", kStartWebsites);
    std::printf("   first start (settings repaired): %7.1f MB %7.1f MB         <= 80 MB %s\n", med(firstMB), med(helloMB),
                med(firstMB) <= 80 ? "holds" : "MISSED");
    std::printf("   next start:                      %7.1f MB %7.1f MB\n\n", med(nextMB), med(helloMB));
    QApplication app(argc, argv);
    SablewickhavenApp::prepare(app);
    reportCleanup();
#ifdef KOVANI_HAVE_BENCHMARK
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#endif
    return 0;
}
