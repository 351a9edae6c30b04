#pragma once

#include <QString>
#include <QStringList>

// The user's own ini files for the bundle's runtime, in the folder "PHP" of the storage folder.
// PHP reads them itself (PHP_INI_SCAN_DIR), after the bundle's php.ini: every entry whose name
// ends in ".ini", in name order. A file it cannot parse it reports in the server's log; one that
// is not a regular file, or not readable, it passes over without a word, so those are named here.
namespace UserIniFiles {

// Whether PHP can be pointed at `folder`: PHP_INI_SCAN_DIR is a list separated by ":".
bool isScannable(const QString& folder);

// What PHP will not read of `folder`, each as the name and the reason in brackets:
// "a.ini (not a regular file)", "b.ini (not readable)"; the folder itself when it cannot be
// listed or named to PHP. Empty when the folder does not exist.
QStringList skipped(const QString& folder);

} // namespace UserIniFiles
