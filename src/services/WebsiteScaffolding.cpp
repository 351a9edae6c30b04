/*
 * Lays down a new Laravel or WordPress site through blocking steps that read only a Context copied
 * from the model. Composer is run only while its recorded SHA-256 still matches. Otherwise it is
 * fetched with VerifiedDownload under a temporary name, tested with "--version", renamed into
 * place and recorded. Laravel's .env and WordPress's wp-config.php are rewritten with regex
 * replacements inserted literally, each value escaped for its format. WordPress arrives as a
 * verified zip, checked by ArchiveCheck before and after unzip, then copied; its salts come from
 * the salt service when the reply is well formed, else from local random bytes.
 */
#include "services/WebsiteScaffolding.h"

#include "app/AppModel.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "services/ArchiveCheck.h"
#include "services/VerifiedDownload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <array>


namespace WebsiteScaffolding {
namespace {

// Every rewrite pattern here goes through this, so .env and PHP text get the same Unicode and
// line-break handling.
QRegularExpression icuPattern(const QString& pattern)
{
    // "(*ANY)" makes "." and "$" treat every line break as ICU does, "\r\n" included.
    return QRegularExpression(QStringLiteral("(*ANY)") + pattern, QRegularExpression::UseUnicodePropertiesOption);
}

// Replaces every match of `pattern` in `text` by `replacement`, inserted literally.
QString replaceLiterally(const QString& text, const QRegularExpression& pattern, const QString& replacement,
                         bool* matched = nullptr)
{
    // Built by hand rather than with QString::replace, which would read backslash-digit sequences
    // in the replacement as back-references; a password such as "a\1b" must land exactly as
    // written.
    QString out;
    qsizetype last = 0;
    bool any = false;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        any = true;
        // Copies the unmatched stretch between the previous match's end and this match's start.
        // For "A=1\nB=2" with one match over "B=2" (start 4), it copies "A=1\n" and then the
        // replacement.
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += replacement;
        last = m.capturedEnd();
    }
    if (matched)
        *matched = any;
    // Without any match the input is returned untouched, and callers learn this through `matched`.
    if (!any)
        return text;
    // The tail after the last match.
    out += QStringView(text).mid(last);
    return out;
}

// Nothing when the file cannot be opened; otherwise all its bytes go through Text::decodeUtf8.
std::optional<QString> readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Text::decodeUtf8(file.readAll());
}

// Resolves against the working directory and drops "." and ".." segments and doubled slashes, so
// every path handed to tools has one form.
QString absolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The PHP executable's own folder, which goes first on PATH so that Composer and the scripts it
// starts find this same PHP.
QString phpFolder(const QString& phpBinary)
{
    return QFileInfo(absolute(phpBinary)).path();
}

// Removes a folder with its contents when it goes out of scope.
class RemoveOnExit {
public:
    explicit RemoveOnExit(QString path) : m_path(std::move(path)) {}
    // Runs on every return from scaffoldWordPress, error or success, so the work folder with the
    // archive never outlives the call. Copying is deleted so only one owner removes it.
    ~RemoveOnExit() { QDir(m_path).removeRecursively(); }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    QString m_path;
};

} // namespace

QString composerChecksumRecord(const QString& composerPath)
{
    // E.g. ".../Tools/composer.phar" gives ".../Tools/composer.phar.sha256".
    return composerPath + QStringLiteral(".sha256");
}

bool recordComposerChecksum(const QString& composerPath)
{
    // Written as "<hex>  composer.phar\n", which parseChecksum reads back by its first word. The
    // function returns false when either the hashing or the write fails.
    const std::optional<QString> digest = VerifiedDownload::fileDigest(composerPath, VerifiedDownload::Algorithm::sha256);
    if (!digest)
        return false;
    return Files::writeWholeFile(composerChecksumRecord(composerPath),
                                 (*digest + QStringLiteral("  ") + QFileInfo(composerPath).fileName() + u'\n').toUtf8());
}

