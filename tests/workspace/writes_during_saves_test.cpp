// Another program's write is never lost to a save: one landing between the save's last look at the
// file and its rename (driven by a hook in the save, where a real process writes the file in
// place) is kept in Save copies and shown in the change bar; a same-length change within one
// second on a file system of whole-second times (an ext2 image on a loop device, and a stand-in
// that gives the file whole-second times by hand) is noticed by its content.
#include "app/ElidedLabel.h"
#include "platform/FileSystem.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"
#include "workspace/CodeEditorTextView.h"
#include "workspace/CodeIDEModel.h"
#include "workspace/CodeIDEView.h"
#include "workspace/CodeTextEditor.h"
#include "WorkspaceTestKit.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using TestEnvironment::waitUntil;
using TestFiles::readBytes;
using TestFiles::writeFile;

namespace {

const QByteArray kOnDisk = "<?php // on disk\n";
const QByteArray kOurs = "<?php // ours, typed here\n";
const QByteArray kTheirs = "<?php // written by a formatter\n";
// As long as kOnDisk.
const QByteArray kSameLength = "<?php // ON DISK\n";

// Runs `script` with /bin/sh in `folder`, $TEXT being `text`, to its end.
void shell(const QString& folder, const char* script, const QByteArray& text = {})
{
    QProcess sh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TEXT"), QString::fromUtf8(text));
    sh.setProcessEnvironment(env);
    sh.setWorkingDirectory(folder);
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(script)});
    ASSERT_TRUE(sh.waitForFinished(30000));
    ASSERT_EQ(sh.exitCode(), 0) << sh.readAllStandardError().toStdString();
}

// What another program does to index.php: rewrites it in place, as `printf > file` does.
void writeInPlace(const QString& folder, const QByteArray& text)
{
    shell(folder, "printf '%s' \"$TEXT\" > index.php", text);
}

struct stat statOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

bool sameStamp(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec
        && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Calls `write` from inside every save, just before its rename, once.
class WriteBeforeRename {
public:
    explicit WriteBeforeRename(std::function<void()> write)
    {
        FileSystem::setBeforeReplaceHook([this, write = std::move(write)](const QString&) {
            if (m_done)
                return;
            m_done = true;
            write();
        });
    }
    ~WriteBeforeRename() { FileSystem::setBeforeReplaceHook({}); }
    bool done() const { return m_done; }

private:
    bool m_done = false;
};

// An ext2 file system of whole-second times on a loop device, mounted at `folder`.
class Ext2Image {
public:
    explicit Ext2Image(const QString& folder)
        : m_folder(folder)
    {
        if (::geteuid() != 0)
            return;
        const QString image = folder + QStringLiteral(".img");
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(8 * 1024 * 1024))
            return;
        file.close();
        QDir().mkpath(folder);
        // 128-byte inodes: times of whole seconds, as on ext2 and ext3 of old.
        if (QProcess::execute(QStringLiteral("mkfs.ext2"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-I"),
                                                            QStringLiteral("128"), image})
            != 0)
            return;
        m_mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, folder}) == 0;
    }
    ~Ext2Image()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_folder});
    }
    bool mounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

} // namespace

// ---- The save itself --------------------------------------------------------------------------

TEST(WritesDuringSaves, AWriteLandingBeforeTheRenameIsKeptInSaveCopies)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TestEnvironment::ScopedEnvironment env;
    env.set("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/data")));
    const QString folder = dir.path() + QStringLiteral("/site");
    const QString path = folder + QStringLiteral("/index.php");
    const QString copies = FileSystem::saveCopyFolder();

    for (const QByteArray& theirs : {kTheirs, kSameLength}) {
        SCOPED_TRACE(theirs.toStdString());
        writeFile(path, kOnDisk);
        QDir(copies).removeRecursively();
        FileSystem::SaveCheck check;
        check.expected = FileSystem::stampOf(path);
        check.raceCopyName = QStringLiteral("Site - index (written during a save).php");
        QString error;
        {
            WriteBeforeRename hook([&] { writeInPlace(folder, theirs); });
            ASSERT_TRUE(FileSystem::saveExistingFile(path, kOurs, &error, &check)) << error.toStdString();
            EXPECT_TRUE(hook.done());
        }
        EXPECT_TRUE(check.raced);
        EXPECT_EQ(readBytes(path), kOurs);
        EXPECT_EQ(check.racedCopy, copies + QStringLiteral("/Site - index (written during a save).php"));
        EXPECT_EQ(readBytes(check.racedCopy), theirs);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("index.php")});
    }

    // Nothing written meanwhile: no copy.
    QDir(copies).removeRecursively();
    FileSystem::SaveCheck check;
    QString error;
    ASSERT_TRUE(FileSystem::saveExistingFile(path, kOnDisk, &error, &check));
    EXPECT_FALSE(check.raced);
    EXPECT_FALSE(QDir(copies).exists() && !QDir(copies).isEmpty());
}

