// The create-website sheet closes when the model reports a created website, and a new sheet
// starts from its initial values with the port suggested at that moment.
#include "app/AppModel.h"
#include "services/CreateWebsiteSheet.h"
#include "support/LoopbackHttpServer.h"
#include "support/PublishedDownloads.h"
#include "support/TestCertificates.h"
#include "support/MariaDbFixture.h"
#include "support/TestEnvironment.h"
#include "support/WebsiteFixtures.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// Needs the MariaDB fixture to be running. It creates one WordPress website through the sheet's
// own widgets, against that server and a loopback HTTPS server, and then checks that a second
// sheet starts from its initial values.
TEST(CreateWebsiteSheetWithDatabase, ClosesOnSuccessAndReopensFresh)
{
    ASSERT_TRUE(MariaDbFixture::available()) << "the MariaDB fixture is not running";
    // Resets the root password and drops sheet_blog first, so the database step starts from a
    // known server state and the later contains check can only pass if this creation made the
    // database.
    MariaDbFixture::resetRootPassword();
    MariaDbFixture::dropDatabase(QStringLiteral("sheet_blog"));

    QTemporaryDir dir;
    // The loopback server's certificate is signed by the test CA, so the CA must be trusted before
    // the model fetches anything over HTTPS.
    TestCertificates::trustTestCA();
    LoopbackHttpServer server{LoopbackHttpServer::Mode::https};
    PublishedDownloads::wordpress(server, {200, {}, WebsiteFixtures::wordpressArchive()});
    server.setReply("/secret-key/1.1/salt/", LoopbackHttpServer::Reply::text(WebsiteFixtures::saltReply()));
    auto t = TestEnvironment::makePlatform(dir.path());
    // Both the WordPress archive and the salt request go to the loopback server, so creation needs
    // no outside network.
    t.platform.wordpressDownloadURL = server.baseURL();
    t.platform.wordpressSaltURL = server.baseURL();
    AppModel model(t.platform);
    const QString php = BundledPhp::binary();
    model.setPhpVersions({PHPVersion{php, BundledPhp::version(), true}});
    // Points the stored MySQL login at the fixture's port and stores an empty password.
    model.modifyConfig([](AppConfig& c) {
        c.mysqlPort = MariaDbFixture::port();
        c.mysqlPassword = QString();
    });

    // A free port rather than the suggested 8082, which something else may hold on this machine.
    const quint16 port = TestEnvironment::freePort();
    {
        CreateWebsiteSheet sheet(model);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        QTest::mouseClick(sheet.findChild<QPushButton*>(QStringLiteral("wordpressSegment")), Qt::LeftButton);
        QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("nameField")), QStringLiteral("Sheet Blog"));
        auto* portField = sheet.findChild<QLineEdit*>(QStringLiteral("portField"));
        portField->selectAll();
        QTest::keyClicks(portField, QString::number(port));
        QTest::mouseClick(sheet.findChild<QPushButton*>(QStringLiteral("createButton")), Qt::LeftButton);
        // Waits up to 60 seconds for the sheet to hide itself. If it never does, the model's
        // status message is printed to show where creation stopped.
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !sheet.isVisible(); }, 60000)) << model.statusMessage().toStdString();
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
        ASSERT_FALSE(model.config().projects.isEmpty());
        // The id follows from the typed name: "Sheet Blog" becomes "sheet-blog", lowercased with
        // the space turned into a hyphen.
        EXPECT_EQ(model.config().projects.last().id, QStringLiteral("sheet-blog"));
        EXPECT_TRUE(MariaDbFixture::databases().contains(QStringLiteral("sheet_blog")));
    }

    // A new presentation: Laravel, empty name and database, the Sites folder, the port suggested now.
    model.modifyConfig([](AppConfig& c) { c.projects.last().port = 8082; });
    // The first sheet was destroyed at the end of the block, so this one is built fresh. The last
    // project now holds 8082, so the expected suggestion moves on to 8083.
    CreateWebsiteSheet again(model);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.websiteTemplate(), WebsiteTemplate::laravel);
    EXPECT_EQ(again.findChild<QLineEdit*>(QStringLiteral("nameField"))->text(), QString());
    EXPECT_EQ(again.findChild<QLineEdit*>(QStringLiteral("databaseField"))->text(), QString());
    EXPECT_EQ(again.findChild<QLineEdit*>(QStringLiteral("parentField"))->text(), model.sitesURL());
    EXPECT_EQ(again.findChild<QLineEdit*>(QStringLiteral("portField"))->text(), QStringLiteral("8083"));
    // Shuts the model down while the sheet and model are both still alive, before they leave
    // scope.
    model.shutdown();
}
