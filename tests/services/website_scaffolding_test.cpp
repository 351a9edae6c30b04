// Laravel and WordPress scaffolding: the pure text helpers, and the steps run for real (curl,
// unzip, cp, PHP, the installed Composer) against a loopback server.
#include "app/AppModel.h"
#include "platform/Dispatch.h"
#include "services/WebsiteScaffolding.h"
#include "support/CraftedZip.h"
#include "support/LoopbackHttpServer.h"
#include "support/OtherUser.h"
#include "support/PublishedDownloads.h"
#include "support/SmallFilesystem.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "support/WebsiteFixtures.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace WebsiteScaffolding;

namespace {

using TestFiles::readText;

// Creates missing parent folders and overwrites the file. ASSERT_TRUE inside this void helper
// returns from the helper only; the calling test goes on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Lists the WebsiteCreation-* entries in Tools, hidden ones included; every scaffolding test
// expects none to remain after a run.
QStringList workFolders(const QString& tools)
{
    return QDir(tools).entryList({QStringLiteral("WebsiteCreation-*")}, QDir::AllEntries | QDir::Hidden);
}

// Runs `php -r code` in `folder` and returns its output.
QString runPhp(const QString& folder, const QString& code)
{
    // Standard error is appended to standard output so a PHP error shows up in the compared
    // string; the process gets up to 15 seconds.
    QProcess php;
    php.setWorkingDirectory(folder);
    php.setProcessEnvironment(BundledPhp::environment());
    php.start(BundledPhp::binary(), BundledPhp::arguments({QStringLiteral("-r"), code}));
    php.waitForFinished(15000);
    return QString::fromUtf8(php.readAllStandardOutput() + php.readAllStandardError());
}

// Parses a ".env" file with phpdotenv, the reader Laravel uses (Debian's php-vlucas-phpdotenv).
std::optional<QJsonObject> parseDotenv(const QString& path)
{
    // When this autoloader is absent the function returns nullopt, and callers skip the test or
    // leave out their parse checks.
    const QString reader = QStringLiteral("/usr/share/php/Dotenv/autoload.php");
    if (!QFileInfo::exists(reader))
        return std::nullopt;
    QProcess php;
    php.setProcessEnvironment(BundledPhp::environment());
    // The .env path comes after the code, where PHP's -r sees it as $argv[1]; the parsed map is
    // printed as JSON.
    php.start(BundledPhp::binary(), BundledPhp::arguments({QStringLiteral("-r"),
               QStringLiteral("require '%1'; echo json_encode(Dotenv\\Dotenv::parse(file_get_contents($argv[1])));").arg(reader),
               path}));
    php.waitForFinished(15000);
    const QJsonDocument doc = QJsonDocument::fromJson(php.readAllStandardOutput());
    // Output that is not a JSON object gives an object with only an "error" field, so callers
    // compare against missing keys and fail rather than skip.
    if (!doc.isObject())
        return QJsonObject{{QStringLiteral("error"), QString::fromUtf8(php.readAllStandardError())}};
    return doc.object();
}

} // namespace

// ---- setEnvironmentValue ----------------------------------------------------------------------

struct EnvCase {
    const char* label;
    QString text;
    QString key;
    QString value;
    QString expected;
};

// setEnvironmentValue replaces each line starting with KEY= or #KEY= by KEY=value and keeps its
// line ending; "# KEY", a longer key or a key inside a line does not match. With no match it
// appends, after a blank line when the text ends with a newline ("A=1\n" gives
// "A=1\n\nAPP_URL=...\n"), after a single newline otherwise, and after one newline for empty text.
// Key and value are literal: $1, \1, & and a dot stay themselves.
TEST(SetEnvironmentValue, Table)
{
    const QList<EnvCase> cases = {
        {"replaces the line", "A=1\nDB_HOST=old\nB=2\n", "DB_HOST", "127.0.0.1", "A=1\nDB_HOST=127.0.0.1\nB=2\n"},
        {"activates a line commented directly", "A=1\n#DB_HOST=old\n", "DB_HOST", "h", "A=1\nDB_HOST=h\n"},
        {"leaves '# KEY' and appends", "# DB_HOST=old\n", "DB_HOST", "h", "# DB_HOST=old\n\nDB_HOST=h\n"},
        {"appends after a final newline", "A=1\n", "APP_URL", "http://localhost:8082", "A=1\n\nAPP_URL=http://localhost:8082\n"},
        {"appends without a final newline", "A=1", "APP_URL", "u", "A=1\nAPP_URL=u\n"},
        {"every matching line", "K=1\nX=2\n#K=3\n", "K", "v", "K=v\nX=2\nK=v\n"},
        {"dollar-digit literal", "P=x\n", "P", "a$1b$0", "P=a$1b$0\n"},
        {"backslash-digit literal", "P=x\n", "P", "a\\1\\0b\\\\", "P=a\\1\\0b\\\\\n"},
        {"ampersand and quotes literal", "P=x\n", "P", "&\"'`", "P=&\"'`\n"},
        {"CRLF line ends stay", "A=1\r\nDB_HOST=old\r\nB=2\r\n", "DB_HOST", "$1", "A=1\r\nDB_HOST=$1\r\nB=2\r\n"},
        {"key is literal", "AxB=1\n", "A.B", "2", "AxB=1\n\nA.B=2\n"},
        {"longer key is another key", "DB_HOST_EXTRA=1\n", "DB_HOST", "h", "DB_HOST_EXTRA=1\n\nDB_HOST=h\n"},
        {"key in the middle of a line", "XDB_HOST=1\n", "DB_HOST", "h", "XDB_HOST=1\n\nDB_HOST=h\n"},
        {"empty value", "P=x\n", "P", "", "P=\n"},
        {"empty text", "", "K", "v", "\nK=v\n"},
    };
    for (const EnvCase& c : cases)
        EXPECT_EQ(setEnvironmentValue(c.text, c.key, c.value), c.expected) << c.label;
}

// ---- replaceWordPressConstant -----------------------------------------------------------------

