// The workspace model on real temporary folders: root resolution, listing, containment, display
// paths, loading limits, saving in place (also on a full disk and over a size limit), the
// debounced autosave, creating and deleting.
#include "platform/Dispatch.h"
#include "platform/FileSystem.h"
#include "support/SmallFilesystem.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"
#include "workspace/CodeIDEModel.h"
#include "workspace/CodeItemType.h"
#include "WorkspaceTestKit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using TestFiles::readBytes;
using TestFiles::writeFile;
using WorkspaceTestKit::projectAt;

namespace {

// Appends "/" to each folder's name so one list shows both order and kind; a folder "app" and a
// file "b.txt" become {"app/", "b.txt"}, and a folder listed after a file is visible in the
// comparison.
QStringList names(const QList<CodeFileItem>& items)
{
    QStringList result;
    for (const CodeFileItem& item : items)
        result.append(item.name() + (item.isDirectory ? QStringLiteral("/") : QString()));
    return result;
}

// Selects `file` and lets its text, read off the main thread, arrive.
void select(CodeIDEModel& model, const QUrl& file)
{
    // The text arrives later, so this waits, spinning the event loop, until the loading flag
    // clears. After 10000 ms the EXPECT records a failure but the test goes on with whatever state
    // the model has.
    model.selectFile(file);
    EXPECT_TRUE(QTest::qWaitFor([&model]() { return !model.isLoadingFile(); }, 10000));
}

// On a failed stat the zero-filled struct is still returned, and the EXPECT reports which path
// failed, so later comparisons fail visibly rather than crash.
struct stat statOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// Every test gets a fresh temporary folder whose "site" subfolder is the project root. Entries
// such as "site2" or "outside" can then sit beside the root, still inside the temporary folder.
class CodeIDEModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp ends the test before its body runs, so no test uses an invalid
        // folder.
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/site");
        QDir().mkpath(root);
        // Points the XDG data location into the temporary folder, so each test starts with its own
        // empty data folder instead of the user's.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/data")));
    }

    // Joins without normalising, so a relative path with ".." (as in the containment test) reaches
    // the model unchanged.
    QString at(const QString& relative) const { return root + u'/' + relative; }
    QUrl url(const QString& relative) const { return QUrl::fromLocalFile(at(relative)); }

    // Replaces any earlier model, destroying it. Constructing a model lists the tree once, which
    // is why fresh models report tree revision 1.
    CodeIDEModel& open()
    {
        model = std::make_unique<CodeIDEModel>(projectAt(root));
        return *model;
    }

    // Opens `relative` (written with `bytes` first) and checks that it is editable.
    CodeIDEModel& openFile(const QString& relative, const QByteArray& bytes)
    {
        writeFile(at(relative), bytes);
        // Reuses the model if one exists, so a second openFile selects in the same workspace;
        // otherwise it builds one after the file is already on disk.
        CodeIDEModel& m = model ? *model : open();
        select(m, url(relative));
        EXPECT_TRUE(m.isEditable()) << m.statusMessage().toStdString();
        return m;
    }

    // Declared before `model`, so members are destroyed in reverse: the model goes first, and the
    // folder it works in is removed last.
    QTemporaryDir dir;
    QString root;
    // Held by pointer so open() can replace it and openFile() can tell whether one exists yet.
    std::unique_ptr<CodeIDEModel> model;
};

} // namespace

// ---- Item types -------------------------------------------------------------------------------

TEST(CodeItemTypes, RawValuesRoundTripAndNoOtherTextIsAType)
{
    // Raw values are the capitalised words, exactly as written.
    EXPECT_EQ(CodeItemTypes::rawValue(CodeItemType::file), QStringLiteral("File"));
    EXPECT_EQ(CodeItemTypes::rawValue(CodeItemType::folder), QStringLiteral("Folder"));
    for (const CodeItemType type : {CodeItemType::file, CodeItemType::folder})
        EXPECT_EQ(CodeItemTypes::fromRawValue(CodeItemTypes::rawValue(type)), type);
    // Matching is exact: other case, surrounding spaces, a plural or a synonym gives no type
    // rather than a guess.
    for (const char* other : {"", "file", "FOLDER", " File", "Folder ", "Files", "Directory"})
        EXPECT_FALSE(CodeItemTypes::fromRawValue(QString::fromUtf8(other)).has_value()) << other;
}

// ---- Root, listing, containment, display paths ------------------------------------------------

TEST_F(CodeIDEModelTest, RootResolution)
{
    // One root case: the folder handed to the project, an optional "artisan" entry, and the root
    // that must result.
    struct Case {
        const char* given;   // relative to the temporary folder
        const char* artisan; // entry created beside the last folder, or nullptr
        bool artisanIsFolder;
        const char* expected;
    };
    // An "artisan" file or folder beside "public" lifts the root to the parent. Without one, or
    // with "Public" in other case, the given folder stays. "dots/./x/../public" resolves to
    // "dots/public" and so to "dots", and the trailing slash of "site/" is dropped.
    const Case cases[] = {
        {"laravel/public", "laravel/artisan", false, "laravel"},
        {"laravel2/public", "laravel2/artisan", true, "laravel2"},
        {"plain/public", nullptr, false, "plain/public"},
        {"upper/Public", "upper/artisan", false, "upper/Public"},
        {"dots/./x/../public", "dots/artisan", false, "dots"},
        {"site/", nullptr, false, "site"},
    };
    // Each case builds its own tree under the temporary folder; the "site/" case reuses the
    // fixture's root folder.
    for (const Case& c : cases) {
        const QString given = dir.path() + u'/' + QString::fromUtf8(c.given);
        QDir().mkpath(given);
        if (c.artisan) {
            const QString artisan = dir.path() + u'/' + QString::fromUtf8(c.artisan);
            if (c.artisanIsFolder)
                QDir().mkpath(artisan);
            else
                writeFile(artisan, "<?php\n");
        }
        // A local model, so the fixture's `model` is untouched by these cases.
        CodeIDEModel m(projectAt(given));
        EXPECT_EQ(m.rootURL().toLocalFile(), dir.path() + u'/' + QString::fromUtf8(c.expected)) << c.given;
        // A fresh model targets the root for new items, has listed the tree exactly once, and has
        // nothing selected or editable.
        EXPECT_EQ(m.selectedDirectory(), m.rootURL()) << c.given;
        EXPECT_EQ(m.statusMessage(), QStringLiteral("Project tree refreshed.")) << c.given;
        EXPECT_EQ(m.treeRevision(), 1) << c.given;
        EXPECT_FALSE(m.selectedFile().has_value());
        EXPECT_FALSE(m.isEditable());
        EXPECT_TRUE(m.content().isEmpty());
    }
}

