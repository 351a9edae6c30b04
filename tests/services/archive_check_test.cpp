// The checks of a downloaded zip archive: its own list of entries before unpacking, and the
// unpacked folder after unzip (real unzip).
#include "services/ArchiveCheck.h"
#include "support/CraftedZip.h"
#include "support/WebsiteFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using CraftedZip::Entry;

// Writes the bytes to archive.zip in the given folder and returns its path. The Truncate flag
// matters when one folder is reused, as in MoreThanOneHundredThousandEntries: the second archive
// replaces the first instead of leaving its longer tail behind. The QFile closes when the function
// returns, so the bytes are on disk before the caller checks them.
QString writeArchive(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
}

// Runs the system unzip quietly into `folder` and waits up to 60 s. Callers read the exit code:
// the archive with a symbolic link is allowed up to 1, while the clean release must give exactly
// 0.
int unzip(const QString& archive, const QString& folder)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), folder});
    process.waitForFinished(60000);
    return process.exitCode();
}

// The two-entry release that most cases extend. Both names sit under "wordpress/", so a refusal
// can only come from the one entry a case adds.
const QList<Entry> kRelease = {{"wordpress/index.php", "<?php echo 1;"}, {"wordpress/wp-config-sample.php", "<?php"}};

// Adds one entry after the release entries, so each refused archive differs from a passing one by
// that entry alone.
QList<Entry> releaseWith(const Entry& extra)
{
    return kRelease + QList<Entry>{extra};
}

// Makes `count` empty entries, wordpress/f0 up to wordpress/f{count-1}. Because they are empty,
// the size limit never comes into play and only the number of entries decides.
QList<Entry> manyEntries(int count)
{
    QList<Entry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i)
        entries.append({"wordpress/f" + QByteArray::number(i), {}});
    return entries;
}

} // namespace

// Each case pairs an archive with the exact refusal checkZip should return; nullopt means it is
// accepted.
TEST(ArchiveCheck, ListOfEntriesDecidesBeforeUnpacking)
{
    // 64-bit so that 3 * GB and 5 * GB do not overflow: 5 * GB is 5,368,709,120, past 2^32. The 2
    // GB limit is strict: GB + GB passes, while 1.5 GB + 1.5 GB (3 GB in total) is refused.
    constexpr quint64 GB = 1024ull * 1024 * 1024;
    struct Case {
        const char* label;
        QByteArray archive;
        std::optional<QString> refusal;
    };
    const QList<Case> cases = {
        {"made by zip", WebsiteFixtures::wordpressArchive(), std::nullopt},
        {"bytes before the archive", "leading bytes" + WebsiteFixtures::wordpressArchive(), std::nullopt},
        {"folders and files", CraftedZip::build(releaseWith(CraftedZip::folder("wordpress/wp-content/"))), std::nullopt},
        {"a name merely holding dots", CraftedZip::build(releaseWith({"wordpress/..hidden/a...b", "x"})), std::nullopt},
        {"symbolic link", CraftedZip::build(releaseWith(CraftedZip::symlink("wordpress/etc", "/etc"))),
         "it holds a symbolic link (wordpress/etc)"},
        {"relative symbolic link", CraftedZip::build(releaseWith(CraftedZip::symlink("wordpress/up", "../../.."))),
         "it holds a symbolic link (wordpress/up)"},
        {"absolute", CraftedZip::build(releaseWith({"/tmp/evil.php", "<?php"})),
         "it holds an entry with an absolute path (/tmp/evil.php)"},
        {"absolute with a backslash", CraftedZip::build(releaseWith({"\\tmp\\evil.php", "<?php"})),
         "it holds an entry with an absolute path (\\tmp\\evil.php)"},
        {"drive letter", CraftedZip::build(releaseWith({"C:/evil.php", "<?php"})),
         "it holds an entry with an absolute path (C:/evil.php)"},
        {"dot-dot", CraftedZip::build(releaseWith({"wordpress/../../evil.php", "<?php"})),
         "it holds an entry that leads out of its folder (wordpress/../../evil.php)"},
        {"dot-dot with backslashes", CraftedZip::build(releaseWith({"wordpress\\..\\..\\evil.php", "<?php"})),
         "it holds an entry that leads out of its folder (wordpress\\..\\..\\evil.php)"},
        {"a line break in a name is not printed", CraftedZip::build(releaseWith({"../a\nb", "x"})),
         "it holds an entry that leads out of its folder (../a?b)"},
        {"one entry claims 3 GB", CraftedZip::build(releaseWith(CraftedZip::claiming("wordpress/big", 3 * GB))),
         "it unpacks to more than 2 GB"},
        {"two entries of 1.5 GB", CraftedZip::build({CraftedZip::claiming("wordpress/a", 3 * GB / 2), CraftedZip::claiming("wordpress/b", 3 * GB / 2)}),
         "it unpacks to more than 2 GB"},
        {"claims past 4 GB in its zip64 field", CraftedZip::build(releaseWith(CraftedZip::claiming("wordpress/big", 5 * GB))),
         "it unpacks to more than 2 GB"},
        {"exactly 2 GB", CraftedZip::build({CraftedZip::claiming("wordpress/a", GB), CraftedZip::claiming("wordpress/b", GB)}), std::nullopt},
        {"not a zip", "<html>Not Found</html>", "its list of entries could not be read"},
        {"cut off", WebsiteFixtures::wordpressArchive().left(100), "its list of entries could not be read"},
    };
    // A fresh folder for each case, so no archive from an earlier case is left to be read.
    for (const Case& c : cases) {
        QTemporaryDir dir;
        EXPECT_EQ(ArchiveCheck::checkZip(writeArchive(dir, c.archive)), c.refusal) << c.label;
    }
}

