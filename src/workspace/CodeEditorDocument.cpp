#include "workspace/CodeEditorDocument.h"

#include "platform/Dispatch.h"

#include "workspace/CodeDocumentFile.h"
#include "workspace/CodeDocumentLayout.h"
#include "workspace/CodeDocumentWords.h"
#include "workspace/CodeEditorTheme.h"
#include "workspace/CodeHighlightState.h"
#include "workspace/CodeShapedBlocks.h"
#include "workspace/CodeSyntaxHighlighter.h"
#include "workspace/CodeWorkerQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <limits>
#include <set>
#include <utility>

using CodeEditorText::LineEnd;

namespace {

// Characters an edit may have matched again on the main thread, over all rules, before the
// colouring goes back to a whole-text pass off it.
constexpr qsizetype kIncrementalBudget = qsizetype(1) << 18;
// How long the colouring of blocks out of view, and the counting of words, wait after an edit.
constexpr int kPauseWhileTypingMs = 100;
// The work one turn of the event loop gives them.
constexpr qint64 kSliceNs = 2'000'000;
// Blocks coloured at once when many change colour; the rest wait for idle time.
constexpr int kSyncBlocks = 400;

QThreadPool* highlightPool()
{
    static QThreadPool* pool = CodeWorkerQueue::create();
    return pool;
}

// Receives finished highlights on the main thread; lives as long as the process, so a highlight
// finishing after its document (or at exit) has somewhere to land.
QObject* highlightReceiver()
{
    static QObject* receiver = new QObject;
    return receiver;
}

const QTextCharFormat& roleFormat(unsigned char role)
{
    static const std::vector<QTextCharFormat> formats = [] {
        std::vector<QTextCharFormat> list;
        for (int i = 0; i < CodeEditorTheme::roleCount; ++i) {
            QTextCharFormat format;
            format.setForeground(CodeEditorTheme::color(CodeEditorTheme::Role(i)));
            list.push_back(format);
        }
        return list;
    }();
    return formats[std::min<size_t>(role, formats.size() - 1)];
}


// The character a line end is matched as.
QChar matchCharacter(LineEnd end)
{
    switch (end) {
    case LineEnd::lf:
    case LineEnd::crlf: return u'\n';
    case LineEnd::cr: return u'\r';
    case LineEnd::paragraphSeparator: return QChar(0x2029);
    case LineEnd::frameStart: return QChar(0xFDD0);
    case LineEnd::frameEnd: return QChar(0xFDD1);
    }
    return u'\n';
}

// The text the highlighter matches for a file's text: a CR LF is one line feed.
QString matchTextFor(const QString& text)
{
    if (!text.contains(u'\r'))
        return text;
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return out;
}

} // namespace

struct CodeEditorDocument::BlockData : QTextBlockUserData {
    std::vector<ColorRun> runs;
    CodeShapedBlocks::Member shaped;
    // The ids of the block's words in `words`, when counted.
    std::vector<int> wordIds;
    std::shared_ptr<CodeDocumentWords> words;
    // The text being composed took the block's formats: they are set again.
    bool composed = false;
    ~BlockData() override
    {
        if (words)
            words->removeIds(wordIds);
    }
};

CodeEditorDocument::CodeEditorDocument(QObject* parent)
    : QObject(parent)
    , m_document(new QTextDocument(this))
{
    m_layout = new CodeDocumentLayout(m_document);
    m_document->setDocumentLayout(m_layout);
    m_document->setDefaultFont(CodeEditorTheme::font());
    m_document->setUndoRedoEnabled(true);
    QTextOption option = m_document->defaultTextOption();
    option.setTabStopDistance(28);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_document->setDefaultTextOption(option);

    m_recolorTimer = new QTimer(this);
    m_recolorTimer->setSingleShot(true);
    connect(m_recolorTimer, &QTimer::timeout, this, &CodeEditorDocument::recolorSlice);
    m_highlightTimer = new QTimer(this);
    m_highlightTimer->setSingleShot(true);
    m_highlightTimer->setInterval(highlightDelayMs);
    connect(m_highlightTimer, &QTimer::timeout, this, &CodeEditorDocument::startBackgroundHighlight);
    m_wordsTimer = new QTimer(this);
    m_wordsTimer->setSingleShot(true);
    connect(m_wordsTimer, &QTimer::timeout, this, &CodeEditorDocument::countWordsSlice);
    highlightReceiver();

    connect(m_document, &QTextDocument::contentsChange, this, &CodeEditorDocument::onContentsChange);
    connect(m_document, &QTextDocument::contentsChanged, this, [this] {
        if (std::exchange(m_userEditPending, false))
            emit userEdited();
    });
    m_file = new CodeDocumentFile(this);
    forgetWords();
}

CodeEditorDocument::~CodeEditorDocument()
{
    // A highlight still queued for this document has nothing to do.
    m_latestHighlight->store(~quint64(0));
    m_document->disconnect(this);
}

void CodeEditorDocument::setDocumentMargin(qreal margin)
{
    if (m_document->documentMargin() == margin)
        return;
    // Qt reports a new margin as a change of the document's contents.
    ++m_programmatic;
    m_document->setDocumentMargin(margin);
    --m_programmatic;
}

void CodeEditorDocument::setFileName(const QString& fileName, bool highlight)
{
    if (fileName == m_fileName)
        return;
    m_fileName = fileName;
    if (highlight)
        applyHighlighting();
}

// ---- The text -------------------------------------------------------------------------------

CodeEditorDocument::BlockData* CodeEditorDocument::dataOf(const QTextBlock& block, bool create) const
{
    auto* data = static_cast<BlockData*>(block.userData());
    if (!data && create && block.isValid()) {
        data = new BlockData;
        QTextBlock(block).setUserData(data);
    }
    return data;
}