TEST_F(CodeIDEModelTest, ListingPutsFoldersFirstInCaseInsensitiveOrderWithoutGitAndLinks)
{
    // ".git" is left out but ".github" is kept, so the exclusion matches the whole name, not a
    // prefix.
    for (const char* folder : {"zeta", "Config", "assets", ".git", ".github"})
        QDir().mkpath(at(QString::fromUtf8(folder)));
    for (const char* file : {"b.txt", "A.txt", ".env", "artisan"})
        writeFile(at(QString::fromUtf8(file)), "x");
    // Links to a folder, to a file and to nowhere; none of them appears in the expected listing.
    ASSERT_EQ(::symlink(QFile::encodeName(at("assets")).constData(), QFile::encodeName(at("link-dir")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(at("b.txt")).constData(), QFile::encodeName(at("link-file")).constData()), 0);
    ASSERT_EQ(::symlink("/nowhere", QFile::encodeName(at("dangling")).constData()), 0);

    CodeIDEModel& m = open();
    // Folders come before files, each group compared without case. "A.txt" precedes "artisan"
    // because "a" ties and "." sorts before "r"; ".github" and ".env" lead because "." sorts
    // before letters.
    EXPECT_EQ(names(m.rootItems()), (QStringList{QStringLiteral(".github/"), QStringLiteral("assets/"),
                                                 QStringLiteral("Config/"), QStringLiteral("zeta/"),
                                                 QStringLiteral(".env"), QStringLiteral("A.txt"),
                                                 QStringLiteral("artisan"), QStringLiteral("b.txt")}));
    // Listing the root by URL gives the same items the model keeps for the root.
    EXPECT_EQ(m.items(m.rootURL()), m.rootItems());
    // A ".git" below the root is left out too; an unreadable or outside folder lists nothing.
    QDir().mkpath(at("assets/.git"));
    // Written after the model was built, yet listed below, so items() reads the disk when called.
    writeFile(at("assets/app.js"), "x");
    EXPECT_EQ(names(m.items(url("assets"))), QStringList{QStringLiteral("app.js")});
    EXPECT_TRUE(m.items(url("missing")).isEmpty());
    // The temporary folder is the root's parent, outside the project, so it lists nothing even
    // though it exists.
    EXPECT_TRUE(m.items(QUrl::fromLocalFile(dir.path())).isEmpty());
}

// Names that differ only in case compare equal, and the model must keep them in the order the file
// system returned them.
TEST_F(CodeIDEModelTest, NamesThatCompareEqualKeepTheListingOrder)
{
    for (const char* file : {"readme", "README", "ReadMe", "Readme"})
        writeFile(at(QString::fromUtf8(file)), "x");
    QStringList listed;
    // The expected order is taken from the raw listing, because the file system, not the test,
    // decides it.
    const auto entries = FileSystem::listDirectory(root);
    ASSERT_TRUE(entries.has_value());
    for (const auto& entry : *entries)
        listed.append(entry.name);
    EXPECT_EQ(names(open().rootItems()), listed);
}

TEST_F(CodeIDEModelTest, ContainmentRefusesSiblingsWithTheSamePrefixAndOutwardLinks)
{
    // "site2" starts with the root's name "site", so a plain string-prefix test would wrongly
    // count it as inside.
    const QString sibling = dir.path() + QStringLiteral("/site2");
    writeFile(sibling + QStringLiteral("/x.php"), "<?php");
    // A link inside the root that leads to the sibling; following it lands outside the project.
    ASSERT_EQ(::symlink(QFile::encodeName(sibling).constData(), QFile::encodeName(at("out")).constData()), 0);
    writeFile(at("in.php"), "<?php");
    QDir().mkpath(at("inner"));
    // A link that leads to a folder that is itself inside the root.
    ASSERT_EQ(::symlink(QFile::encodeName(at("inner")).constData(), QFile::encodeName(at("inward")).constData()), 0);
    CodeIDEModel& m = open();

    // Three routes outside: the absolute path, through the "out" link, and through "..", which
    // at() passes on without normalising.
    for (const QUrl& outside : {QUrl::fromLocalFile(sibling + QStringLiteral("/x.php")), url("out/x.php"),
                                url("../site2/x.php")}) {
        select(m, outside);
        EXPECT_EQ(m.statusMessage(), QStringLiteral("This file is outside the project folder.")) << outside.toString().toStdString();
        EXPECT_FALSE(m.selectedFile().has_value());
        EXPECT_FALSE(m.selectedTreeItem().has_value());
        // An outside path cannot be deleted either, even as a file item.
        EXPECT_FALSE(m.canDelete(CodeFileItem{outside, false}));
    }
    // Listing through the outward link gives nothing, and choosing it as the target leaves the
    // target at the root.
    EXPECT_TRUE(m.items(url("out")).isEmpty());
    m.selectDirectory(url("out"));
    EXPECT_EQ(m.selectedDirectory(), m.rootURL());

    // A link that stays inside is inside.
    m.selectDirectory(url("inward"));
    // The target keeps the link's own path rather than the resolved "inner".
    EXPECT_EQ(m.selectedDirectory(), url("inward"));
}

TEST_F(CodeIDEModelTest, DisplayPaths)
{
    writeFile(at("app/Http/Kernel.php"), "<?php\n");
    QDir().mkpath(at("app/Models"));
    CodeIDEModel& m = open();

    select(m, url("app/Http/Kernel.php"));
    // Status messages name files by their path below the root.
    EXPECT_EQ(m.statusMessage(), QStringLiteral("app/Http/Kernel.php opened."));
    m.selectDirectory(url("app"));
    EXPECT_EQ(m.statusMessage(), QStringLiteral("New items will be created in app."));
    EXPECT_EQ(m.selectedTreeItem(), (CodeFileItem{url("app"), true}));

    // The root itself is shown by its folder name, not as an empty path.
    EXPECT_EQ(m.displayPath(m.rootURL()), QStringLiteral("site"));
    EXPECT_EQ(m.displayPath(url("app/Models")), QStringLiteral("app/Models"));
    // The root's own path again further down stays in the result.
    const QString nested = QStringLiteral("vendor") + root + QStringLiteral("/x.php");
    EXPECT_EQ(m.displayPath(url(nested)), nested);
    writeFile(at(nested), "x");
    select(m, url(nested));
    EXPECT_EQ(m.statusMessage(), nested + QStringLiteral(" opened."));
}

// ---- Loading ----------------------------------------------------------------------------------

TEST_F(CodeIDEModelTest, LoadingLimitsAndRefusals)
{
    // One loading case: the file's bytes, whether it must open, and the status expected on a
    // refusal.
    struct Case {
        const char* name;
        QByteArray bytes;
        bool opens;
        const char* status; // for refusals
    };
    // The exact maximum opens and one byte more is refused. A NUL byte, a lone Latin-1 byte, and a
    // three-byte encoded surrogate (which UTF-8 forbids) count as non-UTF-8. Empty files and valid
    // multi-byte UTF-8 open.
    const Case cases[] = {
        {"exact.txt", QByteArray(CodeIDEModel::maximumFileSize, 'a'), true, nullptr},
        {"over.txt", QByteArray(CodeIDEModel::maximumFileSize + 1, 'a'), false, "File is larger than 5 MB and was not opened."},
        {"zero.php", QByteArray("<?php\0echo 1;", 13), false, "Binary or non-UTF-8 files cannot be edited."},
        {"latin1.txt", QByteArray("caf\xe9 cr\xe8me\n"), false, "Binary or non-UTF-8 files cannot be edited."},
        {"surrogate.txt", QByteArray("\xed\xa0\x80"), false, "Binary or non-UTF-8 files cannot be edited."},
        {"empty.txt", QByteArray(), true, nullptr},
        {"utf8.txt", QByteArray("caf\xc3\xa9\n"), true, nullptr},
    };
    // A file in a sub-folder, so each case can show whether the target folder moves.
    writeFile(at("sub/start.php"), "<?php // start\n");
    CodeIDEModel& m = open();
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        writeFile(at(name), c.bytes);
        // Start from an open file in a sub-folder each time.
        select(m, url(QStringLiteral("sub/start.php")));
        ASSERT_TRUE(m.isEditable());
        select(m, url(name));
        // Even a refused file becomes the selected file and tree item; only its content and
        // editability differ.
        EXPECT_EQ(m.selectedFile(), url(name)) << c.name;
        EXPECT_EQ(m.selectedTreeItem(), (CodeFileItem{url(name), false})) << c.name;
        EXPECT_EQ(m.isEditable(), c.opens) << c.name;
        if (c.opens) {
            EXPECT_EQ(m.content().toUtf8(), c.bytes) << c.name;
            EXPECT_EQ(m.statusMessage(), name + QStringLiteral(" opened.")) << c.name;
            // An opened file at the root makes the root the target folder.
            EXPECT_EQ(m.selectedDirectory(), m.rootURL()) << c.name;
        } else {
            EXPECT_TRUE(m.content().isEmpty()) << c.name;
            EXPECT_EQ(m.statusMessage(), QString::fromUtf8(c.status)) << c.name;
            // The folder of the file open before stays the target.
            EXPECT_EQ(m.selectedDirectory(), url(QStringLiteral("sub"))) << c.name;
        }
    }
    // Unreadable information: nothing but the tree item changes.
    select(m, url(QStringLiteral("sub/start.php")));
    // The file does not exist, so its information cannot be read: the open file and its text stay
    // and only the tree item moves.
    select(m, url(QStringLiteral("gone.php")));
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Could not read file information."));
    EXPECT_EQ(m.selectedFile(), url(QStringLiteral("sub/start.php")));
    EXPECT_TRUE(m.isEditable());
    EXPECT_EQ(m.content(), QStringLiteral("<?php // start\n"));
    EXPECT_EQ(m.selectedTreeItem(), (CodeFileItem{url(QStringLiteral("gone.php")), false}));
}

