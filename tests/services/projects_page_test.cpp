// The projects page and its cards, driven through real widgets on the offscreen platform
// against real PHP servers.
#include "app/ContentView.h"
#include "app/DisclosureButton.h"
#include "app/ElidedLabel.h"
#include "app/LogBox.h"
#include "app/PageRegistry.h"
#include "app/SelectableText.h"
#include "app/Spinner.h"
#include "app/Theme.h"
#include "services/ProjectCards.h"
#include "services/ProjectRow.h"
#include "services/ProjectsPage.h"
#include "platform/UrlOpener.h"
#include "services/ServerTestKit.h"

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTcpServer>

#include <csignal>

using namespace ServerTestKit;
using TestEnvironment::freePort;
using TestEnvironment::waitUntil;

namespace {

// A GoogleTest fixture, built on ServerTest, drives the projects page through real widgets and
// checks what its cards show as the shared AppModel changes. Each test writes a project list into
// the model's saved settings with setProjects and then builds a page over the model, either alone
// at 1100x900 or inside a scroll area of the window's size. The tests click buttons, wait for the
// model to report a site running or stopped, and compare each card with the model's running set,
// status message and log files. Teardown frees the widgets before the base teardown runs, so the
// model outlives every page built over it.
class ProjectsPageTest : public ServerTest {
protected:
    void SetUp() override
    {
        // The base setup runs first because it creates the model every page is built over; the
        // theme is installed before any page exists, so the colours the helpers expect come from
        // the same theme the page draws with.
        ServerTest::SetUp();
        Theme::install();
    }

    void TearDown() override
    {
        // The page is the test's to destroy, not the scroll area's.
        if (area)
            area->takeWidget();
        area.reset();
        // Both widgets go before the base teardown, because the page holds a reference to *model
        // and must not outlive it.
        page.reset();
        ServerTest::TearDown();
    }

    // Builds a page whose callbacks only record what happened: the create and import buttons each
    // bump a counter, and the IDE button appends the project it was handed, so tests can check the
    // calls after clicking.
    ProjectsPage& makePage()
    {
        page = std::make_unique<ProjectsPage>(
            *model, [this] { ++createCalls; }, [this] { ++importCalls; },
            [this](const Project& p) { openedIDE.append(p); });
        page->resize(1100, 900);
        // The page is shown because click() refuses buttons that are not visible, and several
        // checks read isVisible().
        page->show();
        return *page;
    }

    // A new page in a scroll area of the window's size, as in the window.
    QScrollArea& makePageInScrollArea()
    {
        area = std::make_unique<QScrollArea>();
        // With a resizable widget and no horizontal scroll bar, the page takes the viewport's
        // width and grows only in height, which is what the card list relies on when it places
        // rows.
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        page = std::make_unique<ProjectsPage>(*model, [] {}, [] {}, [](const Project&) {});
        area->setWidget(page.get());
        area->resize(1120, 760);
        area->show();
        return *area;
    }

    // A page that already exists picks the new list up through the model, so some tests call this
    // again after makePage to replace the list under a live page.
    void setProjects(const QList<Project>& projects)
    {
        model->modifyConfig([&](AppConfig& c) { c.projects = projects; });
        model->saveConfig();
        // A window made next reads the file.
        EXPECT_TRUE(TestEnvironment::configWritten(*model));
    }

    // The ids follow the order of page->rows(); in a long list that is only the cards that exist,
    // not every project.
    QStringList rowIds() const
    {
        QStringList ids;
        for (ProjectRow* row : page->rows())
            ids.append(row->project().id);
        return ids;
    }

    // Checks visibility and enablement first, because a mouse click on a hidden or disabled button
    // does nothing and the test would fail later for a less clear reason. A failed ASSERT here
    // returns only from this helper; the calling test carries on.
    static void click(QAbstractButton* button)
    {
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Checks every part of a card for a site that is not running, for example "Port 8080" for a
    // project on port 8080, a faded dot and a prominent Start button.
    void expectStoppedRow(ProjectRow* row)
    {
        EXPECT_FALSE(row->statusDot()->isRunning());
        EXPECT_EQ(row->statusDot()->color(), Theme::withOpacity(Theme::secondary(), 0.35));
        EXPECT_EQ(row->startStopButton()->text(), QStringLiteral("Start"));
        EXPECT_TRUE(row->startStopButton()->property("prominent").toBool());
        EXPECT_EQ(row->portLabel()->text(), QStringLiteral("Port ") + QString::number(row->project().port));
        EXPECT_FALSE(row->openButton()->isEnabled());
        // Logs stays available while the website's log is on disk.
        EXPECT_EQ(row->logsButton()->isEnabled(),
                  QFileInfo::exists(model->logsURL() + u'/' + row->project().id + QStringLiteral(".log")));
        EXPECT_TRUE(row->choosePathButton()->isEnabled());
        EXPECT_TRUE(row->removeButton()->isEnabled());
        EXPECT_TRUE(row->codeIDEButton()->isEnabled());
    }

    // The pid is read from the model's running set; for a site on port 9002 with pid 41 the
    // expected port line is "Port 9002 · pid 41". While running, the path and remove buttons are
    // expected disabled.
    void expectRunningRow(ProjectRow* row)
    {
        const qint32 pid = model->runningProjects().value(row->project().id);
        EXPECT_TRUE(row->statusDot()->isRunning());
        EXPECT_EQ(row->statusDot()->color(), Theme::green());
        EXPECT_EQ(row->startStopButton()->text(), QStringLiteral("Stop"));
        EXPECT_FALSE(row->startStopButton()->property("prominent").toBool());
        EXPECT_EQ(row->portLabel()->text(),
                  QStringLiteral("Port %1 \u00B7 pid %2").arg(row->project().port).arg(pid));
        EXPECT_TRUE(row->openButton()->isEnabled());
        EXPECT_TRUE(row->logsButton()->isEnabled());
        EXPECT_FALSE(row->choosePathButton()->isEnabled());
        EXPECT_FALSE(row->removeButton()->isEnabled());
    }

    std::unique_ptr<QScrollArea> area;
    std::unique_ptr<ProjectsPage> page;
    // Counters and the list below are filled only by the callbacks makePage installs.
    int createCalls = 0;
    int importCalls = 0;
    QList<Project> openedIDE;
};

} // namespace

TEST_F(ProjectsPageTest, EmptyListShowsHeaderAndLogPlaceholder)
{
    // An empty list is saved first so the page starts with no cards at all.
    setProjects({});
    makePage();
    EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("Websites"));
    EXPECT_TRUE(page->rows().isEmpty());
    EXPECT_FALSE(page->stopAllButton()->isEnabled());
    EXPECT_TRUE(page->createWebsiteButton()->isEnabled());
    EXPECT_TRUE(page->importWebsiteButton()->isEnabled());
    EXPECT_FALSE(page->progressBox()->isVisible());
    // With no Logs clicked yet, the log box shows its placeholder text rather than any log.
    EXPECT_EQ(page->logBox()->text(), QStringLiteral("Select Logs on a website to view output."));
    EXPECT_EQ(page->logBox()->title(), QStringLiteral("Logs"));