LineEnd CodeEditorDocument::lineEndOf(const QTextBlock& block) const
{
    return CodeEditorText::lineEndOf(block.blockFormat());
}

void CodeEditorDocument::setText(const QString& text)
{
    std::vector<LineEnd> ends;
    const QString documentText = CodeEditorText::toDocumentText(text, &ends);
    std::map<LineEnd, qsizetype> counts;
    for (LineEnd end : ends)
        ++counts[end];
    LineEnd dominant = LineEnd::lf;
    qsizetype most = 0;
    for (const auto& [end, count] : counts) {
        if (count > most) {
            most = count;
            dominant = end;
        }
    }

    const qsizetype lineFeeds = std::count_if(ends.begin(), ends.end(), [](LineEnd end) {
        return end == LineEnd::lf || end == LineEnd::crlf;
    });
    emit textAboutToBeReplaced(int(std::min<qsizetype>(lineFeeds + 1, std::numeric_limits<int>::max())));
    forgetWords();
    ++m_programmatic;
    m_pendingEdits.clear();
    m_document->setUndoRedoEnabled(false);
    QTextCursor cursor(m_document);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    // Every block the text makes takes the first block's format: the most frequent line end, with
    // the others given to their blocks afterwards. Characters keep the plain format.
    cursor.setBlockFormat(CodeEditorText::withLineEnds(QTextBlockFormat(), dominant, dominant));
    cursor.setBlockCharFormat(QTextCharFormat());
    cursor.insertText(documentText, QTextCharFormat());
    if (counts.size() > 1) {
        QTextBlock block = m_document->begin();
        for (size_t i = 0; block.isValid(); ++i, block = block.next()) {
            const LineEnd previous = i > 0 && i - 1 < ends.size() ? ends[i - 1] : dominant;
            const LineEnd own = i < ends.size() ? ends[i] : dominant;
            if (previous == dominant && own == dominant)
                continue;
            QTextCursor(block).setBlockFormat(CodeEditorText::withLineEnds(block.blockFormat(), previous, own));
        }
    }
    cursor.endEditBlock();
    m_document->setUndoRedoEnabled(true);
    // The first block outlives the replacement: drop its old colours and words.
    QTextBlock first = m_document->begin();
    first.setUserData(nullptr);
    first.layout()->clearFormats();
    m_document->markContentsDirty(first.position(), first.length());
    m_pendingRecolor = -1;
    m_recolorTimer->stop();
    m_wholeColors.clear();
    m_wholeColorsRevision = ~quint64(0);
    ++m_revision;
    m_length = length();
    --m_programmatic;

    // The first highlight: its matching runs off the main thread, its colours land on a later
    // turn.
    m_state.reset();
    startHighlight(std::make_shared<const QString>(text), true);
    m_highlightRevision = m_revision;
    m_wordsCountedTo = 0;
    m_wordsTimer->start(0);
    emit textReplaced();
}

namespace {

// Whether the document holds a block format whose own line end satisfies `test` (a format once
// used stays in the document's collection, so this may say yes for one no longer used).
template <class Test>
bool hasLineEndFormat(const QTextDocument* document, Test test)
{
    const QList<QTextFormat> formats = document->allFormats();
    for (const QTextFormat& format : formats) {
        if (format.isBlockFormat() && test(CodeEditorText::lineEndOf(format.toBlockFormat())))
            return true;
    }
    return false;
}

bool startsNumberedLine(LineEnd end) { return end == LineEnd::lf || end == LineEnd::crlf; }

} // namespace

QString CodeEditorDocument::text() const
{
    ++m_gatherings;
    // Every line ending in a line feed: the document's own copy with its separators replaced.
    if (!hasLineEndFormat(m_document, [](LineEnd end) { return end != LineEnd::lf; })) {
        QString raw = m_document->toRawText();
        raw.replace(QChar(0x2029), u'\n');
        return raw;
    }
    QString out;
    out.reserve(m_document->characterCount() + m_document->blockCount() / 8);
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        out += block.text();
        if (block.next().isValid())
            out += CodeEditorText::terminator(lineEndOf(block));
    }
    return out;
}

qsizetype CodeEditorDocument::textLength() const
{
    const qsizetype positions = length();
    if (!hasLineEndFormat(m_document, [](LineEnd end) { return end == LineEnd::crlf; }))
        return positions;
    qsizetype pairs = 0;
    for (QTextBlock block = m_document->begin(); block.isValid() && block.next().isValid(); block = block.next())
        pairs += lineEndOf(block) == LineEnd::crlf ? 1 : 0;
    return positions + pairs;
}

qsizetype CodeEditorDocument::length() const { return std::max(m_document->characterCount() - 1, 0); }

QString CodeEditorDocument::read(qsizetype from, qsizetype to) const
{
    const qsizetype n = length();
    from = std::clamp<qsizetype>(from, 0, n);
    to = std::clamp<qsizetype>(to, from, n);
    // The whole text (a snapshot for a whole-text pass): the document's own copy, its separators
    // replaced, when every line ends in LF or CR LF.
    if (from == 0 && to == n && !hasLineEndFormat(m_document, [](LineEnd end) { return !startsNumberedLine(end); })) {
        QString raw = m_document->toRawText();
        raw.replace(QChar(0x2029), u'\n');
        raw.truncate(n);
        return raw;
    }
    QString out;
    out.reserve(to - from);
    for (QTextBlock block = m_document->findBlock(int(from)); block.isValid() && from < to; block = block.next()) {
        const qsizetype start = block.position();
        const qsizetype separator = start + block.length() - 1;
        if (from < separator) {
            const qsizetype take = std::min(to, separator) - from;
            out += QStringView(block.text()).mid(from - start, take);
            from += take;
        }
        if (from >= to)
            break;
        if (from == separator && block.next().isValid()) {
            out += matchCharacter(lineEndOf(block));
            ++from;
        }
    }
    return out;
}