TEST_F(CodeIDEModelTest, FifosSocketsAndFoldersAreRefusedWithoutWaiting)
{
    // Opening a FIFO for reading blocks until a writer appears, so reading it like a regular file
    // would hang. The 2000 ms bound shows the refusal comes from the file type, not a read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0644), 0);
    QDir().mkpath(at("folder"));
    CodeIDEModel& m = open();
    // One clock covers both selections, so a hang on either exceeds the bound.
    QElapsedTimer clock;
    clock.start();
    for (const char* name : {"pipe", "folder"}) {
        select(m, url(QString::fromUtf8(name)));
        EXPECT_EQ(m.selectedFile(), url(QString::fromUtf8(name)));
        EXPECT_FALSE(m.isEditable());
        // A folder selected as a file gets the same refusal message as a binary file.
        EXPECT_EQ(m.statusMessage(), QStringLiteral("Binary or non-UTF-8 files cannot be edited.")) << name;
    }
    EXPECT_LT(clock.elapsed(), 2000);

    // A FIFO put in place of the open file does not hold the save either.
    openFile(QStringLiteral("index.php"), "<?php\n");
    ASSERT_TRUE(QFile::remove(at("index.php")));
    // A FIFO now stands at the open file's path; opening it for writing would block without a
    // reader.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("index.php")).constData(), 0644), 0);
    m.setContent(QStringLiteral("<?php echo 1;\n"));
    clock.restart();
    // The save must fail quickly with a reason instead of waiting on the FIFO.
    EXPECT_FALSE(m.saveNow());
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(m.statusMessage().startsWith(QStringLiteral("Could not save file: "))) << m.statusMessage().toStdString();
}

