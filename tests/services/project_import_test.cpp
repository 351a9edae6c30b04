// Import of website folders, path edits and the environment text.
#include "services/ServerTestKit.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <future>
#include <thread>

using namespace ServerTestKit;
using TestEnvironment::freePort;
using TestEnvironment::waitUntil;

namespace {

// Imports and path edits with nothing listening on the configured database port, so each import's
// background creation ends in the failure status.
class ProjectImport : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // No database server answers here: the background creation fails fast and says so.
        deadMySQLPort = freePort();
        model->modifyConfig([&](AppConfig& c) { c.mysqlPort = deadMySQLPort; });
        // Saved so the config file exists for savedConfig and for second models built from the
        // same platform, which read what this one saved.
        model->saveConfig();
    }

    // Waits for the database job of an import to report.
    bool waitForDatabaseJob()
    {
        // With no server on the port, the job can only report the failure prefix; the success
        // message starts "Website imported. Database" instead.
        return waitUntil([&] { return model->statusMessage().startsWith(QStringLiteral("Website imported, but ")); }, 15000);
    }

    // Rereads and decodes the file on disk. A file that does not decode gives a default AppConfig,
    // so the comparison fails rather than the test crashing.
    AppConfig savedConfig() const
    {
        EXPECT_TRUE(TestEnvironment::configWritten(*model));
        return ConfigCoding::decode(readFile(model->configURL())).value_or(AppConfig());
    }

    // Set in SetUp and read again by DatabaseJobEndsWithTheModel to check the client's --port
    // argument.
    quint16 deadMySQLPort = 0;
};

} // namespace