TEST(ReplaceWordPressConstant, Table)
{
    struct Case {
        const char* label;
        QString text;
        QString name;
        QString value;
        QString expected;
    };
    const QList<Case> cases = {
        {"sample line", "define( 'DB_NAME', 'database_name_here' );\n", "DB_NAME", "shop",
         "define( 'DB_NAME', 'shop' );\n"},
        {"compact spacing", "define('DB_USER','u');", "DB_USER", "root", "define( 'DB_USER', 'root' );"},
        {"quote and backslash escaped", "define( 'DB_PASSWORD', 'x' );", "DB_PASSWORD", "it's\\a",
         "define( 'DB_PASSWORD', 'it\\'s\\\\a' );"},
        {"dollar, backslash-digit and ampersand literal", "define( 'DB_PASSWORD', 'x' );", "DB_PASSWORD", "$1\\1&$0",
         "define( 'DB_PASSWORD', '$1\\\\1&$0' );"},
        {"double quotes untouched", "define( 'DB_PASSWORD', 'x' );", "DB_PASSWORD", "a\"b",
         "define( 'DB_PASSWORD', 'a\"b' );"},
        {"every match", "define( 'DB_HOST', 'a' );\ndefine( 'DB_HOST', 'b' );\n", "DB_HOST", "h:1",
         "define( 'DB_HOST', 'h:1' );\ndefine( 'DB_HOST', 'h:1' );\n"},
        {"no match: unchanged", "define( 'OTHER', 'a' );\n", "DB_HOST", "h", "define( 'OTHER', 'a' );\n"},
        {"old value across lines does not match", "define( 'DB_NAME', 'a\nb' );", "DB_NAME", "c",
         "define( 'DB_NAME', 'a\nb' );"},
        {"CRLF line ends stay", "<?php\r\ndefine( 'DB_NAME', 'x' );\r\n$t = 1;\r\n", "DB_NAME", "db",
         "<?php\r\ndefine( 'DB_NAME', 'db' );\r\n$t = 1;\r\n"},
        {"name is literal", "define( 'DBxNAME', 'x' );", "DB.NAME", "y", "define( 'DBxNAME', 'x' );"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replaceWordPressConstant(c.text, c.name, c.value), c.expected) << c.label;
}

// Writes the replaced define to a PHP file and has PHP echo the constant, so the escaping is
// checked by the language itself: quote, backslashes, $1 and & must come back exactly as given.
TEST(ReplaceWordPressConstant, ValueReadsBackInPhp)
{
    QTemporaryDir dir;
    const QString value = QStringLiteral("p'a\\ss $1 \\' \"x\" &");
    const QString text = replaceWordPressConstant(QStringLiteral("<?php define( 'DB_PASSWORD', 'x' );\n"),
                                                  QStringLiteral("DB_PASSWORD"), value);
    writeBytes(dir.path() + QStringLiteral("/c.php"), text.toUtf8());
    EXPECT_EQ(runPhp(dir.path(), QStringLiteral("require 'c.php'; echo DB_PASSWORD;")), value);
}

// ---- salts ------------------------------------------------------------------------------------

TEST(LocalWordPressSalts, EightLinesOf64SafeCharacters)
{
    const QString block = localWordPressSalts();
    const QStringList lines = block.split(u'\n');
    ASSERT_EQ(lines.size(), 8);
    EXPECT_FALSE(block.endsWith(u'\n'));
    const QRegularExpression line(QStringLiteral("^define\\( '([A-Z_]+)', '([A-Za-z0-9_-]{64})' \\);$"));
    QSet<QString> values;
    for (int i = 0; i < 8; ++i) {
        const auto m = line.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(m.captured(1), saltNames()[i]);
        values.insert(m.captured(2));
    }
    EXPECT_EQ(values.size(), 8);
    EXPECT_NE(localWordPressSalts(), block);
    EXPECT_TRUE(isWellFormedSaltBlock(block));
}

// isWellFormedSaltBlock accepts the trimmed fixture salt reply. It refuses seven lines, a line
// with code after its define, two names swapped, a value whose closing quote is escaped, an HTML
// page and an empty string.
TEST(SaltBlock, OnlyTheEightDefinitionsAreAccepted)
{
    EXPECT_TRUE(isWellFormedSaltBlock(QString::fromUtf8(WebsiteFixtures::saltReply()).trimmed()));
    const QStringList lines = QString::fromUtf8(WebsiteFixtures::saltReply()).trimmed().split(u'\n');
    QStringList injected = lines;
    injected[3] = QStringLiteral("define('NONCE_KEY', 'x'); system('id'); //');");
    QStringList reordered = lines;
    std::swap(reordered[0], reordered[1]);
    QStringList escaped = lines;
    // The backslash escapes the closing quote in PHP, so this value would run on into the next
    // line.
    escaped[2] = QStringLiteral("define('LOGGED_IN_KEY', 'a\\');");
    for (const QString& bad : {lines.mid(0, 7).join(u'\n'), injected.join(u'\n'), reordered.join(u'\n'),
                               escaped.join(u'\n'), QStringLiteral("<html>AUTH_KEY</html>"), QString()})
        EXPECT_FALSE(isWellFormedSaltBlock(bad)) << bad.toStdString();
}

// ---- .env values ------------------------------------------------------------------------------

TEST(DotenvValue, PlainWhenSafeQuotedOtherwise)
{
    const QList<QPair<QString, QString>> cases = {
        {"kelp", "kelp"},
        {"", ""},
        {"$1", "$1"},
        {"a\\b", "a\\b"},
        {"p=q&r", "p=q&r"},
        {"pa ss", "\"pa ss\""},
        {"a#b", "\"a#b\""},
        {"a\"b", "\"a\\\"b\""},
        {"a'b", "\"a'b\""},
        {"x\\ y", "\"x\\\\ y\""},
        {"${HOME}", "\"\\${HOME}\""},
        {" lead", "\" lead\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dotenvValue(c.first), c.second) << c.first.toStdString();
    EXPECT_EQ(dotenvQuoted(QStringLiteral("My \"Site\" \\ $x")), QStringLiteral("\"My \\\"Site\\\" \\\\ \\$x\""));
}

// Every value goes in twice, as V<i> through dotenvValue and Q<i> through dotenvQuoted, and
// phpdotenv must read both back as typed. The text is built from empty, so it opens with a blank
// line; the file is written before the reader is looked for, and the test is skipped when that is
// missing.
TEST(DotenvValue, LaravelReadsBackWhatWasTyped)
{
    QTemporaryDir dir;
    const QStringList values = {"kelp", "", "$1\\x", "pa ss", "a#b", " #lead", "q\"u'o`te", "${HOME}", "$HOME",
                                "back\\slash\\", "p=q&r", "tab\there", "ünï €"};
    QString text;
    for (qsizetype i = 0; i < values.size(); ++i) {
        text = setEnvironmentValue(text, QStringLiteral("V%1").arg(i), dotenvValue(values[i]));
        text = setEnvironmentValue(text, QStringLiteral("Q%1").arg(i), dotenvQuoted(values[i]));
    }
    const QString path = dir.path() + QStringLiteral("/.env");
    writeBytes(path, text.toUtf8());
    const std::optional<QJsonObject> parsed = parseDotenv(path);
    if (!parsed)
        GTEST_SKIP() << "php-vlucas-phpdotenv is not installed";
    for (qsizetype i = 0; i < values.size(); ++i) {
        EXPECT_EQ((*parsed)[QStringLiteral("V%1").arg(i)].toString(), values[i]) << values[i].toStdString();
        EXPECT_EQ((*parsed)[QStringLiteral("Q%1").arg(i)].toString(), values[i]) << values[i].toStdString();
    }
}

// remoteURL puts the fixed path after the base, adding one slash when the base has none and not
// doubling one when it ends in a slash.
TEST(RemoteURL, FixedPathAfterTheBase)
{
    EXPECT_EQ(remoteURL(QStringLiteral("https://getcomposer.org"), composerDownloadPath),
              QStringLiteral("https://getcomposer.org/download/latest-stable/composer.phar"));
    EXPECT_EQ(remoteURL(QStringLiteral("http://127.0.0.1:5/"), wordpressSaltPath),
              QStringLiteral("http://127.0.0.1:5/secret-key/1.1/salt/"));
}

// ---- the steps, run for real --------------------------------------------------------------

// The application's limit is 60 s; the tests' stalled servers need not wait that long.
constexpr int kStallSeconds = 2;

// A reply that is held back far longer than the stall limit: nothing arrives.
LoopbackHttpServer::Reply stalled()
{
    // Only the delay matters: 60 s is far above kStallSeconds, so the client gives up first.
    LoopbackHttpServer::Reply reply = LoopbackHttpServer::Reply::text("late");
    reply.delayMs = 60000;
    return reply;
}

// curl's reason alone: one line, no progress table.
void expectOneLineReason(const QString& message, const QString& prefix)
{
    // curl's own error text begins "curl: (" followed by its error number. The message must be
    // that line alone, without the progress table whose header holds "% Total".
    EXPECT_TRUE(message.startsWith(prefix + QStringLiteral("curl: ("))) << message.toStdString();
    EXPECT_FALSE(message.contains(u'\n')) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("% Total"))) << message.toStdString();
}

// `file`, which holds the database password, is 0600, and another user who may pass through its
// folders (from `top` down) reads `beside` (written by the release itself) but not `file`.
void expectOwnerOnly(const QString& top, const QString& file, const QString& beside)
{
    // The mode is masked with 07777, so the file-type bits drop out while setuid, setgid and
    // sticky bits would still break the 0600 match. letPassTo lets the other user through the
    // folders from top to file; the readable sibling shows the way is open, so the refusal on file
    // comes from its own mode.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << file.toStdString();
    ASSERT_TRUE(OtherUser::letPassTo(top, file));
    EXPECT_TRUE(OtherUser::canRead(beside)) << beside.toStdString();
    EXPECT_FALSE(OtherUser::canRead(file)) << file.toStdString();
}

// Shares the loopback server and platform set-up of the creation tests, with the stall limit cut
// to kStallSeconds. The mySQL settings are what the tests expect back in wp-config.php and .env.
class ScaffoldingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        TestCertificates::trustTestCA();
        auto t = TestEnvironment::makePlatform(dir.path());
        t.platform.composerDownloadURL = server.baseURL();
        t.platform.wordpressDownloadURL = server.baseURL();
        t.platform.wordpressSaltURL = server.baseURL();
        t.platform.downloadStallSeconds = kStallSeconds;
        model = std::make_unique<AppModel>(t.platform);
        QObject::connect(model.get(), &AppModel::websiteCreationProgressChanged, model.get(),
                         [this]() { progress << model->websiteCreationProgress(); });
        mysql.host = QStringLiteral("127.0.0.1");
        mysql.port = 3307;
        mysql.user = QStringLiteral("root");
        mysql.password = QStringLiteral("kelp");
    }

    // Lets queued progress texts arrive.
    void drain() { ASSERT_TRUE(Dispatch::drainForTesting()); }

    // Tests that scaffold several times use a new name per run, since a finished or partly failed
    // run may leave its destination behind.
    QString dest(const QString& name = QStringLiteral("site")) const { return model->sitesURL() + u'/' + name; }
    QString tools() const { return model->toolsURL(); }

    QTemporaryDir dir;
    LoopbackHttpServer server{LoopbackHttpServer::Mode::https};
    std::unique_ptr<AppModel> model;
    MySQLSettings mysql;
    QStringList progress;
};

