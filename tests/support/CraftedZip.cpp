/*
 * Builds a stored, uncompressed zip archive in memory, with Unix attributes. Each entry's local
 * header and bytes go to the output at once, while its central directory record is collected
 * apart. After the last entry the directory is appended and closed by an end record. When there
 * are more than 65,535 entries, zip64 end records come first. A claimed size that does not fit in
 * 32 bits moves to a zip64 extra field.
 */
#include "support/CraftedZip.h"

#include <array>

namespace CraftedZip {
namespace {

// This is the zip CRC-32 over the entry data. The table is built once, on the first call, and the
// register is inverted at the start and at the end.
quint32 crc32(const QByteArray& bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char b : bytes)
        crc = table[(crc ^ quint8(b)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Every put helper writes little-endian, low byte first, as zip fields are. The wider ones are
// built from two halves of the narrower one.
void put16(QByteArray& out, quint64 v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

void put32(QByteArray& out, quint64 v)
{
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}

void put64(QByteArray& out, quint64 v)
{
    put32(out, v & 0xFFFFFFFF);
    put32(out, v >> 32);
}

} // namespace

Entry claiming(const QByteArray& name, quint64 size)
{
    // The stored data is always the five bytes "small", so the directory claims a size the data
    // does not have.
    return {name, "small", 0100644, size};
}

Entry symlink(const QByteArray& name, const QByteArray& target)
{
    return {name, target, 0120777, std::nullopt};
}

Entry folder(const QByteArray& name)
{
    return {name, {}, 040755, std::nullopt};
}

QByteArray build(const QList<Entry>& entries)
{
    QByteArray out;
    QByteArray directory;
    const quint16 madeBy = (3 << 8) | 45; // Unix, zip 4.5
    for (const Entry& e : entries) {
        const quint64 offset = out.size();
        const quint32 crc = crc32(e.data);
        // Local header: the data's own sizes.
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, 0); // stored
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, e.data.size());
        put32(out, e.data.size());
        put16(out, e.name.size());
        put16(out, 0);
        out += e.name;
        out += e.data;

        // Example: claiming("a", 5 GiB) stores 5 bytes. Since 5 GiB is at least 0xFFFFFFFF, the
        // 32-bit field reads 0xFFFFFFFF and the claim goes into an 8-byte zip64 extra field.
        // claiming("a", 100) writes 100 directly.
        const quint64 size = e.claimedSize.value_or(quint64(e.data.size()));
        const bool large = size >= 0xFFFFFFFFu;
        QByteArray extra;
        if (large) {
            put16(extra, 0x0001);
            put16(extra, 8);
            put64(extra, size);
        }
        put32(directory, 0x02014b50);
        // Host 3 in the high byte tells readers that the external attributes hold a Unix mode.
        put16(directory, madeBy);
        put16(directory, large ? 45 : 20);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, e.data.size());
        put32(directory, large ? 0xFFFFFFFFu : size);
        put16(directory, e.name.size());
        put16(directory, extra.size());
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // The Unix mode, file type included (symlink or folder), fills the high 16 bits of the
        // external attributes.
        put32(directory, quint64(e.unixMode) << 16);
        put32(directory, offset);
        directory += e.name;
        directory += extra;
    }
    const quint64 directoryOffset = out.size();
    out += directory;
    const quint64 count = entries.size();
    // This block runs only past 65,535 entries. It writes a zip64 end record and a locator that
    // points back at its offset, and the classic record below then holds 0xFFFF as its counts.
    if (count > 0xFFFF) {
        const quint64 end64Offset = out.size();
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, madeBy);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, directory.size());
        put64(out, directoryOffset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, end64Offset);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, qMin<quint64>(count, 0xFFFF));
    put16(out, qMin<quint64>(count, 0xFFFF));
    put32(out, directory.size());
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

} // namespace CraftedZip
