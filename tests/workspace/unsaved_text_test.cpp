// Text that cannot be saved is never dropped, in the application window: with the website on a
// full, read-only or immutable 1 MB tmpfs (mounted by the test as root), Done, choosing another
// file and quitting keep the text in Save copies, named with the website; when even that fails,
// Done, closing the window and the quit keys leave the workspace open and say why. Also a file
// deleted on disk: one message and the bar's two choices.
#include "app/AppModel.h"
#include "app/ContentView.h"
#include "app/SablewickhavenApp.h"
#include "platform/FileSystem.h"
#include "services/ProjectRow.h"
#include "services/ProjectsPage.h"
#include "support/SmallFilesystem.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"
#include "workspace/CodeFileTree.h"
#include "workspace/CodeIDEModel.h"
#include "workspace/CodeIDEView.h"
#include "workspace/CodeEditorTextView.h"
#include "workspace/CodeTextEditor.h"
#include "app/ElidedLabel.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

#include <unistd.h>

using TestEnvironment::waitUntil;
using TestFiles::readBytes;
using TestFiles::writeFile;

namespace {

// Takes the file's first page and a little of its second when grown by what the tests type: a
// full tmpfs then refuses the save, which a shorter file would fit into the page it has.
const QByteArray kWeb = "<?php\n" + QByteArray(4083, '/') + "\n";

// Three ways the website's file system refuses a save; block() applies one and unblock() undoes
// all three.
enum class Blocked { full, readOnly, immutable };

// Gives the text for SCOPED_TRACE and for the typed line, so each case types a different line and
// its kept copy can be told apart.
const char* nameOf(Blocked b)
{
    switch (b) {
    case Blocked::full:
        return "full";
    case Blocked::readOnly:
        return "read-only";
    case Blocked::immutable:
        return "immutable";
    }
    return "";
}

// Three ways the editor lets go of the text it could not save.
enum class Leaving { done, anotherFile, quit };

const char* nameOf(Leaving l)
{
    switch (l) {
    case Leaving::done:
        return "Done";
    case Leaving::anotherFile:
        return "another file";
    case Leaving::quit:
        return "quit";
    }
    return "";
}

// True only when the process starts, ends within 30 s, exits normally and returns 0; a program
// that cannot be started also gives false.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}


// A fixture for a test that calls start() first; after each case a test may call unblock() and
// openWindow() to begin again with a fresh window.
class UnsavedTextTest : public ::testing::Test {
protected:
    // The website, on a 1 MB tmpfs of its own when `smallDisk` (skipped where it cannot be mounted),
    // and the application's window.
    void start(bool smallDisk)
    {
        ASSERT_TRUE(dir.isValid());
        mountPoint = dir.path() + QStringLiteral("/small");
        QDir().mkpath(mountPoint);
        // Without a small disk the website sits on the temporary folder's own file system and
        // `disk` stays null, so block() and unblock() must not be used then.
        if (smallDisk) {
            disk = std::make_unique<SmallFilesystem>(mountPoint);
            if (!disk->isMounted())
                GTEST_SKIP() << SmallFilesystem::skipReason(disk->problem()).toStdString();
        }
        site = mountPoint + QStringLiteral("/shop");
        writeFile(at("routes/web.php"), kWeb);
        writeFile(at("other.php"), "<?php // other\n");
        // Save copies go under this data folder, which copyFolder() spells out as
        // "data/Kovani/Save copies".
        env.set("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/data")));

