#pragma once

// The editor host: the text view with its line-number ruler and find bar, showing a
// CodeEditorDocument. A workspace shows its open file's document with showDocument(); without
// one the editor edits a document of its own, whose text setContent() sets. Every user edit is
// told by textEdited(). Colours come from the document: after a new text and 0.08 s after the
// last edit, matched off the main thread, so neither opening a file nor a keystroke waits for them.

#include "workspace/CodeEditorTextView.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class CodeEditorFindBar;
class CodeHighlightState;
class CodeLineNumberRulerView;

class CodeTextEditor : public QWidget {
    Q_OBJECT
public:
    using Range = CodeEditorTextView::Range;
    // A range location that stands for "no range".
    static constexpr int notFound = -1;

    explicit CodeTextEditor(QWidget* parent = nullptr);
    ~CodeTextEditor() override;

    // Shows `document`, another file's, from its top with the caret at 0 (null: the editor's own).
    // A text the document takes later (a reload) keeps the (clamped) selection and the scroll
    // position.
    void showDocument(CodeEditorDocument* document, const QString& documentID);
    CodeEditorDocument* document() const { return m_textView->editorDocument(); }

    // For the editor's own document: a new document id shows the text from its top with the caret
    // at 0; the same document with a new text keeps the (clamped) selection and the scroll
    // position; the same text under a new file name is re-highlighted at once. Emits nothing.
    void setContent(const QString& text, const QString& fileName, const QString& documentID);
    // Exactly the file's text (raw, every byte kept), gathered from the document.
    QString text() const { return m_textView->text(); }
    qsizetype textLength() const { return m_textView->textLength(); }

    QString fileName() const { return document()->fileName(); }
    QString documentID() const { return m_documentID.value_or(QString()); }

    CodeEditorTextView* textView() const { return m_textView; }
    CodeLineNumberRulerView* ruler() const;
    CodeEditorFindBar* findBar() const { return m_findBar; }

    // Exactly one range: the first usable one clamped to the text, else the empty range at the end.
    static QList<Range> safeSelections(const QList<Range>& ranges, int textLength);

    // Highlights now, on the main thread.
    void applyHighlighting() { document()->applyHighlighting(); }
    // The matches kept for re-colouring after edits; null while they are being made.
    const CodeHighlightState* highlightState() const { return document()->highlightState(); }
    // Highlights 0.08 s from now, replacing any pending request.
    void scheduleHighlighting() { document()->scheduleHighlighting(); }
    // A highlight is waiting or running, or its colours are still being given to blocks.
    bool isHighlightPending() const { return document()->isHighlightPending(); }

    void showFindBar();
    void closeFindBar();

signals:
    // After every user edit.
    void textEdited();

private:
    void attach(CodeEditorDocument* document);
    void finishDocumentUpdate(bool scrollToTop, bool rebuildLineCache);
    void textDidChange();
    void refreshRuler(bool labels);
    void find(bool backward);

    CodeEditorTextView* m_textView;
    CodeEditorFindBar* m_findBar;
    std::optional<QString> m_documentID;
    QPointer<CodeEditorDocument> m_attached;
    // The selection and scroll position kept across a reload of the document's text.
    Range m_keptSelection;
    int m_keptScroll = 0;
    bool m_replacing = false;
};