    // Each header button calls its callback once per click, so both counters end at exactly 1.
    click(page->createWebsiteButton());
    click(page->importWebsiteButton());
    EXPECT_EQ(createCalls, 1);
    EXPECT_EQ(importCalls, 1);
}

TEST_F(ProjectsPageTest, PageIsTheRegisteredProjectsPage)
{
    // The registry hands back a factory, which is called with empty callbacks; the test only
    // checks that it builds a ProjectsPage.
    const ProjectsPageFactory factory = PageRegistry::projectsPage();
    ASSERT_TRUE(factory);
    std::unique_ptr<QWidget> built(factory(*model, {}, {}, {}));
    EXPECT_NE(dynamic_cast<ProjectsPage*>(built.get()), nullptr);
}

TEST_F(ProjectsPageTest, RowsShowEveryLineOfTheirProject)
{
    // The database host, port and user come from the app settings, not from the project, and
    // appear on every card's database line.
    model->modifyConfig([](AppConfig& c) {
        c.mysqlHost = "127.0.0.1";
        c.mysqlPort = 3306;
        c.mysqlUser = "dbadmin";
    });
    Project blank = makeProject("my-blog", "My Blog", path("blog"), 8080);
    blank.databaseName = "";
    blank.databaseUser = "";
    // A name containing tags checks that labels draw text literally, and the password is set only
    // to check that it never reaches the card.
    Project full = makeProject("shop", "Shop <b>bold</b>", path("shop/public"), 9001);
    full.databaseName = "shop_db";
    full.databaseUser = "shopper";
    full.databasePassword = "s3cret";
    setProjects({blank, full});
    makePage();

    ASSERT_EQ(rowIds(), (QStringList{"my-blog", "shop"}));
    ProjectRow* first = page->row("my-blog");
    EXPECT_EQ(first->nameLabel()->text(), QStringLiteral("My Blog"));
    EXPECT_EQ(first->rootLabel()->text(), path("blog"));
    EXPECT_EQ(first->rootLabel()->maxLines(), 1);
    EXPECT_EQ(first->portLabel()->text(), QStringLiteral("Port 8080"));
    EXPECT_EQ(first->urlLabel()->text(), QStringLiteral("URL: http://localhost:8080"));
    EXPECT_EQ(first->altLabel()->text(), QStringLiteral("Alt: http://127.0.0.1:8080"));
    EXPECT_EQ(first->databaseLabel()->text(), QStringLiteral("DB: my-blog \u00B7 dbadmin@127.0.0.1:3306"));
    expectStoppedRow(first);

    ProjectRow* second = page->row("shop");
    EXPECT_EQ(second->nameLabel()->text(), QStringLiteral("Shop <b>bold</b>"));
    EXPECT_EQ(second->nameLabel()->displayedLines(), QStringList{"Shop <b>bold</b>"}) << "drawn as typed, not as markup";
    EXPECT_EQ(second->databaseLabel()->text(), QStringLiteral("DB: shop_db \u00B7 shopper@127.0.0.1:3306"));
    EXPECT_FALSE(second->databaseLabel()->text().contains("s3cret"));

    // The configuration section starts collapsed and shows projectEnv, selectable.
    EXPECT_FALSE(second->isConfigExpanded());
    EXPECT_FALSE(second->configText()->isVisible());
    EXPECT_EQ(second->configToggle()->text(), QStringLiteral("Website config"));
    click(second->configToggle());
    EXPECT_TRUE(second->isConfigExpanded());
    EXPECT_TRUE(second->configText()->isVisible());
    // The expanded text is exactly the model's projectEnv for that project.
    EXPECT_EQ(second->configText()->text(), model->projectEnv(full));
    EXPECT_TRUE(second->configText()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(ProjectsPageTest, OpenWithoutABrowserSaysWhatAndWhy)
{
    // The model's opener runs the program this test names.
    auto opener = std::make_shared<QString>();
    // The model is shut down and rebuilt so that the new openURL function below is the one it
    // uses.
    model->shutdown();
    // The shared string is captured by pointer, so setting *opener in the loop changes the program
    // every later call runs. When openWith returns a reason, it goes to the failure callback and
    // ends up as the status message.
    platform.platform.openURL = [opener](const QUrl& url, std::function<void(const QString&)> failed) {
        if (const std::optional<QString> reason = UrlOpener::openWith(*opener, url, failed))
            failed(*reason);
    };
    model = std::make_unique<AppModel>(platform.platform);
    selectRuntime(*model, php);
    const quint16 port = freePort();
    setProjects({makeProject("alpha", "Alpha", makeSite(path("alpha")), port)});
    makePage();
    ProjectRow* row = page->row("alpha");
    click(row->startStopButton());
    ASSERT_TRUE(waitRunning("alpha"));

    // The guard keeps any desktop handler from being found, so the real xdg-open has nothing to
    // open the address with.
    TestEnvironment::NoDesktopHandlers nothing;
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const struct {
        QString program;
        QString status;
    } cases[] = {
        {ToolPaths().xdgOpen, QStringLiteral("Could not open %1: no application is set up to open it (xdg-open exit status 3).").arg(address)},
        {QStringLiteral("/nonexistent/xdg-open"), QStringLiteral("Could not open %1: /nonexistent/xdg-open is not installed.").arg(address)},
    };
    for (const auto& c : cases) {
        *opener = c.program;
        // The status is reset before each click so the wait only matches the message that click
        // produced.
        model->setStatusMessage(QStringLiteral("Ready"));
        click(row->openButton());
        EXPECT_TRUE(waitUntil([&] { return model->statusMessage() == c.status; }, 20000))
            << c.program.toStdString() << ": " << model->statusMessage().toStdString();
    }
}

TEST_F(ProjectsPageTest, StartStopOpenAndLogsFollowTheModel)
{
    const quint16 port = freePort();
    const quint16 otherPort = freePort();
    setProjects({makeProject("alpha", "Alpha", makeSite(path("alpha")), port),
                 makeProject("beta", "Beta", makeSite(path("beta")), otherPort)});
    makePage();
    ProjectRow* row = page->row("alpha");
    // The configuration section is opened before starting, to check that status redraws do not
    // collapse it.
    click(row->configToggle());

    click(row->startStopButton());
    // Not yet confirmed: still shown as stopped; a second click is refused by the model.
    if (!model->isRunning("alpha")) {
        expectStoppedRow(row);
        click(row->startStopButton());
        EXPECT_EQ(model->statusMessage(), QStringLiteral("Alpha is already starting or running."));
    }
    ASSERT_TRUE(waitRunning("alpha"));
    EXPECT_EQ(page->row("alpha"), row) << "the card is kept across redraws";
    EXPECT_TRUE(row->isConfigExpanded()) << "the open configuration section survives status changes";
    expectRunningRow(row);
    expectStoppedRow(page->row("beta"));
    EXPECT_TRUE(page->stopAllButton()->isEnabled());

    click(row->openButton());
    EXPECT_EQ(*platform.openedURLs, QStringList{QStringLiteral("http://127.0.0.1:%1").arg(port)});

    EXPECT_EQ(curl(port, "/").body, QByteArray("front:/index.php:/"));
    // The script writes to stderr, which the PHP server sends to the site's log file.
    writeFile(path("alpha/noisy.php"), "<?php file_put_contents('php://stderr', 'alpha wrote this'); echo 'ok';");
    curl(port, "/noisy.php");
    // The log is written asynchronously, so Logs is clicked again on each try until the loaded
    // text contains the line.
    ASSERT_TRUE(waitUntil([&] {
        click(row->logsButton());
        return page->logBox()->text().contains("alpha wrote this");
    }));
    EXPECT_EQ(page->logBox()->text(), model->selectedLog());

    const QString loaded = page->logBox()->text();
    click(row->startStopButton());
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Alpha stopped."));
    expectStoppedRow(row);
    EXPECT_TRUE(row->logsButton()->isEnabled()) << "the stopped website's log is still there";
    // Beta was never started, so it has no log file and its Logs button stays disabled.
    EXPECT_FALSE(page->row("beta")->logsButton()->isEnabled()) << "never started: no log";
    EXPECT_TRUE(row->isConfigExpanded());
    // Stopping does not clear or reload the log box.
    EXPECT_EQ(page->logBox()->text(), loaded) << "the log box keeps what was loaded";
    EXPECT_FALSE(page->stopAllButton()->isEnabled());
}

TEST_F(ProjectsPageTest, LogsOfAWebsiteThatStoppedUnexpectedlyCanBeRead)
{
    const quint16 port = freePort();
    setProjects({makeProject("crash", "Crash", makeSite(path("crash")), port)});
    makePage();
    ProjectRow* row = page->row("crash");
    click(row->startStopButton());
    ASSERT_TRUE(waitRunning("crash"));
    writeFile(path("crash/noisy.php"), "<?php file_put_contents('php://stderr', 'last words'); echo 'ok';");
    curl(port, "/noisy.php");
    ::kill(model->runningProjects().value("crash"), SIGKILL);
    ASSERT_TRUE(waitStopped("crash"));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Crash stopped unexpectedly. Check Logs for details."));
    ASSERT_TRUE(row->logsButton()->isEnabled());
    click(row->logsButton());
    EXPECT_TRUE(waitUntil([&] { return page->logBox()->text().contains("last words"); })) << page->logBox()->text().toStdString();

    // A first start that fails leaves a log too, and Logs shows it.
    QTcpServer taken;
    // Port 0 lets the system choose a free port, which this server then holds so the site cannot
    // bind it.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    // The list is replaced under the live page, so the page now shows only the failing site's
    // card.
    setProjects({makeProject("fails", "Fails", makeSite(path("fails")), taken.serverPort())});
    ProjectRow* failing = page->row("fails");
    ASSERT_FALSE(failing->logsButton()->isEnabled());
    click(failing->startStopButton());
    ASSERT_TRUE(waitUntil([&] { return model->statusMessage().startsWith("Failed to start Fails: "); }, 10000))
        << model->statusMessage().toStdString();
    // The failed first start still leaves a log file, which enables Logs.
    EXPECT_TRUE(failing->logsButton()->isEnabled());
}

TEST_F(ProjectsPageTest, RunningChangesNameOnlyTheirWebsitesAndLogsOnDiskAtStartCount)
{
    // A log left by an earlier run enables Logs; the listing is taken once.
    writeFile(model->logsURL() + "/earlier.log", "from before\n");
    setProjects({makeProject("earlier", "Earlier", path("x"), 9001), makeProject("never", "Never", path("x"), 9002),
                 makeProject("third", "Third", path("x"), 9003)});
    makePage();
    EXPECT_TRUE(page->row("earlier")->logsButton()->isEnabled());
    EXPECT_FALSE(page->row("never")->logsButton()->isEnabled());

    QSignalSpy changed(model.get(), &AppModel::projectChanged);
    // Collects the ids from every projectChanged signal since the last call, clears the spy, and
    // sorts them so the comparison does not depend on signal order.
    const auto changedIds = [&]() {
        QStringList ids;
        for (const QList<QVariant>& call : std::as_const(changed))
            ids.append(call.value(0).toString());
        changed.clear();
        ids.sort();
        return ids;
    };
    // The pids are made up; only the page's response to the model's running set is checked, not
    // real processes.
    model->setRunningProjects({{"never", 41}});
    EXPECT_EQ(changedIds(), QStringList({"never"}));
    EXPECT_EQ(page->row("never")->portLabel()->text(), QStringLiteral("Port 9002 \u00B7 pid 41"));
    // "never" changes only by pid, 41 to 42, and still counts as a change, while "third" changes
    // by starting.
    model->setRunningProjects({{"never", 42}, {"third", 43}});
    EXPECT_EQ(changedIds(), QStringList({"never", "third"}));
    EXPECT_EQ(page->row("never")->portLabel()->text(), QStringLiteral("Port 9002 \u00B7 pid 42"));
    EXPECT_EQ(page->row("third")->startStopButton()->text(), QStringLiteral("Stop"));
    // Setting the same map again emits nothing.
    model->setRunningProjects({{"never", 42}, {"third", 43}});
    EXPECT_TRUE(changedIds().isEmpty());
    // Leaving the map stops only "never", so only it is reported.
    model->setRunningProjects({{"third", 43}});
    EXPECT_EQ(changedIds(), QStringList({"never"}));
    expectStoppedRow(page->row("never"));
    EXPECT_FALSE(page->row("never")->logsButton()->isEnabled()) << "it never wrote a log";
    // A status message change must not be taken as a change to any project.
    model->setStatusMessage("Anything");
    EXPECT_TRUE(changedIds().isEmpty());
    // The running set is emptied so no made-up pids are left in the model.
    model->setRunningProjects({});
}

TEST_F(ProjectsPageTest, StopAllButtonStopsRunningWebsitesOnly)
{
    const quint16 port = freePort();
    const quint16 pmaPort = freePort();
    setProjects({makeProject("one", "One", makeSite(path("one")), port)});
    // The phpMyAdmin port in the settings matches the port the internal server is started on
    // below.
    model->modifyConfig([&](AppConfig& c) { c.phpMyAdminPort = pmaPort; });
    makePage();
    // The internal server is started straight through the model; it is running but is not a listed
    // website and gets no card.
    model->startInternal(makeProject("phpmyadmin", "phpMyAdmin", makeSite(path("pma")), pmaPort));
    ASSERT_TRUE(waitRunning("phpmyadmin"));
    EXPECT_FALSE(page->stopAllButton()->isEnabled()) << "phpMyAdmin alone does not count";
    EXPECT_EQ(page->rows().size(), 1);

    click(page->row("one")->startStopButton());
    ASSERT_TRUE(waitRunning("one"));
    ASSERT_TRUE(page->stopAllButton()->isEnabled());
    click(page->stopAllButton());
    // Stop All stops the listed site but leaves phpMyAdmin running.
    EXPECT_EQ(model->statusMessage(), QStringLiteral("All websites stopped."));
    expectStoppedRow(page->row("one"));
    EXPECT_TRUE(model->isRunning("phpmyadmin"));
}

TEST_F(ProjectsPageTest, RemoveEditsTheSettingsAndLeavesTheFolder)
{
    const QString firstRoot = makeSite(path("first"));
    setProjects({makeProject("first", "First", firstRoot, 9001), makeProject("second", "Second", makeSite(path("second")), 9002),
                 makeProject("third", "Third", makeSite(path("third")), 9003)});
    makePage();
    ProjectRow* row = page->row("first");
    click(row->configToggle());
    // Remove stops the site first, which is why the status says it stopped even though it never
    // ran.
    click(row->removeButton());
    EXPECT_EQ(model->statusMessage(), QStringLiteral("First stopped."));
    // Removal finishes through dispatched work, so the queue is drained before the rows and the
    // saved file are checked.
    ASSERT_TRUE(Dispatch::drainForTesting());
    EXPECT_EQ(rowIds(), (QStringList{"second", "third"}));
    EXPECT_TRUE(TestEnvironment::configWritten(*model));
    const AppConfig saved = ConfigCoding::decode(readFile(model->configURL())).value_or(AppConfig());
    ASSERT_EQ(saved.projects.size(), 2);
    EXPECT_EQ(saved.projects[0].id, QStringLiteral("second"));
    EXPECT_EQ(saved.projects[1].id, QStringLiteral("third"));
    // Only the settings entry is removed; the site's files stay on disk.
    EXPECT_TRUE(QFileInfo::exists(firstRoot + "/index.php"));

    // Two entries with one id go together.
    setProjects({makeProject("dup", "Dup", path("a"), 9101), makeProject("keep", "Keep", path("k"), 9102),
                 makeProject("dup", "Dup again", path("b"), 9103)});
    ASSERT_EQ(rowIds(), (QStringList{"dup", "keep", "dup"}));
    click(page->row("dup")->removeButton());
    ASSERT_TRUE(Dispatch::drainForTesting());
    EXPECT_EQ(rowIds(), QStringList{"keep"});
    EXPECT_EQ(model->config().projects.size(), 1);
}

TEST_F(ProjectsPageTest, ProjectsThatShareAnIdInTheFileKeepRowsOfTheirOwnAndRemoveTakesOne)
{
    // A settings file edited by hand: two projects under one id.
    const QString file = model->configURL();
    // The settings file is written by hand while no model is alive, then a new model reads it on
    // creation.
    AppConfig edited = model->config();
    edited.projects = {makeProject("dup", "Dup", makeSite(path("a")), 9101), makeProject("dup", "Dup again", makeSite(path("b")), 9102)};
    model->shutdown();
    model.reset();
    writeFile(file, ConfigCoding::encode(edited));
    model = std::make_unique<AppModel>(platform.platform);
    selectRuntime(*model, php);
    ASSERT_TRUE(TestEnvironment::configWritten(*model));

    makePage();
    // When the file is loaded, the second entry with a taken id is given the suffix "-2", so each
    // entry keeps a card of its own.
    EXPECT_EQ(rowIds(), (QStringList{"dup", "dup-2"}));
    // Removing "dup-2" leaves the first entry, its name "Dup" and its root at path a.
    click(page->row("dup-2")->removeButton());
    ASSERT_TRUE(Dispatch::drainForTesting());
    EXPECT_EQ(rowIds(), QStringList{"dup"});
    ASSERT_TRUE(TestEnvironment::configWritten(*model));
    const AppConfig saved = ConfigCoding::decode(readFile(file)).value_or(AppConfig());
    ASSERT_EQ(saved.projects.size(), 1);
    EXPECT_EQ(saved.projects[0].name, QStringLiteral("Dup"));
    EXPECT_EQ(saved.projects[0].root, path("a"));
}

TEST_F(ProjectsPageTest, RemoveWhileStartingStopsTheJustLaunchedServer)
{
    const QString gate = path("lazy-gate");
    // The gated runtime does not start its server until the gate file exists, so the site stays in
    // the starting state for as long as the test needs.
    selectRuntime(*model, writeGatedPhp(path("bin/lazy-php"), gate));
    setProjects({makeProject("lazy", "Lazy", makeSite(path("lazy")), freePort())});
    makePage();
    ProjectRow* row = page->row("lazy");
    click(row->startStopButton());
    ASSERT_TRUE(model->isStarting("lazy"));
    // A process just launched shows its command line a moment later, and the gated runtime forks
    // a copy of itself now and then while it waits: the launched one is counted once it shows.
    QList<qint32> launched;
    ASSERT_TRUE(waitUntil([&] {
        launched = launchedMentioning(model->routersURL() + "/lazy-router.php");
        return !launched.isEmpty();
    }, 15000));
    // Exactly one launched process must mention the router before Remove is clicked, so the pid
    // checked after removal is the right one.
    ASSERT_EQ(launched.size(), 1);
    ASSERT_TRUE(model->isStarting("lazy"));
    // A site that is still starting is shown as stopped, which keeps Remove enabled.
    expectStoppedRow(row);
    click(row->removeButton());
    // Remove cancels the start and ends the launched process at once, before any queued work runs.
    EXPECT_FALSE(model->isStarting("lazy"));
    EXPECT_FALSE(Process::exists(launched.first()));
    ASSERT_TRUE(Dispatch::drainForTesting());
    EXPECT_TRUE(page->rows().isEmpty());
    // No copy of the stopped runtime is left that could start its server once the gate opens.
    const QString router = model->routersURL() + "/lazy-router.php";
    EXPECT_TRUE(waitUntil([&] { return processesMentioning(router).isEmpty(); }, 15000));
    // Opening the gate afterwards must not bring a server up, because no process that could start
    // it is left.
    writeFile(gate, "");
    ASSERT_TRUE(Dispatch::drainForTesting());
    EXPECT_TRUE(processesMentioning(router).isEmpty());
    EXPECT_FALSE(model->isStarting("lazy"));
    EXPECT_FALSE(model->isRunning("lazy"));
}

TEST_F(ProjectsPageTest, ChoosePathRepointsALaravelFolderToPublic)
{
    const QString laravel = path("laravel");
    // An artisan file in the chosen folder, together with a public subfolder holding a site, makes
    // the model point the project at the public subfolder.
    writeFile(laravel + "/artisan", "");
    makeSite(laravel + "/public");
    setProjects({makeProject("app", "App", makeSite(path("old")), 9001)});
    makePage();
    ProjectRow* row = page->row("app");

    *platform.nextChosenFolder = QString(); // the chooser is cancelled
    model->setStatusMessage("untouched");
    click(row->choosePathButton());
    EXPECT_EQ(model->statusMessage(), QStringLiteral("untouched"));
    EXPECT_EQ(model->config().projects.first().root, path("old"));

    *platform.nextChosenFolder = laravel;
    click(row->choosePathButton());
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Project path updated."));
    EXPECT_EQ(model->config().projects.first().root, laravel + "/public");
    // The card is updated in place, not rebuilt.
    EXPECT_EQ(page->row("app"), row);
    EXPECT_EQ(row->rootLabel()->text(), laravel + "/public");

    // The IDE callback receives the project as it is now, with the new root.
    click(row->codeIDEButton());
    ASSERT_EQ(openedIDE.size(), 1);
    EXPECT_EQ(openedIDE.first().root, laravel + "/public");
}

TEST_F(ProjectsPageTest, CreationProgressDisablesTheHeaderButtons)
{
    makePage();
    // The progress text is set before the flag, and later changes of the text alone still update
    // the label.
    model->setWebsiteCreationProgress("Downloading WordPress...");
    model->setIsCreatingWebsite(true);
    EXPECT_TRUE(page->progressBox()->isVisible());
    EXPECT_EQ(page->progressLabel()->text(), QStringLiteral("Downloading WordPress..."));
    EXPECT_FALSE(page->createWebsiteButton()->isEnabled());
    EXPECT_FALSE(page->importWebsiteButton()->isEnabled());
    model->setWebsiteCreationProgress("Running Composer...");
    EXPECT_EQ(page->progressLabel()->text(), QStringLiteral("Running Composer..."));
    // Turning the flag off hides the box and enables both header buttons again.
    model->setIsCreatingWebsite(false);
    EXPECT_FALSE(page->progressBox()->isVisible());
    EXPECT_TRUE(page->createWebsiteButton()->isEnabled());
    EXPECT_TRUE(page->importWebsiteButton()->isEnabled());
}

TEST_F(ProjectsPageTest, ScreenshotWithOneRunningAndOneStoppedSite)
{
    const quint16 port = freePort();
    Project running = makeProject("storefront", "Storefront", makeSite(path("Sites/storefront")), port);
    running.databaseName = "storefront";
    Project stopped = makeProject("company-blog", "Company Blog", makeSite(path("Sites/company-blog")), freePort());
    stopped.databaseName = "";
    setProjects({running, stopped});
    makePage();
    // One site runs and the other has its configuration section open, so the picture shows both
    // states.
    click(page->row("storefront")->startStopButton());
    ASSERT_TRUE(waitRunning("storefront"));
    click(page->row("company-blog")->configToggle());
    curl(port, "/");
    click(page->row("storefront")->logsButton());
    // Queued work is drained so the loaded log and the layouts are done before the grab.
    ASSERT_TRUE(Dispatch::drainForTesting());

    // Pictures go to the folder named by KOVANI_SCREENSHOT_DIR, or to the temporary folder when it
    // is not set.
    const QString folder = qEnvironmentVariable("KOVANI_SCREENSHOT_DIR", QDir::tempPath());
    QDir().mkpath(folder);
    const QImage image = page->grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(folder + "/projects-page.png"));
}

TEST_F(ProjectsPageTest, ALongListHasCardsForTheRowsInViewInListOrderAndKeepsRowStateByIdWhenReordered)
{
    QList<Project> projects;
    // 300 projects are far more than fit on screen, so the page has to reuse a small set of cards.
    for (int i = 0; i < 300; ++i)
        projects.append(makeProject(QStringLiteral("site-%1").arg(i), QStringLiteral("Site %1").arg(i), path("x"), 9000 + i));
    setProjects(projects);
    QScrollArea& area = makePageInScrollArea();

    const auto idsOf = [](const QList<Project>& list) {
        QStringList ids;
        for (const Project& p : list)
            ids.append(p.id);
        return ids;
    };
    // A card counts as in view when its rectangle, mapped into the viewport, overlaps the viewport
    // at all.
    const auto inView = [&](QWidget* card) {
        const QRect shown(card->mapTo(area.viewport(), QPoint(0, 0)), card->size());
        return area.viewport()->rect().intersects(shown);
    };
    // The cards are rows of the list, in order and one below the other, each showing its own
    // project at its row's place: a run of consecutive rows around the view, and the first and the
    // last row (where Tab enters the list); there are cards only for about a screenful.
    const auto expectCardsFollowTheList = [&](const QStringList& expected, const char* when) {
        // Cards must stay few (under 30 shown, under 40 made) and follow list order, each placed
        // at its row's rectangle and below the one before it.
        const QList<ProjectRow*> cards = page->rows();
        ASSERT_FALSE(cards.isEmpty()) << when;
        EXPECT_LT(cards.size(), 30) << when;
        EXPECT_LT(page->cardList()->findChildren<ProjectRow*>().size(), 40) << when << ": cards are reused";
        QList<qsizetype> run;
        qsizetype previous = -1;
        int previousY = -1;
        for (ProjectRow* card : cards) {
            const qsizetype index = expected.indexOf(card->project().id);
            ASSERT_GT(index, previous) << when;
            previous = index;
            EXPECT_EQ(card->nameLabel()->text(), model->config().projects.value(index).name) << when;
            EXPECT_EQ(card->geometry(), page->cardList()->rowRect(index)) << when;
            EXPECT_TRUE(card->isVisible()) << when;
            EXPECT_GT(card->y(), previousY) << when;
            previousY = card->y() + card->height();
            // The first and last rows always have cards, so they are left out of the run. With
            // cards for rows 0, 140 to 150 and 299, the run is 140 to 150: last − first + 1 = 11,
            // which is its size, so there is no gap.
            if (index != 0 && index != expected.size() - 1)
                run.append(index);
        }
        if (!run.isEmpty())
            EXPECT_EQ(run.last() - run.first() + 1, run.size()) << when << ": the rows around the view";
        EXPECT_EQ(cards.first()->project().id, expected.first()) << when;
        EXPECT_EQ(cards.last()->project().id, expected.last()) << when;
    };

    QStringList expected = idsOf(projects);
    ASSERT_FALSE(page->rows().isEmpty()) << "the first cards are there as soon as the page shows";
    EXPECT_EQ(page->rows().first()->project().id, QStringLiteral("site-0"));
    expectCardsFollowTheList(expected, "at the top");
    // Scrolled to any row, that row has a card in view.
    for (const int i : {1, 37, 140, 141, 298, 299, 0}) {
        const QString id = QStringLiteral("site-%1").arg(i);
        ProjectRow* card = page->revealRow(id);
        ASSERT_NE(card, nullptr) << i;
        EXPECT_EQ(card->project().id, id);
        EXPECT_EQ(card->portLabel()->text(), QStringLiteral("Port %1").arg(9000 + i));
        EXPECT_TRUE(inView(card)) << i;
        expectCardsFollowTheList(expected, "after scrolling");
    }
    // The list widget is as tall as all 300 rows, measured by the first card's height, so the
    // scroll range covers every project.
    EXPECT_GT(page->cardList()->height(), 300 * page->rows().first()->height()) << "as high as every row";

    // A row keeps its open configuration section when it scrolls away and back.
    ProjectRow* open = page->revealRow("site-150");
    ASSERT_NE(open, nullptr);
    click(open->configToggle());
    ASSERT_TRUE(open->isConfigExpanded());
    ASSERT_NE(page->revealRow("site-299"), nullptr);
    // Far from the view the row has no card, and no reused card may carry row 150's open section.
    EXPECT_EQ(page->row("site-150"), nullptr) << "no card far from the view";
    for (ProjectRow* card : page->rows())
        EXPECT_FALSE(card->isConfigExpanded()) << card->project().id.toStdString() << " shows another row's state";
    // Coming back, the open section is restored from the row's own state, while the row next to it
    // stays collapsed.
    open = page->revealRow("site-150");
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->isConfigExpanded());
    EXPECT_TRUE(open->configText()->isVisible());
    EXPECT_FALSE(page->revealRow("site-151")->isConfigExpanded());
    expectCardsFollowTheList(expected, "with an open section");

    // Reversed, one removed, two new ones (one at the front, one in the middle). site-150 keeps its
    // place in the list, so it stays in view and keeps its card.
    QPointer<ProjectRow> kept = page->revealRow("site-150");
    QList<Project> reordered;
    // Reversed, site-i sits at index 299 − i, so site-150 is at 149; dropping site-3, which comes
    // after it, leaves it there, and the new front entry moves it to 150 again. The entry inserted
    // at 240 lies after it.
    for (qsizetype i = projects.size() - 1; i >= 0; --i) {
        if (projects[i].id != "site-3")
            reordered.append(projects[i]);
    }
    reordered.prepend(makeProject("new-front", "New front", path("x"), 9500));
    reordered.insert(240, makeProject("new-middle", "New middle", path("x"), 9501));
    setProjects(reordered);
    expected = idsOf(reordered);
    EXPECT_EQ(page->row("site-150"), kept.data()) << "the card is kept by id";
    EXPECT_EQ(page->revealRow("site-150"), kept.data());
    EXPECT_TRUE(kept->isConfigExpanded());
    expectCardsFollowTheList(expected, "after the reorder");
    EXPECT_EQ(page->revealRow("site-3"), nullptr) << "the removed project has no row";
    // The new rows and site-4, whose index moved, are each revealed and must get a fresh,
    // collapsed card.
    for (const QString id : {QStringLiteral("new-front"), QStringLiteral("new-middle"), QStringLiteral("site-4")}) {
        ProjectRow* card = page->revealRow(id);
        ASSERT_NE(card, nullptr) << id.toStdString();
        EXPECT_EQ(card->project().id, id);
        EXPECT_TRUE(inView(card));
        EXPECT_FALSE(card->isConfigExpanded());
        expectCardsFollowTheList(expected, "after the reorder, scrolled");
    }
}