        project.id = QStringLiteral("shop");
        project.name = QStringLiteral("Shop");
        project.root = site;
        project.port = 8090;
        SablewickhavenApp::prepare(*qApp);
        t = TestEnvironment::makePlatform(dir.path() + QStringLiteral("/app"));
        openWindow();
    }

    // The window goes first, while the website's files are still in place; the immutable flag is
    // cleared before the small file system is released, since a file with +i can be neither
    // changed nor deleted.
    void TearDown() override
    {
        window.reset();
        // No small disk: nothing was mounted or flagged.
        if (!disk)
            return;
        // Its result is ignored; the flag may never have been set.
        run(QStringLiteral("chattr"), {QStringLiteral("-i"), at("routes/web.php")});
        disk.reset();
    }

    void openWindow()
    {
        window = std::make_unique<ContentView>(t.platform);
        window->setTerminationHandler([]() {});
        // The only project, so page->rows().first() in openAndType() is this website.
        window->model().modifyConfig([this](AppConfig& c) { c.projects = {project}; });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The projects section, so page() can be cast to a ProjectsPage.
        window->setSection(AppSection::projects);
    }

    QString at(const QString& relative) const { return site + u'/' + relative; }

    CodeIDEView* workspace() const { return qobject_cast<CodeIDEView*>(window->codeWorkspace()); }

    void tap(const QString& relative)
    {
        // rowOf() gives a negative row for a path not shown, e.g. web.php before "routes" is
        // tapped open.
        CodeFileTreeRows& rows = workspace()->fileTree()->rows();
        const int row = rows.rowOf(at(relative));
        ASSERT_GE(row, 0) << relative.toStdString();
        rows.tap(row);
        // The wait also covers a tap that only opens a folder or is refused.
        ASSERT_TRUE(waitUntil([this] { return !workspace()->model().isLoadingFile(); }, 10000));
    }

    // Opens the workspace on routes/web.php, types `typed` at its end and waits for the autosave's
    // outcome.
    void openAndType(const QString& typed)
    {
        auto* page = qobject_cast<ProjectsPage*>(window->page());
        ASSERT_NE(page, nullptr);
        ASSERT_FALSE(page->rows().isEmpty());
        QTest::mouseClick(page->rows().first()->codeIDEButton(), Qt::LeftButton);
        ASSERT_NE(workspace(), nullptr);
        tap(QStringLiteral("routes"));
        tap(QStringLiteral("routes/web.php"));
        ASSERT_NE(workspace()->editor(), nullptr);
        QWidget* text = workspace()->editor()->textView();
        text->setFocus();
        // Ctrl+End puts the caret after kWeb, so a kept copy holds kWeb followed by the typed
        // text.
        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(text, typed);
        // Waits for the autosave to end whatever its outcome; on a blocked disk it ends in
        // failure.
        ASSERT_TRUE(waitUntil([this] { return !workspace()->model().isSavePending(); }, 10000));
    }

    // GTEST_SKIP here returns only from this helper, so callers check IsSkipped() after it.
    void block(Blocked b)
    {
        switch (b) {
        case Blocked::full:
            // full and readOnly dereference `disk`, so they need start(true).
            ASSERT_TRUE(disk->fill());
            break;
        case Blocked::readOnly:
            ASSERT_TRUE(disk->setReadOnly(true));
            break;
        case Blocked::immutable:
            if (!run(QStringLiteral("chattr"), {QStringLiteral("+i"), at("routes/web.php")}))
                GTEST_SKIP() << "chattr +i does not work on this tmpfs";
            break;
        }
    }

    // Undoes all three blocks whichever was applied; each result is ignored.
    void unblock()
    {
        run(QStringLiteral("chattr"), {QStringLiteral("-i"), at("routes/web.php")});
        disk->setReadOnly(false);
        disk->makeRoom();
    }

    QString copyFolder() const { return dir.path() + QStringLiteral("/data/Kovani/Save copies"); }
    QStringList copies() const { return QDir(copyFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // Runs the event loop for `body`, then quits the application the way the window's quit does.
    int quitAfter(const std::function<void()>& body)
    {
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        QTimer::singleShot(0, qApp, body);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, []() { QCoreApplication::exit(99); });
        watchdog.start(20000);
        return QApplication::exec();
    }

    QTemporaryDir dir;
    QString mountPoint;
    // Null unless start(true) mounted a small disk.
    std::unique_ptr<SmallFilesystem> disk;
    QString site;
    Project project;
    TestEnvironment::ScopedEnvironment env;
    TestEnvironment::TestPlatform t;
    std::unique_ptr<ContentView> window;
};

} // namespace

