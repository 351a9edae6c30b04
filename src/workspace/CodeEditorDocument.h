#pragma once

// One open file's text, without a widget: a QTextDocument whose blocks are the file's lines, each
// holding its own line end (see CodeEditorText.h), with the colours of the highlighter given to
// the blocks, the kept matches that follow the edits, and the words offered for completion; its
// file part (CodeDocumentFile) loads, autosaves and saves it and watches the file on disk. A view
// shows it and edits it (CodeEditorTextView); nothing else holds the text.
//
// Positions are document positions unless they say otherwise: every line end counts once. The
// file's text (text()) has each line's own terminator; the text the highlighter matches (read())
// has one character per line end: a line feed for LF and CR LF, the terminator itself for the
// others, so that its colours are those of the file's text, position by position.

#include "workspace/CodeEditorText.h"
#include "workspace/CodeShapedBlocks.h"
#include "workspace/CodeTextSource.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTextBlock>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class CodeDocumentFile;
class CodeDocumentLayout;
class CodeDocumentWords;
class CodeHighlightState;
class QTextDocument;
class QTimer;

class CodeEditorDocument : public QObject, public CodeTextSource {
    Q_OBJECT
public:
    static constexpr int highlightDelayMs = 80;

    explicit CodeEditorDocument(QObject* parent = nullptr);
    ~CodeEditorDocument() override;

    QTextDocument* textDocument() const { return m_document; }
    // The file the text is read from and saved to (see CodeDocumentFile.h).
    CodeDocumentFile* file() const { return m_file; }

    // The rules follow the name; a new name re-highlights at once, unless `highlight` is false (a
    // new text follows).
    const QString& fileName() const { return m_fileName; }
    void setFileName(const QString& fileName, bool highlight = true);

    // The space around the text; not an edit.
    void setDocumentMargin(qreal margin);

    // Replaces the whole text: no undo step, not a user edit. Colours follow off the main thread.
    void setText(const QString& text);
    // The file's text, every line with its own terminator, gathered from the blocks.
    QString text() const;
    // Its length in UTF-16 units, without gathering it.
    qsizetype textLength() const;
    // How often text() gathered the whole text.
    quint64 textGatherings() const { return m_gatherings; }
    // Counts every change of the text.
    quint64 revision() const { return m_revision; }
    bool isReplacingText() const { return m_programmatic > 0; }

    // CodeTextSource: the text the highlighter matches, by document position.
    qsizetype length() const override;
    QString read(qsizetype from, qsizetype to) const override;
    // The text of [from, to) as the file has it (own terminators), by document position.
    QString fileText(int from, int to) const;
    // The file's text before `position`, from the start of the nearest line holding one of
    // `marks` before it (or from the text's start).
    QString fileTextBackTo(int position, QStringView marks) const;
    // A line's own terminator.
    CodeEditorText::LineEnd lineEndOf(const QTextBlock& block) const;

    // Conversions between offsets into the file's text and document positions (a CR LF is two
    // characters there, one here). They walk the blocks: for the edges of the interface, not for
    // every keystroke.
    int toDocumentPosition(qsizetype offset) const;
    qsizetype toTextOffset(int position) const;

    // The line number (1-based) of a block: lines end at LF and CR LF, so other line ends do not
    // start a numbered line. The count of numbered lines.
    int lineNumberOf(const QTextBlock& block) const;
    int lineCount() const;

    // Edits made through a cursor on the document by a view: ended with finishOwnEdit(), their
    // line ends set inside the edit block. Edits made by Qt's own handling get theirs from
    // fixPendingLineEnds(), in the same undo step.
    void finishOwnEdit(class QTextCursor& cursor);
    void fixPendingLineEnds();

    // ---- Colours ----
    // Highlights now, on the main thread.
    void applyHighlighting();
    // Highlights 0.08 s from now, replacing any pending request.
    void scheduleHighlighting();
    // A highlight is waiting or running, or its colours are still being given to blocks.
    bool isHighlightPending() const;
    // The kept matches; null while they are being made.
    const CodeHighlightState* highlightState() const { return m_state.get(); }
    // The colour shown at a document position.
    QColor foregroundAt(int position) const;
    // Gives colours (one CodeEditorTheme::Role per document position from `begin`) to the blocks
    // they cover; only blocks whose colours differ are touched.
    void applyColorRange(int begin, const QByteArray& colors);
    int lastRecoloredBlockCount() const { return m_lastRecolored; }
    // Blocks still waiting for their colours, at idle time.
    bool isRecolorPending() const { return m_pendingRecolor >= 0; }
    // Colours the waiting blocks among [first, last] now (a view about to paint them).
    void recolorWaitingBlocks(const QTextBlock& first, const QTextBlock& last);
    // The caret's block shows its colours again (the text being composed took them).
    void restoreBlockColors(const QTextBlock& block);

    // ---- Words ----
    // The distinct words longer than `partial` whose lower case starts with `partial`, in
    // case-insensitive order (words differing only in case in the order they first appear), the
    // word being typed over [start, end) not counted once.
    QStringList words(const QString& partial, int start, int end) const;
    // The same read from the whole text (the slow way), for comparison.
    QStringList scanWords(const QString& partial, int start, int end) const;
    // Every block's words are counted.
    bool areWordsCounted() const { return m_wordsCountedTo < 0; }