TEST_F(ProjectImport, RefusalsComeInOrderAndChangeNothing)
{
    const QString site = makeSite(path("site"));
    QDir().mkpath(path("bare"));
    makeSite(path("public-only/public"));
    const QString existing = makeSite(path("existing"));
    // "My Site" on port 9100 gives the duplicate-name and taken-port rows something to collide
    // with.
    ASSERT_TRUE(model->addProject("My Site", existing, 9100, "", "root", "pw"));
    // Waiting out its job keeps that job's late status from landing inside the loop below.
    ASSERT_TRUE(waitForDatabaseJob());
    const AppConfig before = model->config();
    EXPECT_TRUE(TestEnvironment::configWritten(*model));
    const QByteArray fileBefore = readFile(model->configURL());

    struct Case {
        const char* label;
        QString name;
        QString root;
        qint64 port;
        QString message;
    };
    const QString indexMessage = "Project index.php was not found. Choose the Laravel project folder, its public folder, "
                                 "or a PHP/WordPress folder that contains index.php.";
    // Rows follow the order of the checks. A row may break later checks too, as the first one does
    // with its missing folder and port 8081, and only the earliest check's message is expected.
    // "MY-SITE!" shows that duplicates are found through the slug, not the typed name.
    const Case cases[] = {
        {"blank name first", " \t\n ", path("missing"), 8081, "Project name is required."},
        {"empty name", "", site, 9200, "Project name is required."},
        {"missing folder", "New", path("missing"), 8081, "Project path does not exist."},
        {"folder taken as passed", "New", site + " ", 9200, "Project path does not exist."},
        {"no index", "New", path("bare"), 8081, indexMessage},
        {"index only in public without artisan", "New", path("public-only"), 9200, indexMessage},
        {"port 0", "New", site, 0, "Website port must be between 1 and 65535."},
        {"port 65536", "New", site, 65536, "Website port must be between 1 and 65535."},
        {"negative port", "New", site, -9200, "Website port must be between 1 and 65535."},
        {"port range before the phpMyAdmin port", "New", site, 70000, "Website port must be between 1 and 65535."},
        {"phpMyAdmin port before project ports", "New", site, 8081, "Port 8081 is reserved for shared phpAdmin. Choose another website port."},
        {"port of another website", "New", site, 9100, "Port 9100 is already used by another website."},
        {"duplicate id", "  my site ", site, 9200, "Project already exists: my site"},
        {"duplicate through the slug", "MY-SITE!", site, 9200, "Project already exists: MY-SITE!"},
        {"phpmyadmin is taken", "phpMyAdmin", site, 9200, "Project already exists: phpMyAdmin"},
        {"nothing left for an id", "!!!", site, 9200, "Project name must contain a letter or a digit."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Reset so each expected message must come from this call and not from an earlier row.
        model->setStatusMessage("before");
        EXPECT_FALSE(model->addProject(c.name, c.root, c.port, "db", "user", "pw"));
        EXPECT_EQ(model->statusMessage(), c.message);
        EXPECT_EQ(model->config(), before);
    }
    EXPECT_TRUE(TestEnvironment::configWritten(*model));
    // The file's bytes are unchanged too, so no refusal saved anything.
    EXPECT_EQ(readFile(model->configURL()), fileBefore);
}

TEST_F(ProjectImport, ValidImportAppendsAndSaves)
{
    const QString laravel = path("shop");
    // An artisan file beside public/index.php makes this a Laravel folder, and the stored root
    // becomes its public folder.
    writeFile(laravel + "/artisan", "");
    makeSite(laravel + "/public");
    model->modifyConfig([&](AppConfig& c) {
        // A single existing project, so the import must append as the second.
        c.projects = {makeProject("first", "First", makeSite(path("first")), 9000)};
        c.mysqlPassword = "global-secret";
    });

    // The name is trimmed to "My Site" and slugged to "my-site". The all-blank database name falls
    // back to the id, and 65535 is the top of the accepted range.
    ASSERT_TRUE(model->addProject("  My Site \n", laravel, 65535, "  ", "", ""));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Website imported. Creating database my-site..."));
    ASSERT_EQ(model->config().projects.size(), 2);
    const Project stored = model->config().projects.last();
    EXPECT_EQ(stored.id, QStringLiteral("my-site"));
    EXPECT_EQ(stored.name, QStringLiteral("My Site"));
    EXPECT_EQ(stored.root, laravel + "/public");
    EXPECT_EQ(stored.port, 65535);
    EXPECT_EQ(stored.databaseName, QStringLiteral("my-site"));
    // An empty user is stored empty, while an empty password takes the global "global-secret".
    // projectEnv fills the user from the global one when it exports.
    EXPECT_EQ(stored.databaseUser, QString());
    EXPECT_EQ(stored.databasePassword, QStringLiteral("global-secret"));
    // Importing registers the project without starting its server.
    EXPECT_FALSE(model->isStarting("my-site"));
    // Saved at once, before the database job has reported.
    EXPECT_EQ(savedConfig(), model->config());

    // The database job reports in the status line; the project stays whatever it says.
    ASSERT_TRUE(waitForDatabaseJob()) << model->statusMessage().toStdString();
    EXPECT_TRUE(model->statusMessage().contains("my-site")) << model->statusMessage().toStdString();
    // The failed job leaves the list as it was.
    EXPECT_EQ(model->config().projects.size(), 2);

    // Choosing the public folder itself gives the same root; values given are kept as typed.
    ASSERT_TRUE(model->addProject("Shop Two", laravel + "/public/", 1, " shop_db ", " spaced user ", "pw"));
    // The trailing slash is dropped, so the root is the same. The database name is trimmed to
    // "shop_db", the user keeps its spaces, and port 1 is the lowest accepted.
    const Project second = model->config().projects.last();
    EXPECT_EQ(second.root, laravel + "/public");
    EXPECT_EQ(second.port, 1);
    EXPECT_EQ(second.databaseName, QStringLiteral("shop_db"));
    EXPECT_EQ(second.databaseUser, QStringLiteral(" spaced user "));
    EXPECT_EQ(second.databasePassword, QStringLiteral("pw"));
    ASSERT_TRUE(waitForDatabaseJob());
    // Three projects on disk: the second import was saved after both jobs failed.
    EXPECT_EQ(savedConfig().projects.size(), 3);
}

TEST_F(ProjectImport, TheDatabaseIsBeingCreatedUntilAServerThatNeverAnswersFails)
{
    // A MySQL server that takes the connection and never says a word.
    QTcpServer silent;
    // Port 0 lets the system choose; serverPort reads it back below.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> held;
    // Keeping every accepted socket open means the client connects but never receives a server
    // greeting.
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection())
            held.append(socket);
    });
    Platform quick = platform.platform;
    // A 3 s creation limit, so the job ends by its own timeout well within the 60 s wait below.
    quick.mysqlTimeLimits.databaseCreationMs = 3000;
    // The model built below reads the config the fixture model saved.
    ASSERT_TRUE(TestEnvironment::configWritten(*model));
    auto importing = std::make_unique<AppModel>(quick);
    importing->modifyConfig([&](AppConfig& c) {
        c.mysqlHost = QStringLiteral("127.0.0.1");
        c.mysqlPort = silent.serverPort();
    });
    QStringList said;
    // Every status the importing model sets, in order, from its first one.
    QObject::connect(importing.get(), &AppModel::statusMessageChanged, importing.get(),
                     [&] { said << importing->statusMessage(); });

    ASSERT_TRUE(importing->addProject("Quiet Shop", makeSite(path("quiet")), 9310, "", "root", ""));
    ASSERT_TRUE(waitUntil([&] { return importing->statusMessage().startsWith("Website imported, but "); }, 60000))
        << importing->statusMessage().toStdString();
    EXPECT_FALSE(held.isEmpty()) << "the client reached the silent server";
    // Exactly two: "Creating", then the failure, with nothing between them while the server stays
    // silent.
    ASSERT_EQ(said.size(), 2) << said.join(u'|').toStdString();
    EXPECT_EQ(said[0], QStringLiteral("Website imported. Creating database quiet-shop..."));
    EXPECT_TRUE(said[1].contains(QStringLiteral("quiet-shop"))) << said[1].toStdString();
    ASSERT_TRUE(TestEnvironment::configWritten(*importing));
    // Destroyed here: at scope end `said` would go first, and the connected lambda appends to it.
    importing.reset();
}

