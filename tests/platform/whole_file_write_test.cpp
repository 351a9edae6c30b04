// Whole-file writes on a full disk (a 1 MB tmpfs): the old file stays byte for byte, no temporary
// file is left and the reason is the system's; with room again the write goes through. Modes and
// links of replaced files.
#include "platform/Files.h"
#include "support/SmallFilesystem.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestFiles::mode;

void writeWithMode(const QString& path, const QByteArray& bytes, int permissions)
{
    TestFiles::writeFile(path, bytes);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(permissions)), 0);
}

} // namespace

TEST(WholeFileWrite, AFullDiskLeavesTheOldFileAndNoTemporary)
{
    QTemporaryDir dir;
    SmallFilesystem disk(dir.path() + QStringLiteral("/small"));
    if (!disk.isMounted())
        GTEST_SKIP() << SmallFilesystem::skipReason(disk.problem()).toStdString();

    const QByteArray old = "{\n    \"old\": true\n}\n";
    // Larger than the page that holds the old text, so no write fits in place either.
    const QByteArray next = QByteArray(6000, 'n');
    const struct {
        const char* what;
        bool exists;
        bool privateFile;
        int oldMode;
    } cases[] = {
        {"a private file replaced", true, true, 0600},
        {"a shared file replaced", true, false, 0644},
        {"a new file", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = disk.path() + QStringLiteral("/config.json");
        QFile::remove(path);
        if (c.exists)
            writeWithMode(path, old, c.oldMode);
        const QStringList before = SmallFilesystem::entries(disk.path());
        ASSERT_TRUE(disk.fill());

        QString error;
        EXPECT_FALSE(Files::writeWholeFile(path, next, c.privateFile, &error));
        EXPECT_EQ(error, QStringLiteral("No space left on device"));
        EXPECT_EQ(SmallFilesystem::entries(disk.path()), before) << "no temporary file is left";
        if (c.exists) {
            EXPECT_EQ(TestFiles::readBytes(path), old);
            EXPECT_EQ(mode(path), c.oldMode);
        }

        // With room again the same write goes through, whole.
        ASSERT_TRUE(disk.makeRoom());
        error.clear();
        EXPECT_TRUE(Files::writeWholeFile(path, next, c.privateFile, &error)) << error.toStdString();
        EXPECT_EQ(TestFiles::readBytes(path), next);
        EXPECT_EQ(SmallFilesystem::entries(disk.path()), QStringList{QStringLiteral("config.json")});
    }
}

TEST(WholeFileWrite, AReplacedFileKeepsItsModeUnlessMadePrivateAndALinkStays)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/wp-config.php");

    // The mode of the file it replaces, or 0600 when private.
    writeWithMode(path, "old", 0640);
    ASSERT_TRUE(Files::writeWholeFile(path, "shared"));
    EXPECT_EQ(mode(path), 0640);
    ASSERT_TRUE(Files::writeWholeFile(path, "private", /*privateFile=*/true));
    EXPECT_EQ(mode(path), 0600);
    EXPECT_EQ(TestFiles::readBytes(path), QByteArray("private"));

    // A link is followed: its target gets the text, the link stays a link.
    const QString target = dir.path() + QStringLiteral("/real/config.php");
    writeWithMode(target, "target's old text", 0644);
    const QString link = dir.path() + QStringLiteral("/linked.php");
    ASSERT_TRUE(QFile::link(QStringLiteral("real/config.php"), link));
    QString error;
    ASSERT_TRUE(Files::writeWholeFile(link, "through the link", false, &error)) << error.toStdString();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), QFileInfo(target).absoluteFilePath());
    EXPECT_EQ(TestFiles::readBytes(target), QByteArray("through the link"));
    EXPECT_EQ(mode(target), 0644);
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/real")).entryList(QDir::Files | QDir::Hidden), QStringList{"config.php"});

    // A folder that does not exist: nothing is made, and the reason says why.
    EXPECT_FALSE(Files::writeWholeFile(dir.path() + QStringLiteral("/missing/file"), "x", false, &error));
    EXPECT_EQ(error, QStringLiteral("No such file or directory"));
}
