/*
 * Shows a CodeEditorDocument's QTextDocument in a plain-text edit, with every edit made here going
 * through one edit block that is then passed to the document's finishOwnEdit. Key presses take a
 * fixed order: the open completion list, Control+Space, Return, typed line ends, Backspace/Delete,
 * and then Qt's own handling. Public positions are file-text offsets and are converted to document
 * positions, where a CR LF pair takes one position. m_completionStart is shared by complete(),
 * refreshCompletion() and acceptCompletion(). paintEvent() recolours waiting blocks, brackets the
 * base paint with the shaped-block keep list, and draws the blinking caret.
 */
#include "workspace/CodeEditorTextView.h"

#include "workspace/CodeCompletionProvider.h"
#include "workspace/CodeDocumentWords.h"
#include "workspace/CodeEditingAssistant.h"
#include "workspace/CodeEditorTheme.h"
#include "workspace/CodeLineNumberRulerView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyleHints>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <limits>

using CodeEditorText::LineEnd;

namespace {

// The test complete() and refreshCompletion() use to find and check the partial word before the
// caret.
bool isWordCharacter(QChar c) { return CodeDocumentWords::isWordCharacter(c); }

// How much of the text after the caret a closing tag for the opening tag ending `before` can take:
// "</", the tag's name, ">", and room for lower case growing longer.
int closingTagReach(const QString& before)
{
    // With no "<" in `before`, all of it counts, because lastIndexOf's -1 is raised to 0.
    const qsizetype open = std::max<qsizetype>(before.lastIndexOf(u'<'), 0);
    // Example: before = "<div class=x>" (13 units, "<" at 0) gives 2 * 13 + 8 = 34; the cap keeps
    // caret + reach from overflowing int.
    return int(std::min<qsizetype>(2 * (before.size() - open) + 8, std::numeric_limits<int>::max() / 2));
}


} // namespace

CodeEditorTextView::CodeEditorTextView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    // Parented to the view; setEditorDocument() falls back to it whenever it is given null.
    m_ownDocument = new CodeEditorDocument(this);
    setObjectName(QStringLiteral("codeTextView"));
    setAccessibleName(QStringLiteral("Code editor"));
    setFrameShape(QFrame::NoFrame);
    // Text wraps at the viewport's width, so no horizontal scroll bar is needed.
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUndoRedoEnabled(true);
    setTabChangesFocus(false);
    setCenterOnScroll(false);

    // Set before setEditorDocument() runs, which copies font() into the text document's default
    // font.
    setFont(CodeEditorTheme::font());

    // Light editor colours whatever the desktop theme.
    QPalette pal = palette();
    // All three groups are set, so the view looks the same when unfocused or disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, CodeEditorTheme::background());
        pal.setColor(group, QPalette::Window, CodeEditorTheme::background());
        pal.setColor(group, QPalette::Text, CodeEditorTheme::base());
        pal.setColor(group, QPalette::WindowText, CodeEditorTheme::base());
        pal.setColor(group, QPalette::Highlight, QColor(0xB3, 0xD7, 0xFF));
        pal.setColor(group, QPalette::HighlightedText, CodeEditorTheme::base());
    }
    // Read from the application palette before setPalette(), so the caret gets the desktop's
    // highlight rather than the fixed light blue set above.
    m_caretColor = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    setPalette(pal);
    setAutoFillBackground(true);
    // Qt's own insertion point takes the text colour; this one is drawn in paintEvent().
    setCursorWidth(0);
    m_caretBlink = new QTimer(this);
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // Each timeout flips the caret once, so half the flash time gives one full on/off cycle per
    // flash time (e.g. 1000 ms gives 500 ms on, 500 ms off). With a flash time of 0 or less,
    // restartCaretBlink() never starts the timer.
    m_caretBlink->setInterval(flash > 0 ? flash / 2 : 500);
    connect(m_caretBlink, &QTimer::timeout, this, [this] {
        m_caretOn = !m_caretOn;
        // Only the last drawn caret rectangle, widened by 2 px and heightened by 1 px, is
        // repainted.
        viewport()->update(m_caretRect.adjusted(-2, -1, 2, 1));
    });
    // Each caret move shows the caret solidly and starts a fresh blink cycle.
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] { restartCaretBlink(); });

    m_ruler = new CodeLineNumberRulerView(this);
    // A wider or narrower gutter changes the left viewport margin.
    connect(m_ruler, &CodeLineNumberRulerView::ruleThicknessChanged, this, [this] { updateMargins(); });
    updateMargins();


    m_completionModel = new QStringListModel(this);
    m_completer = new QCompleter(m_completionModel, this);
    m_completer->setWidget(this);
    // The list arrives already filtered by completionsAt(), so the completer must not filter it
    // again; complete() also clears the prefix.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseSensitive);
    m_completer->setMaxVisibleItems(10);
    m_completer->popup()->setObjectName(QStringLiteral("completionList"));
    m_completer->popup()->setAccessibleName(QStringLiteral("Completions"));
    // The popup uses the editor's colours, with its selected row in the caret colour and white
    // text.
    QPalette listPalette = pal;
    listPalette.setColor(QPalette::Highlight, m_caretColor);
    listPalette.setColor(QPalette::HighlightedText, Qt::white);
    m_completer->popup()->setPalette(listPalette);
    // A row picked by mouse or by the completer itself replaces the partial word, just as Return
    // does in keyPressEvent().
    connect(m_completer, qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& word) { acceptCompletion(word); });
    // Runs last because it needs m_completer (it hides the popup) and m_ruler (it sets its
    // thickness).
    setEditorDocument(m_ownDocument);
}