TEST_F(CodeIDEModelTest, TextRoundTripsByteForByte)
{
    // Byte-order mark, CR LF, a lone CR, no-break space, line separator, tab, no final newline.
    const QByteArray bytes("\xef\xbb\xbf<?php\r\necho 'a\xc2\xa0" "b';\rx\xe2\x80\xa8y\t");
    CodeIDEModel& m = openFile(QStringLiteral("index.php"), bytes);
    // The byte-order mark, line ends and special spaces survive the conversion to editor text
    // unchanged.
    EXPECT_EQ(m.content().toUtf8(), bytes);
    m.setContent(m.content() + QStringLiteral("z"));
    ASSERT_TRUE(m.saveNow());
    EXPECT_EQ(readBytes(at("index.php")), bytes + "z");
}

// ---- Saving -----------------------------------------------------------------------------------

TEST_F(CodeIDEModelTest, SaveKeepsTheFileItselfModeAndHardLinks)
{
    // A long first text, so the shorter save below shows the file is cut to length; leftover old
    // bytes would show in the comparison.
    CodeIDEModel& m = openFile(QStringLiteral("index.php"), "<?php echo 'a long old text that is cut';\n");
    // A mode other than the default, so a save that made a new file would be seen in the mode
    // check.
    ASSERT_EQ(::chmod(QFile::encodeName(at("index.php")).constData(), 0640), 0);
    // A hard link shares the inode. Writing into the same file updates both names, while writing a
    // new file and renaming it over the old one would give a new inode and break the link.
    ASSERT_EQ(::link(QFile::encodeName(at("index.php")).constData(), QFile::encodeName(at("linked.php")).constData()), 0);
    const struct stat before = statOf(at("index.php"));

    // First a text shorter than the old one (the file must shrink), then one longer than any
    // before (it must grow).
    for (const QString& text : {QStringLiteral("<?php echo 'b';\n"), QStringLiteral("<?php echo 'a longer new text than any before';\n")}) {
        m.setContent(text);
        ASSERT_TRUE(m.saveNow());
        EXPECT_EQ(m.statusMessage(), QStringLiteral("Saved index.php."));
        const struct stat after = statOf(at("index.php"));
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_EQ(readBytes(at("index.php")), text.toUtf8());
        EXPECT_EQ(readBytes(at("linked.php")), text.toUtf8());
    }
}

TEST_F(CodeIDEModelTest, UnchangedTextIsNotWrittenSoChangesOnDiskSurvive)
{
    // The open file is changed on disk with no edit in the editor; switching away must not write
    // the old text back over it.
    writeFile(at("b.php"), "<?php // b\n");
    CodeIDEModel& m = openFile(QStringLiteral("a.php"), "<?php // a\n");
    // A checkout or a formatter changes the file meanwhile.
    writeFile(at("a.php"), "<?php // changed on disk\n");
    select(m, url(QStringLiteral("b.php")));
    EXPECT_EQ(m.statusMessage(), QStringLiteral("b.php opened."));
    EXPECT_EQ(readBytes(at("a.php")), QByteArray("<?php // changed on disk\n"));
    writeFile(at("b.php"), "<?php // b changed\n");
    // With nothing edited, a save succeeds without writing, so the change made on disk stays.
    EXPECT_TRUE(m.saveNow());
    EXPECT_EQ(readBytes(at("b.php")), QByteArray("<?php // b changed\n"));
    // With no edit of its own, the workspace takes the new text in.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return m.content() == QStringLiteral("<?php // b changed\n"); }, 5000));
    EXPECT_EQ(m.statusMessage(), QStringLiteral("b.php changed on disk and was reloaded."));

    // An edit that restores the saved text lets the scheduled save run, which writes nothing.
    const struct stat before = statOf(at("b.php"));
    // An edit followed by its undo: each contentChanged call schedules the autosave, and the final
    // text equals what is on disk.
    m.setContent(QStringLiteral("<?php // b edited\n"));
    m.contentChanged();
    m.setContent(QStringLiteral("<?php // b changed\n"));
    m.contentChanged();
    EXPECT_TRUE(m.isSavePending());
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !m.isSavePending(); }, 3000));
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Saved b.php."));
    const struct stat after = statOf(at("b.php"));
    // Same inode and the same modification time to the nanosecond show nothing was written, even
    // though the status reads "Saved b.php.".
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(CodeIDEModelTest, TenEditsMakeOneWriteAfterTheLast)
{
    CodeIDEModel& m = openFile(QStringLiteral("index.php"), "<?php\n");
    // Timers are driven by hand from here on, so time passes only through advance().
    WorkspaceTestKit::ManualDelays delays;
    delays.install(m);
    QSignalSpy status(&*model, &CodeIDEModel::statusMessageChanged);
    for (int i = 1; i <= 10; ++i) {
        // Edit i appends i "x" characters, so the tenth leaves "<?php\n" followed by ten "x".
        m.setContent(QStringLiteral("<?php\n") + QString(i, u'x'));
        m.contentChanged();
        EXPECT_EQ(m.statusMessage(), QStringLiteral("Saving...")) << "edit " << i;
        EXPECT_TRUE(m.isSavePending());
        delays.advance(100);
        // 100 ms after each edit the disk still holds the opened text.
        EXPECT_EQ(readBytes(at("index.php")), QByteArray("<?php\n")) << "edit " << i;
    }
    // Every edit replaced the wait before it; only the last one's is left.
    EXPECT_EQ(delays.started(), 10);
    // Processes queued deferred deletions before counting, so only waits still alive are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(delays.pending(), 1);

    // The last edit is 100 ms old: nothing is written until its full delay has passed.
    delays.advance(CodeIDEModel::autosaveDelayMs - 100 - 1);
    EXPECT_EQ(readBytes(at("index.php")), QByteArray("<?php\n"));
    EXPECT_TRUE(m.isSavePending());
    // The final millisecond completes the delay and the single write happens.
    delays.advance(1);
    EXPECT_EQ(readBytes(at("index.php")), QByteArray("<?php\nxxxxxxxxxx"));
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Saved index.php."));
    EXPECT_FALSE(m.isSavePending());
    // "Saving..." once, then "Saved index.php." once.
    EXPECT_EQ(status.count(), 2);

    // Nothing is left to happen later: no wait, no work handed to another thread.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(delays.pending(), 0);
    // Ten whole delays and a drained dispatch queue must change nothing, proving no second save
    // was queued anywhere.
    delays.advance(10 * CodeIDEModel::autosaveDelayMs);
    ASSERT_TRUE(Dispatch::drainForTesting());
    EXPECT_EQ(status.count(), 2);
    EXPECT_EQ(readBytes(at("index.php")), QByteArray("<?php\nxxxxxxxxxx"));
}