QString CodeEditorDocument::fileText(int from, int to) const
{
    const int n = int(length());
    from = std::clamp(from, 0, n);
    to = std::clamp(to, from, n);
    QString out;
    for (QTextBlock block = m_document->findBlock(from); block.isValid() && from < to; block = block.next()) {
        const int start = block.position();
        const int separator = start + block.length() - 1;
        if (from < separator) {
            const int take = std::min(to, separator) - from;
            out += QStringView(block.text()).mid(from - start, take);
            from += take;
        }
        if (from >= to)
            break;
        if (from == separator && block.next().isValid()) {
            out += CodeEditorText::terminator(lineEndOf(block));
            ++from;
        }
    }
    return out;
}

QString CodeEditorDocument::fileTextBackTo(int position, QStringView marks) const
{
    const auto holdsMark = [&](QStringView text) {
        return std::any_of(text.begin(), text.end(), [&](QChar c) { return marks.contains(c); });
    };
    QTextBlock block = m_document->findBlock(std::clamp(position, 0, int(length())));
    if (!block.isValid())
        return {};
    // The lines back to the mark, last first, joined once.
    std::vector<QString> pieces {block.text().left(std::max(position - block.position(), 0))};
    qsizetype size = pieces.back().size();
    while (!holdsMark(pieces.back()) && block.previous().isValid()) {
        block = block.previous();
        pieces.push_back(block.text() + CodeEditorText::terminator(lineEndOf(block)));
        size += pieces.back().size();
    }
    QString out;
    out.reserve(size);
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
        out += *piece;
    return out;
}

int CodeEditorDocument::toDocumentPosition(qsizetype offset) const
{
    offset = std::max<qsizetype>(offset, 0);
    if (!hasLineEndFormat(m_document, [](LineEnd end) { return end == LineEnd::crlf; }))
        return int(std::min(offset, length()));
    qsizetype text = 0;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const qsizetype lineLength = block.length() - 1;
        if (offset <= text + lineLength || !block.next().isValid())
            return block.position() + int(std::min(offset - text, lineLength));
        const qsizetype terminator = lineEndOf(block) == LineEnd::crlf ? 2 : 1;
        // Inside a CR LF pair: at its start.
        if (offset < text + lineLength + terminator)
            return block.position() + int(lineLength);
        text += lineLength + terminator;
    }
    return int(length());
}

qsizetype CodeEditorDocument::toTextOffset(int position) const
{
    position = std::clamp(position, 0, int(length()));
    if (!hasLineEndFormat(m_document, [](LineEnd end) { return end == LineEnd::crlf; }))
        return position;
    qsizetype pairs = 0;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        if (position < block.position() + block.length())
            break;
        pairs += lineEndOf(block) == LineEnd::crlf ? 1 : 0;
    }
    return position + pairs;
}

int CodeEditorDocument::lineNumberOf(const QTextBlock& target) const
{
    if (!target.isValid())
        return lineCount();
    if (!hasLineEndFormat(m_document, [](LineEnd end) { return !startsNumberedLine(end); }))
        return target.blockNumber() + 1;
    int line = 1;
    for (QTextBlock block = m_document->begin(); block.isValid() && block != target; block = block.next())
        line += startsNumberedLine(lineEndOf(block)) ? 1 : 0;
    return line;
}

int CodeEditorDocument::lineCount() const
{
    if (!hasLineEndFormat(m_document, [](LineEnd end) { return !startsNumberedLine(end); }))
        return m_document->blockCount();
    int lines = 1;
    for (QTextBlock block = m_document->begin(); block.isValid() && block.next().isValid(); block = block.next())
        lines += startsNumberedLine(lineEndOf(block)) ? 1 : 0;
    return lines;
}

// ---- Edits ----------------------------------------------------------------------------------

void CodeEditorDocument::finishOwnEdit(QTextCursor& cursor)
{
    // Its line ends were set inside the edit block.
    ++m_ownEdits;
    cursor.endEditBlock();
    --m_ownEdits;
}

void CodeEditorDocument::fixPendingLineEnds()
{
    if (m_pendingEdits.empty())
        return;
    std::vector<PendingEdit> edits = std::move(m_pendingEdits);
    m_pendingEdits.clear();
    if (isReplacingText())
        return;
    QTextCursor cursor(m_document);
    bool open = false;
    const int characters = m_document->characterCount();
    // The latest first: its positions are exact.
    std::reverse(edits.begin(), edits.end());
    for (const PendingEdit& edit : edits) {
        if (!CodeEditorText::lineEndsNeedFixing(m_document, edit.position, edit.position + edit.added))
            continue;
        if (!open) {
            // The fix belongs to the edit: one undo step takes both back.
            cursor.joinPreviousEditBlock();
            open = true;
        }
        m_fixingLineEnds = true;
        CodeEditorText::fixLineEnds(m_document, edit.position, edit.position + edit.added);
        m_fixingLineEnds = false;
    }
    if (open) {
        // Blocks that only took their line ends change neither the text nor its colours.
        m_fixingLineEnds = true;
        m_lineEndsOnly = m_document->characterCount() == characters;
        cursor.endEditBlock();
        m_lineEndsOnly = false;
        m_fixingLineEnds = false;
    }
}