// Runs 3 blocks × 3 ways of leaving = 9 cases, each on a fresh window.
TEST_F(UnsavedTextTest, TextThatCannotBeSavedIsKeptInSaveCopiesWhenTheEditorLetsGoOfIt)
{
    start(true);
    if (IsSkipped())
        return;
    for (const Blocked blocked : {Blocked::full, Blocked::readOnly, Blocked::immutable}) {
        for (const Leaving leaving : {Leaving::done, Leaving::anotherFile, Leaving::quit}) {
            SCOPED_TRACE(std::string(nameOf(blocked)) + ", " + nameOf(leaving));
            // Emptied so each case finds exactly its own copy.
            QDir(copyFolder()).removeRecursively();
            const QString typed = QStringLiteral("// typed while ") + QString::fromUtf8(nameOf(blocked));
            block(blocked);
            if (IsSkipped())
                return;
            openAndType(typed);
            CodeIDEView* view = workspace();
            ASSERT_NE(view, nullptr);
            const QString failure = view->statusLabel()->text();
            EXPECT_TRUE(failure.startsWith(QStringLiteral("Could not save file: "))) << failure.toStdString();
            // The failed autosave left the file as it was.
            EXPECT_EQ(readBytes(at("routes/web.php")), kWeb);

            switch (leaving) {
            case Leaving::done:
                // Once: the failure stays on screen. Twice: kept aside, and closed.
                QTest::mouseClick(view->doneButton(), Qt::LeftButton);
                // The first Done keeps the workspace open and writes no copy yet.
                EXPECT_TRUE(window->codeIDEProject().has_value());
                EXPECT_EQ(copies(), QStringList());
                QTest::mouseClick(view->doneButton(), Qt::LeftButton);
                EXPECT_FALSE(window->codeIDEProject().has_value());
                break;
            case Leaving::anotherFile:
                tap(QStringLiteral("other.php"));
                // The first tap is refused and web.php stays selected.
                EXPECT_EQ(view->model().selectedFile(), QUrl::fromLocalFile(at("routes/web.php")));
                EXPECT_EQ(copies(), QStringList());
                tap(QStringLiteral("other.php"));
                EXPECT_EQ(view->model().selectedFile(), QUrl::fromLocalFile(at("other.php")));
                EXPECT_TRUE(view->statusLabel()->text().startsWith(
                    QStringLiteral("other.php opened. Your text of routes/web.php was kept in ") + copyFolder() + u'/'))
                    << view->statusLabel()->text().toStdString();
                break;
            case Leaving::quit:
                // 0 means the quit went through, not the watchdog's 99.
                EXPECT_EQ(quitAfter([]() { QCoreApplication::quit(); }), 0);
                break;
            }

            const QStringList kept = copies();
            ASSERT_EQ(kept.size(), 1);
            // Named with the project name "Shop" and the file's base name "web".
            EXPECT_TRUE(kept.first().startsWith(QStringLiteral("Shop - web (unsaved "))) << kept.first().toStdString();
            EXPECT_TRUE(kept.first().endsWith(QStringLiteral(").php"))) << kept.first().toStdString();
            EXPECT_EQ(readBytes(copyFolder() + u'/' + kept.first()), kWeb + typed.toUtf8());
            EXPECT_EQ(readBytes(at("routes/web.php")), kWeb);

            // Replaces the window for the next case; the old one is destroyed by the assignment in
            // openWindow().
            unblock();
            openWindow();
        }
    }
}

