#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace Files {

// Settings-style write: `bytes` become the whole file at `path`, created or replaced by a new
// file (temporary file in the same folder, synced, then renamed), so a reader sees the old text
// or the new one. A link at `path` is followed, and its target replaced. The new file is 0600
// with `privateFile`; otherwise it keeps the mode of the file it replaces, or gets the default.
// Returns false on any failure (the system's description of it in `error` when given); the old
// file then stays byte for byte and no temporary file is left. The workspace's save of an
// existing file, which keeps the file itself, is FileSystem::saveExistingFile.
bool writeWholeFile(const QString& path, const QByteArray& bytes, bool privateFile = false, QString* error = nullptr);

// Writes all of `bytes` to the descriptor, retrying interrupted and partial writes; false with
// errno set on the first failed or empty write.
bool writeAll(int fd, const QByteArray& bytes);

// Creates a folder with its intermediates; returns whether it exists afterwards.
bool makePath(const QString& path);

// Whether `path` names a regular file (after links) that may be executed.
bool isExecutableFile(const QString& path);

} // namespace Files
