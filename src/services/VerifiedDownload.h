#pragma once

#include "app/StatusText.h"
#include "services/ServiceCommands.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// A download over HTTPS only (every redirect too), checked against the checksum its publisher
// serves beside it.
namespace VerifiedDownload {

enum class Algorithm { sha1, sha256 };

// The checksum file beside a download: its URL is the download's URL followed by `suffix`.
struct Published {
    Algorithm algorithm = Algorithm::sha256;
    QString suffix;
};

struct Request {
    QString curl;
    QStringList options; // the caller's curl options (failing on HTTP errors, redirects, retries, stall limit)
    QString url;
    QString target;   // where the verified file is left
    QString fileName; // how the status line names the file
    Published checksum;
};

// curl options that refuse any protocol but HTTPS, for the request and every redirect.
QStringList httpsOnlyOptions();

bool isHttps(const QString& url);

// "SHA-1" or "SHA-256".
QString algorithmName(Algorithm algorithm);

// The file's digest in lower-case hex, or nothing when it cannot be read.
std::optional<QString> fileDigest(const QString& path, Algorithm algorithm);

// The digest a checksum file gives: its first word, when that is a digest of the algorithm in
// hex (returned in lower case); "<digest>" and "<digest>  <file name>" both read.
std::optional<QString> parseChecksum(const QByteArray& text, Algorithm algorithm);

// Downloads `request.url` to `request.target`, then fetches the published checksum and compares.
// Nothing on success (the file at the target; its digest in `digest` when given). Otherwise the
// reason, to follow the caller's lead ("Could not download WordPress: "), and nothing is left at
// the target.
std::optional<StatusText> fetch(ServiceCommands::CancellableCommands& commands, const Request& request,
                                QString* digest = nullptr);

} // namespace VerifiedDownload