    // A block's membership of a view's kept glyphs (see CodeShapedBlocks.h), held by the block.
    CodeShapedBlocks::Member& shapedMemberOf(const QTextBlock& block);
    // While a view hands the text being composed to Qt: the document's reports are no edits.
    void beginComposing() { ++m_composing; }
    void endComposing() { --m_composing; }

signals:
    // After every user edit (not setText(), not line ends alone, not colours).
    void userEdited();
    // A user edit replaced the document's [position, position + removed) by `added` characters.
    void edited(int position, int removed, int added);
    // setText() is about to replace the text with one of `lineCount` numbered lines, and has
    // replaced it.
    void textAboutToBeReplaced(int lineCount);
    void textReplaced();
    // Blocks in the document range [from, to) took new colours.
    void colorsChanged(int from, int to);

private:
    struct ColorRun {
        int start;
        int length;
        unsigned char role;
        bool operator==(const ColorRun&) const = default;
    };
    struct BlockData;
    BlockData* dataOf(const QTextBlock& block, bool create) const;
    void onContentsChange(int position, int removed, int added);
    void followColors(int position, int removed, int added);
    bool recolorBlock(const QTextBlock& block, const QByteArray& colors, int colorsBegin);
    void recolorAndMark(const QTextBlock& block, const QByteArray& colors, int colorsBegin, int* from, int* to);
    void recolorRange(int begin, const QByteArray& colors);
    // The colours a block shows, one per character.
    QByteArray shownColors(const QTextBlock& block) const;
    bool setBlockRuns(const QTextBlock& block, std::vector<ColorRun> runs);
    void markColorsChanged(int from, int to);
    void recolorSlice();
    // The colours of a block from the kept matches or the latest whole-text colours; false when
    // neither describes the text as it is.
    bool currentColors(const QTextBlock& block, QByteArray* colors, int* begin) const;
    void startHighlight(std::shared_ptr<const QString> matchText, bool colorsFirst);
    void adoptState(std::shared_ptr<CodeHighlightState> state, bool colorsApplied);
    bool updateHighlightIncrementally();
    void startBackgroundHighlight();
    void applyWholeColors(const QByteArray& colors, quint64 revision);
    void noteEdited(int start, int removed, int added);
    // Words
    void countBlockWords(const QTextBlock& block);
    void countWordsSlice();
    void forgetWords();
    QString matchTextOf(const QTextBlock& block) const;

    QTextDocument* m_document = nullptr;
    CodeDocumentLayout* m_layout = nullptr;
    CodeDocumentFile* m_file = nullptr;
    QString m_fileName;
    quint64 m_revision = 0;
    mutable quint64 m_gatherings = 0;
    int m_programmatic = 0;

    struct PendingEdit {
        int position = 0;
        int added = 0;
    };
    std::vector<PendingEdit> m_pendingEdits;
    bool m_fixingLineEnds = false;
    bool m_lineEndsOnly = false;
    int m_ownEdits = 0;
    bool m_markingColors = false;
    bool m_userEditPending = false;
    int m_composing = 0;
    // The text's length after the last change seen.
    qsizetype m_length = 0;

    // Colours
    int m_lastRecolored = 0;
    // Blocks from this number on wait for their colours; -1 when none.
    int m_pendingRecolor = -1;
    QTimer* m_recolorTimer = nullptr;
    // The latest whole-text colours while blocks wait for them, and the revision they describe.
    QByteArray m_wholeColors;
    // Colours were given by applyColorRange(): the next highlight gives all of them again.
    bool m_foreignColors = false;
    quint64 m_wholeColorsRevision = ~quint64(0);

    // Highlighting
    QTimer* m_highlightTimer = nullptr;
    int m_highlightsInFlight = 0;
    quint64 m_highlightSerial = 0;
    quint64 m_highlightRevision = 0;
    quint64 m_colorsAppliedSerial = 0;
    bool m_stateBuilding = false;
    std::shared_ptr<CodeHighlightState> m_state;
    // The edits since the kept matches, in order and apart, each merged from the edits that
    // touched it: [from, end) of the text now replaced what was [from, end - delta) after the
    // ranges before it.
    struct EditedRange {
        qsizetype from = 0;
        qsizetype end = 0;
        qsizetype delta = 0;
    };
    std::vector<EditedRange> m_edited;
    // Brings the kept matches up to the text through the edited ranges, one after another; the
    // range of the text whose colours may differ, or nothing when that is not possible within the
    // budget (the matches are then dropped).
    std::optional<std::pair<qsizetype, qsizetype>> catchUpMatches();
    std::shared_ptr<std::atomic<quint64>> m_latestHighlight = std::make_shared<std::atomic<quint64>>(0);

    // Words: counted block by block (each block keeps the ids of its words), at idle time after a
    // new text, then by every edit.
    std::shared_ptr<CodeDocumentWords> m_words;
    int m_wordsCountedTo = -1; // blocks from this number on are not counted yet; -1 when all are
    QTimer* m_wordsTimer = nullptr;
    // Where words looked up for the completion list's order first appear.
    mutable QHash<QString, qsizetype> m_firstPlaces;
};