class WordPressScaffoldingTest : public ScaffoldingTest {
protected:
    // Replaces the WordPress download replies and the salt generator's reply; later calls
    // overwrite earlier ones, so a loop can serve a new case on each pass.
    void serve(const LoopbackHttpServer::Reply& archive, const LoopbackHttpServer::Reply& salts)
    {
        PublishedDownloads::wordpress(server, archive);
        server.setReply("/secret-key/1.1/salt/", salts);
    }
    static LoopbackHttpServer::Reply zip(const QByteArray& bytes)
    {
        // A successful reply declared as a zip archive, whatever its bytes are.
        return {200, {{"Content-Type", "application/zip"}}, bytes};
    }
};

// The password holds a quote, a backslash and $1 to test escaping end to end. scaffoldWordPress
// returns an empty optional on success, and the text streamed after ASSERT_FALSE is only evaluated
// when a status text came back. Only the download and install texts are reported; the "Preparing
// WordPress..." seen in the creation tests is not among them.
TEST_F(WordPressScaffoldingTest, ConfiguresTheReleaseWithRemoteSalts)
{
    serve(zip(WebsiteFixtures::wordpressArchive()), LoopbackHttpServer::Reply::text(WebsiteFixtures::saltReply()));
    mysql.password = QStringLiteral("p'w\\ $1");
    const auto result = scaffoldWordPress(*model, dest(), QStringLiteral("my_blog"), mysql);
    ASSERT_FALSE(result) << result->text.toStdString();
    drain();

    EXPECT_EQ(progress, (QStringList{"Downloading WordPress...", "Installing WordPress files..."}));
    // Host and port are joined as host:port in DB_HOST, and the served salt block, trimmed,
    // replaces the sample's placeholder phrases.
    const QString config = readText(dest() + QStringLiteral("/wp-config.php"));
    EXPECT_TRUE(config.contains("define( 'DB_NAME', 'my_blog' );"));
    EXPECT_TRUE(config.contains("define( 'DB_USER', 'root' );"));
    EXPECT_TRUE(config.contains("define( 'DB_PASSWORD', 'p\\'w\\\\ $1' );"));
    EXPECT_TRUE(config.contains("define( 'DB_HOST', '127.0.0.1:3307' );"));
    EXPECT_TRUE(config.contains(QString::fromUtf8(WebsiteFixtures::saltReply()).trimmed()));
    EXPECT_FALSE(config.contains("put your unique phrase here"));
    EXPECT_TRUE(QFileInfo::exists(dest() + QStringLiteral("/wp-config-sample.php")));
    EXPECT_TRUE(QFileInfo::exists(dest() + QStringLiteral("/index.php")));
    EXPECT_TRUE(workFolders(tools()).isEmpty());
    // PHP loads the generated file and must print the password and host exactly as set.
    EXPECT_EQ(runPhp(dest(), QStringLiteral("require 'wp-config.php'; echo DB_PASSWORD, '|', DB_HOST;")),
              QStringLiteral("p'w\\ $1|127.0.0.1:3307"));

    // The generated wp-config.php must be 0600 and unreadable to another user, while the sample
    // shipped by the release stays readable.
    expectOwnerOnly(dir.path(), dest() + QStringLiteral("/wp-config.php"), dest() + QStringLiteral("/wp-config-sample.php"));
}

TEST_F(WordPressScaffoldingTest, AConfigurationThatDoesNotFitOnTheDiskLeavesTheShippedOne)
{
    SmallFilesystem disk(dir.path() + QStringLiteral("/small"));
    if (!disk.isMounted())
        GTEST_SKIP() << SmallFilesystem::skipReason(disk.problem()).toStdString();
    // A release that ships a wp-config.php of its own.
    const QByteArray shipped = "<?php // shipped with the release\n";
    serve(zip(WebsiteFixtures::zipArchive({{"wordpress/index.php", "<?php echo 'WordPress fixture home';\n"},
                                           {"wordpress/wp-config-sample.php", WebsiteFixtures::wordpressConfigSample()},
                                           {"wordpress/wp-config.php", shipped}})),
          LoopbackHttpServer::Reply::text(WebsiteFixtures::saltReply()));
    // Room for the release's three files (a page each), not for one more.
    ASSERT_TRUE(disk.fill(3 * 4096));
    // The target lies on the nearly full filesystem.
    const QString target = disk.path() + QStringLiteral("/blog");

    const auto result = scaffoldWordPress(*model, target, QStringLiteral("blog"), mysql);
    ASSERT_TRUE(result);
    // The message ends with the system's text for a full disk. The shipped wp-config.php keeps its
    // bytes and only the three release files remain, so a partly written configuration never
    // replaces it and its temporary file is removed.
    EXPECT_EQ(result->text, QStringLiteral("WordPress configuration could not be saved: No space left on device"));
    EXPECT_EQ(TestFiles::readBytes(target + QStringLiteral("/wp-config.php")), shipped);
    EXPECT_EQ(SmallFilesystem::entries(target), (QStringList{"index.php", "wp-config-sample.php", "wp-config.php"}))
        << "no temporary file is left";
}