void CodeEditorDocument::onContentsChange(int position, int removed, int added)
{
    if (m_lineEndsOnly || m_markingColors || m_composing > 0)
        return;
    // The document counts its closing separator, which is not part of the text.
    const qsizetype n = length();
    const qsizetype old = m_length;
    m_length = n;
    if (m_programmatic > 0)
        return;
    position = std::clamp(position, 0, int(std::min(old, n)));
    removed = int(std::clamp<qsizetype>(removed, 0, old - position));
    added = int(std::clamp<qsizetype>(added, 0, n - position));
    if (old - removed + added != n) {
        // Not an edit that can be followed: the whole text changed.
        position = 0;
        removed = int(old);
        added = int(n);
    }
    if (!m_fixingLineEnds && m_ownEdits == 0) {
        // Edits made by Qt's own handling (a removal joining blocks): their line ends are checked
        // once the edit is done, at the latest on the next turn.
        for (PendingEdit& edit : m_pendingEdits) {
            if (edit.position >= position + removed)
                edit.position += added - removed;
            else if (edit.position > position)
                edit.position = position;
        }
        m_pendingEdits.push_back({position, added});
        if (m_pendingEdits.size() == 1)
            QTimer::singleShot(0, this, [self = QPointer<CodeEditorDocument>(this)] {
                if (self)
                    self->fixPendingLineEnds();
            });
    }
    ++m_revision;
    // Words' first places at or after the edit may have moved.
    for (auto it = m_firstPlaces.begin(); it != m_firstPlaces.end();) {
        if (*it + it.key().size() >= position)
            it = m_firstPlaces.erase(it);
        else
            ++it;
    }
    noteEdited(position, removed, added);
    followColors(position, removed, added);

    // The words of the blocks the edit touched; those it removed took theirs with them.
    const QTextBlock last = m_document->findBlock(position + added);
    for (QTextBlock block = m_document->findBlock(position); block.isValid(); block = block.next()) {
        countBlockWords(block);
        if (block == last)
            break;
    }
    if (m_wordsCountedTo >= 0) {
        m_wordsCountedTo = std::min(m_wordsCountedTo, m_document->findBlock(position).blockNumber());
        m_wordsTimer->start(kPauseWhileTypingMs);
    }

    emit edited(position, removed, added);
    // Told once the document's layout has taken the edit in (contentsChanged follows it).
    m_userEditPending = true;
    scheduleHighlighting();
}

void CodeEditorDocument::noteEdited(int start, int removed, int added)
{
    // Ranges before the edit stay, ranges after it move, ranges it touches merge with it.
    constexpr size_t kMostRanges = 256;
    const qsizetype oldEnd = qsizetype(start) + removed;
    const qsizetype shift = qsizetype(added) - removed;
    EditedRange merged {start, qsizetype(start) + added, shift};
    std::vector<EditedRange> ranges;
    ranges.reserve(m_edited.size() + 1);
    bool placed = false;
    for (const EditedRange& r : m_edited) {
        if (r.end < start) {
            ranges.push_back(r);
            continue;
        }
        if (r.from > oldEnd) {
            if (!placed) {
                ranges.push_back(merged);
                placed = true;
            }
            ranges.push_back({r.from + shift, r.end + shift, r.delta});
            continue;
        }
        // Overlapping or touching: one range over both, holding both changes of length.
        const qsizetype end = r.end <= oldEnd ? qsizetype(start) + added : r.end + shift;
        merged.from = std::min(merged.from, r.from);
        merged.end = std::max(merged.end, end);
        merged.delta += r.delta;
    }
    if (!placed)
        ranges.push_back(merged);
    if (ranges.size() > kMostRanges) {
        // Too many apart: one range over all of them.
        EditedRange all {ranges.front().from, ranges.back().end, 0};
        for (const EditedRange& r : ranges)
            all.delta += r.delta;
        ranges.assign(1, all);
    }
    m_edited = std::move(ranges);
}

namespace {

// The text as it was after the edited ranges up to one of them, read from the text as it is:
// the same up to where the next range starts; reading past that is not possible and is noted.
class TextBeforeLaterEdits final : public CodeTextSource {
public:
    TextBeforeLaterEdits(const CodeTextSource& now, qsizetype length, qsizetype limit)
        : m_now(now)
        , m_length(length)
        , m_limit(limit)
    {
    }
    qsizetype length() const override { return m_length; }
    QString read(qsizetype from, qsizetype to) const override
    {
        from = std::clamp<qsizetype>(from, 0, m_length);
        to = std::clamp<qsizetype>(to, from, m_length);
        if (to > m_limit) {
            m_crossed = true;
            // Not the text the matches need: a short read makes the update give up.
            return QString();
        }
        return m_now.read(from, to);
    }
    bool crossed() const { return m_crossed; }

private:
    const CodeTextSource& m_now;
    qsizetype m_length;
    qsizetype m_limit;
    mutable bool m_crossed = false;
};

} // namespace

std::optional<std::pair<qsizetype, qsizetype>> CodeEditorDocument::catchUpMatches()
{
    std::vector<EditedRange> edited = std::exchange(m_edited, {});
    qsizetype later = 0; // the change of length of the ranges after the one being caught up
    for (const EditedRange& r : edited)
        later += r.delta;
    qsizetype from = length();
    qsizetype to = 0;
    for (size_t i = 0; i < edited.size(); ++i) {
        const EditedRange& r = edited[i];
        later -= r.delta;
        const qsizetype limit = i + 1 < edited.size() ? edited[i + 1].from : length();
        const TextBeforeLaterEdits text(*this, length() - later, limit);
        const std::optional<CodeHighlightState::Range> changed =
            m_state->update(text, r.from, r.end - r.delta - r.from, r.end - r.from, kIncrementalBudget);
        if (!changed || text.crossed()) {
            m_state.reset();
            return std::nullopt;
        }
        // The edit's own blocks took makeshift colours: they are looked at whatever the matches say.
        from = std::min({from, changed->begin, r.from});
        to = std::max({to, changed->end, r.end});
    }
    if (edited.empty())
        return std::pair<qsizetype, qsizetype> {0, 0};
    return std::pair<qsizetype, qsizetype> {from, std::min(to, length())};
}

