#include "workspace/CodeEditorText.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace CodeEditorText {

QString terminator(LineEnd end)
{
    switch (end) {
    case LineEnd::lf: return QStringLiteral("\n");
    case LineEnd::crlf: return QStringLiteral("\r\n");
    case LineEnd::cr: return QStringLiteral("\r");
    case LineEnd::paragraphSeparator: return QString(QChar(0x2029));
    case LineEnd::frameStart: return QString(QChar(0xFDD0));
    case LineEnd::frameEnd: return QString(QChar(0xFDD1));
    }
    return QStringLiteral("\n");
}

namespace {

LineEnd readLineEnd(const QTextBlockFormat& format, int property)
{
    const QVariant value = format.property(property);
    if (!value.isValid())
        return LineEnd::lf;
    const int kind = value.toInt();
    if (kind < int(LineEnd::lf) || kind > int(LineEnd::frameEnd))
        return LineEnd::lf;
    return LineEnd(kind);
}

void writeLineEnd(QTextBlockFormat& format, int property, LineEnd end)
{
    if (end == LineEnd::lf)
        format.clearProperty(property);
    else
        format.setProperty(property, int(end));
}

} // namespace

LineEnd lineEndOf(const QTextBlockFormat& format) { return readLineEnd(format, CodeEditorText::lineEndProperty); }

LineEnd previousLineEndOf(const QTextBlockFormat& format) { return readLineEnd(format, previousLineEndProperty); }

QTextBlockFormat withLineEnds(QTextBlockFormat format, LineEnd previous, LineEnd own)
{
    writeLineEnd(format, previousLineEndProperty, previous);
    writeLineEnd(format, CodeEditorText::lineEndProperty, own);
    return format;
}

bool containsTerminator(QStringView text)
{
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\n':
        case u'\r':
        case 0x2029:
        case 0xFDD0:
        case 0xFDD1: return true;
        default: break;
        }
    }
    return false;
}

int terminatorAt(const QString& text, qsizetype i, LineEnd* end)
{
    switch (text.at(i).unicode()) {
    case u'\n': *end = LineEnd::lf; return 1;
    case u'\r':
        if (i + 1 < text.size() && text.at(i + 1) == u'\n') {
            *end = LineEnd::crlf;
            return 2;
        }
        *end = LineEnd::cr;
        return 1;
    case 0x2029: *end = LineEnd::paragraphSeparator; return 1;
    case 0xFDD0: *end = LineEnd::frameStart; return 1;
    case 0xFDD1: *end = LineEnd::frameEnd; return 1;
    default: return 0;
    }
}

QString toDocumentText(const QString& text, std::vector<LineEnd>* ends)
{
    QString out;
    out.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size();) {
        LineEnd end;
        const int length = terminatorAt(text, i, &end);
        if (length == 0) {
            ++i;
            continue;
        }
        out.append(QStringView(text).mid(runStart, i - runStart));
        out.append(QChar(0x2029));
        ends->push_back(end);
        i += length;
        runStart = i;
    }
    out.append(QStringView(text).mid(runStart));
    return out;
}

void insertWithLineEnds(QTextCursor& cursor, const QString& text)
{
    // Inside the caller's edit block: the line ends are set right before anyone reads them.
    if (cursor.hasSelection())
        cursor.removeSelectedText();
    const int from = cursor.position();
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size();) {
        LineEnd end;
        const int length = terminatorAt(text, i, &end);
        if (length == 0) {
            ++i;
            continue;
        }
        if (i > runStart)
            cursor.insertText(text.mid(runStart, i - runStart), QTextCharFormat());
        // The new block holds the line end before it; its own follows from the block after it.
        cursor.insertBlock(withLineEnds(cursor.blockFormat(), end, end), QTextCharFormat());
        i += length;
        runStart = i;
    }
    if (runStart < text.size())
        cursor.insertText(text.mid(runStart), QTextCharFormat());
    fixLineEnds(cursor.document(), from, cursor.position());
}