TEST_F(WordPressScaffoldingTest, ArchiveThatUnpacksWithWarningsIsInstalled)
{
    // Bytes before the archive: unzip warns, unpacks everything and ends with status 1.
    serve(zip("leading bytes" + WebsiteFixtures::wordpressArchive()),
          LoopbackHttpServer::Reply::text(WebsiteFixtures::saltReply()));
    // unzip's status 1, with every file unpacked, counts as success: the configuration is written
    // and the work folder removed.
    const auto result = scaffoldWordPress(*model, dest(), QStringLiteral("my_blog"), mysql);
    ASSERT_FALSE(result) << result->text.toStdString();
    EXPECT_TRUE(readText(dest() + QStringLiteral("/wp-config.php")).contains("define( 'DB_NAME', 'my_blog' );"));
    EXPECT_TRUE(QFileInfo::exists(dest() + QStringLiteral("/index.php")));
    EXPECT_TRUE(workFolders(tools()).isEmpty());
}

TEST_F(WordPressScaffoldingTest, SaltFallbacksUseLocalSalts)
{
    LoopbackHttpServer plain; // what a redirect off HTTPS would reach: never asked
    plain.setReply("/salt", LoopbackHttpServer::Reply::text(WebsiteFixtures::saltReply()));
    // Each reply must end in local salts: a failed request, text without AUTH_KEY, a define mixed
    // with other code, and a redirect to plain HTTP.
    const QList<QPair<const char*, LoopbackHttpServer::Reply>> replies = {
        {"server error", LoopbackHttpServer::Reply::withStatus(500)},
        {"no AUTH_KEY", LoopbackHttpServer::Reply::text("define('SOMETHING', 'else');\n")},
        {"not only definitions", LoopbackHttpServer::Reply::text("<?php system('id'); define('AUTH_KEY', 'x'); ?>")},
        {"redirect to http://", LoopbackHttpServer::Reply::redirect(plain.url("/salt").toUtf8())},
    };
    int n = 0;
    for (const auto& [label, reply] : replies) {
        serve(zip(WebsiteFixtures::wordpressArchive()), reply);
        const QString target = dest(QStringLiteral("site%1").arg(++n));
        const auto result = scaffoldWordPress(*model, target, QStringLiteral("db"), mysql);
        ASSERT_FALSE(result) << label << result->text.toStdString();
        const QString config = readText(target + QStringLiteral("/wp-config.php"));
        const QRegularExpression local(QStringLiteral("define\\( '(AUTH_KEY|NONCE_SALT)', '[A-Za-z0-9_-]{64}' \\);"));
        // Exactly one AUTH_KEY and one NONCE_SALT line of the local form, the first and last salt
        // names, give the count of 2, and none of the served code may appear.
        EXPECT_EQ(config.count(local), 2) << label;
        EXPECT_FALSE(config.contains("put your unique phrase here")) << label;
        EXPECT_FALSE(config.contains("system(")) << label;
    }
    EXPECT_TRUE(workFolders(tools()).isEmpty());
    // The redirect to plain HTTP was not followed: the plain server got no request.
    EXPECT_TRUE(plain.requests().isEmpty());
}

// When the release's sample has no salt block, the database constants are still set and no salts
// are added, remote or local.
TEST_F(WordPressScaffoldingTest, SampleWithoutSaltBlockGetsConstantsOnly)
{
    serve(zip(WebsiteFixtures::wordpressArchive(/*withSalts=*/false)),
          LoopbackHttpServer::Reply::text(WebsiteFixtures::saltReply()));
    ASSERT_FALSE(scaffoldWordPress(*model, dest(), QStringLiteral("db"), mysql));
    const QString config = readText(dest() + QStringLiteral("/wp-config.php"));
    EXPECT_TRUE(config.contains("define( 'DB_NAME', 'db' );"));
    EXPECT_FALSE(config.contains("AUTH_KEY"));
}