// ---- Colours --------------------------------------------------------------------------------

bool CodeEditorDocument::setBlockRuns(const QTextBlock& constBlock, std::vector<ColorRun> runs)
{
    QTextBlock block = constBlock;
    BlockData* stored = dataOf(block, false);
    if (stored && stored->runs == runs && !stored->composed)
        return false;
    if (!stored && runs.empty() && block.layout()->formats().isEmpty())
        return false;
    QList<QTextLayout::FormatRange> ranges;
    ranges.reserve(qsizetype(runs.size()));
    for (const ColorRun& run : runs)
        ranges.append({run.start, run.length, roleFormat(run.role)});
    block.layout()->setFormats(ranges);
    stored = dataOf(block, true);
    stored->runs = std::move(runs);
    stored->composed = false;
    return true;
}

bool CodeEditorDocument::recolorBlock(const QTextBlock& block, const QByteArray& colors, int colorsBegin)
{
    const int start = block.position();
    const int length = std::max(block.length() - 1, 0);
    std::vector<ColorRun> runs;
    const int offset = start - colorsBegin;
    const int available = std::clamp(int(colors.size()) - offset, 0, length);
    const char* data = colors.constData() + std::max(offset, 0);
    if (offset < 0)
        return false;
    for (int i = 0; i < available;) {
        const unsigned char role = static_cast<unsigned char>(data[i]);
        int j = i + 1;
        while (j < available && static_cast<unsigned char>(data[j]) == role)
            ++j;
        if (role != 0)
            runs.push_back({i, j - i, role});
        i = j;
    }
    return setBlockRuns(block, std::move(runs));
}

void CodeEditorDocument::followColors(int position, int removed, int added)
{
    // Until the next highlight, the edit's characters take the colour before them and the rest
    // of its block moves with it.
    const QTextBlock first = m_document->findBlock(position);
    if (!first.isValid())
        return;
    const int within = position - first.position();
    const BlockData* data = dataOf(first, false);
    std::vector<ColorRun> old = data ? data->runs : std::vector<ColorRun> {};
    unsigned char fill = 0;
    for (const ColorRun& run : old) {
        if (run.start < within && within <= run.start + run.length)
            fill = run.role;
    }
    const QTextBlock last = m_document->findBlock(position + added);
    const bool oneBlock = last == first;
    std::vector<ColorRun> runs;
    auto append = [&runs](int start, int length, unsigned char role) {
        if (length <= 0 || role == 0)
            return;
        if (!runs.empty() && runs.back().role == role && runs.back().start + runs.back().length == start)
            runs.back().length += length;
        else
            runs.push_back({start, length, role});
    };
    for (const ColorRun& run : old)
        append(run.start, std::min(run.start + run.length, within) - run.start, run.role);
    const int blockLength = std::max(first.length() - 1, 0);
    if (oneBlock) {
        append(within, added, fill);
        for (const ColorRun& run : old) {
            const int begin = std::max(run.start, within + removed);
            const int end = run.start + run.length;
            append(begin + added - removed, end - begin, run.role);
        }
        for (ColorRun& run : runs)
            run.length = std::min(run.length, blockLength - run.start);
        runs.erase(std::remove_if(runs.begin(), runs.end(), [](const ColorRun& r) { return r.length <= 0; }),
                   runs.end());
    } else {
        append(within, blockLength - within, fill);
    }
    int from = first.position();
    int to = first.position() + first.length();
    m_layout->expectEdit(position, removed, added);
    setBlockRuns(first, std::move(runs));
    if (!oneBlock) {
        for (QTextBlock block = first.next(); block.isValid(); block = block.next()) {
            const int length = std::max(block.length() - 1, 0);
            const int fillTo = block == last ? std::min(position + added - block.position(), length) : length;
            std::vector<ColorRun> filled;
            if (fill != 0 && fillTo > 0)
                filled.push_back({0, fillTo, fill});
            setBlockRuns(block, std::move(filled));
            to = block.position() + block.length();
            if (block == last)
                break;
        }
    }
    // Lines removed before the block the idle-time colouring goes on from move it up; while the
    // user types, the blocks out of view wait.
    if (m_pendingRecolor >= 0) {
        m_pendingRecolor = std::min(m_pendingRecolor, first.blockNumber());
        m_recolorTimer->start(kPauseWhileTypingMs);
    }
    emit colorsChanged(from, to);
}

void CodeEditorDocument::markColorsChanged(int from, int to)
{
    m_markingColors = true;
    m_layout->expectColorsOnly(from, to - from);
    m_document->markContentsDirty(from, to - from);
    m_markingColors = false;
    emit colorsChanged(from, to);
}

QByteArray CodeEditorDocument::shownColors(const QTextBlock& block) const
{
    QByteArray colors(std::max(block.length() - 1, 0), char(0));
    if (const BlockData* data = dataOf(block, false)) {
        for (const ColorRun& run : data->runs) {
            const int from = std::clamp(run.start, 0, int(colors.size()));
            const int to = std::clamp(run.start + run.length, from, int(colors.size()));
            std::fill(colors.begin() + from, colors.begin() + to, char(run.role));
        }
    }
    return colors;
}

void CodeEditorDocument::recolorAndMark(const QTextBlock& block, const QByteArray& colors, int colorsBegin,
                                        int* from, int* to)
{
    // Formats given to a block are reported with the next mark: a mark covers exactly the blocks
    // given formats since the last one, or the document lays out everything between them again.
    if (*from >= 0 && block.position() != *to) {
        markColorsChanged(*from, *to);
        *from = -1;
    }
    if (!recolorBlock(block, colors, colorsBegin))
        return;
    ++m_lastRecolored;
    if (*from < 0)
        *from = block.position();
    *to = block.position() + block.length();
}

