// createWebsite without a database server: the refusals, the derived values, one creation at a
// time, and the clean-up after a failed step.
#include "app/AppModel.h"
#include "platform/Dispatch.h"
#include "services/WebsiteCreation.h"
#include "ServerTestKit.h"
#include "support/LoopbackHttpServer.h"
#include "support/PublishedDownloads.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "support/WebsiteFixtures.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using TestFiles::readBytes;

} // namespace

// databaseName uses the typed field whenever it is non-empty, and otherwise the trimmed website
// name. A field of only spaces counts as non-empty, so it yields nothing usable and falls to
// "website" rather than to the name, as the third case shows. Letters are lowercased and non-ASCII
// letters kept, surrounding spaces vanish, other characters between words become underscores
// ("Shop-DB 2" gives shop_db_2, "a`b" gives a_b), a trailing one is dropped ("My Blog!" gives
// my_blog), and the result is cut at 64.
TEST(WebsiteCreationValues, DatabaseNameRule)
{
    // field is what was typed as the database name, trimmedName the website name already trimmed,
    // and expected the name databaseName must return.
    struct Case {
        QString field;
        QString trimmedName;
        QString expected;
    };
    // A hundred characters is long enough for the 64-character cap on the database name to show,
    // while the slug check at the end of the test must keep all 100.
    const QString hundred(100, u'a');
    const QList<Case> cases = {
        {"", "My Blog!", "my_blog"},
        {"Shop-DB 2", "whatever", "shop_db_2"},
        {"   ", "My Blog", "website"},
        {"", "!!!", "website"},
        {"", hundred, QString(64, u'a')},
        {"  Ünïcode Shop  ", "x", "ünïcode_shop"},
        {"a`b", "x", "a_b"},
        // A character outside the BMP at the cut is kept whole, never split into half a pair.
        {"", QString(63, u'a') + QString::fromUtf8("\xF0\x9D\x90\x80") + "b", QString(63, u'a') + QString::fromUtf8("\xF0\x9D\x90\x80")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebsiteCreation::databaseName(c.field, c.trimmedName), c.expected) << c.field.toStdString();
    EXPECT_EQ(AppModel::slug(hundred).size(), 100); // folder and id keep the whole slug
}

// destination appends the slug to the parent without doubling a trailing slash, and resolves a
// relative parent against the process's current folder, so both results here are absolute paths.
TEST(WebsiteCreationValues, DestinationIsAbsolute)
{
    EXPECT_EQ(WebsiteCreation::destination(QStringLiteral("/tmp/sites/"), QStringLiteral("my-blog")),
              QStringLiteral("/tmp/sites/my-blog"));
    EXPECT_EQ(WebsiteCreation::destination(QStringLiteral("relative/dir"), QStringLiteral("x")),
              QDir::currentPath() + QStringLiteral("/relative/dir/x"));
}

// Each test gets a fresh temporary root and an AppModel whose Composer, WordPress and salt
// downloads all point at the loopback HTTPS server. It also has one usable PHP and a mySQL port
// where nothing listens, so any creation that gets past the checks fails at its database step.
class WebsiteCreationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        TestCertificates::trustTestCA();
        auto t = TestEnvironment::makePlatform(dir.path());
        // All three download bases go to the loopback server, so server.requests() sees every
        // download a test starts; the refusal tests rely on that log staying empty.
        t.platform.composerDownloadURL = server.baseURL();
        t.platform.wordpressDownloadURL = server.baseURL();
        t.platform.wordpressSaltURL = server.baseURL();
        model = std::make_unique<AppModel>(t.platform);
        // The third field marks the version as usable; PHPMustBeSupported shows that an empty
        // list, or one whose only entry has it false, is refused.
        model->setPhpVersions({PHPVersion{php, BundledPhp::version(), true}});
        // No database server listens here.
        const quint16 nothing = TestEnvironment::freePort();
        model->modifyConfig([&](AppConfig& c) { c.mysqlPort = nothing; });
        // Written to disk now so the refusal and failure tests can compare the saved file's bytes
        // before and after a creation attempt.
        model->saveConfig();
        // The sites folder also holds the default website's folder, which is why the name-clash
        // cases use another parent.
        parent = model->sitesURL();
        // Every progress text the model emits is collected in order, including the empty text that
        // ends a creation, so a test can compare the whole sequence after queued signals are
        // drained.
        QObject::connect(model.get(), &AppModel::websiteCreationProgressChanged, model.get(),
                         [this]() { progress << model->websiteCreationProgress(); });
    }

    // calls counts how often the completion callback ran, and result keeps the last value it was
    // given.
    struct Call {
        int calls = 0;
        bool result = false;
    };
    // The callback holds its own shared_ptr to Call, so it can still be written after the model is
    // gone; the destruction tests read it after model.reset(). An empty database argument makes
    // the database name come from the website name, so "My Blog!" gives my_blog.
    std::shared_ptr<Call> create(WebsiteTemplate t, const QString& name, const QString& parentDir, qint64 port,
                                 const QString& database = QString())
    {
        auto call = std::make_shared<Call>();
        model->createWebsite(t, name, parentDir, port, database, [call](bool ok) {
            ++call->calls;
            call->result = ok;
        });
        return call;
    }

    QTemporaryDir dir;
    LoopbackHttpServer server{LoopbackHttpServer::Mode::https};
    // Held by pointer so a test can destroy the model while a creation is running.
    std::unique_ptr<AppModel> model;
    const QString php = BundledPhp::binary();
    QString parent;
    QStringList progress;
};