TEST_F(WordPressScaffoldingTest, FailuresReportTheirStepAndLeaveNoWorkFolder)
{
    // The archive breaks off after 100 bytes.
    LoopbackHttpServer::Reply cut = zip(WebsiteFixtures::wordpressArchive());
    cut.cutAfter = 100;
    // A zip whose wordpress folder lacks wp-config-sample.php.
    const QByteArray noSample = WebsiteFixtures::zipArchive({{"wordpress/index.php", "<?php echo 1;"}});
    struct Case {
        const char* label;
        LoopbackHttpServer::Reply archive;
        QString prefix;
        // Only the missing-sample case may keep its destination, since that failure is reported
        // after the files were downloaded. In every case no wp-config.php may be written and the
        // work folder must be gone.
        bool destinationMayExist;
    };
    const QList<Case> cases = {
        {"404", LoopbackHttpServer::Reply::withStatus(404), "Could not download WordPress: ", false},
        {"cut off", cut, "Could not download WordPress: ", false},
        {"not a zip", LoopbackHttpServer::Reply::text("this is not a zip archive"), "Could not extract WordPress: ", false},
        {"no wordpress folder", zip(WebsiteFixtures::wordpressArchiveWithoutFolder()), "Could not install WordPress files: ", false},
        {"no sample", zip(noSample), "WordPress was downloaded, but wp-config-sample.php is missing.", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        serve(c.archive, LoopbackHttpServer::Reply::text(WebsiteFixtures::saltReply()));
        const QString target = dest(QStringLiteral("fail%1").arg(++n));
        const auto result = scaffoldWordPress(*model, target, QStringLiteral("db"), mysql);
        ASSERT_TRUE(result) << c.label;
        EXPECT_TRUE(result->text.startsWith(c.prefix)) << c.label << ": " << result->text.toStdString();
        if (!c.destinationMayExist)
            EXPECT_FALSE(QFileInfo::exists(target)) << c.label;
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/wp-config.php"))) << c.label;
        EXPECT_TRUE(workFolders(tools()).isEmpty()) << c.label;
    }
}

TEST_F(WordPressScaffoldingTest, DownloadFailuresGiveCurlsOneLineReasonAndAStallEndsIt)
{
    serve(LoopbackHttpServer::Reply::withStatus(404), LoopbackHttpServer::Reply::text(WebsiteFixtures::saltReply()));
    // A 404 archive must give curl's one-line reason.
    auto result = scaffoldWordPress(*model, dest(QStringLiteral("missing")), QStringLiteral("db"), mysql);
    ASSERT_TRUE(result);
    expectOneLineReason(result->text, QStringLiteral("Could not download WordPress: "));

    // A server that accepts and never sends: the download fails once the stall limit passes,
    // and is not tried again. Without the limit curl would wait for ever: the upper bounds below
    // leave a busy machine room.
    serve(stalled(), LoopbackHttpServer::Reply::text(WebsiteFixtures::saltReply()));
    server.clearRequests();
    QElapsedTimer timer;
    timer.start();
    // A server that never sends ends the download once kStallSeconds pass: at least 1.9 s (2 s
    // less 100 ms of slack) and under 17 s. The reason must mention "too slow", with one request
    // and nothing left behind.
    result = scaffoldWordPress(*model, dest(QStringLiteral("stalled")), QStringLiteral("db"), mysql);
    ASSERT_TRUE(result);
    EXPECT_GE(timer.elapsed(), kStallSeconds * 1000 - 100);
    EXPECT_LT(timer.elapsed(), kStallSeconds * 1000 + 15000);
    expectOneLineReason(result->text, QStringLiteral("Could not download WordPress: "));
    EXPECT_TRUE(result->text.contains(QStringLiteral("too slow"))) << result->text.toStdString();
    EXPECT_EQ(server.requestCount("/latest.zip"), 1);
    EXPECT_FALSE(QFileInfo::exists(dest(QStringLiteral("stalled"))));
    EXPECT_TRUE(workFolders(tools()).isEmpty());

    // A stalled salt generator costs the stall limit and gives local salts.
    serve(zip(WebsiteFixtures::wordpressArchive()), stalled());
    timer.restart();
    // The archive still installs; only the salts fall back.
    ASSERT_FALSE(scaffoldWordPress(*model, dest(QStringLiteral("salted")), QStringLiteral("db"), mysql));
    EXPECT_LT(timer.elapsed(), kStallSeconds * 1000 + 15000);
    // One AUTH_KEY line of the local form shows the stalled salts were replaced.
    EXPECT_EQ(readText(dest(QStringLiteral("salted")) + QStringLiteral("/wp-config.php"))
                  .count(QRegularExpression(QStringLiteral("define\\( 'AUTH_KEY', '[A-Za-z0-9_-]{64}' \\);"))),
              1);
}

TEST_F(WordPressScaffoldingTest, ToolsSeePathsNeverAsOptions)
{
    // A destination whose name starts with "-" still reaches cp as a path.
    serve(zip(WebsiteFixtures::wordpressArchive()), LoopbackHttpServer::Reply::text(WebsiteFixtures::saltReply()));
    // A relative target resolved in the sites folder, set as the current folder; the folder must
    // end up named -r inside it, so cp took the name as a path and not as its recursive option.
    // The current folder is restored before checking.
    const QString target = QStringLiteral("-r");
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(model->sitesURL());
    const auto result = scaffoldWordPress(*model, target, QStringLiteral("db"), mysql);
    QDir::setCurrent(cwd);
    ASSERT_FALSE(result) << result->text.toStdString();
    EXPECT_TRUE(QFileInfo::exists(model->sitesURL() + QStringLiteral("/-r/wp-config.php")));
}

// Every failing case must stop before the salt generator is asked, so the archive and its checksum
// are settled first. Refused downloads leave no destination and no work folder, and the plain
// server is never reached.
TEST_F(WordPressScaffoldingTest, DownloadsStayOnHttpsAndMatchThePublishedChecksum)
{
    // What a redirect off HTTPS would reach: never asked.
    LoopbackHttpServer plain;
    PublishedDownloads::wordpress(plain, zip(WebsiteFixtures::wordpressArchive()));
    const QString archiveURL = server.url(QStringLiteral("/latest.zip"));
    const QString checksumURL = server.url(QStringLiteral("/latest.zip.sha1"));
    // The same bytes as served, so digests of the real release can be published per case.
    const QByteArray release = WebsiteFixtures::wordpressArchive();
    struct Case {
        const char* label;
        std::function<void()> serve;
        QString expected;
    };
    const QList<Case> cases = {
        {"archive redirected to http://",
         [&] { server.setReply("/latest.zip", LoopbackHttpServer::Reply::redirect(plain.url("/latest.zip").toUtf8())); },
         "Could not download WordPress: " + archiveURL + " redirected to an address that is not HTTPS; it was not followed."},
        {"checksum redirected to http://",
         [&] {
             PublishedDownloads::wordpress(server, zip(release));
             // A permanent redirect to plain HTTP on the checksum is refused the same way as one
             // on the archive.
             server.setReply("/latest.zip.sha1", LoopbackHttpServer::Reply::redirect(plain.url("/latest.zip.sha1").toUtf8(), 301));
         },
         "Could not download WordPress: " + checksumURL + " redirected to an address that is not HTTPS; it was not followed."},
        {"wrong checksum",
         [&] {
             PublishedDownloads::wordpress(server, zip(release));
             // A well-formed SHA-1 of other bytes: the archive downloads but is not kept.
             server.setReply("/latest.zip.sha1", LoopbackHttpServer::Reply::text(PublishedDownloads::sha1Hex("another release")));
         },
         "Could not download WordPress: latest.zip does not match the SHA-1 checksum published at " + checksumURL
             + "; it was not kept."},
        {"missing checksum",
         [&] {
             PublishedDownloads::wordpress(server, zip(release));
             // A 404, an HTML page and the SHA-256 digest of the real release all count as no
             // SHA-1 checksum found, not as a mismatch.
             server.setReply("/latest.zip.sha1", LoopbackHttpServer::Reply::text("Not Found", 404));
         },
         "Could not download WordPress: no SHA-1 checksum of latest.zip was found at " + checksumURL + "; it was not kept."},
        {"a page where the checksum should be",
         [&] {
             PublishedDownloads::wordpress(server, zip(release));
             server.setReply("/latest.zip.sha1", LoopbackHttpServer::Reply::text("<html>Welcome to Hotel Wi-Fi</html>"));
         },
         "Could not download WordPress: no SHA-1 checksum of latest.zip was found at " + checksumURL + "; it was not kept."},
        {"a digest of another kind",
         [&] {
             PublishedDownloads::wordpress(server, zip(release));
             server.setReply("/latest.zip.sha1", LoopbackHttpServer::Reply::text(PublishedDownloads::sha256Hex(release)));
         },
         "Could not download WordPress: no SHA-1 checksum of latest.zip was found at " + checksumURL + "; it was not kept."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared per case so the salt request count covers this case only.
        server.clearRequests();
        c.serve();
        const QString target = dest(QStringLiteral("refused%1").arg(++n));
        const auto result = scaffoldWordPress(*model, target, QStringLiteral("db"), mysql);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->text, c.expected);
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_TRUE(workFolders(tools()).isEmpty());
        EXPECT_EQ(server.requestCount("/secret-key/1.1/salt/"), 0) << "stopped before the salts";
    }
    EXPECT_TRUE(plain.requests().isEmpty());

    // A download address that is not HTTPS is not even asked.
    server.clearRequests();
    // A Context built from the model with only the WordPress download base changed to plain HTTP;
    // the address must be refused before any request is made.
    Context context = Context::from(*model, QString());
    context.wordpressDownloadURL = plain.baseURL();
    const auto result = scaffoldWordPress(context, dest(QStringLiteral("plain")), QStringLiteral("db"), mysql);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "Could not download WordPress: " + plain.url("/latest.zip") + " is not an HTTPS address.");
    EXPECT_TRUE(plain.requests().isEmpty());

    // A redirect that stays on HTTPS is followed.
    PublishedDownloads::wordpress(server, zip(release));
    server.setReply("/mirror/latest.zip", zip(release));
    // A relative redirect on the same HTTPS server; the checksum published for the release still
    // matches the mirrored bytes.
    server.setReply("/latest.zip", LoopbackHttpServer::Reply::redirect("/mirror/latest.zip"));
    ASSERT_FALSE(scaffoldWordPress(*model, dest(QStringLiteral("mirrored")), QStringLiteral("db"), mysql));
    EXPECT_TRUE(QFileInfo::exists(dest(QStringLiteral("mirrored")) + QStringLiteral("/wp-config.php")));
}