KeptComposer keptComposer(const QString& composerPath)
{
    const QFileInfo info(composerPath);
    // A dangling symlink still counts as present, because isSymLink catches what exists() misses
    // following the link, so it is judged rather than re-downloaded silently.
    if (!info.exists() && !info.isSymLink())
        return KeptComposer::absent;
    QFile record(composerChecksumRecord(composerPath));
    // No record means the file is "unrecorded" and gets replaced by a fresh download.
    if (!record.exists())
        return KeptComposer::unrecorded;
    // A record that exists but cannot be opened, cannot be parsed or disagrees with the file's
    // digest means "altered"; only the first 4096 bytes are read, enough for one digest line.
    if (!record.open(QIODevice::ReadOnly))
        return KeptComposer::altered;
    const std::optional<QString> expected =
        VerifiedDownload::parseChecksum(record.read(4096), VerifiedDownload::Algorithm::sha256);
    const std::optional<QString> actual = VerifiedDownload::fileDigest(composerPath, VerifiedDownload::Algorithm::sha256);
    return expected && actual && *expected == *actual ? KeptComposer::verified : KeptComposer::altered;
}

Context Context::from(AppModel& model, const QString& phpBinary)
{
    Context context;
    // Everything the steps read is copied here on the main thread; afterwards the model is reached
    // only through the QPointer for progress texts.
    context.toolsFolder = absolute(model.toolsURL());
    context.tools = model.platform().tools;
    context.composerDownloadURL = model.platform().composerDownloadURL;
    context.wordpressDownloadURL = model.platform().wordpressDownloadURL;
    context.wordpressSaltURL = model.platform().wordpressSaltURL;
    context.downloadStallSeconds = model.platform().downloadStallSeconds;
    // With an empty PHP binary, as for WordPress, the PHP environment and argument prefix stay
    // empty.
    if (!phpBinary.isEmpty()) {
        context.phpEnvironment = model.phpEnvironmentWithUserIni(phpBinary);
        context.phpArgumentsPrefix = model.phpRuntimeArguments({}, phpBinary);
    }
    context.model = &model;
    context.commands = std::make_shared<ServiceCommands::CancellableCommands>(model.logsURL());
    return context;
}

QStringList Context::retriedDownload() const
{
    // The retry window equals the stall limit: with the default 60 seconds, no retry starts once
    // 60 seconds have passed since the first attempt.
    return QStringList{QStringLiteral("--fail"), QStringLiteral("--location"), QStringLiteral("--retry"), QStringLiteral("3"),
                       QStringLiteral("--retry-max-time"), QString::number(downloadStallSeconds)}
        + ServiceCommands::downloadOptions(downloadStallSeconds);
}

void Context::progress(const QString& text) const
{
    // The text is captured by value because the lambda runs later on the main thread, after this
    // background call has returned. Both the creation progress and the status line get the same
    // text.
    Dispatch::main<AppModel>(model, [text](AppModel* target) {
        target->setWebsiteCreationProgress(text);
        target->setStatusMessage(text);
    });
}