TEST_F(UnsavedTextTest, TextThatCanBeNeitherSavedNorKeptKeepsTheWorkspaceOpen)
{
    start(true);
    if (IsSkipped())
        return;
    // The folder of save copies on the same read-only file system.
    env.set("XDG_DATA_HOME", QFile::encodeName(mountPoint + QStringLiteral("/data")));
    block(Blocked::readOnly);
    openAndType(QStringLiteral("// only here"));
    CodeIDEView* view = workspace();
    ASSERT_NE(view, nullptr);
    const QString notKept = QStringLiteral("Could not keep your text of routes/web.php in Save copies: ");

    // Three clicks: the save fails, then the copy fails, and the workspace still does not close.
    QTest::mouseClick(view->doneButton(), Qt::LeftButton);
    QTest::mouseClick(view->doneButton(), Qt::LeftButton);
    QTest::mouseClick(view->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(window->codeIDEProject().has_value());
    EXPECT_TRUE(view->statusLabel()->text().startsWith(notKept)) << view->statusLabel()->text().toStdString();
    EXPECT_TRUE(view->statusLabel()->text().endsWith(QStringLiteral(". It stays open here.")));
    EXPECT_TRUE(CodeIDEView::isFailure(view->statusLabel()->text()));

    // Another file twice: still the text here.
    tap(QStringLiteral("other.php"));
    tap(QStringLiteral("other.php"));
    EXPECT_EQ(view->model().selectedFile(), QUrl::fromLocalFile(at("routes/web.php")));
    EXPECT_TRUE(view->statusLabel()->text().startsWith(notKept));

    // Closing the window, which would quit the application, is refused.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->codeIDEProject().has_value());

    // So are the quit keys: the application goes on until the test ends it.
    QWidget* text = view->editor()->textView();
    // If Ctrl+Q quit, exec() would return 0 before the queued exit(5) ran; 5 shows the quit was
    // refused and the loop went on.
    const int quitKeyResult = quitAfter([text]() {
        QTest::keyClick(text, Qt::Key_Q, Qt::ControlModifier);
        QTimer::singleShot(0, qApp, []() { QCoreApplication::exit(5); });
    });
    EXPECT_EQ(quitKeyResult, 5) << "Ctrl+Q quit with the text only in the editor";
    EXPECT_TRUE(view->model().content().endsWith(QStringLiteral("// only here")));

    // Room again: Done saves and closes.
    unblock();
    QTest::mouseClick(view->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(window->codeIDEProject().has_value());
    EXPECT_TRUE(readBytes(at("routes/web.php")).endsWith("// only here"));
}

TEST_F(UnsavedTextTest, AFileDeletedOnDiskGivesOneMessageAndTheBarsChoices)
{
    // No small disk here: the file is only deleted, never blocked.
    start(false);
    openAndType(QStringLiteral("// saved"));
    CodeIDEView* view = workspace();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->statusLabel()->text(), QStringLiteral("Saved routes/web.php."));

    // Two rounds on the same file. After Save Again the file exists again with " more" added, so
    // in the Close File round the kept text ends "// saved more more".
    for (const bool saveAgain : {true, false}) {
        SCOPED_TRACE(saveAgain ? "Save Again" : "Close File");
        ASSERT_TRUE(QFile::remove(at("routes/web.php")));
        ASSERT_TRUE(waitUntil([&] { return view->diskChangeBar()->isVisible(); }, 10000));
        EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("routes/web.php was deleted on disk."));
        EXPECT_EQ(view->diskChangeLabel()->text(), QStringLiteral("routes/web.php was deleted on disk. Save it again, or close it."));
        EXPECT_EQ(view->keepTextButton()->accessibleName(), QStringLiteral("Save Again"));
        EXPECT_EQ(view->takeFileButton()->accessibleName(), QStringLiteral("Close File"));
        // Takes a screenshot only when the environment names a folder for it.
        if (saveAgain && !qEnvironmentVariableIsEmpty("KOVANI_SCREENSHOT_DIR")) {
            QApplication::processEvents();
            EXPECT_TRUE(view->grab().save(qEnvironmentVariable("KOVANI_SCREENSHOT_DIR") + QStringLiteral("/code-workspace-deleted-on-disk.png")));
        }

        // Keystrokes say nothing more and make nothing.
        QWidget* text = view->editor()->textView();
        QTest::keyClicks(text, QStringLiteral(" more"));
        EXPECT_FALSE(view->model().isSavePending());
        EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("routes/web.php was deleted on disk."));
        EXPECT_FALSE(QFileInfo::exists(at("routes/web.php")));

        if (saveAgain) {
            QTest::mouseClick(view->keepTextButton(), Qt::LeftButton);
            EXPECT_FALSE(view->diskChangeBar()->isVisible());
            EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Saved routes/web.php."));
            EXPECT_TRUE(readBytes(at("routes/web.php")).endsWith("// saved more"));
        } else {
            QTest::mouseClick(view->takeFileButton(), Qt::LeftButton);
            EXPECT_FALSE(view->diskChangeBar()->isVisible());
            EXPECT_FALSE(view->model().selectedFile().has_value());
            EXPECT_EQ(view->editor(), nullptr);
            // Save Again in the first round wrote no copy, so the one copy is from Close File.
            const QStringList kept = copies();
            ASSERT_EQ(kept.size(), 1);
            EXPECT_TRUE(readBytes(copyFolder() + u'/' + kept.first()).endsWith("// saved more more"));
            EXPECT_EQ(view->statusLabel()->text(),
                      QStringLiteral("routes/web.php was closed. Your text was kept in ") + copyFolder() + u'/' + kept.first() + u'.');
            EXPECT_FALSE(QFileInfo::exists(at("routes/web.php")));
        }
    }
}