TEST(WritesDuringSaves, OnWholeSecondTimesTheContentTellsWhatTheStampCannot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Ext2Image ext2(dir.path() + QStringLiteral("/ext2"));
    if (!ext2.mounted())
        GTEST_SKIP() << "needs root, mkfs.ext2 and a loop device to mount an ext2 image";
    TestEnvironment::ScopedEnvironment env;
    env.set("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/data")));
    const QString folder = dir.path() + QStringLiteral("/ext2");
    const QString path = folder + QStringLiteral("/index.php");

    // A same-length rewrite in the second of the last write leaves the stamp as it was; a clock
    // second may pass between the two, so the case is tried until one lands within it.
    bool sameSecond = false;
    for (int attempt = 0; attempt < 20 && !sameSecond; ++attempt) {
        writeFile(path, kOnDisk);
        const std::optional<FileSystem::FileStamp> loaded = FileSystem::stampOf(path);
        ASSERT_TRUE(loaded.has_value());
        ASSERT_EQ(loaded->modified % 1000000000, 0) << "ext2 with 128-byte inodes keeps whole seconds";
        const FileSystem::ReadResult read = FileSystem::readRegularFile(path, 1 << 20);
        const struct stat before = statOf(path);
        writeInPlace(folder, kSameLength);
        if (!sameStamp(before, statOf(path)))
            continue;
        sameSecond = true;
        // The read gave the content's hash for the stamp it could not trust; the save compares it.
        ASSERT_TRUE(read.hash.has_value());
        FileSystem::SaveCheck check;
        check.expected = read.stamp;
        check.expectedHash = read.hash;
        QString error;
        EXPECT_FALSE(FileSystem::saveExistingFile(path, kOurs, &error, &check));
        EXPECT_TRUE(check.changedOnDisk);
        EXPECT_EQ(readBytes(path), kSameLength);
    }
    ASSERT_TRUE(sameSecond) << "no rewrite landed within the second of the write before it";

    // The same within the save, between its last look and its rename.
    sameSecond = false;
    for (int attempt = 0; attempt < 20 && !sameSecond; ++attempt) {
        writeFile(path, kOnDisk);
        const struct stat before = statOf(path);
        bool unchanged = false;
        FileSystem::SaveCheck check;
        check.expected = FileSystem::stampOf(path);
        QString error;
        {
            WriteBeforeRename hook([&] {
                writeInPlace(folder, kSameLength);
                unchanged = sameStamp(before, statOf(path));
            });
            ASSERT_TRUE(FileSystem::saveExistingFile(path, kOurs, &error, &check)) << error.toStdString();
        }
        if (!unchanged)
            continue;
        sameSecond = true;
        EXPECT_TRUE(check.raced);
        EXPECT_EQ(readBytes(check.racedCopy), kSameLength);
        EXPECT_EQ(readBytes(path), kOurs);
    }
    ASSERT_TRUE(sameSecond) << "no rewrite landed within the second of the write before it";
}

// ---- In the workspace --------------------------------------------------------------------------