void CodeEditorDocument::applyColorRange(int begin, const QByteArray& colors)
{
    recolorRange(begin, colors);
    // Colours from elsewhere: the next highlight gives every block its colours again.
    m_foreignColors = true;
    if (begin == 0 && colors.size() == length()) {
        m_wholeColors = colors;
        m_wholeColorsRevision = m_revision;
    }
}

void CodeEditorDocument::recolorRange(int begin, const QByteArray& colors)
{
    const int n = int(length());
    begin = std::clamp(begin, 0, n);
    const int end = std::min(begin + int(colors.size()), n);
    m_lastRecolored = 0;
    int deferFrom = -1;
    int from = -1;
    int to = -1;
    for (QTextBlock block = m_document->findBlock(begin); block.isValid(); block = block.next()) {
        const int start = block.position();
        if (start > end || (start == end && end > begin))
            break;
        if (m_lastRecolored >= kSyncBlocks) {
            deferFrom = block.blockNumber();
            break;
        }
        const int stop = start + block.length() - 1;
        if (start >= begin && stop <= end) {
            recolorAndMark(block, colors, begin, &from, &to);
            continue;
        }
        // A block the range covers in part keeps its colours outside it.
        QByteArray merged = shownColors(block);
        const int a = std::max(begin, start);
        const int b = std::min(end, stop);
        for (int i = a; i < b; ++i)
            merged[i - start] = colors.at(i - begin);
        recolorAndMark(block, merged, start, &from, &to);
    }
    if (from >= 0)
        markColorsChanged(from, to);
    if (deferFrom >= 0) {
        m_pendingRecolor = m_pendingRecolor < 0 ? deferFrom : std::min(m_pendingRecolor, deferFrom);
        m_recolorTimer->start(0);
    }
}

void CodeEditorDocument::applyWholeColors(const QByteArray& colors, quint64 revision)
{
    if (revision != m_revision || colors.size() != length())
        return;
    m_foreignColors = false;
    m_wholeColors = colors;
    m_wholeColorsRevision = revision;
    // Every block gets its look: the first ones now, the rest at idle time (a view colours the ones
    // it is about to show first).
    m_pendingRecolor = 0;
    m_lastRecolored = 0;
    recolorSlice();
}

bool CodeEditorDocument::currentColors(const QTextBlock& block, QByteArray* colors, int* begin) const
{
    const int start = block.position();
    const int length = std::max(block.length() - 1, 0);
    if (m_wholeColorsRevision == m_revision && m_wholeColors.size() == this->length()) {
        *colors = QByteArray::fromRawData(m_wholeColors.constData() + start, length);
        *begin = start;
        return true;
    }
    if (m_state && m_state->isUsable() && m_edited.empty() && m_state->textLength() == this->length()
        && m_state->fileName() == m_fileName) {
        *colors = m_state->colors({start, start + length});
        *begin = start;
        return true;
    }
    return false;
}

void CodeEditorDocument::recolorSlice()
{
    if (m_pendingRecolor < 0) {
        m_recolorTimer->stop();
        return;
    }
    QElapsedTimer slice;
    slice.start();
    int from = -1;
    int to = -1;
    QTextBlock block = m_document->findBlockByNumber(m_pendingRecolor);
    bool stalled = false;
    for (int n = 0; block.isValid(); block = block.next(), ++n) {
        if (n % 32 == 0 && slice.nsecsElapsed() >= kSliceNs)
            break;
        QByteArray colors;
        int begin = 0;
        if (!currentColors(block, &colors, &begin)) {
            // Colours that describe the text as it is come with the next highlight.
            stalled = true;
            break;
        }
        recolorAndMark(block, colors, begin, &from, &to);
    }
    if (from >= 0)
        markColorsChanged(from, to);
    if (block.isValid()) {
        m_pendingRecolor = block.blockNumber();
        if (!stalled)
            m_recolorTimer->start(0);
    } else {
        m_pendingRecolor = -1;
        m_wholeColors.clear();
        m_wholeColorsRevision = ~quint64(0);
    }
}

void CodeEditorDocument::recolorWaitingBlocks(const QTextBlock& first, const QTextBlock& last)
{
    if (m_pendingRecolor < 0 || !first.isValid())
        return;
    int from = -1;
    int to = -1;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (block.blockNumber() >= m_pendingRecolor) {
            QByteArray colors;
            int begin = 0;
            if (!currentColors(block, &colors, &begin))
                break;
            recolorAndMark(block, colors, begin, &from, &to);
        }
        if (block == last)
            break;
    }
    if (from >= 0)
        markColorsChanged(from, to);
}

void CodeEditorDocument::restoreBlockColors(const QTextBlock& block)
{
    if (!block.isValid())
        return;
    if (BlockData* stored = dataOf(block, false))
        stored->composed = true;
    QByteArray colors;
    int begin = 0;
    bool changed;
    if (currentColors(block, &colors, &begin)) {
        changed = recolorBlock(block, colors, begin);
    } else {
        const BlockData* data = dataOf(block, false);
        changed = setBlockRuns(block, data ? data->runs : std::vector<ColorRun> {});
    }
    if (changed)
        markColorsChanged(block.position(), block.position() + block.length());
}

QColor CodeEditorDocument::foregroundAt(int position) const
{
    const QTextBlock block = m_document->findBlock(position);
    if (!block.isValid() || !block.layout())
        return CodeEditorTheme::base();
    const int within = position - block.position();
    const QList<QTextLayout::FormatRange> ranges = block.layout()->formats();
    for (const QTextLayout::FormatRange& range : ranges) {
        if (within >= range.start && within < range.start + range.length)
            return range.format.foreground().color();
    }
    return CodeEditorTheme::base();
}

