// The deferred start-up brings up the shared services: the database against the MariaDB fixture,
// then, after the PHP scan and only for a stored profile, phpMyAdmin from a loopback archive.

#include "services/MySQLTestKit.h"
#include "platform/Dispatch.h"
#include "support/LoopbackHttpServer.h"
#include "support/PublishedDownloads.h"
#include "support/TestCertificates.h"
#include "support/MariaDbFixture.h"
#include "support/TestEnvironment.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace MySQLTestKit;
using TestEnvironment::waitUntil;

namespace {

const QByteArray kArchivePath = "/downloads/phpMyAdmin-latest-all-languages.zip";

// Each test first writes settings through a model with the deferred start-up off. It then builds a
// second model with the start-up on, which finds those settings as a later launch would.
class StartupServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The start-up is expected to reach Running and log in with the default password, so a
        // reset server is required.
        ASSERT_TRUE(MariaDbFixture::available()) << "the MariaDB fixture is not running";
        MariaDbFixture::resetRootPassword();
        // The loopback server speaks HTTPS, so its test CA must be trusted before any download.
        TestCertificates::trustTestCA();
        t = TestEnvironment::makePlatform(dir.path());
        t.platform.tools.mysql = {};
        t.platform.tools.mysqladmin = {};
        t.platform.tools.brew = {dir.path() + QStringLiteral("/no-brew")};
        // The phpMyAdmin download goes to the loopback server, where SetUp publishes an archive
        // built in the temporary directory as a zip.
        t.platform.phpMyAdminDownloadURL = server.baseURL();
        // A token source that yields nothing.
        t.platform.sessionToken = []() -> std::optional<QString> { return std::nullopt; };
        // The lambda holds its own shared pointer to the list, so it stays valid for as long as
        // any copy of the platform keeps the trace callback.
        auto trace = steps;
        t.platform.startupTrace = [trace](const QString& step) { trace->append(step); };
        const QByteArray archive = buildPhpMyAdminArchive(dir.path());
        ASSERT_FALSE(archive.isEmpty());
        PublishedDownloads::phpMyAdmin(server, {200, {{"Content-Type", "application/zip"}}, archive});
    }
    void TearDown() override { MariaDbFixture::resetRootPassword(); }

    // Settings written by an earlier run, as the next start-up finds them.
    void writeSettings(bool signedIn)
    {
        // Starting from a copy with the start-up off means writing the settings starts no
        // services.
        Platform quiet = t.platform;
        quiet.runDeferredStartup = false;
        AppModel earlier(quiet);
        earlier.modifyConfig([&](AppConfig& c) {
            c.mysqlPort = MariaDbFixture::port();
            // `true` exits successfully without starting anything, since the fixture server is
            // already running.
            c.mysqlStartCommand = QStringLiteral("true");
            c.phpMyAdminPort = adminPort;
            // Only the signed-in case stores a profile, and the start-up starts phpMyAdmin only
            // when a profile is stored.
            if (signedIn) {
                UserProfile user;
                user.name = QStringLiteral("Grace Hopper");
                user.email = QStringLiteral("grace@example.test");
                user.avatarInitials = QStringLiteral("GH");
                c.user = user;
            }
        });
        earlier.saveConfig();
    }

    QTemporaryDir dir;
    LoopbackHttpServer server{LoopbackHttpServer::Mode::https};
    TestEnvironment::TestPlatform t;
    std::shared_ptr<QStringList> steps = std::make_shared<QStringList>();
    // One free port per test, shared by the settings and the expected start message.
    quint16 adminPort = TestEnvironment::freePort();
};

} // namespace

TEST_F(StartupServicesTest, SignedInStartUpStartsDatabaseThenPhpMyAdmin)
{
    writeSettings(true);
    t.platform.runDeferredStartup = true;
    AppModel model(t.platform);
    QStringList messages;
    // Records every status message in order, so both intermediate and final messages can be
    // checked.
    QObject::connect(&model, &AppModel::statusMessageChanged, [&]() { messages << model.statusMessage(); });

    ASSERT_TRUE(waitUntil([&] {
        return model.runningProjects().contains(QStringLiteral("phpmyadmin")) && model.databaseStatus() == QStringLiteral("Running");
    }, 30000)) << model.statusMessage().toStdString();
    // The trace proves the order: token read, database, PHP scan, then phpMyAdmin.
    EXPECT_EQ(*steps, (QStringList{"readSecureToken", "autoStartDatabase", "refreshPHPVersions", "autoStartPhpMyAdmin"}));
    EXPECT_TRUE(messages.contains(QStringLiteral("Database started."))) << messages.join(u" | ").toStdString();
    EXPECT_TRUE(messages.contains(QStringLiteral("phpMyAdmin installed.")));
    EXPECT_EQ(messages.last(), QStringLiteral("phpMyAdmin started on port ") + QString::number(adminPort) + u'.');
    EXPECT_TRUE(model.isDatabaseRunning());
    EXPECT_TRUE(MariaDbFixture::canLogin(QStringLiteral("root"), QStringLiteral("kelp")));
    // The recorded phpMyAdmin pid matches the running-projects entry.
    EXPECT_EQ(model.phpMyAdminPid(), model.runningProjects().value(QStringLiteral("phpmyadmin")));
    EXPECT_EQ(httpGet(adminPort), QStringLiteral("phpMyAdmin fixture page on ") + QString::number(adminPort));
    // Started, not opened.
    EXPECT_TRUE(t.openedURLs->isEmpty());
    model.shutdown();
}

TEST_F(StartupServicesTest, SignedOutStartUpLeavesPhpMyAdminAlone)
{
    writeSettings(false);
    t.platform.runDeferredStartup = true;
    AppModel model(t.platform);
    // The phpMyAdmin step is still reached when signed out; the checks below show it then does
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return steps->contains(QStringLiteral("autoStartPhpMyAdmin")); }, 30000));
    ASSERT_TRUE(waitUntil([&] { return model.databaseStatus() == QStringLiteral("Running"); }, 30000));
    // The start-up's work has ended.
    ASSERT_TRUE(Dispatch::drainForTesting());
    // No request reached the server, so the archive was never fetched.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(model.config().phpMyAdminRoot));
    EXPECT_TRUE(model.runningProjects().isEmpty());
    EXPECT_TRUE(t.openedURLs->isEmpty());
}
