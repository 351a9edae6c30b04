#pragma once

#include <QString>

// The router script every website server runs with. It holds no per-project value: the document
// root comes from the server's own "-t" argument at request time. `hostsFile` is the machine's
// hosts file, whose loopback names it serves.
struct PHPDevelopmentRouter {
    PHPDevelopmentRouter() = delete;

    // The script's text, byte for byte.
    static QString source(const QString& hostsFile);
};
