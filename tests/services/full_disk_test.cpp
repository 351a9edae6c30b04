// The storage folder on a full disk (a 1 MB tmpfs mounted by the test): every settings write,
// the router script and phpMyAdmin's configuration leave the old file byte for byte and no
// temporary file, and the window says why; with room again the next write goes through.
#include "app/Theme.h"
#include "services/ProjectRow.h"
#include "services/ServerTestKit.h"
#include "support/SmallFilesystem.h"

#include <QPushButton>

#include <functional>

using namespace ServerTestKit;
using TestEnvironment::freePort;
using TestEnvironment::waitUntil;

namespace {

const QString kNoSpace = QStringLiteral("No space left on device");
const QString kSettingsFailure = QStringLiteral("Could not save settings: ") + kNoSpace;

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        disk = std::make_unique<SmallFilesystem>(dir.path() + QStringLiteral("/small"));
        if (!disk->isMounted())
            GTEST_SKIP() << SmallFilesystem::skipReason(disk->problem()).toStdString();
        platform = TestEnvironment::makePlatform(dir.path());
        platform.platform.applicationSupport = disk->path();
        platform.platform.storageRoot = disk->path() + QStringLiteral("/Kovani");
        storage = platform.platform.storageRoot;
        config = storage + QStringLiteral("/config.json");
    }

    void TearDown() override
    {
        if (model)
            model->shutdown();
        EXPECT_TRUE(Dispatch::drainForTesting());
        model.reset();
    }

    // The model, once the writes of its start are done; the runtime is the bundled PHP.
    void start()
    {
        model = std::make_unique<AppModel>(platform.platform);
        ASSERT_TRUE(TestEnvironment::configWritten(*model));
        selectRuntime(*model, BundledPhp::binary());
    }

    // Every write under way is done and its outcome applied.
    void settle()
    {
        ASSERT_TRUE(TestEnvironment::configWritten(*model));
        ASSERT_TRUE(Dispatch::drainForTesting());
    }

    QString outside(const QString& relative) const { return dir.path() + QStringLiteral("/outside/") + relative; }

    QTemporaryDir dir;
    std::unique_ptr<SmallFilesystem> disk;
    TestEnvironment::TestPlatform platform;
    QString storage;
    QString config;
    std::unique_ptr<AppModel> model;
};

} // namespace