// Each crafted archive must be refused before extraction: a symbolic link, an entry whose .. leads
// out of its folder, an absolute path, a declared unpacked size of 3 GiB (3 << 30 bytes) above the
// 2 GB limit, and 100,002 entries above the 100,000 limit. The message names the reason and any
// offending entry.
TEST_F(WordPressScaffoldingTest, HostileArchivesAreRefusedBeforeAnythingIsUnpacked)
{
    // An absolute path inside the temporary folder; after every case no file may have appeared
    // there.
    const QString outside = dir.path() + QStringLiteral("/outside.php");
    const QList<CraftedZip::Entry> release = {{"wordpress/index.php", "<?php echo 1;"},
                                              {"wordpress/wp-config-sample.php", WebsiteFixtures::wordpressConfigSample()}};
    QList<CraftedZip::Entry> many = release;
    // 100,000 empty files plus the two release files make 100,002 entries, just over the limit.
    for (int i = 0; i < 100000; ++i)
        many.append({"wordpress/wp-content/f" + QByteArray::number(i), {}});
    const QString lead = QStringLiteral("Could not extract WordPress: the archive was refused because ");
    struct Case {
        const char* label;
        QList<CraftedZip::Entry> entries;
        QString reason;
    };
    const QList<Case> cases = {
        {"symbolic link", release + QList<CraftedZip::Entry>{CraftedZip::symlink("wordpress/home", "/root")},
         "it holds a symbolic link (wordpress/home)"},
        {"dot-dot entry", release + QList<CraftedZip::Entry>{{"wordpress/../../outside.php", "<?php system('id');"}},
         "it holds an entry that leads out of its folder (wordpress/../../outside.php)"},
        {"absolute entry", release + QList<CraftedZip::Entry>{{outside.toUtf8(), "<?php system('id');"}},
         "it holds an entry with an absolute path (" + outside + ")"},
        {"large unpacked size", release + QList<CraftedZip::Entry>{CraftedZip::claiming("wordpress/big.sql", 3ull << 30)},
         "it unpacks to more than 2 GB"},
        {"many entries", many, "it holds more than 100,000 entries"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        serve(zip(CraftedZip::build(c.entries)), LoopbackHttpServer::Reply::text(WebsiteFixtures::saltReply()));
        const QString target = dest(QStringLiteral("hostile%1").arg(++n));
        const auto result = scaffoldWordPress(*model, target, QStringLiteral("db"), mysql);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->text, lead + c.reason + u'.');
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_TRUE(workFolders(tools()).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(outside));
    }
}

// ---- Laravel ----------------------------------------------------------------------------------

class LaravelScaffoldingTest : public ScaffoldingTest {
protected:
    // The PHP given to scaffoldLaravel is a wrapper in php-bin, whose folder must lead PATH when
    // artisan runs. A Composer home under Tools is prepared with the fixture project, and the
    // Composer download serves the shim.
    void SetUp() override
    {
        ScaffoldingTest::SetUp();
        php = std::make_unique<PhpWrapper>(dir.path() + QStringLiteral("/php-bin"));
        fixture = dir.path() + QStringLiteral("/laravel-fixture");
        WebsiteFixtures::writeLaravelProject(fixture);
        WebsiteFixtures::writeComposerHome(tools() + QStringLiteral("/Composer"), fixture);
        PublishedDownloads::composer(server, {200, {}, WebsiteFixtures::composerShim()});
    }

    // Website port 8082 and database my_shop, which the .env checks expect back as APP_URL and
    // DB_DATABASE.
    std::optional<StatusText> scaffold(const QString& target, const QString& name = QStringLiteral("My Shop"))
    {
        return scaffoldLaravel(*model, target, name, 8082, QStringLiteral("my_shop"), php->binary(), mysql);
    }

    // Reads artisan-calls.log in the project, one JSON object per non-empty line; the tests read
    // argv, cwd, path and composer_home from each.
    QList<QJsonObject> artisanCalls(const QString& target) const
    {
        QList<QJsonObject> calls;
        for (const QString& line : readText(target + QStringLiteral("/artisan-calls.log")).split(u'\n', Qt::SkipEmptyParts))
            calls << QJsonDocument::fromJson(line.toUtf8()).object();
        return calls;
    }

    std::unique_ptr<PhpWrapper> php;
    QString fixture;
};

TEST_F(LaravelScaffoldingTest, InstallsConfiguresAndGeneratesTheKey)
{
    mysql.password = QStringLiteral("$1\\x");
    const auto result = scaffold(dest(), QStringLiteral("My \"Shop\" $HOME \\o/"));
    ASSERT_FALSE(result) << result->text.toStdString();
    drain();

    EXPECT_EQ(progress, (QStringList{"Preparing Composer...", "Creating Laravel project. This may take a few minutes...",
                                     "Generating Laravel application key..."}));
    EXPECT_EQ(server.requestCount("/download/latest-stable/composer.phar"), 1);
    EXPECT_TRUE(QFileInfo::exists(tools() + QStringLiteral("/composer.phar")));

    // A newline is put in front so every setting, the first line included, can be matched as
    // "\nKEY=value\n".
    const QString env = u'\n' + readText(dest() + QStringLiteral("/.env"));
    EXPECT_TRUE(env.contains("\nAPP_NAME=\"My \\\"Shop\\\" \\$HOME \\\\o/\"\n")) << env.toStdString();
    EXPECT_TRUE(env.contains("\nAPP_URL=http://localhost:8082\n"));
    EXPECT_TRUE(env.contains("\nDB_CONNECTION=mysql\n"));
    EXPECT_TRUE(env.contains("\nDB_DATABASE=my_shop\n"));
    EXPECT_TRUE(env.contains("\nDB_PASSWORD=$1\\x\n")) << env.toStdString();
    // "# DB_HOST" is not "#DB_HOST": the line stays and the setting is appended.
    EXPECT_TRUE(env.contains("\n# DB_HOST=127.0.0.1\n"));
    EXPECT_TRUE(env.contains("\nDB_HOST=127.0.0.1\n"));
    EXPECT_TRUE(env.contains("\nDB_PORT=3307\n"));
    // 44 base64 characters after "base64:" encode 32 bytes.
    EXPECT_TRUE(env.contains(QRegularExpression(QStringLiteral("\nAPP_KEY=base64:[A-Za-z0-9+/=]{44}\n"))));

    // .env holds the database password, so it must be 0600 while the .env.example beside it stays
    // readable.
    expectOwnerOnly(dir.path(), dest() + QStringLiteral("/.env"), dest() + QStringLiteral("/.env.example"));

    // Only when phpdotenv is installed: the quoted APP_NAME, the bare DB_PASSWORD and DB_HOST must
    // read back as given.
    if (const std::optional<QJsonObject> parsed = parseDotenv(dest() + QStringLiteral("/.env"))) {
        EXPECT_EQ((*parsed)["APP_NAME"].toString(), QStringLiteral("My \"Shop\" $HOME \\o/"));
        EXPECT_EQ((*parsed)["DB_PASSWORD"].toString(), QStringLiteral("$1\\x"));
        EXPECT_EQ((*parsed)["DB_HOST"].toString(), QStringLiteral("127.0.0.1"));
    }

    // key:generate is the only artisan call during creation. It runs in the project with the
    // wrapper's folder first on PATH, followed by the fixed list, and with COMPOSER_HOME at
    // Tools/Composer.
    const auto calls = artisanCalls(dest());
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0]["argv"].toArray().toVariantList(),
              (QVariantList{"key:generate", "--force", "--no-interaction"}));
    EXPECT_EQ(calls[0]["cwd"].toString(), dest());
    EXPECT_TRUE(calls[0]["path"].toString().startsWith(QFileInfo(php->binary()).path()
                                                        + QStringLiteral(":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin")));
    EXPECT_EQ(calls[0]["composer_home"].toString(), tools() + QStringLiteral("/Composer"));
}

