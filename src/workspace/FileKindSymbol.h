#pragma once

#include <QString>

// The symbol that stands for a file's kind, by the lower-cased extension of its name. The file
// tree and the editor's header each have their own column of one table: the header shows the
// globe for web pages and the plain document for images, the tree the reverse.
namespace FileKindSymbol {

// Symbols of a file row in the tree; "doc.text" for any other extension and for none.
QString inTree(const QString& fileName);

// Symbol of the editor's header; "doc.text" for any other extension, for none and for the empty
// name (no file selected).
QString inHeader(const QString& fileName);

} // namespace FileKindSymbol
