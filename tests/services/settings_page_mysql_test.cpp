// The settings page, driven through its widgets on the offscreen platform, against real PHP
// runtimes and the private MariaDB fixture.

#include "services/MySQLTestKit.h"
#include "platform/Dispatch.h"
#include "support/MariaDbFixture.h"
#include "support/TestEnvironment.h"

#include "app/ElidedLabel.h"
#include "app/PageRegistry.h"
#include "app/PasswordField.h"
#include "app/StatusPill.h"
#include "app/Theme.h"
#include "services/SettingsPage.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace MySQLTestKit;
using TestEnvironment::waitUntil;

namespace {

// Runs the system PHP at /usr/bin/php with a one-line script that prints its version, waits up to
// 20 seconds, and returns the trimmed standard output. If the binary is missing or prints nothing,
// the result is an empty string. The tests use it to build the expected picker entry and label for
// that runtime.
QString debianPhpVersion()
{
    QProcess php;
    php.start(QStringLiteral("/usr/bin/php"), {QStringLiteral("-r"), QStringLiteral("echo PHP_VERSION;")});
    php.waitForFinished(20000);
    return QString::fromUtf8(php.readAllStandardOutput()).trimmed();
}

// Collects the text of every entry in index order, so a whole picker can be compared against an
// expected list in one assertion.
QStringList items(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// Each test gets a platform rooted in a fresh temporary directory, with a fake PHP wrapper placed
// under the search prefix. When the MariaDB fixture is running, its root password is set to the
// page's default for the test and reset afterwards.
class SettingsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before any widget is built, so the palette colours the tests compare against
        // Theme::red and Theme::green are the ones the page uses.
        Theme::install();
        // Must come before the wrapper is made, because the wrapper's path is built from this
        // platform's phpSearchPrefix.
        t = TestEnvironment::makePlatform(dir.path());
        // The wrapper where Homebrew keeps PHP, and Debian's own PHP found through `which`.
        wrapper = std::make_unique<PhpWrapper>(t.platform.phpSearchPrefix + QStringLiteral("/opt/homebrew/bin"));
        // The `which` lookup is what finds /usr/bin/php, the third entry the picker test expects.
        t.platform.phpSearchWhich = true;
        // The mysql tools are emptied and brew points at a path inside the temporary directory
        // that nothing creates.
        t.platform.tools.mysql = {};
        t.platform.tools.mysqladmin = {};
        t.platform.tools.brew = {dir.path() + QStringLiteral("/no-brew")};
        // The password is only set when the fixture runs, so tests that need no server still run.
        // Tests that do need it assert availability themselves.
        if (MariaDbFixture::available())
            MariaDbFixture::resetRootPassword(QStringLiteral("kelp"));
    }
    void TearDown() override
    {
        // The reset with no argument runs after every test, so the next SetUp starts from the same
        // server state.
        if (MariaDbFixture::available())
            MariaDbFixture::resetRootPassword();
    }

    std::unique_ptr<AppModel> makeModel()
    {
        auto model = std::make_unique<AppModel>(t.platform);
        model->modifyConfig([&](AppConfig& c) {
            c.mysqlPort = MariaDbFixture::port();
            c.phpMyAdminPort = 18765;
        });
        model->saveConfig();
        return model;
    }

    // The scan's end is detected only through the status message leaving its checking text, with a
    // 20 second limit. Because the ASSERT sits in a helper, a failure returns from the helper and
    // still marks the test failed.
    void refresh(AppModel& model)
    {
        model.refreshPHPVersions();
        ASSERT_TRUE(waitUntil([&] { return model.statusMessage() != QStringLiteral("Checking installed PHP versions..."); },
                              20000));
    }

    QTemporaryDir dir;
    TestEnvironment::TestPlatform t;
    std::unique_ptr<PhpWrapper> wrapper;
};

} // namespace

// qobject_cast yields null for any widget that is not a SettingsPage, so the check proves the
// registered factory builds this page.
TEST_F(SettingsPageTest, IsTheRegisteredSettingsPage)
{
    auto model = makeModel();
    const SettingsPageFactory factory = PageRegistry::settingsPage();
    ASSERT_TRUE(bool(factory));
    std::unique_ptr<QWidget> page(factory(*model));
    EXPECT_NE(qobject_cast<SettingsPage*>(page.get()), nullptr);
}