// A second creation finds composer.phar in Tools and does not download it again, though it still
// reports "Preparing Composer..." first.
TEST_F(LaravelScaffoldingTest, PresentComposerIsNotDownloadedAgain)
{
    ASSERT_FALSE(scaffold(dest(QStringLiteral("first"))));
    drain();
    progress.clear();
    ASSERT_FALSE(scaffold(dest(QStringLiteral("second"))));
    drain();
    EXPECT_EQ(server.requestCount("/download/latest-stable/composer.phar"), 1);
    EXPECT_EQ(progress.value(0), QStringLiteral("Preparing Composer..."));
}

TEST_F(LaravelScaffoldingTest, FailedComposerDownloadLeavesNoComposer)
{
    // The shim is padded with 50,000 newlines and cut after 40 bytes, so the body breaks off
    // partway.
    LoopbackHttpServer::Reply cut{200, {}, WebsiteFixtures::composerShim() + QByteArray(50000, '\n')};
    cut.cutAfter = 40;
    // A truncated body and a 404 must both fail and leave no composer* file, hidden ones included,
    // and no destination.
    for (const auto& reply : {cut, LoopbackHttpServer::Reply::withStatus(404)}) {
        PublishedDownloads::composer(server, reply);
        const auto result = scaffold(dest());
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->text.startsWith(QStringLiteral("Could not download Composer: "))) << result->text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(tools() + QStringLiteral("/composer.phar")));
        EXPECT_EQ(QDir(tools()).entryList({QStringLiteral("composer*")}, QDir::Files | QDir::Hidden), QStringList());
        EXPECT_FALSE(QFileInfo::exists(dest()));
    }
    // A later creation downloads it again and succeeds.
    PublishedDownloads::composer(server, {200, {}, WebsiteFixtures::composerShim()});
    EXPECT_FALSE(scaffold(dest()));
}

TEST_F(LaravelScaffoldingTest, DownloadThatIsNotComposerIsRemovedAndTheNextCreationDownloadsAgain)
{
    // A captive portal answers every request with its own page and status 200.
    const QList<QByteArray> impostors = {
        "<html><body><h1>Welcome to Hotel Wi-Fi</h1><p>Please sign in.</p></body></html>",
        "<?php echo 'Composer? no.'; exit(0);",
        "<?php echo \"Composer version 2.7.1\"; exit(3);",
    };
    // Each impostor arrives with status 200. The second exits 0 without a version line and the
    // third prints one but exits 3, yet all three are refused as not Composer and deleted, so
    // output and exit status both count.
    for (const QByteArray& page : impostors) {
        PublishedDownloads::composer(server, {200, {{"Content-Type", "text/html"}}, page});
        const auto result = scaffold(dest());
        ASSERT_TRUE(result) << page.constData();
        EXPECT_EQ(result->text, QStringLiteral("Could not download Composer: the file downloaded from ")
                               + server.url(QStringLiteral("/download/latest-stable/composer.phar"))
                               + QStringLiteral(" is not Composer."));
        EXPECT_EQ(QDir(tools()).entryList({QStringLiteral("composer*")}, QDir::Files | QDir::Hidden), QStringList());
        EXPECT_FALSE(QFileInfo::exists(dest()));
    }
    // One request per creation: a rejected file is never reused, so each creation downloads again.
    EXPECT_EQ(server.requestCount("/download/latest-stable/composer.phar"), impostors.size());

    // Once the real Composer is served, the next creation downloads it and succeeds.
    PublishedDownloads::composer(server, {200, {}, WebsiteFixtures::composerShim()});
    const auto result = scaffold(dest());
    EXPECT_FALSE(result) << result->text.toStdString();
    EXPECT_EQ(server.requestCount("/download/latest-stable/composer.phar"), impostors.size() + 1);
    EXPECT_TRUE(QFileInfo::exists(tools() + QStringLiteral("/composer.phar")));
}

TEST_F(LaravelScaffoldingTest, StalledComposerDownloadFailsWithCurlsReason)
{
    // The stalled Composer download must fail within the bound with curl's reason, after one
    // request, leaving no composer* file.
    PublishedDownloads::composer(server, stalled());
    QElapsedTimer timer;
    timer.start();
    const auto result = scaffold(dest());
    ASSERT_TRUE(result);
    EXPECT_LT(timer.elapsed(), kStallSeconds * 1000 + 15000);
    expectOneLineReason(result->text, QStringLiteral("Could not download Composer: "));
    EXPECT_EQ(server.requestCount("/download/latest-stable/composer.phar"), 1);
    EXPECT_EQ(QDir(tools()).entryList({QStringLiteral("composer*")}, QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(LaravelScaffoldingTest, FailingComposerReturnsItsOutput)
{
    // A failing Composer placed in Tools with its checksum recorded counts as a verified kept
    // copy, so it runs without a download and its output becomes the status text.
    writeBytes(tools() + QStringLiteral("/composer.phar"),
               WebsiteFixtures::failingComposer(QStringLiteral("Could not find package laravel/laravel.")));
    ASSERT_TRUE(recordComposerChecksum(tools() + QStringLiteral("/composer.phar")));
    const auto result = scaffold(dest());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QStringLiteral("Laravel could not be created: Could not find package laravel/laravel."));
    EXPECT_EQ(server.requestCount("/download/latest-stable/composer.phar"), 0);
}

TEST_F(LaravelScaffoldingTest, MissingEnvAndFailingKeyGeneration)
{
    // Without .env.example the project has no .env to open, and the creation fails with that
    // message.
    QFile::remove(fixture + QStringLiteral("/.env.example"));
    auto result = scaffold(dest(QStringLiteral("noenv")));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QStringLiteral("Laravel was downloaded, but its .env file could not be opened."));

    WebsiteFixtures::writeLaravelProject(fixture);
    // The fixture is rewritten to restore .env.example. The variable makes the fixture's
    // key:generate exit with 4, and it is removed right after so later runs are unaffected.
    qputenv("KOVANI_FIXTURE_ARTISAN_EXIT_KEY_GENERATE", "4");
    result = scaffold(dest(QStringLiteral("nokey")));
    qunsetenv("KOVANI_FIXTURE_ARTISAN_EXIT_KEY_GENERATE");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QStringLiteral("Laravel key generation failed: artisan key:generate failed on purpose"));
}

