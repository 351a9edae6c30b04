/*
 * Vets a zip archive from its central directory without unpacking it, then vets the unpacked
 * folder on disk against the same limits. checkZip finds the last end record in the file's tail,
 * switches to the zip64 record when a locator sits just before it, and reads the directory as one
 * block measured back from where it ends. It then walks the directory's headers entry by entry,
 * refusing bad names, symbolic links, too many entries or too many unpacked bytes. checkUnpacked
 * walks the folder without following links and refuses links, special files and the same excesses.
 * Both return the first refusal as a clause, or nothing.
 */
#include "services/ArchiveCheck.h"

#include "platform/Text.h"

#include <QFile>
#include <QLocale>

#include <filesystem>
#include <system_error>

namespace ArchiveCheck {
namespace {

// Record signatures and fixed record sizes of the zip format. kLongestComment bounds the archive
// comment, and so bounds how far from the end the end record can start.
constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kEnd64Signature = 0x06064b50;
constexpr quint32 kEnd64LocatorSignature = 0x07064b50;
constexpr quint32 kEntrySignature = 0x02014b50;
constexpr qint64 kEndSize = 22;
constexpr qint64 kEnd64Size = 56;
constexpr qint64 kEnd64LocatorSize = 20;
constexpr qint64 kEntrySize = 46;
constexpr qint64 kLongestComment = 0xFFFF;

// Little-endian reads with no bounds check: callers make sure the 2, 4 or 8 bytes from at lie
// inside b. The bytes 0x34 0x12 give 0x1234.
quint16 u16(const QByteArray& b, qint64 at)
{
    return quint16(quint8(b[at])) | quint16(quint8(b[at + 1])) << 8;
}

quint32 u32(const QByteArray& b, qint64 at)
{
    return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16;
}

quint64 u64(const QByteArray& b, qint64 at)
{
    return quint64(u32(b, at)) | quint64(u32(b, at + 4)) << 32;
}

QByteArray readAt(QFile& file, qint64 offset, qint64 length)
{
    // An empty result stands for every failure: a negative or out-of-range argument, a failed seek
    // or a short read. Callers therefore test isEmpty or the size.
    if (offset < 0 || length < 0 || offset > file.size() || length > file.size() - offset || !file.seek(offset))
        return {};
    QByteArray bytes = file.read(length);
    return bytes.size() == length ? bytes : QByteArray();
}

QString unreadable()
{
    return QStringLiteral("its list of entries could not be read");
}

QString tooManyEntries()
{
    // The English locale prints 100000 as "100,000". tooLarge shifts by 30 bits, so the 2 GiB
    // limit prints as 2 GB.
    return QStringLiteral("it holds more than %1 entries").arg(QLocale(QLocale::English).toString(maxEntries));
}

QString tooLarge()
{
    return QStringLiteral("it unpacks to more than %1 GB").arg(maxUnpackedBytes >> 30);
}

// An entry's name for the status line: line breaks and other controls shown as "?", kept short.
QString shown(const QString& name)
{
    QString out;
    for (const QChar c : name) {
        const bool control = c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
        out += control ? QChar(u'?') : c;
    }
    // 119 characters plus the ellipsis keep a shown name at 120.
    if (out.size() > 120)
        out = out.left(119) + QChar(0x2026);
    return out;
}

QString entryName(const QByteArray& raw, bool utf8)
{
    if (utf8) {
        // A name flagged as UTF-8 that does not decode falls back to Latin-1, which accepts every
        // byte.
        if (const std::optional<QString> decoded = Text::decodeUtf8(raw))
            return *decoded;
    }
    return QString::fromLatin1(raw);
}

// What unzip would make of the name: a path from the root, or one that climbs out of the folder.
std::optional<QString> nameProblem(const QByteArray& raw, const QString& name)
{
    // Works on the raw bytes, so the verdict does not depend on how the name was decoded; the
    // decoded name appears only in the message.
    if (raw.isEmpty() || raw.contains('\0'))
        return QStringLiteral("it holds an entry without a usable name");
    // Catches drive-letter paths such as C:\x and C:x.
    const bool drive = raw.size() >= 2 && raw[1] == ':' && QChar::isLetter(uchar(raw[0]));
    if (raw[0] == '/' || raw[0] == '\\' || drive)
        return QStringLiteral("it holds an entry with an absolute path (%1)").arg(shown(name));
    QByteArray normalised = raw;
    // Backslashes count as separators too, so both a/../b and a\..\b are refused.
    normalised.replace('\\', '/');
    for (const QByteArray& part : normalised.split('/')) {
        if (part == "..")
            return QStringLiteral("it holds an entry that leads out of its folder (%1)").arg(shown(name));
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> checkZip(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable();
    const qint64 size = file.size();
    if (size < kEndSize)
        return unreadable();

    // The end record lies within the last 22 bytes plus the longest comment; the last one found
    // from the end is the one unzip reads.
    const qint64 tailStart = qMax<qint64>(0, size - kEndSize - kLongestComment);
    // For a 1,000,000-byte file the tail starts at 1,000,000 - 22 - 65,535 = 934,443. Files
    // shorter than 65,557 bytes are read whole.
    const QByteArray tail = readAt(file, tailStart, size - tailStart);
    if (tail.isEmpty())
        return unreadable();
    qint64 endAt = -1;
    // Starting at size-22 leaves room for a whole fixed record after each candidate, so the later
    // reads at endAt+10 to endAt+19 stay inside the tail.
    for (qint64 i = tail.size() - kEndSize; i >= 0; --i) {
        if (u32(tail, i) == kEndSignature) {
            endAt = i;
            break;
        }
    }
    if (endAt < 0)
        return unreadable();
    const qint64 endPosition = tailStart + endAt;

    // Entry count, directory size and directory offset of the classic record. The offset serves
    // only to detect zip64, because the start of the directory is measured back from its end
    // below.
    quint64 totalEntries = u16(tail, endAt + 10);
    quint64 directorySize = u32(tail, endAt + 12);
    const quint64 directoryOffset = u32(tail, endAt + 16);
    // Where the directory ends: just before the end record, or before the zip64 end record.
    qint64 directoryEnd = endPosition;

    // A saturated field means the real values are in the zip64 record. Without a locator in front
    // of the end record, such an archive is refused.
    const bool zip64 = totalEntries == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF;
    if (endPosition >= kEnd64LocatorSize) {
        const QByteArray locator = readAt(file, endPosition - kEnd64LocatorSize, kEnd64LocatorSize);
        if (!locator.isEmpty() && u32(locator, 0) == kEnd64LocatorSignature) {
            // The locator's offset may be shifted by bytes before the archive: the zip64 end
            // record lies just before the locator, whatever the offset says.
            const qint64 end64Position = endPosition - kEnd64LocatorSize - kEnd64Size;
            const QByteArray end64 = readAt(file, end64Position, kEnd64Size);
            if (end64.isEmpty() || u32(end64, 0) != kEnd64Signature)
                return unreadable();
            // The 64-bit count and size replace the classic ones, and the directory now ends where
            // the zip64 record starts.
            totalEntries = u64(end64, 32);
            directorySize = u64(end64, 40);
            directoryEnd = end64Position;
        } else if (zip64) {
            return unreadable();
        }
    } else if (zip64) {
        return unreadable();
    }

    // A claimed count over the limit is refused before the directory is read.
    if (totalEntries > quint64(maxEntries))
        return tooManyEntries();
    // A directory larger than everything before its end cannot fit. This check also keeps
    // directoryStart from going negative.
    if (directorySize > quint64(directoryEnd))
        return unreadable();
    // Bytes before the archive shift every offset alike; unzip allows for them the same way.
    const qint64 directoryStart = directoryEnd - qint64(directorySize);
    // With the directory ending at 1000 and 200 bytes long, it is read from 800, even when the
    // stored offset says 700 because 100 bytes were prepended.
    const QByteArray directory = readAt(file, directoryStart, qint64(directorySize));
    if (directory.size() != qint64(directorySize))
        return unreadable();

    quint64 unpacked = 0;
    qint64 at = 0;
    for (quint64 n = 0; n < totalEntries; ++n) {
        // Each header has 46 fixed bytes followed by the name, extra field and comment. Both the
        // fixed part and the full length are checked against the block before any variable field
        // is read.
        if (at + kEntrySize > directory.size() || u32(directory, at) != kEntrySignature)
            return unreadable();
        const quint16 flags = u16(directory, at + 8);
        const quint32 size32 = u32(directory, at + 24);
        const qint64 nameLength = u16(directory, at + 28);
        const qint64 extraLength = u16(directory, at + 30);
        const qint64 commentLength = u16(directory, at + 32);
        const quint32 external = u32(directory, at + 38);
        const qint64 next = at + kEntrySize + nameLength + extraLength + commentLength;
        if (next > directory.size())
            return unreadable();
        const QByteArray raw = directory.mid(at + kEntrySize, nameLength);
        const QByteArray extra = directory.mid(at + kEntrySize + nameLength, extraLength);
        // Flag bit 0x0800 marks the name as UTF-8.
        const QString name = entryName(raw, flags & 0x0800);

        if (const std::optional<QString> problem = nameProblem(raw, name))
            return problem;
        // The upper half of the attributes holds the Unix mode where the archive has one.
        if (((external >> 16) & 0xF000) == 0xA000)
            return QStringLiteral("it holds a symbolic link (%1)").arg(shown(name));

        quint64 entrySize = size32;
        if (size32 == 0xFFFFFFFF) {
            // The real size is in the zip64 extra field.
            bool found = false;
            // Walks the extra field's id/length records, and a record running past the field ends
            // the walk. The size comes from the first record with id 1 that is at least 8 bytes
            // long; without one the entry counts as unreadable.
            for (qint64 e = 0; e + 4 <= extra.size();) {
                const quint16 id = u16(extra, e);
                const qint64 length = u16(extra, e + 2);
                if (e + 4 + length > extra.size())
                    break;
                if (id == 0x0001 && length >= 8) {
                    entrySize = u64(extra, e + 4);
                    found = true;
                    break;
                }
                e += 4 + length;
            }
            if (!found)
                return unreadable();
        }
        // Compared as the limit minus the running total, so the sum never overflows. With 10 bytes
        // left, a 20-byte entry is refused before it is added.
        if (entrySize > quint64(maxUnpackedBytes) - unpacked)
            return tooLarge();
        unpacked += entrySize;
        at = next;
    }
    return std::nullopt;
}

std::optional<QString> checkUnpacked(const QString& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path root(QFile::encodeName(folder).toStdString());
    // directory_options::none keeps the walk from descending through links to folders.
    // symlink_status below reports a link itself rather than its target.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    if (error)
        return QStringLiteral("its unpacked files could not be read");
    qint64 entries = 0;
    quint64 bytes = 0;
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            return QStringLiteral("its unpacked files could not be read");
        const fs::path& path = it->path();
        const QString name = QFile::decodeName(QByteArray::fromStdString(path.lexically_relative(root).string()));
        const fs::file_status status = it->symlink_status(error);
        if (error)
            return QStringLiteral("its unpacked files could not be read");
        // Folders count toward maxEntries as well as files.
        if (++entries > maxEntries)
            return tooManyEntries();
        if (fs::is_symlink(status))
            return QStringLiteral("it holds a symbolic link (%1)").arg(shown(name));
        if (fs::is_regular_file(status)) {
            const std::uintmax_t length = it->file_size(error);
            if (error)
                return QStringLiteral("its unpacked files could not be read");
            // Only regular files add to the byte total, and the same subtraction as in checkZip
            // keeps the sum from overflowing.
            if (length > quint64(maxUnpackedBytes) - bytes)
                return tooLarge();
            bytes += length;
        } else if (!fs::is_directory(status)) {
            return QStringLiteral("it holds an entry that is neither a file nor a folder (%1)").arg(shown(name));
        }
    }
    // An increment that fails and also leaves the iterator at its end skips the check at the top
    // of the loop, so the error is checked once more here.
    if (error)
        return QStringLiteral("its unpacked files could not be read");
    return std::nullopt;
}

} // namespace ArchiveCheck