TEST_F(SettingsPageTest, PickerListsRuntimesChoosingSavesRefreshingDoesNot)
{
    auto model = makeModel();
    refresh(*model);
    const QString debian = debianPhpVersion();
    SettingsPage page(*model);
    page.show();

    // Entries read "version - path". The wrapper reports 8.5.1, and the unsupported system runtime
    // carries the "(requires 8.5+)" suffix.
    const QString bundledEntry = BundledPhp::version() + QStringLiteral(" - ") + BundledPhp::binary();
    const QString wrapperEntry = QStringLiteral("8.5.1 - ") + wrapper->binary();
    const QString debianEntry = debian + QStringLiteral(" - /usr/bin/php (requires 8.5+)");
    // The expected order is bundled, wrapper, then system PHP.
    EXPECT_EQ(items(page.phpPicker()), (QStringList{bundledEntry, wrapperEntry, debianEntry}));
    // The refresh picked the newest supported runtime, the bundle's own.
    EXPECT_EQ(page.phpPicker()->currentText(), bundledEntry);
    EXPECT_EQ(page.selectedPHPLabel()->text(), QStringLiteral("Selected PHP ") + BundledPhp::version());
    EXPECT_TRUE(page.builtInPHPLabel()->isVisibleTo(&page));

    // Choosing the unsupported runtime is allowed and saved.
    page.phpPicker()->setFocus();
    QTest::keyClick(page.phpPicker(), Qt::Key_Down);
    QTest::keyClick(page.phpPicker(), Qt::Key_Down);
    EXPECT_EQ(model->config().selectedPhp, QStringLiteral("/usr/bin/php"));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("PHP version saved. Restart the active site to apply it."));
    EXPECT_TRUE(TestEnvironment::configWritten(*model));
    // The file on disk is decoded, not just model->config(), to prove the choice was actually
    // written.
    const std::optional<AppConfig> saved = ConfigCoding::decode(readBytes(model->configURL()));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->selectedPhp, QStringLiteral("/usr/bin/php"));
    EXPECT_EQ(page.phpPicker()->currentText(), debianEntry);
    EXPECT_EQ(page.selectedPHPLabel()->text(), QStringLiteral("Selected PHP ") + debian);

    // Refresh refills the list without choosing anything.
    EXPECT_TRUE(TestEnvironment::configWritten(*model));
    // The bytes are captured before the refresh, so the later comparison shows the refresh wrote
    // nothing.
    const QByteArray before = readBytes(model->configURL());
    QTest::mouseClick(page.refreshPHPButton(), Qt::LeftButton);
    // The checking message is already set when the click returns; the scan itself finishes later.
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Checking installed PHP versions..."));
    ASSERT_TRUE(waitUntil([&] { return model->statusMessage() != QStringLiteral("Checking installed PHP versions..."); },
                          20000));
    // The message after the refresh differs from the save message, so the refill did not count as
    // a new choice.
    EXPECT_NE(model->statusMessage(), QStringLiteral("PHP version saved. Restart the active site to apply it."));
    EXPECT_TRUE(TestEnvironment::configWritten(*model));
    EXPECT_EQ(readBytes(model->configURL()), before);
    // The saved system runtime stays selected after the refill, and the list still holds the same
    // three entries.
    EXPECT_EQ(page.phpPicker()->currentText(), debianEntry);
    EXPECT_EQ(items(page.phpPicker()).size(), 3);
}

// No scan runs here, so the page opens with an empty model. setPhpVersions and modifyConfig then
// drive the page directly, and the assertion right after each call shows the page updates without
// waiting.
TEST_F(SettingsPageTest, RuntimeLines)
{
    auto model = makeModel();
    SettingsPage page(*model);
    page.show();
    // No runtime at all.
    EXPECT_EQ(page.selectedPHPLabel()->text(), QStringLiteral("No PHP 8.5+ runtime found."));
    EXPECT_EQ(page.selectedPHPLabel()->palette().color(QPalette::WindowText), Theme::red());
    EXPECT_FALSE(page.builtInPHPLabel()->isVisibleTo(&page));
    EXPECT_EQ(page.phpPicker()->count(), 0);

    // These paths are only strings; nothing is read from them.
    const QString builtIn = QStringLiteral("/Applications/Kovani.app/Contents/Resources/php85/bin/php");
    const QString homebrew = QStringLiteral("/opt/homebrew/bin/php");
    model->setPhpVersions({PHPVersion{builtIn, QStringLiteral("8.5.0"), true},
                           PHPVersion{homebrew, QStringLiteral("8.5.2"), true}});
    model->modifyConfig([&](AppConfig& c) { c.selectedPhp = builtIn; });
    EXPECT_EQ(page.selectedPHPLabel()->text(), QStringLiteral("Selected PHP 8.5.0"));
    // The built-in line shows while the first entry here is selected and hides once the second is
    // selected.
    EXPECT_TRUE(page.builtInPHPLabel()->isVisibleTo(&page));
    EXPECT_EQ(page.builtInPHPLabel()->text(),
              QStringLiteral("Built-in PHP 8.5 runtime. No Homebrew or system PHP installation is required."));
    EXPECT_EQ(page.builtInPHPLabel()->palette().color(QPalette::WindowText), Theme::green());

    model->modifyConfig([&](AppConfig& c) { c.selectedPhp = homebrew; });
    EXPECT_FALSE(page.builtInPHPLabel()->isVisibleTo(&page));
    // The picker follows the stored selection to the second entry without any widget input.
    EXPECT_EQ(page.phpPicker()->currentIndex(), 1);

    // A selection naming no listed runtime leaves the picker without an entry.
    model->modifyConfig([&](AppConfig& c) { c.selectedPhp = QStringLiteral("/nowhere/php"); });
    // An unknown path gives index -1 instead of keeping the previous entry.
    EXPECT_EQ(page.phpPicker()->currentIndex(), -1);
}

