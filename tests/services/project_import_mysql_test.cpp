// An import creates its database in the private MariaDB server with the global credentials.
#include "services/ServerTestKit.h"
#include "support/MariaDbFixture.h"

using namespace ServerTestKit;
using TestEnvironment::waitUntil;

namespace {

// Imports against a live MariaDB fixture, with the model's global database login pointed at the
// fixture's root account.
class ProjectImportDatabase : public ServerTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MariaDbFixture::available()) << "the MariaDB fixture is not running";
        // Reset before the model is built, so the empty global password set below matches the root
        // account.
        MariaDbFixture::resetRootPassword();
        ServerTest::SetUp();
        model->modifyConfig([](AppConfig& c) {
            c.mysqlHost = "127.0.0.1";
            c.mysqlPort = MariaDbFixture::port();
            c.mysqlUser = "root";
            c.mysqlPassword = "";
        });
    }

    // True once the job has reported either way: the failure status, or the database present on
    // the server and named in the status. Gives up after 20 s.
    bool waitForJob(const QString& database)
    {
        return waitUntil([&] {
            return model->statusMessage().startsWith("Website imported, but ")
                || (MariaDbFixture::databases().contains(database) && model->statusMessage().contains(database));
        }, 20000);
    }
};

} // namespace

TEST_F(ProjectImportDatabase, ValidImportCreatesItsDatabaseWithTheGlobalCredentials)
{
    // Dropped first, so a database found afterwards can only come from this import.
    MariaDbFixture::dropDatabase("fixture-shop");
    const QString site = makeSite(path("shop"));
    // The project's own user and password are not what creates the database.
    ASSERT_TRUE(model->addProject("Fixture Shop", site, 9400, "", "nobody", "not-the-password"));
    // Ready only once it is made.
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Website imported. Creating database fixture-shop..."));
    // The "Creating" status stays until the background job reports, so this waits for an outcome
    // of either kind.
    ASSERT_TRUE(waitUntil([&] { return !model->statusMessage().startsWith("Website imported. Creating"); }, 20000));
    ASSERT_TRUE(waitForJob("fixture-shop")) << model->statusMessage().toStdString();
    EXPECT_TRUE(MariaDbFixture::databases().contains("fixture-shop"));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Website imported. Database fixture-shop is ready in shared phpAdmin."));
    // The id is the slug of the name, "Fixture Shop" to "fixture-shop", and it also names the
    // database when none is given.
    EXPECT_EQ(model->config().projects.last().id, QStringLiteral("fixture-shop"));
    MariaDbFixture::dropDatabase("fixture-shop");
}

TEST_F(ProjectImportDatabase, FailedCreationIsReportedAndTheProjectStays)
{
    MariaDbFixture::dropDatabase("refused_db");
    // A wrong global password makes the server refuse the creation.
    model->modifyConfig([](AppConfig& c) { c.mysqlPassword = "wrong-password"; });
    const QString site = makeSite(path("refused"));
    // The explicit database name "refused_db" is used instead of the slug "refused".
    ASSERT_TRUE(model->addProject("Refused", site, 9401, "refused_db", "root", ""));
    ASSERT_TRUE(waitUntil([&] { return model->statusMessage().startsWith("Website imported, but "); }, 20000))
        << model->statusMessage().toStdString();
    EXPECT_TRUE(model->statusMessage().contains("refused_db")) << model->statusMessage().toStdString();
    EXPECT_FALSE(MariaDbFixture::databases().contains("refused_db"));
    EXPECT_EQ(model->config().projects.last().id, QStringLiteral("refused"));
    // The empty password passed in was replaced by the global one, wrong as it is, and the project
    // stays despite the failed job.
    EXPECT_EQ(model->config().projects.last().databasePassword, QStringLiteral("wrong-password"));
}