void CodeEditorTextView::setEditorDocument(CodeEditorDocument* document)
{
    // Null means the view's own document; setting the current document again does nothing.
    if (!document)
        document = m_ownDocument;
    if (document == m_document)
        return;
    // Every connection from the old document to this view is dropped, so its edits and colour
    // changes no longer reach this view.
    if (m_document)
        m_document->disconnect(this);
    m_completer->popup()->hide();
    m_document = document;
    // Glyphs kept for the previous document's blocks go with them.
    m_shaped.clear();
    setDocument(document->textDocument());
    // Qt's own insertion point stays hidden (it is drawn in paintEvent()), whatever the document.
    setCursorWidth(0);
    // The view's look of the text: its font, margins and tab stops.
    QTextDocument* doc = document->textDocument();
    doc->setDefaultFont(font());
    document->setDocumentMargin(verticalInset);
    // Tab stops every 28 pixels.
    setTabStopDistance(28);
    // Copied once here; the HTML and completion checks in this view read this field, not the
    // document.
    fileName = document->fileName();
    connect(document, &CodeEditorDocument::userEdited, this, &CodeEditorTextView::userEdited);
    connect(document, &CodeEditorDocument::colorsChanged, this, &CodeEditorTextView::colorsChanged);
    connect(document, &CodeEditorDocument::textAboutToBeReplaced, this, [this](int lineCount) {
        m_completer->popup()->hide();
        // The gutter takes its width for the new line count before the text goes in: a change of
        // width lays the whole text out again.
        setRulerThickness(CodeLineNumberRulerView::thicknessFor(lineCount));
    });
    connect(document, &CodeEditorDocument::textReplaced, this, [this] { viewport()->update(); });
    // The gutter is sized for the new document's line count right away.
    setRulerThickness(CodeLineNumberRulerView::thicknessFor(document->lineCount()));
    viewport()->update();
    m_ruler->update();
}

// ---- The file's text ------------------------------------------------------------------------

CodeEditorTextView::Range CodeEditorTextView::selectedRange() const
{
    // Both ends are converted separately, so a selected CR LF counts as 2 units of length, though
    // it takes one document position.
    const QTextCursor cursor = textCursor();
    const int start = toTextOffset(cursor.selectionStart());
    const int end = toTextOffset(cursor.selectionEnd());
    return {start, end - start};
}