namespace {

class WorkspaceWritesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        env.set("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/data")));
    }

    void TearDown() override { view.reset(); }

    void open(const QString& folder)
    {
        root = folder;
        Project project = WorkspaceTestKit::projectAt(root);
        project.name = QStringLiteral("Shop");
        view = std::make_unique<CodeIDEView>(project, [] {});
        view->resize(1320, 820);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        select();
    }

    void select()
    {
        view->model().selectFile(QUrl::fromLocalFile(at("index.php")));
        ASSERT_TRUE(waitUntil([&] { return !view->model().isLoadingFile(); }, 10000));
        ASSERT_NE(view->editor(), nullptr);
    }

    QString at(const QString& relative) const { return root + u'/' + relative; }
    QString copyFolder() const { return dir.path() + QStringLiteral("/data/Kovani/Save copies"); }
    QStringList copies() const { return QDir(copyFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // Types at the end of the text and waits for the autosave's outcome.
    void type(const QString& text)
    {
        QWidget* editor = view->editor()->textView();
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        ASSERT_TRUE(waitUntil([&] { return !view->model().isSavePending(); }, 10000));
    }

    QTemporaryDir dir;
    TestEnvironment::ScopedEnvironment env;
    QString root;
    std::unique_ptr<CodeIDEView> view;
};

} // namespace

TEST_F(WorkspaceWritesTest, AWriteDuringASaveIsKeptAndTheBarOffersBothTexts)
{
    writeFile(dir.path() + QStringLiteral("/site/index.php"), kOnDisk);
    open(dir.path() + QStringLiteral("/site"));
    CodeIDEModel& model = view->model();

    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "Keep My Text" : "Take File's Text");
        QDir(copyFolder()).removeRecursively();
        QByteArray ours;
        {
            WriteBeforeRename hook([&] { writeInPlace(root, kTheirs); });
            type(QStringLiteral("// typed"));
            ASSERT_TRUE(hook.done());
            ours = model.content().toUtf8();
        }
        // The text here is on disk; the other program's is in Save copies, and the bar asks.
        EXPECT_EQ(readBytes(at("index.php")), ours);
        ASSERT_TRUE(model.hasDiskConflict());
        EXPECT_TRUE(view->diskChangeBar()->isVisible());
        const QStringList kept = copies();
        ASSERT_EQ(kept.size(), 1);
        const QString copy = copyFolder() + u'/' + kept.first();
        EXPECT_TRUE(kept.first().startsWith(QStringLiteral("Shop - index (written during a save "))) << kept.first().toStdString();
        EXPECT_TRUE(kept.first().endsWith(QStringLiteral(").php")));
        EXPECT_EQ(readBytes(copy), kTheirs);
        EXPECT_EQ(model.diskConflictCopy(), copy);
        EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("index.php was written by another program while it was being saved; its text was kept in ")
                                                  + copy + QStringLiteral(": choose Keep My Text or Take File's Text."));
        EXPECT_EQ(view->diskChangeLabel()->text(),
                  QStringLiteral("index.php was written by another program during the save. Its text is kept in Save copies."));
        // Until the choice, an edit writes nothing.
        type(QStringLiteral("!"));
        EXPECT_EQ(readBytes(at("index.php")), ours);

        if (keep) {
            QTest::mouseClick(view->keepTextButton(), Qt::LeftButton);
            EXPECT_FALSE(view->diskChangeBar()->isVisible());
            ASSERT_TRUE(waitUntil([&] { return !model.isSavePending(); }, 10000));
            EXPECT_EQ(readBytes(at("index.php")), ours + "!");
            EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Saved index.php."));
        } else {
            QTest::mouseClick(view->takeFileButton(), Qt::LeftButton);
            EXPECT_FALSE(view->diskChangeBar()->isVisible());
            EXPECT_EQ(readBytes(at("index.php")), kTheirs);
            EXPECT_EQ(model.content().toUtf8(), kTheirs);
            EXPECT_EQ(view->editor()->text().toUtf8(), kTheirs);
            // The text here went to Save copies.
            const QStringList after = copies();
            ASSERT_EQ(after.size(), 2);
            QString mine;
            for (const QString& name : after)
                if (name != kept.first())
                    mine = copyFolder() + u'/' + name;
            EXPECT_EQ(readBytes(mine), ours + "!");
            EXPECT_EQ(view->statusLabel()->text(),
                      QStringLiteral("index.php now has the text of the file on disk. Your text was kept in ") + mine + u'.');
            // And the next edit saves as usual.
            type(QStringLiteral("// after"));
            EXPECT_EQ(readBytes(at("index.php")), kTheirs + "// after");
        }
    }
}