QString remoteURL(const QString& base, const char* path)
{
    QString trimmed = base;
    // Chops every trailing slash so the path's own leading slash is the only one. A base ending
    // "wp//" with "/latest.zip" gives "wp/latest.zip"; an all-slash base gives the bare path.
    while (trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed + QString::fromLatin1(path);
}

QString setEnvironmentValue(const QString& text, const QString& key, const QString& value)
{
    const QRegularExpression pattern = icuPattern(QStringLiteral("(?m)^#?") + QRegularExpression::escape(key)
                                                  + QStringLiteral("=.*$"));
    const QString line = key + u'=' + value;
    bool matched = false;
    const QString replaced = replaceLiterally(text, pattern, line, &matched);
    if (matched)
        return replaced;
    // Appended case: for "APP=1" with no final newline, the result is "APP=1\nKEY=value\n".
    return text + u'\n' + line + u'\n';
}

QString replaceWordPressConstant(const QString& text, const QString& name, const QString& value)
{
    QString escaped = value;
    // Backslashes are doubled before quotes are escaped, so the backslash added before a quote is
    // not doubled again: a'b\c becomes a\'b\\c.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'\'', QStringLiteral("\\'"));
    // The lazy ".*?" without (?s) stays on one line and stops at the first "'" followed by ");",
    // so each define is replaced on its own.
    const QRegularExpression pattern = icuPattern(QStringLiteral("define\\(\\s*'") + QRegularExpression::escape(name)
                                                  + QStringLiteral("'\\s*,\\s*'.*?'\\s*\\);"));
    return replaceLiterally(text, pattern, QStringLiteral("define( '") + name + QStringLiteral("', '") + escaped
                                               + QStringLiteral("' );"));
}

QStringList saltNames()
{
    // isWellFormedSaltBlock compares by position, so this order is part of the check.
    return {QStringLiteral("AUTH_KEY"),  QStringLiteral("SECURE_AUTH_KEY"),  QStringLiteral("LOGGED_IN_KEY"),
            QStringLiteral("NONCE_KEY"), QStringLiteral("AUTH_SALT"),        QStringLiteral("SECURE_AUTH_SALT"),
            QStringLiteral("LOGGED_IN_SALT"), QStringLiteral("NONCE_SALT")};
}

QString localWordPressSalts()
{
    QStringList lines;
    for (const QString& name : saltNames()) {
        // The system generator reads the kernel's secure random source.
        std::array<quint32, 12> words{};
        // 12 words of 4 bytes make 48 bytes. Base64 turns them into 64 characters with no padding,
        // since 48 is a multiple of 3.
        QRandomGenerator::system()->fillRange(words.data(), words.size());
        const QByteArray bytes(reinterpret_cast<const char*>(words.data()), 48);
        QString value = QString::fromLatin1(bytes.toBase64());
        // Mapping "+" and "/" to "-" and "_" leaves only letters, digits, "-" and "_", so no value
        // can contain a quote or backslash.
        value.replace(u'+', u'-');
        value.replace(u'/', u'_');
        value.remove(u'=');
        lines.append(QStringLiteral("define( '") + name + QStringLiteral("', '") + value + QStringLiteral("' );"));
    }
    return lines.join(u'\n');
}

bool isWellFormedSaltBlock(const QString& block)
{
    // Goes into a PHP file that is executed: only the eight single-quoted definitions, in order,
    // with nothing that could end the string.
    const QStringList lines = block.split(u'\n');
    // An empty block splits into one line and fails this count, which is how a failed or empty
    // salt reply falls back to local salts.
    const QStringList names = saltNames();
    if (lines.size() != names.size())
        return false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        // Replies with CRLF line ends are accepted by dropping each line's trailing "\r".
        if (line.endsWith(u'\r'))
            line.chop(1);
        // The pattern matches the whole line (\A to \z). The name must be capitals and
        // underscores, and the value non-empty with no quote, backslash, CR or LF. Only spaces and
        // tabs may surround the punctuation.
        static const QRegularExpression define(QStringLiteral("\\Adefine\\([ \\t]*'([A-Z_]+)'[ \\t]*,[ \\t]*'([^'\\\\\\r\\n]*)'[ \\t]*\\);[ \\t]*\\z"));
        const QRegularExpressionMatch m = define.match(line);
        if (!m.hasMatch() || m.captured(1) != names[i] || m.captured(2).isEmpty())
            return false;
    }
    return true;
}

QString dotenvQuoted(const QString& value)
{
    QString out;
    out.reserve(value.size() + 2);
    out += u'"';
    for (const QChar c : value) {
        // Each backslash, double quote and "$" is preceded by a backslash: p"a$s becomes
        // "p\"a\$s".
        if (c == u'\\' || c == u'"' || c == u'$')
            out += u'\\';
        out += c;
    }
    out += u'"';
    return out;
}

QString dotenvValue(const QString& value)
{
    // Unquoted values end at white space, start a comment at "#", open a quoted value at a quote
    // and expand "${...}"; anything of that kind is quoted.
    bool plain = !value.contains(QStringLiteral("${"));
    for (const QChar c : value) {
        if (c.isSpace() || c == u'#' || c == u'"' || c == u'\'')
            plain = false;
    }
    return plain ? value : dotenvQuoted(value);
}