void CodeEditorTextView::setSelectedRange(Range range)
{
    QTextCursor cursor(document());
    cursor.setPosition(toDocumentPosition(range.location));
    // A length of 0 or less leaves a bare caret at `location`.
    if (range.length > 0)
        cursor.setPosition(toDocumentPosition(range.location + range.length), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

std::pair<QString, QString> CodeEditorTextView::lineAround(int position) const
{
    // `position` is a document position; outside the document, both halves are empty.
    const QTextBlock block = document()->findBlock(position);
    if (!block.isValid())
        return {};
    const QString line = block.text();
    // Clamped so that a position at the block's end (its separator) splits the line as "everything
    // before, nothing after".
    const int within = std::clamp(position - block.position(), 0, int(line.size()));
    return {line.left(within), line.mid(within)};
}

void CodeEditorTextView::insertAtDocument(QTextCursor& cursor, const QString& text)
{
    // The insertion and its line-end handling form one undo step; the cursor then goes to the
    // document's finishOwnEdit.
    cursor.beginEditBlock();
    CodeEditorText::insertWithLineEnds(cursor, text);
    m_document->finishOwnEdit(cursor);
}

void CodeEditorTextView::insertText(const QString& text)
{
    QTextCursor cursor = textCursor();
    insertAtDocument(cursor, text);
    setTextCursor(cursor);
    ensureCursorVisible();
    // Pasted text skips this step (insertFromMimeData calls insertAtDocument directly); here only
    // text that is exactly ">", "<" or "@" has any effect.
    afterTypedText(text);
}

void CodeEditorTextView::typeText(const QString& text)
{
    insertText(text);
    // An open list follows the new partial word, and closes if the word no longer holds.
    if (isCompletionListVisible())
        refreshCompletion();
}

void CodeEditorTextView::afterTypedText(const QString& typed)
{
    // Only a lone ">" can close a tag; text that merely contains ">" does not.
    if (typed == QLatin1String(">")) {
        if (!CodeCompletionProvider::supportsHTML(fileName))
            return;
        const int caret = textCursor().position();
        // The tag being closed: the text back to the last "<" before the caret.
        const QString before = m_document->fileTextBackTo(caret, u"<");
        // Only as much following text as a closing tag for `before` can take is passed on, so the
        // check for an existing closing tag does not read the rest of the file.
        const QString after = m_document->fileText(caret, caret + closingTagReach(before));
        const std::optional<QString> closing = CodeEditingAssistant::autoClosingTag(fileName, before, after);
        if (closing) {
            // The closing tag goes in after the caret, and the caret then returns to `caret`,
            // between the two tags; positions before the insertion are unchanged by it.
            insertText(*closing);
            QTextCursor cursor = textCursor();
            cursor.setPosition(caret);
            setTextCursor(cursor);
        }
        return;
    }
    if (typed == QLatin1String("<") || typed == QLatin1String("@")) {
        // The list opens on the next event-loop turn, after this insert returns; the QPointer
        // stops the call if the view has gone.
        QPointer<CodeEditorTextView> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->complete();
        });
    }
}