// Every refusal must finish synchronously with exactly one false completion and set the status
// message. It must also leave no creating flag or progress, and change neither the configuration
// in memory, its saved bytes, the sites folder nor the server's request log. Cases labelled "X
// before Y" break two rules and expect the earlier rule's message, which fixes this order: name,
// single line, parent, destination, port range, reserved port, used port, name clash, project id.
TEST_F(WebsiteCreationTest, RefusalsInOrderEachWithOneSynchronousCompletion)
{
    // A folder, a plain file and a dangling link are prepared; the expected messages show that
    // each counts as an existing destination, the link even though its target "nowhere" is never
    // created.
    QDir().mkpath(parent + QStringLiteral("/taken-folder"));
    QFile(parent + QStringLiteral("/taken-file")).open(QIODevice::WriteOnly);
    QFile::link(parent + QStringLiteral("/nowhere"), parent + QStringLiteral("/taken-link"));
    struct Case {
        const char* label;
        WebsiteTemplate kind;
        QString name;
        QString parentDir;
        qint64 port;
        QString message;
    };
    const WebsiteTemplate wp = WebsiteTemplate::wordpress;
    // Never created, so the parent checks fail on it.
    const QString missing = dir.path() + QStringLiteral("/missing");
    // Sites holds the default website's folder; the name clash is checked in another folder.
    const QString elsewhere = dir.path() + QStringLiteral("/elsewhere");
    // Created so the parent check passes and no destination exists there, letting the port, id and
    // project-name checks be reached.
    QDir().mkpath(elsewhere);
    // In the last cases the message quotes the name trimmed but otherwise as typed, while the
    // clash is found through the slug: "PhpMyAdmin!!" meets the shared phpMyAdmin project.
    const QList<Case> cases = {
        {"blank name", wp, "   ", parent, 8090, "Website name is required."},
        {"punctuation name", wp, "!!!", parent, 8090, "Website name is required."},
        {"name before parent and port", wp, " \n ", missing, 0, "Website name is required."},
        {"name on two lines", wp, "My\nSite", parent, 8090, "Website name must be a single line."},
        {"missing parent", wp, "My Site", missing, 8090, "Parent folder does not exist."},
        {"empty parent", wp, "My Site", "", 8090, "Parent folder does not exist."},
        {"parent before port", wp, "My Site", missing, 8081, "Parent folder does not exist."},
        {"existing folder", wp, "Taken Folder", parent, 8090, "Destination already exists: " + parent + "/taken-folder"},
        {"existing file", wp, "taken file", parent, 8090, "Destination already exists: " + parent + "/taken-file"},
        {"dangling link", wp, "Taken Link", parent, 8090, "Destination already exists: " + parent + "/taken-link"},
        {"destination before port", wp, "Taken Folder", parent, 0, "Destination already exists: " + parent + "/taken-folder"},
        {"port 0", wp, "My Site", parent, 0, "Website port must be between 1 and 65535."},
        {"port 65536", wp, "My Site", parent, 65536, "Website port must be between 1 and 65535."},
        {"negative port", wp, "My Site", parent, -8082, "Website port must be between 1 and 65535."},
        {"phpMyAdmin port", wp, "My Site", parent, 8081, "Port 8081 is reserved for shared phpAdmin."},
        {"port of a website", wp, "My Site", parent, 8080, "Port 8080 is already used by another website."},
        {"port before name clash", wp, "Default", elsewhere, 8080, "Port 8080 is already used by another website."},
        {"id of a website", wp, "  Default  ", elsewhere, 8090, "A website named Default already exists."},
        {"id of the shared phpMyAdmin", wp, " phpMyAdmin ", elsewhere, 8090, "Project already exists: phpMyAdmin"},
        {"phpmyadmin through the slug", wp, "PhpMyAdmin!!", elsewhere, 8090, "Project already exists: PhpMyAdmin!!"},
    };
    const AppConfig before = model->config();
    EXPECT_TRUE(TestEnvironment::configWritten(*model));
    const QByteArray savedBefore = readBytes(model->configURL());
    // QDir::System is included because Qt lists broken symbolic links only under that filter, so
    // the dangling taken-link is part of the snapshot.
    const QStringList sitesBefore = QDir(parent).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const Case& c : cases) {
        const auto call = create(c.kind, c.name, c.parentDir, c.port);
        EXPECT_EQ(call->calls, 1) << c.label; // synchronous, exactly once
        EXPECT_FALSE(call->result) << c.label;
        EXPECT_EQ(model->statusMessage(), c.message) << c.label;
        EXPECT_FALSE(model->isCreatingWebsite()) << c.label;
        EXPECT_TRUE(model->websiteCreationProgress().isEmpty()) << c.label;
    }
    EXPECT_EQ(model->config(), before);
    EXPECT_TRUE(TestEnvironment::configWritten(*model));
    EXPECT_EQ(readBytes(model->configURL()), savedBefore);
    EXPECT_EQ(QDir(parent).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), sitesBefore);
    // No refusal may start a download.
    EXPECT_EQ(server.requests().size(), 0);
}