// Migration is a separate step reporting one progress text. artisan migrate runs in the project
// with the test process's PATH unchanged and no COMPOSER_HOME, which the log records as false.
TEST_F(LaravelScaffoldingTest, MigrationRunsWithThePlainPhpEnvironment)
{
    ASSERT_FALSE(scaffold(dest()));
    drain();
    progress.clear();
    EXPECT_FALSE(migrateLaravelDatabase(*model, dest(), php->binary()));
    drain();
    EXPECT_EQ(progress, QStringList{"Preparing Laravel database tables..."});
    const auto calls = artisanCalls(dest());
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1]["argv"].toArray().toVariantList(), (QVariantList{"migrate", "--force", "--no-interaction"}));
    EXPECT_EQ(calls[1]["cwd"].toString(), dest());
    EXPECT_EQ(calls[1]["path"].toString(), qEnvironmentVariable("PATH"));
    EXPECT_EQ(calls[1]["composer_home"].toVariant(), QVariant(false));

    qputenv("KOVANI_FIXTURE_ARTISAN_EXIT_MIGRATE", "2");
    // With migrate made to fail, the status text is a fixed prefix followed by the client's
    // output, and excerptLength equals that output's length.
    const auto failed = migrateLaravelDatabase(*model, dest(), php->binary());
    qunsetenv("KOVANI_FIXTURE_ARTISAN_EXIT_MIGRATE");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text, QStringLiteral("Laravel database migration failed: artisan migrate failed on purpose"));
    // The client's output is the excerpt the status line keeps the end of.
    EXPECT_EQ(failed->excerptLength, QStringLiteral("artisan migrate failed on purpose").size());
}

// Each case first restores the replies of PublishedDownloads::composer, then replaces one of them.
// A redirect to plain HTTP, a mismatching "<hex>  composer.phar" line or a 404 checksum leave no
// composer* file and no destination, and the plain server is never asked.
TEST_F(LaravelScaffoldingTest, ComposerDownloadStaysOnHttpsAndMatchesThePublishedChecksum)
{
    LoopbackHttpServer plain; // what a redirect off HTTPS would reach: never asked
    PublishedDownloads::composer(plain, {200, {}, WebsiteFixtures::composerShim()});
    const QString pharURL = server.url(QStringLiteral("/download/latest-stable/composer.phar"));
    const QString checksumURL = pharURL + QStringLiteral(".sha256sum");
    struct Case {
        const char* label;
        std::function<void()> serve;
        QString expected;
    };
    const QList<Case> cases = {
        {"redirected to http://",
         [&] {
             server.setReply("/download/latest-stable/composer.phar",
                             LoopbackHttpServer::Reply::redirect(plain.url("/download/latest-stable/composer.phar").toUtf8()));
         },
         "Could not download Composer: " + pharURL + " redirected to an address that is not HTTPS; it was not followed."},
        {"wrong checksum",
         [&] {
             server.setReply("/download/latest-stable/composer.phar.sha256sum",
                             LoopbackHttpServer::Reply::text(PublishedDownloads::sha256Hex("another build") + "  composer.phar\n"));
         },
         "Could not download Composer: composer.phar does not match the SHA-256 checksum published at " + checksumURL
             + "; it was not kept."},
        {"missing checksum",
         [&] { server.setReply("/download/latest-stable/composer.phar.sha256sum", LoopbackHttpServer::Reply::withStatus(404)); },
         "Could not download Composer: no SHA-256 checksum of composer.phar was found at " + checksumURL + "; it was not kept."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PublishedDownloads::composer(server, {200, {}, WebsiteFixtures::composerShim()});
        c.serve();
        const auto result = scaffold(dest());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->text, c.expected);
        EXPECT_EQ(QDir(tools()).entryList({QStringLiteral("composer*")}, QDir::Files | QDir::Hidden), QStringList());
        EXPECT_FALSE(QFileInfo::exists(dest()));
    }
    EXPECT_TRUE(plain.requests().isEmpty());
}

// A kept composer.phar runs only while it matches the SHA-256 recorded beside it as "<hex>
// composer.phar".
TEST_F(LaravelScaffoldingTest, KeptComposerRunsOnlyWhileItMatchesItsRecord)
{
    const QString composer = tools() + QStringLiteral("/composer.phar");
    const QString ran = dir.path() + QStringLiteral("/tampered-composer-ran");
    // The script writes a marker file and prints a version line, so it would pass a version check
    // if it were ever run.
    const QByteArray tampered = "<?php file_put_contents('" + ran.toUtf8() + "', 'ran'); echo \"Composer version 9.9.9\\n\";";

    ASSERT_FALSE(scaffold(dest(QStringLiteral("first"))));
    EXPECT_EQ(keptComposer(composer), KeptComposer::verified);
    EXPECT_EQ(readText(composerChecksumRecord(composer)),
              QString::fromLatin1(PublishedDownloads::sha256Hex(WebsiteFixtures::composerShim())) + "  composer.phar\n");

    // Changed after it was verified: not run, removed, and the next creation downloads it again.
    writeBytes(composer, tampered);
    // Refused without running (no marker) and deleted with its record, with no new download in the
    // same run: the request count stays 1.
    auto result = scaffold(dest(QStringLiteral("second")));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QStringLiteral("Laravel could not be created: composer.phar in the Tools folder does not match "
                                           "the checksum recorded when it was downloaded. It was not run and has been "
                                           "removed; the next creation downloads Composer again."));
    EXPECT_FALSE(QFileInfo::exists(ran));
    EXPECT_EQ(QDir(tools()).entryList({QStringLiteral("composer*")}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_FALSE(QFileInfo::exists(dest(QStringLiteral("second"))));
    EXPECT_EQ(server.requestCount("/download/latest-stable/composer.phar"), 1);

    // The following creation downloads again (count 2) and succeeds.
    result = scaffold(dest(QStringLiteral("third")));
    EXPECT_FALSE(result) << result->text.toStdString();
    EXPECT_EQ(server.requestCount("/download/latest-stable/composer.phar"), 2);

    // One kept without a record (an earlier version's) is replaced by a verified download, unrun.
    writeBytes(composer, tampered);
    QFile::remove(composerChecksumRecord(composer));
    // With no record, the kept file is replaced by a fresh verified download without being run
    // (count 3), and keptComposer reports it verified again.
    result = scaffold(dest(QStringLiteral("fourth")));
    EXPECT_FALSE(result) << result->text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(ran));
    EXPECT_EQ(server.requestCount("/download/latest-stable/composer.phar"), 3);
    EXPECT_EQ(keptComposer(composer), KeptComposer::verified);

    // A record that is no checksum counts as a change.
    writeBytes(composerChecksumRecord(composer), "garbage\n");
    // A record that holds no checksum is treated as a mismatch: the creation is refused and
    // composer.phar deleted.
    result = scaffold(dest(QStringLiteral("fifth")));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->text.contains(QStringLiteral("does not match the checksum recorded"))) << result->text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(composer));
}