TEST_F(ProjectsPageTest, TabWalksTheCardsInListOrderAndScrollsEachIntoView)
{
    QList<Project> projects;
    for (int i = 0; i < 200; ++i)
        projects.append(makeProject(QStringLiteral("site-%1").arg(i), QStringLiteral("Site %1").arg(i), path("x"), 9000 + i));
    setProjects(projects);
    QScrollArea& area = makePageInScrollArea();
    // The scroll area is made the active window so key clicks reach the focused widget.
    QApplication::setActiveWindow(&area);
    ASSERT_TRUE(waitUntil([&] { return !page->rows().isEmpty(); }, 60000));

    ProjectRow* start = page->revealRow("site-100");
    ASSERT_NE(start, nullptr);
    // Focus starts on the last button of a card in the middle of the list, far from the cards made
    // at first.
    start->removeButton()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), start->removeButton());
    // Well past the cards made at first; each stopped card takes focus on its disclosure and its
    // four enabled buttons.
    for (int i = 101; i < 130; ++i) {
        // One Tab from a card's remove button moves to the next card's disclosure, so the page
        // must have made that card and scrolled it into view.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ProjectRow* card = page->row(QStringLiteral("site-%1").arg(i));
        ASSERT_NE(card, nullptr) << i;
        ASSERT_EQ(QApplication::focusWidget(), card->configToggle()) << i;
        // Four more Tabs cross the enabled buttons and end on the remove button.
        for (int k = 0; k < 4; ++k)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), card->removeButton()) << i;
        const QRect shown(card->removeButton()->mapTo(area.viewport(), QPoint(0, 0)), card->removeButton()->size());
        EXPECT_TRUE(area.viewport()->rect().contains(shown)) << i << ": the focused control is in view";
    }
    // And back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), page->row("site-129")->choosePathButton());

    // Scrolled far away, the card with the focus keeps it, and its row.
    QPointer<ProjectRow> focused = page->row("site-129");
    // Scrolling to site-10 would normally free a card this far away, but the card holding focus
    // keeps both the focus and its row.
    ASSERT_NE(page->revealRow("site-10"), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), focused->choosePathButton());
    EXPECT_EQ(page->row("site-129"), focused.data());
    EXPECT_EQ(focused->project().id, QStringLiteral("site-129"));
    EXPECT_EQ(page->revealRow("site-129"), focused.data());
}