QMimeData* CodeEditorTextView::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    // The copied text comes from the file text between the selection's document positions, so the
    // file's own line ends are copied instead of Qt's paragraph separators.
    data->setText(m_document->fileText(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void CodeEditorTextView::insertFromMimeData(const QMimeData* source)
{
    // Pending line ends are fixed before a paste, even when the paste has no text.
    m_document->fixPendingLineEnds();
    if (!source || !source->hasText())
        return;
    QTextCursor cursor = textCursor();
    insertAtDocument(cursor, source->text());
    setTextCursor(cursor);
    ensureCursorVisible();
}

// ---- Keys -----------------------------------------------------------------------------------

bool CodeEditorTextView::event(QEvent* event)
{
    // Accepting the override makes Qt deliver these keys to keyPressEvent() as key presses rather
    // than as shortcuts: Escape only while the list is open, Control+Space always.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool controlSpace = key->key() == Qt::Key_Space && (key->modifiers() & Qt::ControlModifier);
        if ((key->key() == Qt::Key_Escape && isCompletionListVisible()) || controlSpace) {
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void CodeEditorTextView::keyPressEvent(QKeyEvent* event)
{
    // Pending line-end fixes are made before any key is handled.
    m_document->fixPendingLineEnds();
    if (isCompletionListVisible()) {
        QAbstractItemView* popup = m_completer->popup();
        const int rows = m_completionModel->rowCount();
        // With no current row, row 0 is taken.
        const int row = popup->currentIndex().isValid() ? popup->currentIndex().row() : 0;
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            // Up and Down move one row; PageUp and PageDown move by maxVisibleItems (10). Example:
            // row 3 of 25 with PageDown goes to 13, and row 20 is clamped to the last row, 24.
            const int step = event->key() == Qt::Key_Up ? -1 : event->key() == Qt::Key_Down ? 1
                           : event->key() == Qt::Key_PageUp ? -m_completer->maxVisibleItems()
                                                            : m_completer->maxVisibleItems();
            // std::max keeps the clamp's upper bound at 0 for an empty list.
            popup->setCurrentIndex(m_completionModel->index(std::clamp(row + step, 0, std::max(rows - 1, 0)), 0));
            event->accept();
            return;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
            // For an empty list, row 0 is not below 0 rows, so the popup just closes.
            if (row < rows)
                acceptCompletion(m_completionModel->index(row, 0).data().toString());
            else
                popup->hide();
            event->accept();
            return;
        case Qt::Key_Escape:
        // Escape and Shift+Tab close the list without changing the text.
        case Qt::Key_Backtab:
            popup->hide();
            event->accept();
            return;
        default:
            break;
        }
    }

    if (event->key() == Qt::Key_Space && (event->modifiers() & Qt::ControlModifier)) {
        complete();
        event->accept();
        return;
    }

    // Return and Enter with any modifier come here, so Qt never sees them.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const int location = textCursor().selectionStart();
        // The line before the caret for the indent; back to the last "<" when a tag may end here.
        QString before = lineAround(location).first;
        // The HTML widening applies only when the line before the caret ends with ">".
        if (before.endsWith(u'>') && CodeCompletionProvider::supportsHTML(fileName))
            before = m_document->fileTextBackTo(location, u"<");
        const QString after = m_document->fileText(location, location + closingTagReach(before));
        // With a selection, insertText() replaces it, and the caret offset counts from the
        // selection's start.
        const std::optional<CodeEditingAssistant::Edit> edit = CodeEditingAssistant::smartNewline(fileName, before, after);
        if (edit) {
            insertText(edit->text);
            // The caret's offset counts the inserted text's line feeds as one position each.
            QTextCursor cursor = textCursor();
            // Example: an edit "\n    \n</div>" with caretOffset 5 leaves the caret after the four
            // spaces on the middle line.
            cursor.setPosition(location + edit->caretOffset);
            setTextCursor(cursor);
        } else {
            // Every modifier gives a line feed (Shift+Return would insert U+2028).
            insertText(QStringLiteral("\n"));
        }
        event->accept();
        return;
    }

    // A typed line end (U+2029, a CR) gives its own ending, as pasted text does.
    const QString typed = event->text();
    // Control and Meta chords, and read-only views, go on to the default handling.
    if (!isReadOnly() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        && CodeEditorText::containsTerminator(typed)) {
        typeText(typed);
        event->accept();
        return;
    }

    // Qt removes a single character outside any edit block, and a fix of the line ends cannot join
    // that step: Backspace and Delete remove it here, with its line ends, as one step.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Shift+Backspace counts as Backspace; the keypad flag is ignored, so the keypad Delete key
    // behaves like the main one.
    const bool backspace = event->key() == Qt::Key_Backspace && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier);
    const bool forwardDelete = event->key() == Qt::Key_Delete && modifiers == Qt::NoModifier;
    // With a selection, Qt's own removal of the selection runs instead.
    if ((backspace || forwardDelete) && !textCursor().hasSelection() && !isReadOnly()) {
        QTextCursor cursor = textCursor();
        cursor.beginEditBlock();
        if (backspace)
            cursor.deletePreviousChar();
        else
            cursor.deleteChar();
        // The line ends on either side of the removed character, which now meet at the cursor, are
        // fixed inside the same edit block.
        CodeEditorText::fixLineEnds(document(), cursor.position(), cursor.position());
        m_document->finishOwnEdit(cursor);
        setTextCursor(cursor);
        ensureCursorVisible();
        if (isCompletionListVisible())
            refreshCompletion();
        event->accept();
        return;
    }

    // The revision tells whether Qt's handling changed the text, so movement keys and refused keys
    // never trigger the typed-character rules.
    const quint64 before = m_document->revision();
    QPlainTextEdit::keyPressEvent(event);
    m_document->fixPendingLineEnds();
    // Only a one-character text can match the ">", "<" or "@" rules.
    if (m_document->revision() != before && event->text().size() == 1)
        afterTypedText(event->text());
    if (isCompletionListVisible())
        refreshCompletion();
}

void CodeEditorTextView::inputMethodEvent(QInputMethodEvent* event)
{
    m_document->fixPendingLineEnds();
    const QString commit = event->commitString();
    // With nothing committed, or a read-only view, the event only updates the text being composed.
    if (commit.isEmpty() || isReadOnly()) {
        // Nothing committed: what the document reports is the text being composed, shown in its line.
        const bool replaces = event->replacementLength() > 0;
        // Only an event that replaces nothing is bracketed by beginComposing()/endComposing().
        if (!replaces)
            m_document->beginComposing();
        QPlainTextEdit::inputMethodEvent(event);
        if (!replaces)
            m_document->endComposing();
        m_document->fixPendingLineEnds();
        // When composing has ended, the block gets its colours back.
        if (event->preeditString().isEmpty())
            m_document->restoreBlockColors(textCursor().block());
        return;
    }
    // The committed text goes in as typed keys do: its own line ends, the closing tag, the
    // completion list; the rest of the event (the text being composed) as it came.
    if (event->replacementLength() > 0 || event->replacementStart() != 0) {
        QTextCursor cursor = textCursor();
        const int caret = cursor.position();
        // characterCount() includes the final paragraph separator, so count - 1 is the last
        // position a cursor can take.
        const int last = std::max(document()->characterCount() - 1, 0);
        cursor.setPosition(std::clamp(caret + event->replacementStart(), 0, last));
        cursor.setPosition(std::clamp(caret + event->replacementStart() + event->replacementLength(), 0, last),
                           QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    }
    typeText(commit);
    // The event is rebuilt with no commit string, so Qt shows the composing text without inserting
    // the commit a second time.
    QInputMethodEvent composing(event->preeditString(), event->attributes());
    m_document->beginComposing();
    QPlainTextEdit::inputMethodEvent(&composing);
    m_document->endComposing();
    m_document->fixPendingLineEnds();
    if (event->preeditString().isEmpty())
        m_document->restoreBlockColors(textCursor().block());
    event->accept();
}

// ---- Colours --------------------------------------------------------------------------------

void CodeEditorTextView::applyColorRange(int textBegin, const QByteArray& textColors)
{
    // By document position: the LF of a CR LF pair has no position of its own.
    const int first = toDocumentPosition(textBegin);
    // fileText() takes document positions; this reads from `first` to the document's end.
    const QString text = m_document->fileText(first, int(m_document->length()));
    QByteArray colors;
    colors.reserve(textColors.size());
    // One colour byte per UTF-16 unit of the file text becomes one per document position: the byte
    // of a LF that follows a CR is dropped. Example: "a\r\nb" with 4 bytes gives 3 (a, CR, b). The
    // loop stops at whichever is shorter, the colours or the text.
    for (qsizetype i = 0; i < textColors.size() && i < text.size(); ++i) {
        if (text.at(i) == u'\n' && i > 0 && text.at(i - 1) == u'\r')
            continue;
        colors.append(textColors.at(i));
    }
    m_document->applyColorRange(first, colors);
}

void CodeEditorTextView::colorsChanged(int from, int to)
{
    const QTextDocument* doc = document();
    // `to` is exclusive, so its last character is at to - 1; std::max keeps an empty range on the
    // block of `from`.
    if (mayBeInView(doc->findBlock(from).blockNumber(), doc->findBlock(std::max(to - 1, from)).blockNumber()))
        viewport()->update();
}

bool CodeEditorTextView::mayBeInView(int first, int last) const
{
    // Every block takes a line at least.
    const int top = firstVisibleBlock().blockNumber();
    // An upper bound on the blocks in view, since a wrapped block takes several lines. Example: a
    // 600 px viewport with 16 px lines gives 600 / 16 + 2 = 39.
    const int lines = viewport()->height() / std::max(1, fontMetrics().lineSpacing()) + 2;
    return last >= top && first <= top + lines;
}

// ---- Completion -----------------------------------------------------------------------------

QStringList CodeEditorTextView::scanDocumentWords(const QString& partial, int start, int end) const
{
    // File-text offsets become document positions before the document scans.
    return m_document->scanWords(partial, toDocumentPosition(start), toDocumentPosition(end));
}

QStringList CodeEditorTextView::completions(int start, int end, int* index) const
{
    return completionsAt(toDocumentPosition(start), toDocumentPosition(end), index);
}

QStringList CodeEditorTextView::completionsAt(int start, int end, int* index) const
{
    const int size = int(m_document->length());
    // Both ends are clamped into the document, with `end` kept at or after `start`.
    start = std::clamp(start, 0, size);
    end = std::clamp(end, start, size);
    // The partial word is matched in lower case.
    const QString partial = m_document->fileText(start, end).toLower();
    *index = 0;
    // The HTML and Blade lists look at the text before the caret back to the last "<" or ">".
    QStringList list;
    if (CodeCompletionProvider::supportsHTML(fileName))
        list = CodeCompletionProvider::suggestions(fileName, m_document->fileTextBackTo(end, u"<>"), partial);
    // Document words are used when the file is not HTML or Blade, or when its HTML list is empty.
    if (list.isEmpty())
        list = m_document->words(partial, start, end);
    return list;
}

void CodeEditorTextView::complete()
{
    // The list is built for the text before the selection's end.
    const int caret = textCursor().selectionEnd();
    const QTextBlock block = document()->findBlock(caret);
    const QString line = block.text();
    int within = std::clamp(caret - block.position(), 0, int(line.size()));
    // Walks back over word characters. Example: the line "  foo.ba" with the caret at its end
    // stops at 6, so the partial word is "ba".
    while (within > 0 && isWordCharacter(line.at(within - 1)))
        --within;
    const int start = block.position() + within;
    int index = 0;
    const QStringList list = completionsAt(start, caret, &index);
    if (list.isEmpty()) {
        m_completer->popup()->hide();
        return;
    }
    // Stored only when the popup is shown; refreshCompletion() and acceptCompletion() use it
    // afterwards.
    m_completionStart = start;
    m_completionModel->setStringList(list);
    // An empty prefix keeps the completer from filtering the list again.
    m_completer->setCompletionPrefix(QString());
    QRect rect = cursorRect();
    // cursorRect() is in viewport coordinates, while the completer's widget is the whole view, so
    // the rectangle is shifted by the gutter and margins.
    rect.translate(viewportMargins().left(), viewportMargins().top());
    QAbstractItemView* popup = m_completer->popup();
    // Wide enough for the longest entry plus a scroll bar, but at least 200 px.
    rect.setWidth(std::max(200, popup->sizeHintForColumn(0) + popup->verticalScrollBar()->sizeHint().width() + 8));
    m_completer->complete(rect);
    popup->setCurrentIndex(m_completionModel->index(index, 0));
}

void CodeEditorTextView::refreshCompletion()
{
    const QTextCursor cursor = textCursor();
    const int caret = cursor.selectionEnd();
    const QTextBlock block = document()->findBlock(caret);
    // The list closes on a selection, a caret before the word's start, or a caret on a later line
    // (the start then falls before the caret's block).
    if (cursor.hasSelection() || caret < m_completionStart || m_completionStart < block.position()) {
        m_completer->popup()->hide();
        return;
    }
    const QString line = block.text();
    // Every unit from the word's start to the caret must still be a word character; a space or a
    // shortened line closes the list.
    for (int i = m_completionStart - block.position(); i < caret - block.position(); ++i) {
        if (i >= line.size() || !isWordCharacter(line.at(i))) {
            m_completer->popup()->hide();
            return;
        }
    }
    int index = 0;
    const QStringList list = completionsAt(m_completionStart, caret, &index);
    if (list.isEmpty()) {
        m_completer->popup()->hide();
        return;
    }
    m_completionModel->setStringList(list);
    m_completer->popup()->setCurrentIndex(m_completionModel->index(index, 0));
}

void CodeEditorTextView::acceptCompletion(const QString& word)
{
    m_completer->popup()->hide();
    const int caret = textCursor().selectionEnd();
    // A caret before the word's start has nothing to replace.
    if (m_completionStart > caret)
        return;
    QTextCursor cursor(document());
    cursor.setPosition(m_completionStart);
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    // The partial word is replaced as one user edit, and the caret ends after the chosen word.
    insertAtDocument(cursor, word);
    setTextCursor(cursor);
}

bool CodeEditorTextView::isCompletionListVisible() const { return m_completer->popup()->isVisible(); }

QStringList CodeEditorTextView::completionList() const
{
    // An empty list while the popup is hidden, even if the model still holds entries.
    return isCompletionListVisible() ? m_completionModel->stringList() : QStringList();
}

// ---- Geometry -------------------------------------------------------------------------------

void CodeEditorTextView::restartCaretBlink()
{
    m_caretOn = true;
    // QTimer::start() also restarts a running timer, so each caret move gives a full "on" phase.
    if (hasFocus() && QGuiApplication::styleHints()->cursorFlashTime() > 0)
        m_caretBlink->start();
    // Both the old and the new caret rectangles are repainted, erasing the old caret and drawing
    // the new one.
    viewport()->update(m_caretRect.adjusted(-2, -1, 2, 1));
    viewport()->update(cursorRect().adjusted(-2, -1, 2, 1));
}

void CodeEditorTextView::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    restartCaretBlink();
}

void CodeEditorTextView::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    // The caret is not drawn without focus; the repaint erases it.
    m_caretBlink->stop();
    viewport()->update(m_caretRect.adjusted(-2, -1, 2, 1));
}