TEST_F(ProjectImport, ProjectEnvIsExact)
{
    model->modifyConfig([&](AppConfig& c) {
        c.mysqlHost = "db.local";
        c.mysqlPort = 3307;
        c.mysqlUser = "admin";
        c.mysqlPassword = "global";
    });
    Project full = makeProject("shop", "Shop", path("shop"), 8082);
    full.databaseName = "shop_db";
    full.databaseUser = "shopper";
    full.databasePassword = "s3cret";
    // With all three fields given, the project's database, user and password are used, while host
    // and port come from the global config. Lines are joined by "\n", and the last has no newline.
    EXPECT_EQ(model->projectEnv(full), QStringLiteral("APP_URL=http://localhost:8082\n"
                                                      "APP_URL_ALT=http://127.0.0.1:8082\n"
                                                      "DB_CONNECTION=mysql\n"
                                                      "DB_HOST=db.local\n"
                                                      "DB_PORT=3307\n"
                                                      "DB_DATABASE=shop_db\n"
                                                      "DB_USERNAME=shopper\n"
                                                      "DB_PASSWORD=s3cret"));

    Project blank = makeProject("my-blog", "My Blog", path("blog"), 9001);
    blank.databaseName = "";
    blank.databaseUser = "";
    blank.databasePassword = "";
    // With empty fields, DB_DATABASE falls back to the id "my-blog", and the user and password to
    // the global "admin" and "global".
    EXPECT_EQ(model->projectEnv(blank), QStringLiteral("APP_URL=http://localhost:9001\n"
                                                       "APP_URL_ALT=http://127.0.0.1:9001\n"
                                                       "DB_CONNECTION=mysql\n"
                                                       "DB_HOST=db.local\n"
                                                       "DB_PORT=3307\n"
                                                       "DB_DATABASE=my-blog\n"
                                                       "DB_USERNAME=admin\n"
                                                       "DB_PASSWORD=global"));

    Project spaces = blank;
    spaces.databaseUser = " ";
    spaces.databasePassword = " ";
    // A single space counts as given: it is written as is, not replaced by the global value.
    EXPECT_TRUE(model->projectEnv(spaces).endsWith(QStringLiteral("\nDB_USERNAME= \nDB_PASSWORD= ")));
}