// After an edit that made the document range starting at `from` end at `to`: a removal that
// joined blocks left one field of the joined block stale (Qt keeps the first block's format when
// the removal starts inside it, the last block's when it starts at a block's start), and the
// blocks the edit made hold only the line end before them. The neighbours outside the edit are
// right. A CR followed by an LF (a CR typed before an LF, an LF after a CR, the text between them
// removed) becomes one CR LF break. Changes go into the edit block open on the document.
bool fixLineEnds(QTextDocument* doc, int from, int to)
{
    const int last = std::max(doc->characterCount() - 1, 0);
    from = std::clamp(from, 0, last);
    to = std::clamp(to, from, last);
    bool changed = false;
    const auto setEnds = [&](const QTextBlock& block, LineEnd previous, LineEnd own) {
        const QTextBlockFormat format = block.blockFormat();
        if (previousLineEndOf(format) == previous && lineEndOf(format) == own)
            return;
        QTextCursor at(block);
        at.setBlockFormat(withLineEnds(format, previous, own));
        changed = true;
    };
    const auto previousOf = [](const QTextBlock& block) {
        return previousLineEndOf(block.blockFormat());
    };
    const auto ownOf = [](const QTextBlock& block) { return lineEndOf(block.blockFormat()); };
    const auto fixRange = [&](int start, int end) {
        QTextBlock block = doc->findBlock(start);
        const QTextBlock stop = doc->findBlock(end);
        if (!block.isValid())
            return;
        // The line end before the edit's first block lies outside the edit.
        const LineEnd before =
            block.position() == start && block.previous().isValid() ? ownOf(block.previous()) : previousOf(block);
        setEnds(block, before, ownOf(block));
        for (; block.isValid(); block = block.next()) {
            const QTextBlock next = block.next();
            if (next.isValid())
                setEnds(block, previousOf(block), previousOf(next));
            if (block == stop)
                break;
        }
    };
    fixRange(from, to);

    // A CR block followed by an empty LF block: their two separators become one CR LF.
    QTextBlock block = doc->findBlock(from);
    if (block.previous().isValid())
        block = block.previous();
    const int scanEnd = to;
    while (block.isValid()) {
        const QTextBlock empty = block.next();
        if (empty.isValid() && empty.length() == 1 && empty.next().isValid() && ownOf(block) == LineEnd::cr
            && ownOf(empty) == LineEnd::lf) {
            const int separator = empty.position() - 1;
            QTextCursor join(doc);
            join.setPosition(separator);
            join.setPosition(separator + 2, QTextCursor::KeepAnchor);
            join.removeSelectedText();
            join.insertBlock(withLineEnds(QTextBlockFormat(), LineEnd::crlf, LineEnd::crlf),
                             QTextCharFormat());
            fixRange(separator, separator + 1);
            changed = true;
            block = doc->findBlock(separator);
            continue;
        }
        if (block.position() > scanEnd + 1)
            break;
        block = block.next();
    }
    return changed;
}

bool lineEndsNeedFixing(const QTextDocument* doc, int from, int to)
{
    const int last = std::max(doc->characterCount() - 1, 0);
    from = std::clamp(from, 0, last);
    to = std::clamp(to, from, last);
    QTextBlock block = doc->findBlock(from);
    if (!block.isValid())
        return false;
    const QTextBlock stop = doc->findBlock(to);
    if (block.previous().isValid())
        block = block.previous();
    for (int i = 0; block.isValid(); block = block.next(), ++i) {
        const QTextBlock next = block.next();
        if (!next.isValid())
            break;
        if (lineEndOf(block.blockFormat()) != previousLineEndOf(next.blockFormat()))
            return true;
        if (lineEndOf(block.blockFormat()) == LineEnd::cr && next.length() == 1
            && next.next().isValid() && lineEndOf(next.blockFormat()) == LineEnd::lf)
            return true;
        if (i > 0 && block == stop)
            break;
        if (block.position() > to + 1)
            break;
    }
    return false;
}

} // namespace CodeEditorText