void CodeEditorTextView::paintEvent(QPaintEvent* event)
{
    // Blocks coming into view before the idle-time colouring reached them.
    if (m_document->isRecolorPending()) {
        // Blocks from the first visible one to about a viewport's worth of lines later (the same
        // estimate as mayBeInView()) are coloured before they are drawn.
        QTextBlock last = firstVisibleBlock();
        const int lines = viewport()->height() / std::max(1, fontMetrics().lineSpacing()) + 2;
        for (int i = 0; i < lines && last.next().isValid(); ++i)
            last = last.next();
        m_document->recolorWaitingBlocks(firstVisibleBlock(), last);
    }
    // The visible blocks are marked before the base paint and the kept set is trimmed after it.
    keepShapedBlocksInView();
    QPlainTextEdit::paintEvent(event);
    m_shaped.trim();
    // The caret is drawn only with focus, in its "on" phase, and in an editable view.
    if (!hasFocus() || !m_caretOn || isReadOnly())
        return;
    const QRect caret = cursorRect();
    // One pixel wide at the cursor's left edge; stored so the blink and focus changes can repaint
    // just this rectangle.
    m_caretRect = QRect(caret.left(), caret.top(), 1, caret.height());
    QPainter painter(viewport());
    painter.fillRect(m_caretRect, m_caretColor);
}

