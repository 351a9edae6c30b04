#pragma once

// The downloads of the shared services as their publishers serve them: the file and, beside it,
// its checksum (WordPress's "latest.zip.sha1", Composer's "composer.phar.sha256sum",
// phpMyAdmin's ".sha256").
//
//   LoopbackHttpServer server(LoopbackHttpServer::Mode::https);
//   TestCertificates::trustTestCA();                 // curl trusts the loopback server
//   PublishedDownloads::wordpress(server, {200, {}, WebsiteFixtures::wordpressArchive()});
//   server.setReply(PublishedDownloads::wordpressChecksumPath, Reply::text("0000"));  // a wrong one

#include "support/LoopbackHttpServer.h"

#include <QByteArray>

namespace PublishedDownloads {

inline constexpr const char* wordpressPath = "/latest.zip";
inline constexpr const char* wordpressChecksumPath = "/latest.zip.sha1";
inline constexpr const char* composerPath = "/download/latest-stable/composer.phar";
inline constexpr const char* composerChecksumPath = "/download/latest-stable/composer.phar.sha256sum";
inline constexpr const char* phpMyAdminPath = "/downloads/phpMyAdmin-latest-all-languages.zip";
inline constexpr const char* phpMyAdminChecksumPath = "/downloads/phpMyAdmin-latest-all-languages.zip.sha256";

QByteArray sha1Hex(const QByteArray& bytes);
QByteArray sha256Hex(const QByteArray& bytes);

// Each serves the reply and the checksum of its body, in its publisher's form.
void wordpress(LoopbackHttpServer& server, const LoopbackHttpServer::Reply& archive);
void composer(LoopbackHttpServer& server, const LoopbackHttpServer::Reply& phar);
void phpMyAdmin(LoopbackHttpServer& server, const LoopbackHttpServer::Reply& archive);

} // namespace PublishedDownloads