CodeShapedBlocks::Member& CodeEditorDocument::shapedMemberOf(const QTextBlock& block)
{
    return dataOf(block, true)->shaped;
}

// ---- Highlighting ---------------------------------------------------------------------------

void CodeEditorDocument::scheduleHighlighting() { m_highlightTimer->start(); }

bool CodeEditorDocument::isHighlightPending() const
{
    return m_highlightTimer->isActive() || m_highlightsInFlight > 0 || m_pendingRecolor >= 0;
}

void CodeEditorDocument::startBackgroundHighlight()
{
    // Matches being made catch up with the edits when they land.
    if (m_stateBuilding || updateHighlightIncrementally())
        return;
    m_state.reset();
    startHighlight(std::make_shared<const QString>(read(0, length())), false);
    m_highlightRevision = m_revision;
}

bool CodeEditorDocument::updateHighlightIncrementally()
{
    if (!m_state || !m_state->isUsable() || m_state->fileName() != m_fileName)
        return false;
    if (!m_edited.empty()) {
        const std::optional<std::pair<qsizetype, qsizetype>> range = catchUpMatches();
        if (!range)
            return false;
        if (!m_foreignColors && range->second > range->first) {
            const QTextBlock first = m_document->findBlock(int(range->first));
            const int begin = first.isValid() ? first.position() : 0;
            const QTextBlock last = m_document->findBlock(int(range->second));
            const int end = last.isValid() ? last.position() + last.length() - 1 : int(length());
            recolorRange(begin, m_state->colors({begin, std::min<qsizetype>(end, length())}));
        }
    }
    if (m_foreignColors) {
        // Colours were given from elsewhere: every block gets the matches' colours again.
        m_foreignColors = false;
        m_wholeColors.clear();
        m_wholeColorsRevision = ~quint64(0);
        m_pendingRecolor = 0;
        m_lastRecolored = 0;
        recolorSlice();
        return true;
    }
    if (m_pendingRecolor >= 0)
        m_recolorTimer->start(0);
    return true;
}

void CodeEditorDocument::startHighlight(std::shared_ptr<const QString> fileOrMatchText, bool fromFileText)
{
    const quint64 serial = ++m_highlightSerial;
    const QString fileName = m_fileName;
    m_latestHighlight->store(serial);
    ++m_highlightsInFlight;
    m_stateBuilding = true;
    m_edited.clear();
    const quint64 revision = m_revision;
    QPointer<CodeEditorDocument> self(this);
    std::shared_ptr<std::atomic<quint64>> latest = m_latestHighlight;
    const bool colorsFirst = fromFileText;
    highlightPool()->start(Dispatch::handedOver([self, latest, serial, source = std::move(fileOrMatchText), fileName,
                                                 colorsFirst, fromFileText, revision] {
        // A later request makes this one moot.
        if (latest->load() != serial) {
            QMetaObject::invokeMethod(
                highlightReceiver(), Dispatch::handedOver([self] {
                    if (self)
                        --self->m_highlightsInFlight;
                }),
                Qt::QueuedConnection);
            return;
        }
        const QString text = fromFileText ? matchTextFor(*source) : *source;
        if (colorsFirst) {
            QByteArray colors = CodeSyntaxHighlighter::apply(text, fileName);
            QMetaObject::invokeMethod(
                highlightReceiver(),
                Dispatch::handedOver([self, serial, fileName, revision, colors = std::move(colors)] {
                    // Only the latest request, for the text as it still is.
                    if (self && serial == self->m_highlightSerial && fileName == self->m_fileName) {
                        self->applyWholeColors(colors, revision);
                        if (revision == self->m_revision)
                            self->m_colorsAppliedSerial = serial;
                    }
                }),
                Qt::QueuedConnection);
        }
        // The matches kept for edits; without colours first, the colours come from them.
        std::shared_ptr<CodeHighlightState> state;
        std::optional<QByteArray> late;
        if (latest->load() == serial) {
            state = std::make_shared<CodeHighlightState>(text, fileName);
            if (!colorsFirst)
                late = state->isUsable() ? state->colors(text, {0, text.size()})
                                         : CodeSyntaxHighlighter::apply(text, fileName);
        }
        QMetaObject::invokeMethod(
            highlightReceiver(),
            Dispatch::handedOver([self, serial, fileName, revision, state = std::move(state),
                                  late = std::move(late)]() mutable {
                if (!self)
                    return;
                --self->m_highlightsInFlight;
                if (serial != self->m_highlightSerial)
                    return;
                self->m_stateBuilding = false;
                if (late && revision == self->m_revision && fileName == self->m_fileName) {
                    self->applyWholeColors(*late, revision);
                    self->m_colorsAppliedSerial = serial;
                }
                self->adoptState(std::move(state), self->m_colorsAppliedSerial == serial);
            }),
            Qt::QueuedConnection);
    }));
}

void CodeEditorDocument::adoptState(std::shared_ptr<CodeHighlightState> state, bool colorsApplied)
{
    if (!state || !state->isUsable() || state->fileName() != m_fileName) {
        m_state.reset();
        // Edits made meanwhile get the whole-text pass of the next request.
        if (!m_edited.empty() || !colorsApplied)
            scheduleHighlighting();
        m_edited.clear();
        return;
    }
    m_state = std::move(state);
    if (colorsApplied) {
        if (!updateHighlightIncrementally())
            scheduleHighlighting();
        return;
    }
    // The colours of the text the matches were made from never landed: all of them, after the edits
    // made since.
    if (!m_edited.empty() && !catchUpMatches()) {
        scheduleHighlighting();
        return;
    }
    m_pendingRecolor = 0;
    m_lastRecolored = 0;
    recolorSlice();
}