TEST_F(FullDisk, EveryOperationThatSavesKeepsTheOldSettingsAndSaysWhy)
{
    Theme::install();
    start();
    // Nothing answers as MySQL: the import's database job fails at once.
    model->modifyConfig([&](AppConfig& c) {
        c.mysqlPort = freePort();
        c.projects.append(makeProject("first", "First", makeSite(outside("first")), 9301));
        c.projects.append(makeProject("second", "Second", makeSite(outside("second")), 9302));
    });
    model->saveConfig();
    settle();
    const QByteArray before = readFile(config);
    ASSERT_EQ(ConfigCoding::decode(before), model->config());
    // The MySQL client's private folder appears with the first database call (the import's).
    const auto storageEntries = [&] {
        QStringList entries = SmallFilesystem::entries(storage);
        entries.removeAll(QStringLiteral("mysql-client"));
        return entries;
    };
    const QStringList entriesBefore = storageEntries();
    ASSERT_TRUE(disk->fill());

    const struct {
        const char* what;
        std::function<void()> operation;
        std::function<bool(const AppConfig&)> changedInMemory;
    } cases[] = {
        {"settings change",
         [&] {
             model->modifyConfig([](AppConfig& c) { c.phpMyAdminPort = 8181; });
             model->saveConfig();
         },
         [](const AppConfig& c) { return c.phpMyAdminPort == 8181; }},
        {"import",
         [&] { ASSERT_TRUE(model->addProject(QStringLiteral("Shop"), makeSite(outside("shop")), 9303, "", "root", "")); },
         [](const AppConfig& c) { return c.projects.last().id == QStringLiteral("shop"); }},
        {"remove",
         [&] {
             ProjectRow row(*model, model->config().projects.at(1), [] {});
             row.removeButton()->click();
         },
         [](const AppConfig& c) {
             return std::none_of(c.projects.cbegin(), c.projects.cend(), [](const Project& p) { return p.id == "first"; });
         }},
        {"path edit",
         [&] { model->updateProjectPath(model->config().projects.at(1), makeSite(outside("moved"))); },
         [&](const AppConfig& c) { return c.projects.at(1).root == outside("moved"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model->dismissNotice();
        c.operation();
        settle();
        EXPECT_EQ(readFile(config), before) << "the old file stays byte for byte";
        EXPECT_EQ(storageEntries(), entriesBefore) << "no temporary file is left";
        EXPECT_TRUE(c.changedInMemory(model->config()));
        // The import's database job may report after the settings: the notice keeps the failure
        // said whatever the status line says last.
        if (QByteArrayView(c.what) != "import")
            EXPECT_EQ(model->statusMessage(), kSettingsFailure);
        ASSERT_TRUE(model->notice());
        EXPECT_EQ(model->notice()->text, kSettingsFailure);
    }

    // With room again the next save writes everything, and the notice goes.
    ASSERT_TRUE(disk->makeRoom());
    model->setStatusMessage(QStringLiteral("Ready"));
    model->saveConfig();
    settle();
    EXPECT_EQ(readFile(config), ConfigCoding::encode(model->config()));
    EXPECT_FALSE(model->notice());
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Ready"));
}

TEST_F(FullDisk, TheStartsOwnWriteKeepsTheOldFile)
{
    // A file the start repairs (an empty MySQL password), so the start writes it back.
    start();
    model->modifyConfig([](AppConfig& c) { c.mysqlPassword.clear(); });
    model->saveConfig();
    settle();
    model.reset();
    const QByteArray before = readFile(config);
    ASSERT_TRUE(ConfigCoding::decode(before));
    // The MySQL client's private folder appears with the first database call (the import's).
    const auto storageEntries = [&] {
        QStringList entries = SmallFilesystem::entries(storage);
        entries.removeAll(QStringLiteral("mysql-client"));
        return entries;
    };
    const QStringList entriesBefore = storageEntries();
    ASSERT_TRUE(disk->fill());

    start();
    settle();
    EXPECT_EQ(model->config().mysqlPassword, QStringLiteral("kelp"));
    EXPECT_EQ(readFile(config), before);
    EXPECT_EQ(SmallFilesystem::entries(storage), entriesBefore);
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->text, kSettingsFailure);
}

TEST_F(FullDisk, AnUnreadableFileKeptAsideStaysSaidBesideTheFailure)
{
    start();
    model.reset();
    writeFile(config, "{ not json");
    ASSERT_TRUE(disk->fill());

    // Kept aside by a rename, which needs no room; the defaults cannot be written.
    start();
    settle();
    ASSERT_TRUE(model->notice());
    const QStringList lines = model->notice()->text.split(u'\n');
    ASSERT_EQ(lines.size(), 2) << model->notice()->text.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Settings could not be read; the file was kept as config.json.unreadable-")))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], kSettingsFailure);
    EXPECT_EQ(model->notice()->folder, storage);
    EXPECT_FALSE(QFileInfo::exists(config));

    // With room again the defaults are written; where the file was kept is still said.
    ASSERT_TRUE(disk->makeRoom());
    model->saveConfig();
    settle();
    EXPECT_EQ(readFile(config), ConfigCoding::encode(model->config()));
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->text, lines[0]);
}

TEST_F(FullDisk, ARouterScriptThatCannotBeWrittenStopsTheStart)
{
    start();
    const QString router = model->routersURL() + QStringLiteral("/site-router.php");
    // What an earlier version left there.
    const QByteArray older = "<?php // an earlier router\nreturn false;\n";
    writeFile(router, older);
    const QStringList routersBefore = SmallFilesystem::entries(model->routersURL());
    const QStringList logsBefore = SmallFilesystem::entries(model->logsURL());
    ASSERT_TRUE(disk->fill());

    const Project site = makeProject("site", "Site", makeSite(outside("site")), freePort());
    model->startInternal(site);
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Could not write router script: ") + router + QStringLiteral(": ") + kNoSpace);
    EXPECT_FALSE(model->isStarting("site"));
    EXPECT_FALSE(model->isRunning("site"));
    EXPECT_TRUE(processesMentioning(router).isEmpty());
    EXPECT_EQ(readFile(router), older);
    EXPECT_EQ(SmallFilesystem::entries(model->routersURL()), routersBefore);
    EXPECT_EQ(SmallFilesystem::entries(model->logsURL()), logsBefore);

    // With room the same start writes the router and serves the site.
    ASSERT_TRUE(disk->makeRoom());
    model->startInternal(site);
    ASSERT_TRUE(waitUntil([&] { return model->isRunning("site"); }, 30000)) << model->statusMessage().toStdString();
    EXPECT_EQ(curl(site.port, "/").body, QByteArray("front:/index.php:/"));
}

TEST_F(FullDisk, PhpMyAdminsConfigurationThatCannotBeWrittenStaysAsItWas)
{
    start();
    const QString root = disk->path() + QStringLiteral("/phpMyAdmin");
    writeFile(root + QStringLiteral("/index.php"), "<?php echo 'phpMyAdmin stand-in';\n");
    const QByteArray older = "<?php\n$cfg['blowfish_secret'] = '';\n$i = 0;\n$i++;\n$cfg['Servers'][$i]['auth_type'] = 'cookie';\n";
    writeFile(root + QStringLiteral("/config.inc.php"), older);
    model->modifyConfig([&](AppConfig& c) {
        c.phpMyAdminRoot = root;
        c.phpMyAdminPort = freePort();
    });
    model->saveConfig();
    settle();
    const QStringList before = SmallFilesystem::entries(root);
    ASSERT_TRUE(disk->fill());

    model->openPhpMyAdmin();
    settle();
    EXPECT_EQ(readFile(root + QStringLiteral("/config.inc.php")), older);
    EXPECT_EQ(SmallFilesystem::entries(root), before);
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->text, QStringLiteral("Could not save the phpMyAdmin configuration: ") + root
                                         + QStringLiteral("/config.inc.php: ") + kNoSpace);

    // With room again the configuration is written, and the notice goes.
    ASSERT_TRUE(disk->makeRoom());
    model->stopProcess(QStringLiteral("phpmyadmin"));
    model->openPhpMyAdmin();
    settle();
    const QByteArray written = readFile(root + QStringLiteral("/config.inc.php"));
    EXPECT_NE(written, older);
    EXPECT_TRUE(written.contains("$cfg['Servers'][$i]['host']")) << written.toStdString();
    EXPECT_FALSE(model->notice());
}