TEST_F(CodeIDEModelTest, LoadsAndRefusedFilesScheduleNothing)
{
    CodeIDEModel& m = openFile(QStringLiteral("index.php"), "<?php\n");
    // Reporting a change when the text equals the loaded text schedules nothing.
    m.contentChanged();
    EXPECT_FALSE(m.isSavePending());
    writeFile(at("bin.dat"), QByteArray("\0\1", 2));
    // A refused file cannot be edited: typing into it schedules nothing, and saving succeeds
    // without touching its bytes.
    select(m, url(QStringLiteral("bin.dat")));
    m.setContent(QStringLiteral("typed into nothing"));
    m.contentChanged();
    EXPECT_FALSE(m.isSavePending());
    EXPECT_TRUE(m.saveNow());
    EXPECT_EQ(readBytes(at("bin.dat")), QByteArray("\0\1", 2));
}

TEST_F(CodeIDEModelTest, AFileDeletedOnDiskIsSaidOnceAndMadeAgainOnlyByChoice)
{
    CodeIDEModel& m = openFile(QStringLiteral("index.php"), "<?php\n");
    QSignalSpy deleted(&m, &CodeIDEModel::deletedOnDiskChanged);
    // The open file vanishes from disk while the editor still holds it.
    ASSERT_TRUE(QFile::remove(at("index.php")));
    m.setContent(QStringLiteral("<?php echo 2;\n"));
    m.contentChanged();
    // The autosave runs, finds the file gone, and reports that instead of making it again.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !m.isSavePending(); }, 3000));
    EXPECT_EQ(m.statusMessage(), QStringLiteral("index.php was deleted on disk."));
    EXPECT_TRUE(m.isDeletedOnDisk());
    // The deleted flag changed exactly once.
    EXPECT_EQ(deleted.count(), 1);
    EXPECT_FALSE(QFile::exists(at("index.php")));
    EXPECT_EQ(m.content(), QStringLiteral("<?php echo 2;\n"));

    // Further keystrokes schedule nothing and say nothing new; a save asked for does not make it.
    m.setContent(QStringLiteral("<?php echo 3;\n"));
    m.contentChanged();
    EXPECT_FALSE(m.isSavePending());
    EXPECT_FALSE(m.saveNow());
    EXPECT_EQ(m.statusMessage(), QStringLiteral("index.php was deleted on disk."));
    EXPECT_FALSE(QFile::exists(at("index.php")));

    // Keeping the text makes the file again, with a new file's mode; the next edit saves as usual.
    m.keepEditorText();
    EXPECT_FALSE(m.isDeletedOnDisk());
    // Two signals: once when the flag was set and once when it was cleared.
    EXPECT_EQ(deleted.count(), 2);
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Saved index.php."));
    EXPECT_EQ(readBytes(at("index.php")), QByteArray("<?php echo 3;\n"));
    // umask has no read-only form, so it is set to 0 and restored at once. With a umask of 022 the
    // expected mode is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(statOf(at("index.php")).st_mode & 0777, 0666 & ~mask);
    m.setContent(QStringLiteral("<?php echo 4;\n"));
    EXPECT_TRUE(m.saveNow());
    EXPECT_EQ(readBytes(at("index.php")), QByteArray("<?php echo 4;\n"));

    // Deleted again with the folder: keeping fails and says why; closing keeps the unsaved text in
    // the folder of save copies.
    ASSERT_TRUE(QDir(root).removeRecursively());
    m.setContent(QStringLiteral("<?php echo 5;\n"));
    EXPECT_FALSE(m.saveNow());
    EXPECT_EQ(m.statusMessage(), QStringLiteral("index.php was deleted on disk."));
    // The folder is gone, so making the file again fails and the status gives the reason.
    m.keepEditorText();
    EXPECT_TRUE(m.statusMessage().startsWith(QStringLiteral("Could not save file: "))) << m.statusMessage().toStdString();
    // Closing succeeds because the unsaved text is first written to the save-copy folder.
    EXPECT_TRUE(m.closeFile());
    EXPECT_FALSE(m.selectedFile().has_value());
    EXPECT_FALSE(m.isEditable());
    const QStringList copies = QDir(FileSystem::saveCopyFolder()).entryList(QDir::Files);
    // Exactly one copy, holding the last unsaved text.
    ASSERT_EQ(copies.size(), 1);
    const QString copy = FileSystem::saveCopyFolder() + u'/' + copies.first();
    EXPECT_EQ(readBytes(copy), QByteArray("<?php echo 5;\n"));
    EXPECT_EQ(m.statusMessage(), QStringLiteral("index.php was closed. Your text was kept in ") + copy + u'.');
}

