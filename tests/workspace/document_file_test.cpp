// Each open document keeps its own file: two documents open on two files at once, one with unsaved
// edits whose file another program rewrites, the other saving; real files, a real watcher, another
// process writing.
#include "platform/FileSystem.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"
#include "workspace/CodeDocumentFile.h"
#include "workspace/CodeEditorDocument.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using TestEnvironment::waitUntil;
using TestFiles::readBytes;
using TestFiles::writeFile;

namespace {

// A document holding the file at `path`, as the workspace opens one.
std::unique_ptr<CodeEditorDocument> openDocument(const QString& path, const QString& shown)
{
    const CodeDocumentFile::Loaded loaded = CodeDocumentFile::load(path);
    auto document = std::make_unique<CodeEditorDocument>();
    document->setText(*loaded.text);
    CodeDocumentFile::Context context;
    context.path = path;
    context.shownPath = shown;
    context.websiteName = QStringLiteral("Site");
    document->file()->open(std::move(context), loaded);
    return document;
}

void rewriteElsewhere(const QString& path, const QByteArray& text)
{
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\" > \"$2\""),
                                            QStringLiteral("sh"), QString::fromUtf8(text), path});
    ASSERT_TRUE(shell.waitForFinished(30000));
    ASSERT_EQ(shell.exitCode(), 0);
}

} // namespace

TEST(DocumentFile, TwoOpenDocumentsKeepTheirOwnDiskState)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/data")));
    const QString pathA = dir.path() + QStringLiteral("/a.php");
    const QString pathB = dir.path() + QStringLiteral("/b.php");
    writeFile(pathA, "<?php // a\n");
    writeFile(pathB, "<?php // b\n");

    const auto a = openDocument(pathA, QStringLiteral("a.php"));
    const auto b = openDocument(pathB, QStringLiteral("b.php"));
    QSignalSpy messagesA(a->file(), &CodeDocumentFile::message);
    QSignalSpy messagesB(b->file(), &CodeDocumentFile::message);
    EXPECT_FALSE(a->file()->isDirty());
    EXPECT_FALSE(b->file()->isDirty());

    // Unsaved edits in a; another program rewrites a.php.
    a->setText(QStringLiteral("<?php // a, ours\n"));
    EXPECT_TRUE(a->file()->isDirty());
    rewriteElsewhere(pathA, "<?php // a, theirs\n");
    ASSERT_TRUE(waitUntil([&] { return a->file()->hasDiskConflict(); }, 10000));
    EXPECT_EQ(messagesA.last().at(0).toString(),
              QStringLiteral("a.php changed on disk while it had unsaved edits: choose Keep My Text or Take File's Text."));
    EXPECT_FALSE(b->file()->hasDiskConflict());
    EXPECT_TRUE(messagesB.isEmpty());

    // b saves as usual; a writes nothing while its conflict waits.
    b->setText(QStringLiteral("<?php // b, edited\n"));
    EXPECT_TRUE(b->file()->save());
    EXPECT_EQ(readBytes(pathB), QByteArray("<?php // b, edited\n"));
    EXPECT_EQ(messagesB.last().at(0).toString(), QStringLiteral("Saved b.php."));
    EXPECT_FALSE(a->file()->save());
    EXPECT_EQ(readBytes(pathA), QByteArray("<?php // a, theirs\n"));
    EXPECT_TRUE(a->file()->hasDiskConflict());

    // a takes the file's text; its own is kept in the folder of save copies.
    a->file()->takeDiskText();
    EXPECT_FALSE(a->file()->hasDiskConflict());
    EXPECT_EQ(a->text(), QStringLiteral("<?php // a, theirs\n"));
    EXPECT_FALSE(a->file()->isDirty());
    const QStringList copies = QDir(FileSystem::saveCopyFolder()).entryList(QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(copies.first().startsWith(QStringLiteral("Site - a (unsaved "))) << copies.first().toStdString();
    EXPECT_EQ(readBytes(FileSystem::saveCopyFolder() + u'/' + copies.first()), QByteArray("<?php // a, ours\n"));

    // Each still follows its own file: a change to b.php is taken into b only.
    rewriteElsewhere(pathB, "<?php // b, theirs\n");
    ASSERT_TRUE(waitUntil([&] { return b->text() == QStringLiteral("<?php // b, theirs\n"); }, 10000));
    EXPECT_EQ(messagesB.last().at(0).toString(), QStringLiteral("b.php changed on disk and was reloaded."));
    EXPECT_EQ(a->text(), QStringLiteral("<?php // a, theirs\n"));

    // A closed file lets go of its file: later changes on disk are not looked at.
    b->file()->close();
    const qsizetype said = messagesB.size();
    rewriteElsewhere(pathB, "<?php // b, once more\n");
    rewriteElsewhere(pathA, "<?php // a, once more\n");
    ASSERT_TRUE(waitUntil([&] { return a->text() == QStringLiteral("<?php // a, once more\n"); }, 10000));
    EXPECT_EQ(messagesB.size(), said);
    EXPECT_EQ(b->text(), QStringLiteral("<?php // b, theirs\n"));
}