TEST_F(ProjectImport, PathEditStopsARunningProjectAndSaves)
{
    const quint16 port = freePort();
    const QString oldRoot = makeSite(path("old"));
    const QString laravel = path("laravel");
    writeFile(laravel + "/artisan", "");
    // A Laravel target, so the new root is expected to be its public folder.
    makeSite(laravel + "/public");
    const Project p = makeProject("edit", "Edit Me", oldRoot, port);
    model->modifyConfig([&](AppConfig& c) { c.projects = {p}; });
    model->startInternal(p);
    ASSERT_TRUE(waitRunning("edit"));
    // Kept to check below that the process itself has ended, not only its entry.
    const qint32 pid = model->runningProjects().value("edit");

    QStringList messages;
    // Records each status in order, so the stop message is seen to come before the update.
    QObject::connect(model.get(), &AppModel::statusMessageChanged, [&] { messages.append(model->statusMessage()); });
    // On a running project the edit stops the server first, then changes the root and saves.
    model->updateProjectPath(p, laravel);
    EXPECT_EQ(messages, (QStringList{"Edit Me stopped.", "Project path updated."}));
    EXPECT_FALSE(model->isRunning("edit"));
    EXPECT_FALSE(model->isStarting("edit"));
    EXPECT_FALSE(Process::exists(pid));
    EXPECT_EQ(model->config().projects.first().root, laravel + "/public");
    EXPECT_EQ(savedConfig().projects.first().root, laravel + "/public");

    // A stopped project is only re-pointed; the folder is not checked.
    model->setStatusMessage("x");
    // The status was first moved off "Project path updated.", so setting that message again is a
    // change of value.
    messages.clear();
    model->updateProjectPath(p, path("nowhere/"));
    EXPECT_EQ(messages, QStringList{"Project path updated."});
    // The trailing slash is dropped, and a folder that does not exist is accepted.
    EXPECT_EQ(model->config().projects.first().root, path("nowhere"));

    // A project no longer in the list: nothing.
    messages.clear();
    const AppConfig before = model->config();
    // "gone" is not in the config, so no status and no change follow.
    model->updateProjectPath(makeProject("gone", "Gone", oldRoot, 1), oldRoot);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(model->config(), before);
}

TEST_F(ProjectImport, DatabaseJobEndsWithTheModel)
{
    // A mysql client that waits for a gate the test holds, then records what it was asked to do.
    const QString record = path("client-arguments");
    const QString gate = path("gate");
    const QString client = path("bin/slow-mysql");
    // Waits for the gate file, then writes its arguments to a ".part" file and renames it, so the
    // record appears whole or not at all.
    writeScript(client, QStringLiteral("#!/bin/sh\nwhile [ ! -e '%2' ]; do sleep 0.05; done\n"
                                       "printf '%s\\n' \"$@\" > '%1.part'\nmv '%1.part' '%1'\n")
                            .arg(record, gate)
                            .toUtf8());
    Platform slow = platform.platform;
    // The model runs this script as its mysql client.
    slow.tools.mysql = {client};
    // The second model reads what the first one saved.
    ASSERT_TRUE(TestEnvironment::configWritten(*model));
    auto importing = std::make_unique<AppModel>(slow);

    // With user "nobody" and password "not-it", the client must still be given root, the global
    // user.
    ASSERT_TRUE(importing->addProject("Quick Quit", makeSite(path("quick")), 9300, "", "nobody", "not-it"));
    // The client is under way, held at the gate, with the global login.
    ASSERT_TRUE(waitUntil([&] { return !processesMentioning(client).isEmpty(); }, 30000));
    // The first launched process whose command line mentions the script.
    const QStringList arguments = procCmdline(launchedMentioning(client).value(0));
    EXPECT_TRUE(arguments.contains(QStringLiteral("--port=%1").arg(deadMySQLPort))) << arguments.join(' ').toStdString();
    EXPECT_TRUE(arguments.contains(QStringLiteral("--user=root"))) << arguments.join(' ').toStdString();
    // The third argument is expected to be --defaults-file=<path>; cutting the prefix leaves the
    // option file's path.
    const QString optionFile = arguments.value(2).mid(QStringLiteral("--defaults-file=").size());
    EXPECT_TRUE(QFileInfo::exists(optionFile)) << arguments.join(' ').toStdString();
    // Should the model wait for the job, the gate opens by itself after a while so that the
    // test fails instead of hanging.
    std::promise<void> released;
    // Opens the gate after 60 s unless released, so a model that waits for its job still returns.
    std::thread guard([&gate, done = released.get_future()]() {
        if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout)
            writeFile(gate, "guard");
    });
    // Destroying the model must end the job without waiting for the client.
    importing.reset();
    // Neither file yet means the reset returned while the client still sat at the gate: the guard
    // had not opened it, and the client had written nothing.
    const bool returnedAtTheGate = !QFileInfo::exists(gate) && !QFileInfo::exists(record);
    released.set_value();
    // Released and joined before any check, so the guard can never write the gate later.
    guard.join();
    EXPECT_TRUE(returnedAtTheGate) << "the model waited for the database job";

    // Quitting stopped the client: nothing of it is left to go on once the gate opens.
    EXPECT_TRUE(processesMentioning(client).isEmpty());
    // The option file with the login is removed as well.
    EXPECT_FALSE(QFileInfo::exists(optionFile));
    writeFile(gate, "open");
    // With the gate open, a client that survived would have written the record by now.
    EXPECT_FALSE(QFileInfo::exists(record));
}
