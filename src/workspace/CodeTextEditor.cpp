/*
 * Hosts a text view and a hidden find bar in one column, keeps the line-number gutter in step with
 * the text, and carries the selection and scroll position across replacements of the shown
 * document's text. attach() listens to the shown document's replace signals and its destruction;
 * setContent(), showDocument() and those handlers all end in finishDocumentUpdate(), which resets
 * the scroll and then calls refreshRuler(). refreshRuler() sizes the gutter from the line count
 * and repaints it only when its thickness or visible labels changed. m_replacing marks text
 * replaced by setContent(), so the document handlers leave the selection and scroll to it.
 */
#include "workspace/CodeTextEditor.h"

#include "platform/Dispatch.h"

#include "workspace/CodeEditorFindBar.h"
#include "workspace/CodeLineNumberRulerView.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

CodeTextEditor::~CodeTextEditor()
{
    // The children outlive this part of the object: their signals (the view losing focus as the
    // widget goes) must not reach it.
    m_textView->verticalScrollBar()->disconnect(this);
    m_textView->disconnect(this);
    m_findBar->disconnect(this);
    if (m_attached)
        m_attached->disconnect(this);
}

CodeTextEditor::CodeTextEditor(QWidget* parent)
    : QWidget(parent)
    , m_textView(new CodeEditorTextView(this))
    , m_findBar(new CodeEditorFindBar(this))
{
    setObjectName(QStringLiteral("codeTextEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_findBar);
    layout->addWidget(m_textView, 1);
    m_findBar->hide();
    setFocusProxy(m_textView);

    connect(m_textView, &CodeEditorTextView::userEdited, this, &CodeTextEditor::textDidChange);
    // Scrolling changes which lines are in view, so the labels are always recomputed.
    connect(m_textView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { refreshRuler(true); });
    connect(m_textView, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        // A text being replaced is not looked at half-way; the replacement refreshes the ruler.
        if (!m_textView->isReplacingText())
            refreshRuler(dy != 0 || rect.width() >= m_textView->viewport()->width());
    });

    // WidgetWithChildrenShortcut lets the shortcut fire while focus is anywhere inside the editor,
    // including the find bar.
    auto* findShortcut = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(findShortcut, &QShortcut::activated, this, &CodeTextEditor::showFindBar);
    connect(m_findBar, &CodeEditorFindBar::findNext, this, [this] { find(false); });
    connect(m_findBar, &CodeEditorFindBar::findPrevious, this, [this] { find(true); });
    connect(m_findBar, &CodeEditorFindBar::closeRequested, this, &CodeTextEditor::closeFindBar);

    attach(m_textView->editorDocument());
    finishDocumentUpdate(true, true);
}

CodeLineNumberRulerView* CodeTextEditor::ruler() const { return m_textView->ruler(); }

void CodeTextEditor::attach(CodeEditorDocument* document)
{
    // Returning early keeps a second connect of the same handlers from running each of them twice.
    if (m_attached == document)
        return;
    if (m_attached)
        m_attached->disconnect(this);
    m_attached = document;
    if (!document)
        return;
    // A reload of the text keeps what the user looked at, clamped to the new text.
    connect(document, &CodeEditorDocument::textAboutToBeReplaced, this, [this] {
        // setContent() saves and restores the selection and scroll itself around its own
        // setText().
        if (m_replacing)
            return;
        m_keptSelection = m_textView->selectedRange();
        m_keptScroll = m_textView->verticalScrollBar()->value();
    });
    connect(document, &CodeEditorDocument::textReplaced, this, [this] {
        if (m_replacing)
            return;
        // Example: a kept selection {120, 10} after a reload to 50 characters becomes {50, 0}, the
        // caret at the end.
        m_textView->setSelectedRange(safeSelections({m_keptSelection}, int(textLength())).first());
        m_textView->verticalScrollBar()->setValue(m_keptScroll);
        finishDocumentUpdate(false, true);
    });
    connect(document, &QObject::destroyed, this, [this] {
        // The document goes (its file was closed): the editor shows its own, empty one.
        m_textView->setEditorDocument(nullptr);
        // Cleared first so the attach() below does not disconnect the document that is going, and
        // connects to the one the view now holds.
        m_attached = nullptr;
        attach(m_textView->editorDocument());
    });
}

void CodeTextEditor::showDocument(CodeEditorDocument* document, const QString& documentID)
{
    m_textView->setEditorDocument(document);
    attach(m_textView->editorDocument());
    m_documentID = documentID;
    finishDocumentUpdate(true, true);
    ruler()->update();
}

QList<CodeTextEditor::Range> CodeTextEditor::safeSelections(const QList<Range>& ranges, int textLength)
{
    // A negative length counts as 0. Example: ranges {notFound, 3} and {5, 100} with length 20
    // give {5, 15}: the first is skipped and the second is cut to the 15 characters after 5.
    const int length = std::max(textLength, 0);
    for (const Range& range : ranges) {
        if (range.location == notFound || range.location < 0)
            continue;
        const int location = std::min(length, range.location);
        return {Range {location, std::min(std::max(length - location, 0), std::max(range.length, 0))}};
    }
    return {Range {length, 0}};
}

void CodeTextEditor::setContent(const QString& text, const QString& fileName, const QString& documentID)
{
    CodeEditorDocument* doc = document();
    const bool sameFile = doc->fileName() == fileName;
    // The first call has no id yet, so it always counts as a new document.
    const bool sameDocument = m_documentID.has_value() && *m_documentID == documentID;
    m_documentID = documentID;
    m_textView->fileName = fileName;

    // Identical text is not set again; only a changed file name is passed on, with no line-cache
    // rebuild since the text is as it was.
    if (sameDocument && m_textView->text() == text) {
        if (!sameFile) {
            doc->setFileName(fileName);
            finishDocumentUpdate(false, false);
        }
        ruler()->update();
        return;
    }

    const QString content = text; // `text` may be this editor's own, which is replaced below
    // The selection is clamped to the new text's length before setText() replaces the old one.
    const Range selection = sameDocument ? safeSelections({m_textView->selectedRange()}, int(content.size())).first()
                                         : Range {0, 0};
    // Read before setText(), which may move the scroll bar.
    const int scroll = m_textView->verticalScrollBar()->value();
    m_replacing = true;
    doc->setFileName(fileName, false);
    doc->setText(content);
    m_replacing = false;
    m_textView->setSelectedRange(selection);
    if (sameDocument)
        m_textView->verticalScrollBar()->setValue(scroll);
    // The text changed either way, so the line cache is rebuilt; only a new document jumps to the
    // top.
    finishDocumentUpdate(!sameDocument, true);
    ruler()->update();
}

void CodeTextEditor::finishDocumentUpdate(bool scrollToTop, bool rebuildLineCache)
{
    // The table is current unless the text changed in a way it did not follow.
    if (rebuildLineCache)
        ruler()->ensureLineCache();
    // Each update returns the view to its left edge.
    if (m_textView->horizontalScrollBar()->value() != 0)
        m_textView->horizontalScrollBar()->setValue(0);
    if (scrollToTop) {
        m_textView->verticalScrollBar()->setValue(0);
        m_textView->setSelectedRange({0, 0});
    }
    m_textView->viewport()->update();
    refreshRuler(true);
    if (scrollToTop) {
        // A second fit after the first layout pass.
        QPointer<CodeTextEditor> self(this);
        // The queued call passes false twice: it neither jumps to the top nor rebuilds the cache,
        // only redoes the horizontal scroll, repaint and ruler fit once layout has run.
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->finishDocumentUpdate(false, false);
        });
    }
}

