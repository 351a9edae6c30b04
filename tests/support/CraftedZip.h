#pragma once

// Zip archives written byte by byte, for what /usr/bin/zip will not make: symbolic links with any
// target, absolute and ".." names, a central directory that claims sizes its data does not have,
// and very many entries (zip64 end records past 65,535).
//
//   QByteArray bytes = CraftedZip::build({{"wordpress/index.php", "<?php"},
//                                         CraftedZip::symlink("wordpress/etc", "/etc")});

#include <QByteArray>
#include <QList>

#include <optional>

namespace CraftedZip {

struct Entry {
    QByteArray name;
    QByteArray data;
    quint32 unixMode = 0100644;
    // The unpacked size the central directory claims, in place of the data's own.
    std::optional<quint64> claimedSize;
};

Entry symlink(const QByteArray& name, const QByteArray& target);
Entry folder(const QByteArray& name); // `name` ends with "/"
// A file whose central directory entry claims `size` unpacked bytes.
Entry claiming(const QByteArray& name, quint64 size);

// Stored (uncompressed) entries, Unix attributes.
QByteArray build(const QList<Entry>& entries);

} // namespace CraftedZip