// Both an empty PHP list and one whose only version is not marked usable give the same synchronous
// refusal, which names the required version rather than the one found.
TEST_F(WebsiteCreationTest, PHPMustBeSupported)
{
    for (const QList<PHPVersion>& versions :
         {QList<PHPVersion>{}, QList<PHPVersion>{PHPVersion{php, QStringLiteral("8.2.7"), false}}}) {
        model->setPhpVersions(versions);
        const auto call = create(WebsiteTemplate::laravel, QStringLiteral("My Site"), parent, 8090);
        EXPECT_EQ(call->calls, 1);
        EXPECT_EQ(model->statusMessage(), QStringLiteral("PHP 8.5+ is required to create a website."));
    }
}

// A newline in the mySQL password would put an extra line into Laravel's .env, so the creation is
// refused synchronously before anything is downloaded.
TEST_F(WebsiteCreationTest, LaravelRefusesMySQLSettingsOnSeveralLines)
{
    model->modifyConfig([](AppConfig& c) { c.mysqlPassword = QStringLiteral("pass\nAPP_DEBUG=true"); });
    const auto call = create(WebsiteTemplate::laravel, QStringLiteral("My Site"), parent, 8090);
    EXPECT_EQ(call->calls, 1);
    EXPECT_FALSE(call->result);
    EXPECT_EQ(model->statusMessage(),
              QStringLiteral("The mySQL host, user and password must each be a single line for Laravel's .env file."));
    EXPECT_EQ(server.requests().size(), 0);
}