TEST_F(SettingsPageTest, DatabaseBoxAndCheckDatabase)
{
    // Both checks below ping the real server, so the test stops here when the fixture is not
    // running.
    ASSERT_TRUE(MariaDbFixture::available());
    auto model = makeModel();
    SettingsPage page(*model);
    // A fixed size gives the status label a real width, which the three-line elision check further
    // down depends on.
    page.resize(900, 700);
    page.show();
    // The pill is green and reads mySQL before any ping answers.
    EXPECT_EQ(page.databasePill()->text(), QStringLiteral("mySQL"));
    EXPECT_EQ(page.databasePill()->color(), Theme::green());
    EXPECT_EQ(page.databaseStatusLabel()->text(), QStringLiteral("Checking database..."));

    // The ping runs in the background; its answer shows when it arrives.
    QTest::mouseClick(page.checkDatabaseButton(), Qt::LeftButton);
    // Up to 30 seconds are allowed for the background ping to report Running.
    ASSERT_TRUE(waitUntil([&] { return page.databaseStatusLabel()->text() == QStringLiteral("Running"); }, 30000));
    EXPECT_EQ(model->databaseStatus(), QStringLiteral("Running"));

    // A stopped server: its own text, at most three lines; the pill stays green.
    model->modifyConfig([](AppConfig& c) { c.mysqlPort = TestEnvironment::freePort(); });
    QTest::mouseClick(page.checkDatabaseButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model->isDatabaseRunning(); }, 30000));
    EXPECT_TRUE(page.databaseStatusLabel()->text().contains(QStringLiteral("Can't connect")));
    // The pill keeps its colour even though the status text now reports a failure.
    EXPECT_EQ(page.databasePill()->color(), Theme::green());
    // The tool's control characters (mysqladmin rings the bell) are kept in the model, not drawn.
    model->setDatabaseStatus(QStringLiteral("\amysqladmin: connect to server at '127.0.0.1' failed\r\n"));
    EXPECT_EQ(page.databaseStatusLabel()->text(), QStringLiteral("mysqladmin: connect to server at '127.0.0.1' failed\n"));
    EXPECT_TRUE(model->databaseStatus().startsWith(u'\a'));
    // 400 repetitions of five characters make 2000 characters, far more than three lines at this
    // width, so the label must elide.
    model->setDatabaseStatus(QStringLiteral("word ").repeated(400));
    EXPECT_LE(page.databaseStatusLabel()->displayedLines().size(), 3);
    EXPECT_TRUE(page.databaseStatusLabel()->isElided());
}

