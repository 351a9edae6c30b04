/*
 * Serves each publisher's download and, beside it, its checksum file on a loopback server. Each
 * digest is computed from the reply's body alone, so any streamBytes filler is not covered by it.
 */
#include "support/PublishedDownloads.h"

#include <QCryptographicHash>

namespace PublishedDownloads {

QByteArray sha1Hex(const QByteArray& bytes)
{
    // Lowercase hex, as toHex gives.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

void wordpress(LoopbackHttpServer& server, const LoopbackHttpServer::Reply& archive)
{
    server.setReply(wordpressPath, archive);
    // The bare digest, without a line end.
    server.setReply(wordpressChecksumPath, LoopbackHttpServer::Reply::text(sha1Hex(archive.body)));
}

void composer(LoopbackHttpServer& server, const LoopbackHttpServer::Reply& phar)
{
    server.setReply(composerPath, phar);
    // The same form as sha256sum output: the hex digest, two spaces, the file name and a line end.
    server.setReply(composerChecksumPath, LoopbackHttpServer::Reply::text(sha256Hex(phar.body) + "  composer.phar\n"));
}

void phpMyAdmin(LoopbackHttpServer& server, const LoopbackHttpServer::Reply& archive)
{
    server.setReply(phpMyAdminPath, archive);
    // Named for the release the latest archive is.
    server.setReply(phpMyAdminChecksumPath,
                    LoopbackHttpServer::Reply::text(sha256Hex(archive.body) + "  phpMyAdmin-5.2.2-all-languages.zip\n"));
}

} // namespace PublishedDownloads