// With the current folder set to the sites folder, "." names it, and the existing my-site folder
// forces the destination refusal, whose message must show the absolute path. The current folder is
// restored before checking.
TEST_F(WebsiteCreationTest, RelativeParentIsReportedAbsolute)
{
    QDir().mkpath(parent + QStringLiteral("/my-site"));
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(parent);
    create(WebsiteTemplate::wordpress, QStringLiteral("My Site"), QStringLiteral("."), 8090);
    QDir::setCurrent(cwd);
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Destination already exists: ") + parent + QStringLiteral("/my-site"));
}

// The archive reply is held back 700 ms so the first WordPress creation is still running when the
// second request arrives; the first then installs its files and fails at the database step because
// nothing listens on the configured port.
TEST_F(WebsiteCreationTest, OneCreationAtATimeAndFailureCleansUp)
{
    LoopbackHttpServer::Reply slow{200, {{"Content-Type", "application/zip"}}, WebsiteFixtures::wordpressArchive()};
    slow.delayMs = 700;
    PublishedDownloads::wordpress(server, slow);
    server.setReply("/secret-key/1.1/salt/", LoopbackHttpServer::Reply::text(WebsiteFixtures::saltReply()));
    const AppConfig before = model->config();
    EXPECT_TRUE(TestEnvironment::configWritten(*model));
    const QByteArray savedBefore = readBytes(model->configURL());

    const auto first = create(WebsiteTemplate::wordpress, QStringLiteral("My Blog!"), parent, 8090);
    // Accepted: nothing has completed yet, and the first progress text is already set and mirrored
    // into the status message.
    EXPECT_EQ(first->calls, 0);
    EXPECT_TRUE(model->isCreatingWebsite());
    EXPECT_EQ(model->websiteCreationProgress(), QStringLiteral("Preparing WordPress..."));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Preparing WordPress..."));

    // Refused at once while the first creation runs, which stays in progress.
    const auto second = create(WebsiteTemplate::laravel, QStringLiteral("Other"), parent, 8091);
    EXPECT_EQ(second->calls, 1);
    EXPECT_FALSE(second->result);
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Another website is currently being created."));
    EXPECT_TRUE(model->isCreatingWebsite());

    // The WordPress files go down, then the database step fails: nothing listens on the port.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return first->calls > 0; }, 60000));
    // Queued progress signals, the final empty one included, are delivered before the sequence is
    // compared.
    ASSERT_TRUE(Dispatch::drainForTesting());
    EXPECT_EQ(first->calls, 1);
    EXPECT_FALSE(first->result);
    // The empty string at the end is the progress being cleared when the creation ends.
    EXPECT_EQ(progress, (QStringList{"Preparing WordPress...", "Downloading WordPress...", "Installing WordPress files...",
                                     "Creating database my_blog...", ""}));
    EXPECT_FALSE(model->isCreatingWebsite());
    EXPECT_TRUE(model->websiteCreationProgress().isEmpty());
    // The failure leaves a status message that names the database rather than repeating the last
    // progress text.
    EXPECT_FALSE(model->statusMessage().isEmpty());
    EXPECT_NE(model->statusMessage(), QStringLiteral("Creating database my_blog..."));
    EXPECT_TRUE(model->statusMessage().contains(QStringLiteral("my_blog"))) << model->statusMessage().toStdString();
    // The copied WordPress files and every WebsiteCreation-* work folder under Tools are removed
    // after the failure, and the configuration stays as it was.
    EXPECT_FALSE(QFileInfo::exists(parent + QStringLiteral("/my-blog")));
    EXPECT_TRUE(QDir(model->toolsURL()).entryList({QStringLiteral("WebsiteCreation-*")}, QDir::AllEntries).isEmpty());
    EXPECT_EQ(model->config(), before);
    EXPECT_TRUE(TestEnvironment::configWritten(*model));
    EXPECT_EQ(readBytes(model->configURL()), savedBefore);
    EXPECT_EQ(server.requestCount("/latest.zip"), 1); // the refused Laravel request downloaded nothing

    // The next request is accepted again.
    PublishedDownloads::wordpress(server, LoopbackHttpServer::Reply::withStatus(404));
    const auto third = create(WebsiteTemplate::wordpress, QStringLiteral("My Blog!"), parent, 8090);
    EXPECT_TRUE(model->isCreatingWebsite());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return third->calls > 0; }, 60000));
    EXPECT_TRUE(model->statusMessage().startsWith(QStringLiteral("Could not download WordPress: ")))
        << model->statusMessage().toStdString();
    EXPECT_FALSE(QFileInfo::exists(parent + QStringLiteral("/my-blog")));
}