TEST_F(SettingsPageTest, GridShowsTheLoginAndTheInstalledLine)
{
    auto model = makeModel();
    model->modifyConfig([](AppConfig& c) {
        // The stored password is emptied to show that the page substitutes its default.
        c.mysqlPassword = QString();
        c.mysqlHost = QStringLiteral("127.0.0.1");
        c.mysqlPort = 3307;
        c.mysqlUser = QStringLiteral("root");
        // Appends 12 × 19 = 228 characters, a folder that is never created. This gives the elided
        // label a long path and leaves the installed line in its not-yet-installed state.
        c.phpMyAdminRoot += QStringLiteral("/") + QStringLiteral("a-long-folder-name-").repeated(12);
    });
    SettingsPage page(*model);
    // Checked before show(): the field is already filled when the page is constructed.
    EXPECT_EQ(page.currentPasswordField()->text(), QString());
    page.resize(700, 700);
    page.show();
    EXPECT_EQ(page.urlValue()->text(), QStringLiteral("http://localhost:18765"));
    EXPECT_EQ(page.serverValue()->text(), QStringLiteral("127.0.0.1:3307"));
    EXPECT_EQ(page.usernameValue()->text(), QStringLiteral("root"));
    // An empty stored password reads as the default, also in the current-password field.
    EXPECT_EQ(page.passwordValue()->text(), QStringLiteral("kelp"));
    EXPECT_EQ(page.currentPasswordField()->text(), QStringLiteral("kelp"));
    EXPECT_EQ(page.newPasswordField()->text(), QStringLiteral("kelp"));
    // Both password fields start masked.
    EXPECT_FALSE(page.currentPasswordField()->isPasswordVisible());
    EXPECT_FALSE(page.newPasswordField()->isPasswordVisible());
    // The long phpMyAdmin root is kept to one displayed line.
    EXPECT_EQ(page.phpMyAdminRootLabel()->displayedLines().size(), 1);
    // Plain text keeps the URL from being treated as rich text.
    EXPECT_EQ(page.urlValue()->textFormat(), Qt::PlainText);

    EXPECT_EQ(page.installedLabel()->text(), QStringLiteral("Will auto-install on first open."));
    // The folder is made first and the message set after, so when the message changes the page
    // already finds phpMyAdmin in place.
    QDir().mkpath(model->config().phpMyAdminRoot);
    model->setStatusMessage(QStringLiteral("phpMyAdmin installed."));
    EXPECT_EQ(page.installedLabel()->text(), QStringLiteral("Installed and auto-started."));

    // Blanks only disable the change; the current password takes no part.
    EXPECT_TRUE(page.changePasswordButton()->isEnabled());
    page.newPasswordField()->lineEdit()->clear();
    // Three spaces are enough to disable the button, so the new password is judged after blanks
    // are set aside.
    QTest::keyClicks(page.newPasswordField()->lineEdit(), QStringLiteral("   "));
    EXPECT_FALSE(page.changePasswordButton()->isEnabled());
    page.currentPasswordField()->lineEdit()->clear();
    // The current field is empty at this point, yet one character in the new field re-enables the
    // button.
    QTest::keyClicks(page.newPasswordField()->lineEdit(), QStringLiteral("x"));
    EXPECT_TRUE(page.changePasswordButton()->isEnabled());
    EXPECT_TRUE(page.openPhpMyAdminButton()->isEnabled());
}

// The field keeps following stored passwords only while the user has not typed into it.
TEST_F(SettingsPageTest, CurrentPasswordFieldFollowsAPasswordStoredLaterUntilTyped)
{
    // The page is shown before the start-up gives a new server its random password.
    auto model = makeModel();
    SettingsPage page(*model);
    page.show();
    ASSERT_EQ(page.currentPasswordField()->text(), QStringLiteral("kelp"));
    // A password stored after the page opened replaces the shown default in both the field and the
    // grid.
    model->modifyConfig([](AppConfig& c) { c.mysqlPassword = QStringLiteral("Random24CharactersFromRng"); });
    EXPECT_EQ(page.currentPasswordField()->text(), QStringLiteral("Random24CharactersFromRng"));
    EXPECT_EQ(page.passwordValue()->text(), QStringLiteral("Random24CharactersFromRng"));

    // What the user typed stays.
    page.currentPasswordField()->lineEdit()->selectAll();
    QTest::keyClicks(page.currentPasswordField()->lineEdit(), QStringLiteral("typed"));
    model->modifyConfig([](AppConfig& c) { c.mysqlPassword = QStringLiteral("another"); });
    EXPECT_EQ(page.currentPasswordField()->text(), QStringLiteral("typed"));
}

