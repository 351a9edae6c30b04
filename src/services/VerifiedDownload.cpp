/*
 * Downloads a file with curl restricted to HTTPS, fetches the checksum published at the file's URL
 * plus a suffix, and keeps the file only if its SHA-1 or SHA-256 digest matches. fetch runs the
 * two curl commands in order, then checks in turn for cancellation, a non-HTTPS redirect, a
 * missing or unparsable checksum and a digest mismatch. Each failure removes the target and
 * returns a StatusText; nullopt means success. parseChecksum and fileDigest both yield lowercase
 * hex, so they can be compared directly.
 */
#include "services/VerifiedDownload.h"

#include "app/AppModel.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>

namespace VerifiedDownload {
namespace {

// A checksum file is one line; anything much longer is not one.
constexpr int kLargestChecksumFile = 64 * 1024;

// curl's status when a protocol is refused: with an HTTPS address and HTTPS-only options, a
// redirect that led elsewhere.
constexpr int kCurlUnsupportedProtocol = 1;

QCryptographicHash::Algorithm hashOf(Algorithm algorithm)
{
    return algorithm == Algorithm::sha1 ? QCryptographicHash::Sha1 : QCryptographicHash::Sha256;
}

QString leftHttps(const QString& url)
{
    return url + QStringLiteral(" redirected to an address that is not HTTPS; it was not followed.");
}

} // namespace

QStringList httpsOnlyOptions()
{
    // curl's --proto limits the allowed protocols and --proto-redir limits those reachable by
    // redirect; "=https" allows only HTTPS in both.
    return {QStringLiteral("--proto"), QStringLiteral("=https"), QStringLiteral("--proto-redir"), QStringLiteral("=https")};
}

bool isHttps(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0
        && !parsed.host().isEmpty();
}

QString algorithmName(Algorithm algorithm)
{
    return algorithm == Algorithm::sha1 ? QStringLiteral("SHA-1") : QStringLiteral("SHA-256");
}

std::optional<QString> fileDigest(const QString& path, Algorithm algorithm)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(hashOf(algorithm));
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<QString> parseChecksum(const QByteArray& text, Algorithm algorithm)
{
    // Hex needs two characters per digest byte: 32 bytes give 64 characters for SHA-256, and 20
    // bytes give 40 for SHA-1.
    const qsizetype length = QCryptographicHash::hashLength(hashOf(algorithm)) * 2;
    // Collapses whitespace and takes the first word, so "ABC… file.tar.gz\n" yields the digest.
    // Empty text yields an empty word, which fails the length check.
    const QByteArray word = text.simplified().split(' ').value(0);
    if (word.size() != length)
        return std::nullopt;
    for (const char c : word) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    }
    // Lowercased to match QByteArray::toHex, which fileDigest uses and which writes lowercase.
    return QString::fromLatin1(word).toLower();
}

std::optional<StatusText> fetch(ServiceCommands::CancellableCommands& commands, const Request& request, QString* digest)
{
    if (!isHttps(request.url))
        return StatusText(request.url + QStringLiteral(" is not an HTTPS address."));
    // Removing any earlier file first means a leftover from a previous run can never be verified
    // or kept.
    QFile::remove(request.target);

    const CommandResult download = commands.run(
        request.curl, request.options + httpsOnlyOptions() + QStringList{request.url, QStringLiteral("--output"), request.target});
    if (download.status != 0) {
        QFile::remove(request.target);
        if (download.status == kCurlUnsupportedProtocol)
            return StatusText(leftHttps(request.url));
        return StatusText::withExcerpt(QString(), AppModel::shortOutput(download.output));
    }

    const QString checksumURL = request.url + request.checksum.suffix;
    const QString checksumPath = request.target + QStringLiteral(".published");
    const CommandResult published = commands.run(
        request.curl, request.options + httpsOnlyOptions()
                          + QStringList{QStringLiteral("--fail"), QStringLiteral("--location"), QStringLiteral("--max-filesize"),
                                        QString::number(kLargestChecksumFile), checksumURL, QStringLiteral("--output"),
                                        checksumPath});
    QByteArray checksumText;
    // If the checksum fetch failed or the file cannot be opened, checksumText stays empty; the
    // read stops at the size limit.
    if (published.status == 0) {
        QFile file(checksumPath);
        if (file.open(QIODevice::ReadOnly))
            checksumText = file.read(kLargestChecksumFile);
    }
    QFile::remove(checksumPath);
    // Checked after both commands, so a cancelled run reports cancellation rather than a checksum
    // error.
    if (commands.isCancelled()) {
        QFile::remove(request.target);
        return StatusText(ServiceCommands::CancellableCommands::cancelledMessage());
    }
    if (published.status == kCurlUnsupportedProtocol) {
        QFile::remove(request.target);
        return StatusText(leftHttps(checksumURL));
    }

    const QString algorithm = algorithmName(request.checksum.algorithm);
    // A failed checksum fetch and unparsable checksum text both lead to the same "not found"
    // message below.
    const std::optional<QString> expected = published.status == 0
        ? parseChecksum(checksumText, request.checksum.algorithm)
        : std::nullopt;
    if (!expected) {
        QFile::remove(request.target);
        return StatusText(QStringLiteral("no %1 checksum of %2 was found at %3; it was not kept.")
                              .arg(algorithm, request.fileName, checksumURL));
    }
    const std::optional<QString> actual = fileDigest(request.target, request.checksum.algorithm);
    if (!actual || *actual != *expected) {
        QFile::remove(request.target);
        return StatusText(QStringLiteral("%1 does not match the %2 checksum published at %3; it was not kept.")
                              .arg(request.fileName, algorithm, checksumURL));
    }
    // The digest is written only on success; callers may pass null when they do not need it.
    if (digest)
        *digest = *actual;
    return std::nullopt;
}

} // namespace VerifiedDownload