void CodeEditorTextView::keepShapedBlocksInView()
{
    m_shaped.beginPaint();
    const qreal bottom = viewport()->height();
    qreal y = contentOffset().y();
    // Starts at the first visible block's top (contentOffset) and adds block heights until the
    // running bottom passes the viewport.
    for (QTextBlock block = firstVisibleBlock(); block.isValid() && y <= bottom; block = block.next()) {
        y += blockHeight(block);
        m_shaped.keep(block, m_document->shapedMemberOf(block));
    }
}

void CodeEditorTextView::setRulerThickness(int thickness) { m_ruler->setRuleThickness(thickness); }

void CodeEditorTextView::updateMargins()
{
    // The document margin (verticalInset) also applies at the sides, so text starts 66 - 10 + 10 =
    // 66 px after the gutter.
    const int inset = horizontalInset - verticalInset;
    setViewportMargins(m_ruler->ruleThickness() + inset, 0, inset, 0);
    const QRect area = contentsRect();
    // The gutter fills the left viewport margin over the full height.
    m_ruler->setGeometry(area.left(), area.top(), m_ruler->ruleThickness(), area.height());
}

void CodeEditorTextView::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    m_ruler->setGeometry(area.left(), area.top(), m_ruler->ruleThickness(), area.height());
    // More or fewer lines in view, or lines wrapped anew: the gutter paints them.
    m_ruler->update();
}

// Covers every wrapped line of the block.
qreal CodeEditorTextView::blockHeight(const QTextBlock& block) const { return blockBoundingRect(block).height(); }

qreal CodeEditorTextView::firstLineTop(const QTextBlock& block)
{
    const QTextLayout* layout = block.layout();
    // 0 when the block is not yet laid out or has no lines.
    return layout && layout->lineCount() > 0 ? layout->lineAt(0).y() : 0;
}