TEST_F(SettingsPageTest, PasswordFormChangesTheServerAndTheGrid)
{
    ASSERT_TRUE(MariaDbFixture::available());
    auto model = makeModel();
    SettingsPage page(*model);
    page.show();
    ASSERT_EQ(page.currentPasswordField()->text(), QStringLiteral("kelp"));

    QLineEdit* newEntry = page.newPasswordField()->lineEdit();
    newEntry->selectAll();
    // Leading and trailing spaces, a quote and a backslash (the C++ `\\` is one backslash)
    // exercise the quoting of the value sent to the server.
    QTest::keyClicks(newEntry, QStringLiteral(" new 'pass\\word "));
    QTest::mouseClick(page.changePasswordButton(), Qt::LeftButton);
    // The current field holds the new text at once, as typed.
    EXPECT_EQ(page.currentPasswordField()->text(), QStringLiteral(" new 'pass\\word "));
    EXPECT_EQ(page.newPasswordField()->text(), QStringLiteral(" new 'pass\\word "));
    ASSERT_TRUE(waitUntil([&] { return model->statusMessage() != QStringLiteral("Changing mySQL root password..."); }, 30000));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("mySQL password updated. phpAdmin login is now root/new 'pass\\word."));
    EXPECT_EQ(page.passwordValue()->text(), QStringLiteral("new 'pass\\word"));
    // After a successful change the page's database status comes back to Running against the new
    // password.
    EXPECT_TRUE(waitUntil([&] { return page.databaseStatusLabel()->text() == QStringLiteral("Running"); }, 30000));
    EXPECT_TRUE(MariaDbFixture::canLogin(QStringLiteral("root"), QStringLiteral("new 'pass\\word")));

    // A failing change still moves the typed password into the current field.
    page.currentPasswordField()->lineEdit()->selectAll();
    QTest::keyClicks(page.currentPasswordField()->lineEdit(), QStringLiteral("wrong"));
    newEntry->selectAll();
    QTest::keyClicks(newEntry, QStringLiteral("other"));
    QTest::mouseClick(page.changePasswordButton(), Qt::LeftButton);
    EXPECT_EQ(page.currentPasswordField()->text(), QStringLiteral("other"));
    ASSERT_TRUE(waitUntil([&] { return model->statusMessage() != QStringLiteral("Changing mySQL root password..."); }, 30000));
    EXPECT_TRUE(model->statusMessage().startsWith(QStringLiteral("Could not change mySQL password: ")));
    EXPECT_EQ(page.passwordValue()->text(), QStringLiteral("new 'pass\\word"));
}

TEST_F(SettingsPageTest, OpenPhpAdminCallsTheModel)
{
    auto model = makeModel();
    SettingsPage page(*model);
    page.show();
    QTest::mouseClick(page.openPhpMyAdminButton(), Qt::LeftButton);
    // The installing message is set before the click returns; the failure arrives later.
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Installing phpMyAdmin..."));
    // The test platform's download location has nothing behind it.
    ASSERT_TRUE(waitUntil([&] { return model->statusMessage() != QStringLiteral("Installing phpMyAdmin..."); }, 20000));
    EXPECT_TRUE(model->statusMessage().startsWith(QStringLiteral("phpMyAdmin download failed: ")));
    // The failed download leaves the installed line unchanged because no folder was created.
    EXPECT_EQ(page.installedLabel()->text(), QStringLiteral("Will auto-install on first open."));
}

TEST_F(SettingsPageTest, Screenshot)
{
    // The first image shows a running server, so the fixture is required.
    ASSERT_TRUE(MariaDbFixture::available());
    auto model = makeModel();
    refresh(*model);
    // The first screenshot is taken only after the ping reports Running.
    model->checkMySQL();
    ASSERT_TRUE(waitUntil([&] { return model->databaseStatus() == QStringLiteral("Running"); }, 30000));
    SettingsPage page(*model);
    page.resize(980, 760);
    page.show();
    // Queued work is drained before grabbing, so the image includes updates posted while the page
    // was built.
    ASSERT_TRUE(Dispatch::drainForTesting());
    const QString folder = qEnvironmentVariable("KOVANI_SCREENSHOT_DIR");
    // The test fails rather than writing images to an unspecified place when the screenshot folder
    // variable is unset.
    ASSERT_FALSE(folder.isEmpty());
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/settings-page.png");
    ASSERT_TRUE(page.grab().save(path));
    // A file over 1000 bytes rules out an empty image.
    EXPECT_GT(QFileInfo(path).size(), 1000);

    // The same page when things are missing: no supported runtime, no server, and phpMyAdmin
    // already in place.
    model->setPhpVersions({PHPVersion{QStringLiteral("/usr/bin/php"), debianPhpVersion(), false}});
    model->modifyConfig([](AppConfig& c) {
        c.selectedPhp = QStringLiteral("/usr/bin/php");
        c.mysqlPort = TestEnvironment::freePort();
    });
    model->setPhpVersions({PHPVersion{QStringLiteral("/usr/bin/php"), debianPhpVersion(), false}});
    model->checkMySQL();
    ASSERT_TRUE(waitUntil([&] { return !model->isDatabaseRunning(); }, 30000));
    // As in the grid test, the folder is made before the message that makes the page re-read its
    // installed state.
    QDir().mkpath(model->config().phpMyAdminRoot);
    model->setStatusMessage(QStringLiteral("phpMyAdmin installed."));
    ASSERT_TRUE(Dispatch::drainForTesting());
    ASSERT_TRUE(page.grab().save(folder + QStringLiteral("/settings-page-problems.png")));
}
