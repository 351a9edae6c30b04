#pragma once

// The code editor's text view: a plain-text edit showing a CodeEditorDocument (the open file's
// text, its line ends and colours), routing Control+Space, Return and the typed characters ">",
// "<" and "@" to the completion and editing helpers, and drawing the caret. It keeps no text of
// its own. Positions in its interface are UTF-16 offsets into the file's text, unless they say
// "document".

#include "workspace/CodeEditorDocument.h"
#include "workspace/CodeShapedBlocks.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <QTextBlock>

class CodeLineNumberRulerView;
class QCompleter;
class QStringListModel;
class QTimer;

class CodeEditorTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int horizontalInset = 66;
    static constexpr int verticalInset = 10;

    explicit CodeEditorTextView(QWidget* parent = nullptr);

    QString fileName;

    // The document shown: one of its own until another is set; a document set here is not owned.
    CodeEditorDocument* editorDocument() const { return m_document; }
    void setEditorDocument(CodeEditorDocument* document);

    // The file's text, exactly, gathered from the document.
    QString text() const { return m_document->text(); }
    qsizetype textLength() const { return m_document->textLength(); }
    quint64 textGatherings() const { return m_document->textGatherings(); }
    QString textFromDocument() const { return m_document->text(); }
    quint64 revision() const { return m_document->revision(); }

    // Replaces the whole text with the base look: no undo step, not a user edit.
    void replaceEditorText(const QString& text) { m_document->setText(text); }
    bool isReplacingText() const { return m_document->isReplacingText(); }
    // Inserts `text` over the selection as a user edit, keeping its own line ends, then applies
    // the typed-character rules (a closing tag after ">", the completion list after "<" or "@").
    void insertText(const QString& text);

    // Selection in file-text offsets: location and length.
    struct Range {
        int location = 0;
        int length = 0;
        bool operator==(const Range&) const = default;
    };
    Range selectedRange() const;
    void setSelectedRange(Range range);

    int toDocumentPosition(int offset) const { return m_document->toDocumentPosition(offset); }
    int toTextOffset(int documentPosition) const { return int(m_document->toTextOffset(documentPosition)); }

    // Colours (one CodeEditorTheme::Role per UTF-16 unit of the file's text, from `textBegin`),
    // given to the blocks they cover.
    void applyColors(const QByteArray& textColors) { applyColorRange(0, textColors); }
    void applyColorRange(int textBegin, const QByteArray& textColors);
    // The colour shown at a text offset.
    QColor foregroundAt(int offset) const { return m_document->foregroundAt(toDocumentPosition(offset)); }
    int lastRecoloredBlockCount() const { return m_document->lastRecoloredBlockCount(); }
    // The blocks keeping their shaped glyphs between paints.
    const CodeShapedBlocks& shapedBlocks() const { return m_shaped; }
    bool isRecolorPending() const { return m_document->isRecolorPending(); }

    // Completion list.
    void complete();
    bool isCompletionListVisible() const;
    QStringList completionList() const;
    QCompleter* completer() const { return m_completer; }
    // The list for the partial word [start, end) of the text (file-text offsets); `index` gets the
    // selected entry.
    QStringList completions(int start, int end, int* index) const;
    // The document's words for the partial word [start, end), read from the whole text.
    QStringList scanDocumentWords(const QString& partial, int start, int end) const;
    bool areWordsCounted() const { return m_document->areWordsCounted(); }

    CodeLineNumberRulerView* ruler() const { return m_ruler; }
    // The insertion point's colour: the desktop's accent.
    QColor caretColor() const { return m_caretColor; }
    void setRulerThickness(int thickness);

    // Layout access for the ruler.
    QTextBlock firstVisibleTextBlock() const { return firstVisibleBlock(); }
    QPointF visibleContentOffset() const { return contentOffset(); }
    // The block's height and its first line's top within it, laid out on demand. Blocks in view
    // follow one another down from firstVisibleTextBlock() at visibleContentOffset().
    qreal blockHeight(const QTextBlock& block) const;
    // Where the block is laid out, in viewport coordinates.
    QRectF blockBoundingGeometryOf(const QTextBlock& block) const
    {
        return blockBoundingGeometry(block).translated(contentOffset());
    }
    static qreal firstLineTop(const QTextBlock& block);

signals:
    // After every user edit.
    void userEdited();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool event(QEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Typed text: inserted with its line ends, then the typed-character rules and the list.
    void typeText(const QString& text);
    void afterTypedText(const QString& typed);
    void insertAtDocument(QTextCursor& cursor, const QString& text);
    // The text around a document position: the block's text before it and after it.
    std::pair<QString, QString> lineAround(int position) const;
    void updateMargins();
    void refreshCompletion();
    void acceptCompletion(const QString& word);
    QStringList completionsAt(int start, int end, int* index) const;
    void keepShapedBlocksInView();
    void colorsChanged(int from, int to);
    bool mayBeInView(int first, int last) const;

    CodeEditorDocument* m_document = nullptr;
    CodeEditorDocument* m_ownDocument = nullptr;
    CodeLineNumberRulerView* m_ruler = nullptr;
    QCompleter* m_completer = nullptr;
    QStringListModel* m_completionModel = nullptr;
    int m_completionStart = 0; // document position of the partial word
    CodeShapedBlocks m_shaped;
    // The insertion point, drawn here in the accent colour.
    QColor m_caretColor;
    QTimer* m_caretBlink = nullptr;
    bool m_caretOn = true;
    QRect m_caretRect;
    void restartCaretBlink();
};