std::optional<StatusText> scaffoldLaravel(const Context& context, const QString& destination, const QString& name,
                                       qint64 port, const QString& databaseName, const QString& phpBinary,
                                       const MySQLSettings& mysql)
{
    ServiceCommands::CancellableCommands& commands = *context.commands;
    const QString tools = context.toolsFolder;
    const QString dest = absolute(destination);
    const QString composer = tools + QStringLiteral("/composer.phar");

    // PATH starts with PHP's folder, then the fixed system folders.
    Process::Environment environment = context.phpEnvironment;
    environment.insert(QStringLiteral("PATH"),
                       phpFolder(phpBinary) + QStringLiteral(":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    // Keeps Composer's home, and with it its cache and configuration, inside the Tools folder.
    environment.insert(QStringLiteral("COMPOSER_HOME"), tools + QStringLiteral("/Composer"));

    context.progress(QStringLiteral("Preparing Composer..."));
    // The kept Composer is judged once per creation; absent and unrecorded both lead to a fresh
    // download below.
    const KeptComposer kept = keptComposer(composer);
    if (kept == KeptComposer::altered) {
        // Not run: it is no longer the file that was verified when it was downloaded.
        QFile::remove(composer);
        // Both the file and its record go, so the next creation finds it absent and downloads it.
        QFile::remove(composerChecksumRecord(composer));
        return QStringLiteral("Laravel could not be created: composer.phar in the Tools folder does not match the checksum "
                              "recorded when it was downloaded. It was not run and has been removed; the next creation "
                              "downloads Composer again.");
    }
    if (kept != KeptComposer::verified) {
        // Downloaded under a temporary name, so a cut-off or unverified download never passes for
        // Composer. One kept without a record (from an earlier version) is replaced.
        Files::makePath(tools);
        const QString url = remoteURL(context.composerDownloadURL, composerDownloadPath);
        // A unique suffix per attempt, so a leftover from a cut-off run is never taken for this
        // download.
        const QString partial = tools + QStringLiteral("/composer.phar.download-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // Checked against the ".sha256sum" file served beside the download. On failure
        // VerifiedDownload leaves nothing at the partial path.
        if (const std::optional<StatusText> fetched = VerifiedDownload::fetch(
                commands, {context.tools.curl, context.retriedDownload(), url, partial, QStringLiteral("composer.phar"),
                           {VerifiedDownload::Algorithm::sha256, QStringLiteral(".sha256sum")}}))
            return fetched->after(QStringLiteral("Could not download Composer: "));
        // Kept only when it runs as Composer: a portal's or proxy's page saved with status 200
        // would otherwise break every later creation.
        const CommandResult version = commands.run(phpBinary, context.phpArguments({partial, QStringLiteral("--version")}),
                                                   environment);
        // A line that starts "Composer version " followed by a non-space character.
        static const QRegularExpression composerVersion(QStringLiteral("(?m)^Composer version \\S"));
        if (version.status != 0 || !composerVersion.match(version.output).hasMatch()) {
            QFile::remove(partial);
            return QStringLiteral("Could not download Composer: the file downloaded from ") + url
                + QStringLiteral(" is not Composer.");
        }
        // The record goes before the file. If anything stops between here and the new record, an
        // old file is left unrecorded and replaced next time, never taken as verified.
        QFile::remove(composerChecksumRecord(composer));
        QFile::remove(composer);
        if (!QFile::rename(partial, composer)) {
            QFile::remove(partial);
            return QStringLiteral("Could not download Composer: the downloaded file could not be moved into place.");
        }
        // Without its record it is downloaded again next time, never run unchecked.
        recordComposerChecksum(composer);
    }

    context.progress(QStringLiteral("Creating Laravel project. This may take a few minutes..."));

    // Run with the adjusted PATH and COMPOSER_HOME, into the absolute destination.
    const CommandResult created = commands.run(
        phpBinary,
        context.phpArguments({composer, QStringLiteral("create-project"), QStringLiteral("laravel/laravel"), dest,
                              QStringLiteral("--no-interaction"), QStringLiteral("--prefer-dist")}),
        environment);
    if (created.status != 0)
        return StatusText::withExcerpt(QStringLiteral("Laravel could not be created: "), AppModel::shortOutput(created.output));

    const QString envPath = dest + QStringLiteral("/.env");
    std::optional<QString> env = readUtf8(envPath);
    if (!env)
        return QStringLiteral("Laravel was downloaded, but its .env file could not be opened.");
    QString text = *env;
    // The name is always quoted since it may hold spaces. The port numbers go in plain because
    // they are digits only.
    text = setEnvironmentValue(text, QStringLiteral("APP_NAME"), dotenvQuoted(name));
    text = setEnvironmentValue(text, QStringLiteral("APP_URL"), QStringLiteral("http://localhost:") + QString::number(port));
    text = setEnvironmentValue(text, QStringLiteral("DB_CONNECTION"), QStringLiteral("mysql"));
    // Connection details use dotenvValue, so a password with "#", spaces or "${" reads back
    // exactly.
    text = setEnvironmentValue(text, QStringLiteral("DB_HOST"), dotenvValue(mysql.host));
    text = setEnvironmentValue(text, QStringLiteral("DB_PORT"), QString::number(mysql.port));
    text = setEnvironmentValue(text, QStringLiteral("DB_DATABASE"), dotenvValue(databaseName));
    text = setEnvironmentValue(text, QStringLiteral("DB_USERNAME"), dotenvValue(mysql.user));
    text = setEnvironmentValue(text, QStringLiteral("DB_PASSWORD"), dotenvValue(mysql.password));
    QString writeFailure;
    // It holds the database password: owner-only.
    if (!Files::writeWholeFile(envPath, text.toUtf8(), /*privateFile=*/true, &writeFailure))
        return QStringLiteral("Laravel .env could not be saved: ") + writeFailure;

    context.progress(QStringLiteral("Generating Laravel application key..."));
    // Must follow the .env write, since key:generate stores the application key in that file.
    const CommandResult key = commands.run(
        phpBinary,
        context.phpArguments({dest + QStringLiteral("/artisan"), QStringLiteral("key:generate"),
                              QStringLiteral("--force"), QStringLiteral("--no-interaction")}),
        environment, dest);
    if (key.status != 0)
        return StatusText::withExcerpt(QStringLiteral("Laravel key generation failed: "), AppModel::shortOutput(key.output));
    return std::nullopt;
}

std::optional<StatusText> migrateLaravelDatabase(const Context& context, const QString& destination,
                                              const QString& phpBinary)
{
    const QString dest = absolute(destination);
    context.progress(QStringLiteral("Preparing Laravel database tables..."));
    // Uses the plain PHP environment from the context, without the PATH and COMPOSER_HOME
    // additions made for scaffoldLaravel.
    const CommandResult migrated = context.commands->run(
        phpBinary,
        context.phpArguments({dest + QStringLiteral("/artisan"), QStringLiteral("migrate"), QStringLiteral("--force"),
                              QStringLiteral("--no-interaction")}),
        context.phpEnvironment, dest);
    if (migrated.status != 0)
        return StatusText::withExcerpt(QStringLiteral("Laravel database migration failed: "), AppModel::shortOutput(migrated.output));
    return std::nullopt;
}

std::optional<StatusText> scaffoldWordPress(const Context& context, const QString& destination,
                                         const QString& databaseName, const MySQLSettings& mysql)
{
    ServiceCommands::CancellableCommands& commands = *context.commands;
    const ToolPaths& tools = context.tools;
    const QString dest = absolute(destination);
    // A unique work folder under Tools for each creation; RemoveOnExit deletes it on every return
    // below.
    const QString work = context.toolsFolder + QStringLiteral("/WebsiteCreation-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const RemoveOnExit removeWork(work);
    const QString archive = work + QStringLiteral("/wordpress.zip");
    const QString extracted = work + QStringLiteral("/extracted");

    // Creating "extracted" also creates the work folder that holds the archive.
    if (!Files::makePath(extracted))
        return QStringLiteral("Could not prepare the WordPress download folder: ")
            + QStringLiteral("The folder “%1” could not be created.").arg(QFileInfo(extracted).fileName());

    context.progress(QStringLiteral("Downloading WordPress..."));
    // The WordPress archive is checked against the SHA-1 published beside it, with suffix ".sha1".
    if (const std::optional<StatusText> fetched = VerifiedDownload::fetch(
            commands, {tools.curl, context.retriedDownload(), remoteURL(context.wordpressDownloadURL, wordpressDownloadPath),
                       archive, QStringLiteral("latest.zip"), {VerifiedDownload::Algorithm::sha1, QStringLiteral(".sha1")}}))
        return fetched->after(QStringLiteral("Could not download WordPress: "));

    context.progress(QStringLiteral("Installing WordPress files..."));
    // Nothing is unpacked from an archive that could put files outside its folder, link to
    // anything on the machine or fill the disk; what unzip made of it is checked again.
    const QString refusedLead = QStringLiteral("Could not extract WordPress: the archive was refused because ");
    if (const std::optional<QString> refused = ArchiveCheck::checkZip(archive))
        return refusedLead + *refused + u'.';
    // Unzipped only after checkZip has accepted the archive; checkUnpacked then checks the result
    // again.
    const CommandResult unpacked = commands.run(tools.unzip, {QStringLiteral("-q"), archive, QStringLiteral("-d"), extracted});
    // unzip: 0 is success, 1 success with warnings; anything else is a broken archive.
    if (unpacked.status != 0 && unpacked.status != 1)
        return StatusText::withExcerpt(QStringLiteral("Could not extract WordPress: "), AppModel::shortOutput(unpacked.output));
    if (const std::optional<QString> refused = ArchiveCheck::checkUnpacked(extracted))
        return refusedLead + *refused + u'.';

    // "--" ends cp's options, so a destination path beginning with "-" is taken as a path.
    const CommandResult copied = commands.run(tools.cp, {QStringLiteral("-a"), QStringLiteral("--"),
                                                         extracted + QStringLiteral("/wordpress"), dest});
    if (copied.status != 0)
        return StatusText::withExcerpt(QStringLiteral("Could not install WordPress files: "), AppModel::shortOutput(copied.output));

    // The sample is read from the copied files, so it matches the release just installed.
    std::optional<QString> sample = readUtf8(dest + QStringLiteral("/wp-config-sample.php"));
    if (!sample)
        return QStringLiteral("WordPress was downloaded, but wp-config-sample.php is missing.");
    QString text = *sample;
    text = replaceWordPressConstant(text, QStringLiteral("DB_NAME"), databaseName);
    text = replaceWordPressConstant(text, QStringLiteral("DB_USER"), mysql.user);
    text = replaceWordPressConstant(text, QStringLiteral("DB_PASSWORD"), mysql.password);
    // WordPress takes the port inside DB_HOST, as "host:port".
    text = replaceWordPressConstant(text, QStringLiteral("DB_HOST"), mysql.host + u':' + QString::number(mysql.port));

    // Fetched once, HTTPS only, with no retries; any failure simply leads to local salts.
    const CommandResult salts = commands.run(
        tools.curl, QStringList{QStringLiteral("--fail"), QStringLiteral("--location")}
                        + ServiceCommands::downloadOptions(context.downloadStallSeconds) + VerifiedDownload::httpsOnlyOptions()
                        + QStringList{remoteURL(context.wordpressSaltURL, wordpressSaltPath)});
    QString saltBlock;
    // A reply counts only with status 0 and "AUTH_KEY" in it; otherwise saltBlock stays empty and
    // fails the check below.
    if (salts.status == 0 && salts.output.contains(QStringLiteral("AUTH_KEY")))
        saltBlock = Text::trimmed(salts.output);
    if (!isWellFormedSaltBlock(saltBlock))
        saltBlock = localWordPressSalts();
    // Replaces everything from the first AUTH_KEY define through the ");" closing the first
    // NONCE_SALT define with the eight lines. If the sample lacks them, the text is unchanged.
    text = replaceLiterally(text,
                            icuPattern(QStringLiteral("(?s)define\\(\\s*'AUTH_KEY'.*?define\\(\\s*'NONCE_SALT'.*?\\);")),
                            saltBlock);

    const QString config = dest + QStringLiteral("/wp-config.php");
    QString writeFailure;
    // It holds the database password: owner-only.
    if (!Files::writeWholeFile(config, text.toUtf8(), /*privateFile=*/true, &writeFailure))
        return QStringLiteral("WordPress configuration could not be saved: ") + writeFailure;
    return std::nullopt;
}

std::optional<StatusText> scaffoldLaravel(AppModel& model, const QString& destination, const QString& name,
                                       qint64 port, const QString& databaseName, const QString& phpBinary,
                                       const MySQLSettings& mysql)
{
    // Context::from runs first, so these wrappers belong on the main thread and block it for the
    // whole step.
    return scaffoldLaravel(Context::from(model, phpBinary), destination, name, port, databaseName, phpBinary, mysql);
}

std::optional<StatusText> migrateLaravelDatabase(AppModel& model, const QString& destination, const QString& phpBinary)
{
    return migrateLaravelDatabase(Context::from(model, phpBinary), destination, phpBinary);
}

std::optional<StatusText> scaffoldWordPress(AppModel& model, const QString& destination, const QString& databaseName,
                                         const MySQLSettings& mysql)
{
    // An empty PHP binary: WordPress runs no PHP step, so no PHP environment is built.
    return scaffoldWordPress(Context::from(model, QString()), destination, databaseName, mysql);
}

} // namespace WebsiteScaffolding
