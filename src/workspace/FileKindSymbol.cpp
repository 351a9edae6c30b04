/*
 * Maps a file name's lower-cased extension to a symbol name, from one table with a column for the
 * tree and one for the header. A null entry in a column means that kind has no symbol of its own
 * there, and the lookup falls back to "doc.text".
 */
#include "workspace/FileKindSymbol.h"

#include <QFileInfo>

namespace FileKindSymbol {

namespace {

struct Kind {
    const char* extension;
    const char* tree; // nullptr: the plain document
    const char* header;
};

constexpr const char* code = "chevron.left.forwardslash.chevron.right";

constexpr Kind kinds[] = {
    {"php", code, code},
    {"js", "curlybraces", "curlybraces"},
    {"ts", "curlybraces", "curlybraces"},
    {"json", "curlybraces", "curlybraces"},
    {"css", "paintbrush", "paintbrush"},
    {"scss", "paintbrush", "paintbrush"},
    {"md", "doc.richtext", "doc.richtext"},
    {"html", nullptr, "globe"},
    {"htm", nullptr, "globe"},
    {"png", "photo", nullptr},
    {"jpg", "photo", nullptr},
    {"jpeg", "photo", nullptr},
    {"webp", "photo", nullptr},
    {"gif", "photo", nullptr},
};

// The pointer to member picks the column. Example: "page.HTML" gives "doc.text" in the tree, since
// its row's tree entry is null, and "globe" in the header.
QString lookUp(const QString& fileName, const char* Kind::*column)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    for (const Kind& kind : kinds) {
        if (extension == QLatin1String(kind.extension) && kind.*column)
            return QString::fromLatin1(kind.*column);
    }
    return QStringLiteral("doc.text");
}

} // namespace

QString inTree(const QString& fileName)
{
    return lookUp(fileName, &Kind::tree);
}

QString inHeader(const QString& fileName)
{
    return lookUp(fileName, &Kind::header);
}

} // namespace FileKindSymbol