TEST_F(ProjectsPageTest, AtTheMinimumWindowSizeLongTextsNeverPushAButtonOutOfReach)
{
    // The repeated phrase is cut to exactly 250 characters, checked on the next line.
    const QString longName = QStringLiteral("An extraordinarily long website name ").repeated(7).left(250);
    ASSERT_EQ(longName.size(), 250);
    Project project = makeProject("long", longName, path("Sites/") + QStringLiteral("deeply-nested-folder/").repeated(12) + "public", 9001);
    project.databaseName = QStringLiteral("a_database_name_that_goes_on_and_on_").repeated(4);
    project.databaseUser = QStringLiteral("a_very_long_database_user_name_").repeated(3);
    project.databasePassword = QStringLiteral("p4ssw0rd-").repeated(20);
    Project plain = makeProject("plain", "Plain", path("Sites/plain"), 9002);
    setProjects({project, plain});

    // The whole window is built so the page sits in the window's own scroll area at the smallest
    // size, together with a long status message.
    ContentView window(platform.platform);
    window.model().setStatusMessage(QStringLiteral("Could not start ") + longName + QStringLiteral(": the port is taken."));
    window.resize(1120, 760);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.setSection(AppSection::projects);
    auto* projectsPage = qobject_cast<ProjectsPage*>(window.page());
    ASSERT_NE(projectsPage, nullptr);
    ProjectRow* row = projectsPage->row("long");
    ASSERT_NE(row, nullptr);
    // The long card's section is opened and a long progress text is shown, so every long text is
    // on screen at once.
    row->configToggle()->click();
    window.model().setWebsiteCreationProgress(QStringLiteral("Creating ") + longName + QStringLiteral("..."));
    window.model().setIsCreatingWebsite(true);
    // The layouts the new texts asked for are done.
    ASSERT_TRUE(Dispatch::drainForTesting());

    const QString folder = qEnvironmentVariable("KOVANI_SCREENSHOT_DIR", QDir::tempPath());
    QDir().mkpath(folder);
    EXPECT_TRUE(window.grab().save(folder + "/projects-page-long-texts-1120x760.png"));

    // Every button of the page lies inside the visible width of the scrolling area, and inside
    // its card.
    QWidget* viewport = window.pageArea()->viewport();
    const QList<QAbstractButton*> buttons = projectsPage->findChildren<QAbstractButton*>();
    // At least 17 buttons must be found, so the loop below cannot pass by checking almost nothing.
    ASSERT_GE(buttons.size(), 3 + 2 * 7);
    for (QAbstractButton* button : buttons) {
        // Buttons hidden on the page, such as those in collapsed parts, have no place to check and
        // are skipped.
        if (!button->isVisibleTo(projectsPage))
            continue;
        const QRect inViewport(button->mapTo(viewport, QPoint(0, 0)), button->size());
        EXPECT_GE(inViewport.left(), 0) << button->text().toStdString();
        EXPECT_LE(inViewport.right(), viewport->width() - 1) << button->text().toStdString();
        // A button may not be stretched more than a pixel past the larger of its two size hints,
        // nor drawn narrower than its minimum hint.
        EXPECT_LE(button->width(), std::max(button->sizeHint().width(), button->minimumSizeHint().width()) + 1)
            << button->text().toStdString();
        EXPECT_GE(button->width(), button->minimumSizeHint().width()) << button->text().toStdString() << " is squeezed";
        if (auto* card = qobject_cast<ProjectRow*>(button->parentWidget())) {
            const QRect inCard(button->mapTo(card, QPoint(0, 0)), button->size());
            EXPECT_TRUE(card->rect().contains(inCard)) << button->text().toStdString();
        }
    }
    // The header's buttons and the first card's are on screen without scrolling sideways.
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(projectsPage->createWebsiteButton()),
                                    static_cast<QAbstractButton*>(projectsPage->importWebsiteButton()),
                                    static_cast<QAbstractButton*>(row->startStopButton()),
                                    static_cast<QAbstractButton*>(row->removeButton())}) {
        const QRect inViewport(button->mapTo(viewport, QPoint(0, 0)), button->size());
        EXPECT_TRUE(viewport->rect().contains(inViewport)) << button->text().toStdString();
    }
    // A maximum of 0 means the page never needs scrolling sideways.
    EXPECT_EQ(window.pageArea()->horizontalScrollBar()->maximum(), 0);

    // The long texts end in an ellipsis and give their whole text as tooltip and to screen readers.
    for (ElidedLabel* label : {row->nameLabel(), row->rootLabel(), row->databaseLabel(), projectsPage->progressLabel()}) {
        EXPECT_TRUE(label->isElided()) << label->text().toStdString();
        // U+2026 is the ellipsis character that ends the last drawn line of a cut text.
        EXPECT_TRUE(label->displayedLines().last().endsWith(QChar(0x2026)));
        QTextDocument tip;
        // The tooltip is read as HTML and turned back into plain text, which must equal the full
        // text of the label.
        tip.setHtml(label->toolTipText());
        EXPECT_EQ(tip.toPlainText(), label->text());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), label->text());
    }
    EXPECT_EQ(row->nameLabel()->text(), longName);
    // The configuration text wraps inside the card, also within its long words.
    SelectableText* config = row->configText();
    EXPECT_TRUE(config->isVisible());
    // The right edge of the configuration text, mapped into the card, must not pass the card's
    // width.
    EXPECT_LE(config->mapTo(row, QPoint(config->width(), 0)).x(), row->width());
    EXPECT_EQ(config->text(), window.model().projectEnv(project));
    // A pixel of slack allows for rounding between the wrapped text's height and the widget's
    // height.
    EXPECT_GE(config->height(), config->heightForWidth(config->width()) - 1) << "every line is shown";
    // The short texts of the other card are whole, with no tooltip.
    EXPECT_FALSE(projectsPage->row("plain")->nameLabel()->isElided());
    EXPECT_TRUE(projectsPage->row("plain")->nameLabel()->toolTipText().isEmpty());
    // The creation flag is cleared before the window is destroyed.
    window.model().setIsCreatingWebsite(false);
}

TEST_F(ProjectsPageTest, ARunningCreationShowsASmallSpinner)
{
    makePage();
    Spinner* spinner = page->progressSpinner();
    ASSERT_NE(spinner, nullptr);
    // Before any creation the spinner is hidden and idle.
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(spinner->isSpinning());
    model->setIsCreatingWebsite(true);
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(spinner->isSpinning());
    // The spinner is square and at most 20 points on a side.
    EXPECT_LE(spinner->width(), Theme::points(20));
    EXPECT_EQ(spinner->width(), spinner->height());
    // The step is read once and then polled until it changes, showing the animation is running and
    // not just visible.
    const int step = spinner->step();
    EXPECT_TRUE(waitUntil([&] { return spinner->step() != step; }, 10000)) << "it turns";
    model->setIsCreatingWebsite(false);
    EXPECT_FALSE(spinner->isSpinning());
}