namespace {

struct TimeKeeping {
    const char* name;
    bool ext2;
};

void PrintTo(const TimeKeeping& t, std::ostream* os) { *os << t.name; }

class WholeSecondTimes : public WorkspaceWritesTest, public ::testing::WithParamInterface<TimeKeeping> {
protected:
    void SetUp() override
    {
        WorkspaceWritesTest::SetUp();
        if (GetParam().ext2) {
            image = std::make_unique<Ext2Image>(dir.path() + QStringLiteral("/ext2"));
            if (!image->mounted())
                GTEST_SKIP() << "needs root, mkfs.ext2 and a loop device to mount an ext2 image";
            folder = dir.path() + QStringLiteral("/ext2");
        } else {
            folder = dir.path() + QStringLiteral("/site");
        }
    }

    void TearDown() override
    {
        WorkspaceWritesTest::TearDown();
        image.reset();
    }

    // Writes index.php as another program would and, for the stand-in, gives it the whole-second
    // time `second` (a second ahead of now: a write by another program a moment later gets the
    // same time there); true when the stamp is then as it was before (`before`, when given).
    bool writeWithinTheSecond(const QByteArray& text, qint64 second, const struct stat* before)
    {
        writeInPlace(folder, text);
        if (!GetParam().ext2)
            shell(folder, QStringLiteral("touch -m -d @%1 index.php").arg(second).toUtf8().constData());
        return !before || sameStamp(*before, statOf(folder + QStringLiteral("/index.php")));
    }

    std::unique_ptr<Ext2Image> image;
    QString folder;
};

} // namespace

TEST_P(WholeSecondTimes, ASameLengthChangeWithinTheSecondIsNoticed)
{
    for (const bool dirty : {true, false}) {
        SCOPED_TRACE(dirty ? "with unsaved edits" : "clean");
        bool sameSecond = false;
        for (int attempt = 0; attempt < 20 && !sameSecond; ++attempt) {
            view.reset();
            const qint64 second = QDateTime::currentSecsSinceEpoch() + 1;
            QDir().mkpath(folder);
            writeFile(folder + QStringLiteral("/index.php"), kOnDisk);
            ASSERT_TRUE(writeWithinTheSecond(kOnDisk, second, nullptr));
            open(folder);
            CodeIDEModel& model = view->model();
            ASSERT_EQ(model.content().toUtf8(), kOnDisk);
            const struct stat loaded = statOf(at("index.php"));
            ASSERT_EQ(loaded.st_mtim.tv_nsec, 0);
            if (dirty)
                model.setContent(QString::fromUtf8(kOurs));
            if (!writeWithinTheSecond(kSameLength, second, &loaded))
                continue;
            sameSecond = true;
            if (dirty) {
                // Saved now, before the watcher could tell: the content check stops it.
                EXPECT_FALSE(model.saveNow());
                EXPECT_TRUE(model.hasDiskConflict());
                EXPECT_EQ(readBytes(at("index.php")), kSameLength);
                EXPECT_EQ(model.content().toUtf8(), kOurs);
            } else {
                // Told by the watcher, whose stamp says nothing: the text is read and taken in.
                EXPECT_TRUE(waitUntil([&] { return model.content().toUtf8() == kSameLength; }, 10000))
                    << model.statusMessage().toStdString();
                EXPECT_EQ(model.statusMessage(), QStringLiteral("index.php changed on disk and was reloaded."));
            }
        }
        ASSERT_TRUE(sameSecond) << "no rewrite landed within the second of the write before it";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WholeSecondTimes,
                         ::testing::Values(TimeKeeping{"ext2", true}, TimeKeeping{"standIn", false}),
                         [](const ::testing::TestParamInfo<TimeKeeping>& info) { return std::string(info.param.name); });
