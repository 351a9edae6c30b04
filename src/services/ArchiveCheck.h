#pragma once

#include <QString>

#include <optional>

// Checks of a downloaded zip archive before anything of it is served: read from the archive's own
// list of entries before it is unpacked, and again on the unpacked folder (unzip may read an
// archive otherwise than this reader does).
namespace ArchiveCheck {

inline constexpr qint64 maxEntries = 100000;
inline constexpr qint64 maxUnpackedBytes = 2LL * 1024 * 1024 * 1024;

// Reads the central directory of the zip archive at `path`. Nothing when it may be unpacked;
// otherwise why not, as a clause to follow "because": "it holds a symbolic link (wordpress/x)".
// Refused: a symbolic link, a name that is absolute or has a ".." part, more than `maxEntries`
// entries, more than `maxUnpackedBytes` unpacked, a list of entries that cannot be read.
std::optional<QString> checkZip(const QString& path);

// Walks the unpacked folder without following links: the same limits, and nothing but regular
// files and folders. Nothing when it passes, else the clause.
std::optional<QString> checkUnpacked(const QString& folder);

} // namespace ArchiveCheck