// Destroying the model while the slow archive downloads must still run the completion exactly
// once, with false, and leave neither the destination nor a work folder.
TEST_F(WebsiteCreationTest, DestroyingTheModelMidCreationLeavesNothingBehind)
{
    LoopbackHttpServer::Reply slow{200, {}, WebsiteFixtures::wordpressArchive()};
    slow.delayMs = 500;
    PublishedDownloads::wordpress(server, slow);
    const auto call = create(WebsiteTemplate::wordpress, QStringLiteral("Gone"), parent, 8090);
    // Read before the reset, since the model is gone afterwards.
    const QString tools = model->toolsURL();
    model.reset(); // cancels the running step; the rest is abandoned
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return call->calls > 0; }, 10000));
    EXPECT_EQ(call->calls, 1);
    EXPECT_FALSE(call->result);
    EXPECT_FALSE(QFileInfo::exists(parent + QStringLiteral("/gone")));
    EXPECT_TRUE(QDir(tools).entryList({QStringLiteral("WebsiteCreation-*")}, QDir::AllEntries).isEmpty());
}

// The reset must land while the download is in flight: the test first waits until a process whose
// command line mentions the archive URL exists and the server has counted the request.
TEST_F(WebsiteCreationTest, DestroyingTheModelEndsAHungDownloadAtOnce)
{
    // The archive is held back far longer than the test may take.
    LoopbackHttpServer::Reply hung{200, {}, WebsiteFixtures::wordpressArchive()};
    hung.delayMs = 10 * 60 * 1000;
    PublishedDownloads::wordpress(server, hung);
    const QString url = server.url(QStringLiteral("/latest.zip"));
    const auto call = create(WebsiteTemplate::wordpress, QStringLiteral("Stuck"), parent, 8090);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !ServerTestKit::processesMentioning(url).isEmpty(); }, 30000));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server.requestCount("/latest.zip") == 1; }, 30000));

    const QString tools = model->toolsURL();
    QElapsedTimer clock;
    clock.start();
    model.reset();
    EXPECT_LT(clock.elapsed(), 30000); // no waiting for the download, held back for ten minutes

    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return call->calls > 0; }, 20000));
    EXPECT_EQ(call->calls, 1);
    EXPECT_FALSE(call->result);
    EXPECT_TRUE(ServerTestKit::processesMentioning(url).isEmpty()); // curl was killed, not left behind
    EXPECT_FALSE(QFileInfo::exists(parent + QStringLiteral("/stuck")));
    EXPECT_TRUE(QDir(tools).entryList({QStringLiteral("WebsiteCreation-*")}, QDir::AllEntries).isEmpty());
}