TEST_F(CodeIDEModelTest, AFailedSaveStopsTheSelectionOnceThenKeepsTheText)
{
    writeFile(at("b.php"), "<?php // b\n");
    CodeIDEModel& m = openFile(QStringLiteral("a.php"), "<?php // a\n");
    // An unsaved edit, then the file is removed, so the save made before switching files will
    // fail.
    m.setContent(QStringLiteral("<?php // unsaved work\n"));
    m.contentChanged();
    ASSERT_TRUE(QFile::remove(at("a.php")));

    // The first choice of another file is stopped: the failed save keeps a.php selected with its
    // text.
    select(m, url(QStringLiteral("b.php")));
    EXPECT_EQ(m.selectedFile(), url(QStringLiteral("a.php")));
    EXPECT_EQ(m.content(), QStringLiteral("<?php // unsaved work\n"));
    EXPECT_TRUE(m.isEditable());
    EXPECT_EQ(m.statusMessage(), QStringLiteral("a.php was deleted on disk."));

    // Choosing again lets the unsaved text go, kept in the folder of save copies first.
    select(m, url(QStringLiteral("b.php")));
    EXPECT_EQ(m.selectedFile(), url(QStringLiteral("b.php")));
    EXPECT_EQ(m.content(), QStringLiteral("<?php // b\n"));
    const QStringList copies = QDir(FileSystem::saveCopyFolder()).entryList(QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readBytes(FileSystem::saveCopyFolder() + u'/' + copies.first()), QByteArray("<?php // unsaved work\n"));
    EXPECT_TRUE(m.statusMessage().startsWith(QStringLiteral("b.php opened. Your text of a.php was kept in ")))
        << m.statusMessage().toStdString();

    // A new edit after a stop makes the next failure stop the selection again.
    m.setContent(QStringLiteral("<?php // more\n"));
    ASSERT_TRUE(QFile::remove(at("b.php")));
    select(m, url(QStringLiteral("a.php")));
    EXPECT_EQ(m.selectedFile(), url(QStringLiteral("b.php")));
}

TEST_F(CodeIDEModelTest, ASaveOnAFullDiskKeepsTheOldBytes)
{
    // A small file system is mounted here when the environment allows it; otherwise the test is
    // skipped with the reason.
    SmallFilesystem disk(dir.path() + QStringLiteral("/small"));
    if (!disk.isMounted())
        GTEST_SKIP() << SmallFilesystem::skipReason(disk.problem()).toStdString();

    // The root moves onto the small disk. No model exists yet, so openFile creates one there.
    root = disk.path() + QStringLiteral("/site");
    QDir().mkpath(root);
    // About 20 KB of old text, so a save that emptied the file before writing would lose visible
    // bytes.
    QByteArray old = "<?php\n" + QByteArray(20000, 'o') + "\n";
    CodeIDEModel& m = openFile(QStringLiteral("index.php"), old);
    ASSERT_TRUE(disk.fill());

    // About 60 KB, larger than the old text, so the write needs space the full disk lacks.
    m.setContent(QStringLiteral("<?php\n") + QString(60000, u'n'));
    EXPECT_FALSE(m.saveNow());
    EXPECT_TRUE(m.statusMessage().startsWith(QStringLiteral("Could not save file: "))) << m.statusMessage().toStdString();
    // The failed save left the old bytes whole, so nothing was cut before the space was known.
    EXPECT_EQ(readBytes(at("index.php")), old);
    // Still dirty: the next save tries again, and succeeds once there is room.
    ASSERT_TRUE(disk.makeRoom());
    // The text is still unsaved, so this save tries again and now succeeds.
    EXPECT_TRUE(m.saveNow());
    EXPECT_EQ(readBytes(at("index.php")), m.content().toUtf8());

    // A shorter text needs no new space and saves on a full disk.
    ASSERT_TRUE(disk.fill());
    // Shorter than what is on disk, so it fits in the file's existing space and saves on a full
    // disk.
    m.setContent(QStringLiteral("<?php // short\n"));
    EXPECT_TRUE(m.saveNow());
    EXPECT_EQ(readBytes(at("index.php")), QByteArray("<?php // short\n"));
}

TEST_F(CodeIDEModelTest, ASaveOverTheFileSizeLimitKeepsTheOldBytes)
{
    // About 2 KB, under the 4096-byte limit set below, so the old file itself is within the limit.
    const QByteArray old = "<?php\n" + QByteArray(2000, 'o') + "\n";
    CodeIDEModel& m = openFile(QStringLiteral("index.php"), old);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes RLIMIT_FSIZE; ignoring it makes the
    // write fail with an error instead.
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // 4096 bytes, well below the roughly 10 KB text saved next.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    m.setContent(QStringLiteral("<?php\n") + QString(10000, u'n'));
    const bool saved10k = m.saveNow();
    // The disk is read before the limit and handler are restored, and the checks come after, so
    // the rest of the run writes without the limit.
    const QByteArray onDisk = readBytes(at("index.php"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved10k);
    EXPECT_TRUE(m.statusMessage().startsWith(QStringLiteral("Could not save file: "))) << m.statusMessage().toStdString();
    EXPECT_EQ(onDisk, old);
}

// ---- Creating ---------------------------------------------------------------------------------

TEST_F(CodeIDEModelTest, CreateRefusesBadNamesAndExistingEntries)
{
    writeFile(at("exists.php"), "x");
    // A dangling link counts as an existing entry even though its target is missing.
    ASSERT_EQ(::symlink("/nowhere", QFile::encodeName(at("dangling")).constData()), 0);
    CodeIDEModel& m = open();
    const QString invalid = QStringLiteral("Use a valid name without / or : characters.");
    const QString exists = QStringLiteral("An item with this name already exists.");
    // Empty or whitespace-only names, "." and ".." after trimming, "/" and ":" and a NUL are
    // invalid; names that match an existing entry after trimming are taken.
    const struct {
        QString name;
        QString status;
    } cases[] = {
        {QString(), invalid},
        {QStringLiteral("  \n\t "), invalid},
        {QStringLiteral("."), invalid},
        {QStringLiteral(" .. "), invalid},
        {QStringLiteral("a/b.php"), invalid},
        {QStringLiteral("a:b.php"), invalid},
        {QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), invalid},
        {QStringLiteral("exists.php"), exists},
        {QStringLiteral(" exists.php "), exists},
        {QStringLiteral("dangling"), exists},
    };
    for (const auto& c : cases) {
        // Files and folders are refused for the same reasons with the same messages.
        for (bool folder : {false, true}) {
            EXPECT_FALSE(m.createItem(c.name, folder)) << c.name.toStdString();
            EXPECT_EQ(m.statusMessage(), c.status) << c.name.toStdString();
        }
    }
    // No refusal relisted the tree, and the existing file kept its bytes.
    EXPECT_EQ(m.treeRevision(), 1);
    EXPECT_EQ(readBytes(at("exists.php")), QByteArray("x"));
}