void CodeEditorDocument::applyHighlighting()
{
    const QString current = read(0, length());
    const QByteArray colors = CodeSyntaxHighlighter::apply(current, m_fileName);
    m_state.reset();
    m_edited.clear();
    m_wholeColors = colors;
    m_wholeColorsRevision = m_revision;
    // Every block at once.
    int from = -1;
    int to = -1;
    m_lastRecolored = 0;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next())
        recolorAndMark(block, colors, 0, &from, &to);
    if (from >= 0)
        markColorsChanged(from, to);
    m_foreignColors = false;
    m_pendingRecolor = -1;
    m_wholeColors.clear();
    m_wholeColorsRevision = ~quint64(0);
    // The matches kept for edits, for this text and name, made off the main thread.
    startHighlight(std::make_shared<const QString>(current), false);
    m_highlightRevision = m_revision;
    m_colorsAppliedSerial = m_highlightSerial;
}

// ---- Words ----------------------------------------------------------------------------------

void CodeEditorDocument::forgetWords()
{
    m_firstPlaces.clear();
    m_words = std::make_shared<CodeDocumentWords>();
    m_wordsCountedTo = 0;
    if (m_wordsTimer)
        m_wordsTimer->stop();
}

void CodeEditorDocument::countBlockWords(const QTextBlock& block)
{
    BlockData* data = dataOf(block, true);
    if (data->words)
        data->words->removeIds(data->wordIds);
    data->words = m_words;
    data->wordIds = m_words->addCounted(block.text());
}

void CodeEditorDocument::countWordsSlice()
{
    if (m_wordsCountedTo < 0)
        return;
    QElapsedTimer slice;
    slice.start();
    QTextBlock block = m_document->findBlockByNumber(m_wordsCountedTo);
    for (int n = 0; block.isValid(); block = block.next(), ++n) {
        if (n % 64 == 0 && slice.nsecsElapsed() >= kSliceNs)
            break;
        const BlockData* data = dataOf(block, false);
        if (data && data->words == m_words)
            continue;
        countBlockWords(block);
    }
    if (block.isValid()) {
        m_wordsCountedTo = block.blockNumber();
        m_wordsTimer->start(0);
    } else {
        m_wordsCountedTo = -1;
    }
}

QStringList CodeEditorDocument::scanWords(const QString& partial, int start, int end) const
{
    if (partial.isEmpty())
        return {};
    std::set<QString> seen;
    QStringList words;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const QString line = block.text();
        const int base = block.position();
        CodeDocumentWords::forEachWord(line, [&](qsizetype i, qsizetype j) {
            const bool beingTyped = base + i <= start && base + j >= end;
            if (!beingTyped && j - i > partial.size()) {
                const QString word = line.mid(i, j - i);
                if (word.toLower().startsWith(partial) && seen.insert(word).second)
                    words << word;
            }
        });
    }
    std::stable_sort(words.begin(), words.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return words;
}

QStringList CodeEditorDocument::words(const QString& partial, int start, int end) const
{
    if (partial.isEmpty())
        return {};
    if (m_wordsCountedTo >= 0)
        // Not all counted yet: read the text this once.
        return scanWords(partial, start, end);
    const int n = int(length());
    start = std::clamp(start, 0, n);
    end = std::clamp(end, start, n);
    // The word being typed: the run of word characters holding the whole partial word.
    int typedStart = -1;
    QString typed;
    const QTextBlock block = m_document->findBlock(start);
    if (start < end && block.isValid() && end <= block.position() + block.length() - 1) {
        const QString line = block.text();
        const int base = block.position();
        int i = start - base;
        int j = end - base;
        if (std::all_of(line.constData() + i, line.constData() + j,
                        [](QChar c) { return CodeDocumentWords::isWordCharacter(c); })) {
            while (i > 0 && CodeDocumentWords::isWordCharacter(line.at(i - 1)))
                --i;
            while (j < line.size() && CodeDocumentWords::isWordCharacter(line.at(j)))
                ++j;
            typedStart = base + i;
            typed = line.mid(i, j - i);
        }
    }
    QStringList words = m_words->candidates(partial, typed);
    // In case-insensitive order; words that differ only in case in the order they first appear.
    // A word's first place is kept until an edit at or before it.
    QString raw;
    bool haveRaw = false;
    const auto occurrence = [&](const QString& word, qsizetype from) -> qsizetype {
        if (!haveRaw) {
            raw = m_document->toRawText();
            haveRaw = true;
        }
        for (qsizetype at = raw.indexOf(word, from); at >= 0; at = raw.indexOf(word, at + 1)) {
            const bool whole = (at == 0 || !CodeDocumentWords::isWordCharacter(raw.at(at - 1)))
                && (at + word.size() == raw.size() || !CodeDocumentWords::isWordCharacter(raw.at(at + word.size())));
            if (whole)
                return at;
        }
        return n;
    };
    QHash<QString, qsizetype> firstSeen;
    const auto firstOccurrence = [&](const QString& word) {
        const auto known = firstSeen.constFind(word);
        if (known != firstSeen.constEnd())
            return *known;
        qsizetype found;
        const auto kept = m_firstPlaces.constFind(word);
        if (kept != m_firstPlaces.constEnd()) {
            found = *kept;
        } else {
            found = occurrence(word, 0);
            m_firstPlaces.insert(word, found);
        }
        // The word being typed does not count once.
        if (found == typedStart && word == typed)
            found = occurrence(word, found + 1);
        firstSeen.insert(word, found);
        return found;
    };
    std::sort(words.begin(), words.end(), [&](const QString& a, const QString& b) {
        const int order = QString::compare(a, b, Qt::CaseInsensitive);
        if (order != 0)
            return order < 0;
        return firstOccurrence(a) < firstOccurrence(b);
    });
    return words;
}