void CodeTextEditor::refreshRuler(bool labels)
{
    CodeLineNumberRulerView* gutter = ruler();
    gutter->ensureLineCache();
    // Read before the view applies the new thickness, so a change shows as a difference
    // afterwards.
    const int thickness = gutter->ruleThickness();
    m_textView->setRulerThickness(CodeLineNumberRulerView::thicknessFor(gutter->lineStartCount()));
    bool changed = gutter->ruleThickness() != thickness;
    if (labels) {
        std::vector<CodeLineNumberRulerView::LineLabel> fresh = gutter->visibleLineLabels();
        // LineLabel equality compares number and y, so a scroll that only shifts the labels still
        // counts as a change.
        if (fresh != gutter->preparedLabels) {
            gutter->preparedLabels = std::move(fresh);
            changed = true;
        }
    }
    // The gutter shows nothing but its labels: a keystroke that leaves them as they were costs no
    // repaint of it.
    if (changed)
        gutter->update();
}

void CodeTextEditor::textDidChange()
{
    emit textEdited();
    refreshRuler(true);
}

void CodeTextEditor::showFindBar()
{
    const QString selected = m_textView->textCursor().selectedText();
    // QTextCursor::selectedText() writes block breaks as U+2029, so a multi-line selection is not
    // put into the single-line field.
    if (!selected.isEmpty() && !selected.contains(QChar(0x2029)))
        m_findBar->field()->setText(selected);
    m_findBar->open();
}

void CodeTextEditor::closeFindBar()
{
    m_findBar->hide();
    m_textView->setFocus(Qt::OtherFocusReason);
}

void CodeTextEditor::find(bool backward)
{
    const QString needle = m_findBar->searchText();
    if (needle.isEmpty())
        return;
    QTextDocument::FindFlags flags;
    if (backward)
        flags |= QTextDocument::FindBackward;
    // Searches from the caret; on a miss the cursor goes to the start (the end when searching
    // backward) for one more try, and after a second miss the old cursor is put back so the view
    // does not jump.
    bool found = m_textView->find(needle, flags);
    if (!found) {
        const QTextCursor saved = m_textView->textCursor();
        QTextCursor wrap = saved;
        wrap.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        m_textView->setTextCursor(wrap);
        found = m_textView->find(needle, flags);
        if (!found)
            m_textView->setTextCursor(saved);
    }
    m_findBar->setNotFound(!found);
}