TEST_F(CodeIDEModelTest, CreateMakesTrimmedItemsAndOpensANewFile)
{
    QDir().mkpath(at("app"));
    CodeIDEModel& m = open();
    m.selectDirectory(url(QStringLiteral("app")));

    QSignalSpy created(&m, &CodeIDEModel::itemCreated);
    // The name is trimmed, newline included, before the folder is made.
    EXPECT_TRUE(m.createItem(QStringLiteral("  Models \n"), true));
    EXPECT_TRUE(QFileInfo(at("app/Models")).isDir());
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Folder Models created."));
    // The new folder becomes the tree item, but new items still go into "app".
    EXPECT_EQ(m.selectedDirectory(), url(QStringLiteral("app")));
    EXPECT_EQ(m.selectedTreeItem(), (CodeFileItem{url(QStringLiteral("app/Models")), true}));
    // Shown in place: the tree is not listed again.
    EXPECT_EQ(m.treeRevision(), 1);
    ASSERT_EQ(created.count(), 1);
    // The signal carries the new item, wrapped as a variant.
    EXPECT_EQ(created.at(0).at(0).value<CodeFileItem>(), (CodeFileItem{url(QStringLiteral("app/Models")), true}));

    // A new file is made empty and opened at once, with its path below the root in the status.
    EXPECT_TRUE(m.createItem(QStringLiteral(" User.php "), false));
    EXPECT_TRUE(QFileInfo(at("app/User.php")).isFile());
    EXPECT_EQ(QFileInfo(at("app/User.php")).size(), 0);
    EXPECT_EQ(m.selectedFile(), url(QStringLiteral("app/User.php")));
    EXPECT_TRUE(m.isEditable());
    EXPECT_TRUE(m.content().isEmpty());
    EXPECT_EQ(m.statusMessage(), QStringLiteral("app/User.php opened."));

    // The target folder vanished from disk.
    m.selectDirectory(url(QStringLiteral("app/Models")));
    ASSERT_TRUE(QDir(at("app/Models")).removeRecursively());
    for (bool folder : {true, false}) {
        EXPECT_FALSE(m.createItem(QStringLiteral("Post"), folder));
        EXPECT_TRUE(m.statusMessage().startsWith(QStringLiteral("Could not create item: "))) << m.statusMessage().toStdString();
        // Something follows the prefix, so the message says why the creation failed.
        EXPECT_GT(m.statusMessage().size(), QStringLiteral("Could not create item: ").size());
        EXPECT_FALSE(QFileInfo::exists(at("app/Models")));
    }
}

TEST_F(CodeIDEModelTest, ItemsCreatedInTheRootTakeTheirPlaceInTheListing)
{
    QDir().mkpath(at("app"));
    writeFile(at("composer.json"), "{}");
    CodeIDEModel& m = open();
    // The first three are created in the root, which is still the target for a fresh model.
    EXPECT_TRUE(m.createItem(QStringLiteral("zeta.php"), false));
    EXPECT_TRUE(m.createItem(QStringLiteral("Bin"), true));
    EXPECT_TRUE(m.createItem(QStringLiteral("Alpha.md"), false));
    m.selectDirectory(m.rootURL());
    EXPECT_TRUE(m.createItem(QStringLiteral("assets"), true));
    EXPECT_EQ(m.rootItems(), m.items(m.rootURL()));
    // The inserts follow the listing rules: folders "app", "assets", "Bin" in case-insensitive
    // order, then the files.
    EXPECT_EQ(names(m.rootItems()), (QStringList{QStringLiteral("app/"), QStringLiteral("assets/"), QStringLiteral("Bin/"),
                                                 QStringLiteral("Alpha.md"), QStringLiteral("composer.json"),
                                                 QStringLiteral("zeta.php")}));
    // Still revision 1: created items were inserted in place, without listing the tree again.
    EXPECT_EQ(m.treeRevision(), 1);
}

TEST_F(CodeIDEModelTest, RootItemsTellTheirObserversWhenTheyChange)
{
    writeFile(at("index.php"), "<?php\n");
    CodeIDEModel& m = open();
    QList<QStringList> seen;
    // Records the root listing at each change signal.
    QObject::connect(&m, &CodeIDEModel::rootItemsChanged, [&] { seen << names(m.rootItems()); });
    // A refresh that finds the same listing emits nothing.
    m.refreshTree();
    EXPECT_TRUE(seen.isEmpty()) << "the same listing is no change";
    // Creating emits at once, while a file added outside the model appears only after the next
    // refresh.
    EXPECT_TRUE(m.createItem(QStringLiteral("zeta.php"), false));
    writeFile(at("added-outside.txt"), "x");
    m.refreshTree();
    EXPECT_EQ(seen, (QList<QStringList>{{QStringLiteral("index.php"), QStringLiteral("zeta.php")},
                                       {QStringLiteral("added-outside.txt"), QStringLiteral("index.php"),
                                        QStringLiteral("zeta.php")}}));
}

// ---- Deleting ---------------------------------------------------------------------------------

