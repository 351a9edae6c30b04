#pragma once

// The editor's document keeps every line end as one block separator, as Qt's text system does
// (CR LF, LF, CR, U+2029 and the two frame marks U+FDD0/U+FDD1 all become one). Each block holds
// its own terminator in its block format, with a copy of the terminator before it: when a removal
// joins blocks, Qt keeps the first block's format or the last one's, and the neighbours' copies
// tell which field of the joined block is stale. Undo and redo restore block formats with the
// text, so the file's text is rebuilt byte for byte; characters carry no line-end data.

#include <QString>
#include <QTextBlockFormat>
#include <vector>

class QTextCursor;
class QTextDocument;

namespace CodeEditorText {

enum class LineEnd : unsigned char { lf = 0, crlf, cr, paragraphSeparator, frameStart, frameEnd };

// The terminator's characters.
QString terminator(LineEnd end);

// The properties of a block's format that hold its own LineEnd and the one before it; absent
// means LF. The last block's own and the first block's previous one mean nothing.
inline constexpr int lineEndProperty = QTextFormat::UserProperty + 0x4c45;
inline constexpr int previousLineEndProperty = QTextFormat::UserProperty + 0x4c46;
LineEnd lineEndOf(const QTextBlockFormat& format);
LineEnd previousLineEndOf(const QTextBlockFormat& format);
// `format` holding `previous` and `own`.
QTextBlockFormat withLineEnds(QTextBlockFormat format, LineEnd previous, LineEnd own);
// Whether `text` holds a character that ends a line in the document.
bool containsTerminator(QStringView text);

// The length of the terminator that starts at `i`, and its kind; 0 when none starts there.
int terminatorAt(const QString& text, qsizetype i, LineEnd* end);

// The document text for `text` (every terminator one U+2029) and the terminators in order.
QString toDocumentText(const QString& text, std::vector<LineEnd>* ends);

// Replaces the cursor's selection by `text`, each line end as the text gives it, inside the edit
// block the caller holds open.
void insertWithLineEnds(QTextCursor& cursor, const QString& text);
// After an edit that made the document range starting at `from` end at `to`: gives the blocks it
// touched their line ends, and makes a CR followed by an LF one CR LF line end. Changes go into the
// edit block open on the document; true when anything changed.
bool fixLineEnds(QTextDocument* document, int from, int to);
// Whether fixLineEnds() has anything to do around [from, to).
bool lineEndsNeedFixing(const QTextDocument* document, int from, int to);

} // namespace CodeEditorText