TEST(ArchiveCheck, MoreThanOneHundredThousandEntries)
{
    QTemporaryDir dir;
    // The count limit is inclusive: 100,000 entries pass and 100,001 are refused.
    EXPECT_EQ(ArchiveCheck::checkZip(writeArchive(dir, CraftedZip::build(manyEntries(100000)))), std::nullopt);
    EXPECT_EQ(ArchiveCheck::checkZip(writeArchive(dir, CraftedZip::build(manyEntries(100001)))),
              QStringLiteral("it holds more than 100,000 entries"));
}

TEST(ArchiveCheck, UnpackedFolderIsCheckedAgain)
{
    // What the list of entries would have refused, made by unzip itself: the second check finds it.
    QTemporaryDir dir;
    const QString archive = writeArchive(dir, CraftedZip::build(releaseWith(CraftedZip::symlink("wordpress/etc", "/etc"))));
    const QString unpacked = dir.filePath(QStringLiteral("unpacked"));
    // unzip reports the link entry but still creates it; the next assertion checks that the link
    // exists on disk before the second check is tested.
    ASSERT_LE(unzip(archive, unpacked), 1);
    ASSERT_TRUE(QFileInfo(unpacked + QStringLiteral("/wordpress/etc")).isSymLink()) << "unzip makes the link";
    EXPECT_EQ(ArchiveCheck::checkUnpacked(unpacked), QStringLiteral("it holds a symbolic link (wordpress/etc)"));

    // A clean release passes; a named pipe does not.
    const QString clean = dir.filePath(QStringLiteral("clean"));
    ASSERT_EQ(unzip(writeArchive(dir, CraftedZip::build(kRelease)), clean), 0);
    EXPECT_EQ(ArchiveCheck::checkUnpacked(clean), std::nullopt);
    // The named pipe is added after unpacking, so only checkUnpacked can see it; the same folder
    // passed the line above.
    ASSERT_EQ(::mkfifo(QFile::encodeName(clean + QStringLiteral("/wordpress/pipe")).constData(), 0600), 0);
    EXPECT_EQ(ArchiveCheck::checkUnpacked(clean),
              QStringLiteral("it holds an entry that is neither a file nor a folder (wordpress/pipe)"));
    // A folder that does not exist gives a refusal, not nullopt.
    EXPECT_EQ(ArchiveCheck::checkUnpacked(dir.filePath(QStringLiteral("missing"))),
              QStringLiteral("its unpacked files could not be read"));
}