TEST_F(CodeIDEModelTest, CanDelete)
{
    writeFile(at("a.php"), "x");
    QDir().mkpath(at("app"));
    CodeIDEModel& m = open();
    EXPECT_FALSE(m.canDelete(std::nullopt));
    EXPECT_FALSE(m.canDelete(CodeFileItem{m.rootURL(), true}));
    // The root written with "/./" is still the root, so the path is normalised before comparing.
    EXPECT_FALSE(m.canDelete(CodeFileItem{QUrl::fromLocalFile(root + QStringLiteral("/./")), true}));
    EXPECT_TRUE(m.canDelete(CodeFileItem{url(QStringLiteral("a.php")), false}));
    EXPECT_TRUE(m.canDelete(CodeFileItem{url(QStringLiteral("app")), true}));
    // Deleting the root is refused with a message, and the folder stays.
    EXPECT_FALSE(m.deleteItem(CodeFileItem{m.rootURL(), true}));
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Select a file or folder inside the project to delete."));
    EXPECT_TRUE(QFileInfo(root).isDir());
}

TEST_F(CodeIDEModelTest, DeletingTheFolderOfTheOpenFileClearsTheEditor)
{
    CodeIDEModel& m = openFile(QStringLiteral("app/Http/Kernel.php"), "<?php\n");
    WorkspaceTestKit::ManualDelays delays;
    delays.install(m);
    m.setContent(QStringLiteral("<?php // pending\n"));
    m.contentChanged();
    ASSERT_TRUE(m.isSavePending());
    ASSERT_EQ(delays.pending(), 1);
    // The deleted folder contains the open file, whose autosave is pending.
    EXPECT_TRUE(m.deleteItem(CodeFileItem{url(QStringLiteral("app")), true}));
    EXPECT_FALSE(QFileInfo::exists(at("app")));
    EXPECT_FALSE(m.selectedFile().has_value());
    EXPECT_FALSE(m.isEditable());
    EXPECT_TRUE(m.content().isEmpty());
    EXPECT_FALSE(m.isSavePending());
    EXPECT_FALSE(m.selectedTreeItem().has_value());
    // The editor is cleared and the target falls back to the root.
    EXPECT_EQ(m.selectedDirectory(), m.rootURL());
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Folder app deleted."));
    // The autosave was cancelled: its time passing writes nothing back.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(delays.pending(), 0);
    // Even after ten delays and a drained queue the pending save wrote nothing and did not remake
    // "app".
    delays.advance(10 * CodeIDEModel::autosaveDelayMs);
    ASSERT_TRUE(Dispatch::drainForTesting());
    EXPECT_FALSE(QFileInfo::exists(at("app")));
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Folder app deleted."));
}

TEST_F(CodeIDEModelTest, DeletingAnotherItemKeepsThePendingAutosave)
{
    writeFile(at("other.php"), "x");
    CodeIDEModel& m = openFile(QStringLiteral("index.php"), "<?php\n");
    m.setContent(QStringLiteral("<?php // pending\n"));
    m.contentChanged();
    // The deleted file is not the open one, so the selection, the text and the scheduled autosave
    // remain.
    EXPECT_TRUE(m.deleteItem(CodeFileItem{url(QStringLiteral("other.php")), false}));
    EXPECT_EQ(m.statusMessage(), QStringLiteral("File other.php deleted."));
    EXPECT_EQ(m.selectedFile(), url(QStringLiteral("index.php")));
    EXPECT_EQ(m.content(), QStringLiteral("<?php // pending\n"));
    // The autosave still runs and writes the pending text.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return readBytes(at("index.php")) == "<?php // pending\n"; }, 3000));
    // "index.php" and "index.php-old": the plain path test does not take one for the other.
    writeFile(at("index.php-old"), "x");
    EXPECT_TRUE(m.deleteItem(CodeFileItem{url(QStringLiteral("index.php-old")), false}));
    EXPECT_TRUE(m.isEditable());
}

TEST_F(CodeIDEModelTest, DeletingAFolderRemovesLinksButNotWhatTheyPointTo)
{
    const QString outside = dir.path() + QStringLiteral("/outside");
    writeFile(outside + QStringLiteral("/keep.txt"), "keep");
    writeFile(at("app/file.txt"), "x");
    QDir().mkpath(at("app/deep"));
    // Links out of the folder, to an outside folder and to an outside file; deleting must remove
    // the links, not follow them.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(at("app/to-dir")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/keep.txt")).constData(),
                        QFile::encodeName(at("app/deep/to-file")).constData()), 0);
    CodeIDEModel& m = open();
    EXPECT_TRUE(m.deleteItem(CodeFileItem{url(QStringLiteral("app")), true}));
    EXPECT_FALSE(FileSystem::entryExists(at("app")));
    EXPECT_EQ(readBytes(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));

    // An entry that cannot be removed reports why and stays listed: a read-only mount when the
    // test may mount one, else a folder without write permission.
    const QString locked = at(QStringLiteral("locked"));
    writeFile(locked + QStringLiteral("/x.txt"), "x");
    bool mounted = false;
    // Mounting needs privileges; when it works, the mount hides the x.txt written before, so the
    // file is written again on the new mount.
    if (::mount("tmpfs", QFile::encodeName(locked).constData(), "tmpfs", 0, "size=64k") == 0) {
        mounted = true;
        writeFile(locked + QStringLiteral("/x.txt"), "x");
        // Remounted read-only, so removing x.txt fails for any user.
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(locked).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    } else {
        // Without a mount, a folder without write permission stops the removal of its entries.
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    }
    // Root ignores permission bits, so the chmod fallback blocks nothing as root and the check is
    // skipped then.
    if (mounted || ::geteuid() != 0) {
        m.refreshTree();
        EXPECT_FALSE(m.deleteItem(CodeFileItem{QUrl::fromLocalFile(locked + QStringLiteral("/x.txt")), false}));
        EXPECT_TRUE(m.statusMessage().startsWith(QStringLiteral("Could not delete item: "))) << m.statusMessage().toStdString();
        EXPECT_TRUE(QFileInfo::exists(locked + QStringLiteral("/x.txt")));
    }
    // Undo the lock so the temporary folder can be removed afterwards.
    if (mounted)
        ::umount2(QFile::encodeName(locked).constData(), MNT_DETACH);
    else
        ::chmod(QFile::encodeName(locked).constData(), 0755);
}
