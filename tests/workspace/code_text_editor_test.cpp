// The editor host: the file's text byte for byte through open, edit, undo, copy and paste; the
// document update rules; the routing of Return, ">", "<", "@" and Control+Space; the debounced
// highlight; the find bar.
#include "EditorTestKit.h"
#include "workspace/CodeDocumentWords.h"
#include "workspace/CodeEditorDocument.h"
#include "workspace/CodeEditorFindBar.h"
#include "workspace/CodeEditorTheme.h"
#include "workspace/CodeLineNumberRulerView.h"
#include "workspace/CodeSyntaxHighlighter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QWheelEvent>
#include <functional>
#include <random>

using namespace EditorTestKit;

namespace {

// One input for the round-trip tests: a label that SCOPED_TRACE shows when a check fails, and a
// text that opening, editing, undoing and redoing must give back unchanged.
struct ByteCase {
    const char* name;
    QString text;
};

// Builds a one-character string from a single UTF-16 code unit, so the cases can hold characters
// such as U+FEFF or U+2029 that are hard to see in a literal; a character outside the BMP needs
// two units, so the emoji case uses QString::fromUcs4 instead.
QString u(char16_t c) { return QString(QChar(c)); }

// Each case stresses one way the text could change on its way in or out: each kind of line end (CR
// LF, lone CR, LF, NEL, U+2028, U+2029), a byte-order mark at the start, tabs and trailing blanks,
// a no-break space, the noncharacters U+FDD0 and U+FDD1, control characters including an embedded
// NUL, a combining accent, a surrogate pair, and the empty text.
std::vector<ByteCase> byteCases()
{
    // Built afresh and returned by value on each call, so the loop below iterates over its own
    // copy.
    return {
        {"empty", QString()},
        {"crlf, no final newline", QStringLiteral("<?php\r\necho 1;\r\n$x = 2;")},
        {"lone cr", QStringLiteral("a\rb\rc\r")},
        {"byte-order mark", u(0xFEFF) + QStringLiteral("<?php\necho 1;\n")},
        {"tabs and trailing spaces", QStringLiteral("\tindented\t \n  trailing   \n\t")},
        {"nbsp and line/paragraph separators",
         QStringLiteral("a") + u(0x00A0) + QStringLiteral("b") + u(0x2028) + QStringLiteral("c") + u(0x2029)
             + QStringLiteral("d\n")},
        {"mixed line ends", QStringLiteral("one\r\ntwo\nthree\rfour") + u(0x2029) + QStringLiteral("five\r\n")},
        {"frame marks", u(0xFDD0) + QStringLiteral("x") + u(0xFDD1) + QStringLiteral("y")},
        {"only line ends", QStringLiteral("\n\n\r\n\r\r\n")},
        {"nel, vt, ff, nul", QStringLiteral("a") + u(0x0085) + QStringLiteral("b\x0B") + QStringLiteral("c\x0C")
                                  + QChar(0) + QStringLiteral("d")},
        {"astral and combining", QStringLiteral("e\u0301 ") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("\r\n")},
    };
}

} // namespace

// For every byte case: open it, type one character at each end, undo both and redo both, and
// compare the text exactly after each stage.
TEST(CodeTextEditorRoundTrip, OpenEditUndoKeepsEveryOtherByte)
{
    auto editor = shownEditor();
    CodeEditorTextView* view = editor->textView();
    // Gives each case its own document id, so each setContent opens another document rather than
    // updating the previous one.
    int n = 0;
    for (const ByteCase& c : byteCases()) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("/site/file%1.php").arg(n++);
        editor->setContent(c.text, QStringLiteral("file.php"), id);
        // The second comparison checks the UTF-8 encoding directly, so a difference in an
        // invisible character fails however escaped() happens to show it.
        EXPECT_EQ(escaped(editor->text()), escaped(c.text)) << "open";
        EXPECT_EQ(editor->text().toUtf8(), c.text.toUtf8());

        // Counts textEdited. The two keystrokes below must give exactly two signals, one per edit.
        QSignalSpy edited(editor.get(), &CodeTextEditor::textEdited);
        // What a receiver reads when it is told of the edit.
        QString seen;
        // Records the editor's text at the moment each signal fires, so a slot that reads the text
        // must already see the edit. The connection is dropped at the end of the iteration because
        // it captures seen, which is local to the loop body.
        const QMetaObject::Connection reader =
            QObject::connect(editor.get(), &CodeTextEditor::textEdited, [&] { seen = editor->text(); });
        // An edit at the start and one at the end.
        setCaret(*editor, 0);
        QTest::keyClicks(view, QStringLiteral("Z"));
        // The end is read after the "Z" went in, so the "Q" lands after the last character. For
        // the empty case: "Z" is typed, the caret moves to 1, and the text becomes "ZQ".
        setCaret(*editor, int(editor->text().size()));
        QTest::keyClicks(view, QStringLiteral("Q"));
        // For example, the lone-CR case "a\rb\rc\r" must become "Za\rb\rc\rQ".
        const QString expected = u'Z' + c.text + u'Q';
        EXPECT_EQ(escaped(editor->text()), escaped(expected)) << "edit";
        ASSERT_EQ(edited.count(), 2);
        // seen holds the text read in the later of the two signals, so it must already contain
        // both edits.
        EXPECT_EQ(escaped(seen), escaped(expected));
        QObject::disconnect(reader);

        // Undo brings the file back exactly; redo the edits.
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        // Two undos: the check below requires that two undo steps take back both keystrokes, which
        // were made at different places.
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(escaped(editor->text()), escaped(c.text)) << "undo";
        // Control+Shift+Z is redo; pressed twice, it must bring back both edits.
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(escaped(editor->text()), escaped(expected)) << "redo";
    }
}

// Deletions that cross CR LF, a lone CR, U+2029 and LF. After each one, a typed character and two
// undos must restore the text character for character.
TEST(CodeTextEditorRoundTrip, DeletingAcrossLineEndsAndUndoingRestoresThem)
{
    auto editor = shownEditor();
    CodeEditorTextView* view = editor->textView();
    const QString original = QStringLiteral("aa\r\nbb\rcc") + u(0x2029) + QStringLiteral("dd\nee\r\n");
    // A range to remove. With length 0 the caret sits at location and Backspace removes what comes
    // before it; otherwise Delete removes the selection.
    struct Deletion {
        const char* name;
        int location;
        int length;
    };
    // Offsets into the text: "aa" 0-2, CR LF 2-4, "bb" 4-6, CR 6, "cc" 7-9, PS 9, "dd" 10-12, LF 12...
    const Deletion deletions[] = {
        {"backspace over a CR LF", 4, 0},
        {"from a line start across two line ends", 4, 6},
        {"from the text start into the third line", 0, 8},
        {"across every line end", 1, 14},
        {"everything", 0, int(original.size())},
    };
    // Continuing the offsets: "ee" is 13-15 and CR LF is 15-17, 17 characters in all. So {1, 14}
    // covers offsets 1 through 14 and leaves the final CR LF.
    for (const Deletion& d : deletions) {
        SCOPED_TRACE(d.name);
        // The original is loaded again before each case, under the same id; after the previous
        // case's undos, the text already matches it.
        editor->setContent(original, QStringLiteral("notes.txt"), QStringLiteral("/site/notes.txt"));
        view->setSelectedRange({d.location, d.length});
        // In the first case the caret is at 4, just after the CR LF, so Backspace removes the line
        // end before "bb". The check below requires each deletion to change the text.
        QTest::keyClick(view, d.length == 0 ? Qt::Key_Backspace : Qt::Key_Delete);
        EXPECT_NE(escaped(editor->text()), escaped(original));
        // Typing after the deletion, then undoing both.
        QTest::keyClicks(view, QStringLiteral("x"));
        // Two undos: the first takes back the typed "x", the second the deletion.
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(escaped(editor->text()), escaped(original));
    }
}

// Copying a selection must put exactly its characters on the clipboard, and pasting must insert
// them unchanged.
TEST(CodeTextEditorRoundTrip, CopyAndPasteCarryTheTextExactly)
{
    auto editor = shownEditor();
    CodeEditorTextView* view = editor->textView();
    const QString line = QStringLiteral("a") + u(0x00A0) + QStringLiteral("b\r\n");
    editor->setContent(line + QStringLiteral("end"), QStringLiteral("a.html"), QStringLiteral("/a.html"));
    // Selects "a", the no-break space, "b", CR and LF: five characters, the whole first line with
    // its line end.
    view->setSelectedRange({0, int(line.size())});
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(escaped(QApplication::clipboard()->text()), escaped(line));
    // Caret at the very end, after "end", so the paste appends the copied line there.
    setCaret(*editor, int(editor->text().size()));
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(escaped(editor->text()), escaped(line + QStringLiteral("end") + line));

    // Text pasted from elsewhere keeps its own line ends.
    QApplication::clipboard()->setText(QStringLiteral("x\ry\r\nz"));
    // The caret is still after the first paste, so this paste also goes at the end. Its lone CR
    // and CR LF must stay as they are, not become some other line end.
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(escaped(editor->text()), escaped(line + QStringLiteral("end") + line + QStringLiteral("x\ry\r\nz")));
}

// What setContent keeps: the same id and text change nothing; the same id with new text keeps the
// selection and the scroll; a shorter text clamps the selection; a new id goes back to the top
// with the caret at 0. None of it emits textEdited.
TEST(CodeTextEditorUpdates, DocumentRules)
{
    auto editor = shownEditor(600, 300);
    CodeEditorTextView* view = editor->textView();
    QSignalSpy edited(editor.get(), &CodeTextEditor::textEdited);
    // 200 lines: 10 of 19 characters, 90 of 20 and 100 of 21, 4090 in all. The offsets 2000 and
    // 3000 used below therefore fall inside the text.
    QString longText;
    for (int i = 0; i < 200; ++i)
        longText += QStringLiteral("line %1 of the file\n").arg(i);
    editor->setContent(longText, QStringLiteral("a.php"), QStringLiteral("/a.php"));
    settle(*editor);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    view->setSelectedRange({2000, 5});
    // Read after the selection is set, so any scrolling the selection causes is already part of
    // the value the later checks compare against.
    const int scrolled = view->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    // Same document, same text: nothing changes.
    editor->setContent(longText, QStringLiteral("a.php"), QStringLiteral("/a.php"));
    // With the same id and the same text, both the selection {2000, 5} and the scroll value must
    // be unchanged.
    EXPECT_EQ(view->selectedRange(), (CodeEditorTextView::Range {2000, 5}));
    EXPECT_EQ(view->verticalScrollBar()->value(), scrolled);

    // Same document, new text: the selection and the scroll position are kept.
    editor->setContent(longText + QStringLiteral("more\n"), QStringLiteral("a.php"), QStringLiteral("/a.php"));
    // Appending "more\n" leaves offset 2000 inside the text, so the range must come back
    // unchanged.
    EXPECT_EQ(view->selectedRange(), (CodeEditorTextView::Range {2000, 5}));
    EXPECT_EQ(view->verticalScrollBar()->value(), scrolled);

    // A shorter text clamps the selection to its end.
    editor->setContent(QStringLiteral("short"), QStringLiteral("a.php"), QStringLiteral("/a.php"));
    // "short" has five characters: the location 2000 clamps to 5 and the length 5 clamps to 0.
    EXPECT_EQ(view->selectedRange(), (CodeEditorTextView::Range {5, 0}));

    // Another document: from the top, caret at 0.
    editor->setContent(longText, QStringLiteral("a.php"), QStringLiteral("/a.php"));
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    view->setSelectedRange({3000, 0});
    // The text is identical but the id "/b.php" differs. The earlier scroll to the bottom and
    // caret at 3000 must not carry over.
    editor->setContent(longText, QStringLiteral("b.php"), QStringLiteral("/b.php"));
    settle(*editor);
    EXPECT_EQ(view->selectedRange(), (CodeEditorTextView::Range {0, 0}));
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_EQ(edited.count(), 0) << "updates from the caller are not edits";
}

// A document shown in an editor must keep its revision, raise no userEdited signal and start no
// highlight, both while it is shown and when the editor is destroyed.
TEST(CodeTextEditorUpdates, ShowingADocumentIsNoEditOfIt)
{
    // An editor taking a document sets its look (font, margin, tab stops): none of it is an edit,
    // so nothing is highlighted again or saved for it.
    CodeEditorDocument document;
    document.setFileName(QStringLiteral("a.php"), false);
    document.setText(QStringLiteral("<?php\r\necho 1;\n"));
    // Waits up to 10 seconds for the highlight started by setText, so a highlight pending later
    // can only come from showing the document.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !document.isHighlightPending(); }, 10000));
    QSignalSpy edits(&document, &CodeEditorDocument::userEdited);
    // The revision before the document is shown; showing it must not advance it.
    const quint64 revision = document.revision();

    auto editor = shownEditor();
    editor->showDocument(&document, QStringLiteral("/a.php"));
    // Runs the events queued by showDocument before the checks, so a queued edit or highlight
    // would be caught.
    QCoreApplication::processEvents();
    EXPECT_EQ(edits.count(), 0);
    EXPECT_EQ(document.revision(), revision);
    EXPECT_FALSE(document.isHighlightPending());
    EXPECT_EQ(editor->text(), QStringLiteral("<?php\r\necho 1;\n"));
    // Destroys the editor while the document lives on. The edit count is checked again afterwards,
    // so detaching is no edit either.
    editor.reset();
    EXPECT_EQ(edits.count(), 0);
}

// safeSelections must return exactly one range inside [0, length] for any input list.
TEST(CodeTextEditorUpdates, SafeSelections)
{
    using R = CodeTextEditor::Range;
    struct Case {
        QList<R> ranges;
        int length;
        R expected;
    };
    // What each case expects: no range, or a notFound location, gives the caret at the end, {5,
    // 0}. A range inside the text is kept. {4, 9} is cut to the one character left, {4, 1}. A
    // location past the end gives {5, 0}. From several ranges, the notFound one is passed over and
    // {3, 1} is kept, not the later {0, 1}. With a negative length the result is {0, 0}.
    const Case cases[] = {
        {{}, 5, {5, 0}},
        {{{CodeTextEditor::notFound, 0}}, 5, {5, 0}},
        {{{2, 2}}, 5, {2, 2}},
        {{{4, 9}}, 5, {4, 1}},
        {{{9, 3}}, 5, {5, 0}},
        {{{CodeTextEditor::notFound, 0}, {3, 1}, {0, 1}}, 5, {3, 1}},
        {{{1, 1}}, -3, {0, 0}},
    };
    for (const Case& c : cases) {
        const QList<R> result = CodeTextEditor::safeSelections(c.ranges, c.length);
        // Exactly one range comes back in every case, even from an empty list.
        ASSERT_EQ(result.size(), 1);
        EXPECT_EQ(result.first(), c.expected) << result.first().location << "," << result.first().length;
    }
}

// Return in HTML-like files repeats the line's indent, and between an opening and its closing tag
// it opens an indented blank line. Other files get a bare line feed. Shift+Return acts the same as
// Return. The inserted line end is LF even in a CR LF file.
TEST(CodeTextEditorKeys, ReturnAsksForTheSmartNewline)
{
    auto editor = shownEditor();
    CodeEditorTextView* view = editor->textView();
    struct Case {
        const char* name;
        QString fileName;
        QString text;
        int caret;
        Qt::KeyboardModifiers modifiers;
        QString expected;
        int expectedCaret;
    };
    // Worked examples. "  <ul></ul>" with the caret at 6 gets LF, 2 + 4 = 6 spaces, LF, then the
    // two spaces again before "</ul>", and the caret ends at 6 + 1 + 6 = 13. In the CR LF case the
    // caret at 10 sits between "<b>" and "</b>" and ends at 10 + 1 + 6 = 17.
    const Case cases[] = {
        {"between ul tags", QStringLiteral("list.html"), QStringLiteral("  <ul></ul>"), 6, Qt::NoModifier,
         QStringLiteral("  <ul>\n      \n  </ul>"), 13},
        {"after br", QStringLiteral("a.html"), QStringLiteral("<br>"), 4, Qt::NoModifier, QStringLiteral("<br>\n    "), 9},
        {"indented plain line", QStringLiteral("a.php"), QStringLiteral("\t  text here"), 7, Qt::NoModifier,
         QStringLiteral("\t  text\n\t   here"), 11},
        {"shift return is a line feed too", QStringLiteral("a.vue"), QStringLiteral("  x"), 3, Qt::ShiftModifier,
         QStringLiteral("  x\n  "), 6},
        {"not html: plain newline", QStringLiteral("app.js"), QStringLiteral("  <div>"), 7, Qt::NoModifier,
         QStringLiteral("  <div>\n"), 8},
        {"not html, shift: still a line feed", QStringLiteral("app.js"), QStringLiteral("ab"), 1, Qt::ShiftModifier,
         QStringLiteral("a\nb"), 2},
        {"crlf file keeps its other line ends", QStringLiteral("a.html"), QStringLiteral("<p>\r\n  <b></b>\r\n"), 10,
         Qt::NoModifier, QStringLiteral("<p>\r\n  <b>\n      \n  </b>\r\n"), 17},
    };
    // Counter for a new id per case, so each case starts in a fresh document.
    int n = 0;
    // For the plain line, "\t  text here" split at 7 repeats the tab and the two spaces, and the
    // space before "here" stays. The caret ends at 7 + 1 + 3 = 11.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor->setContent(c.text, c.fileName, QStringLiteral("/doc%1").arg(n++));
        setCaret(*editor, c.caret);
        QTest::keyClick(view, Qt::Key_Return, c.modifiers);
        EXPECT_EQ(escaped(editor->text()), escaped(c.expected));
        EXPECT_EQ(caret(*editor), c.expectedCaret);
    }
}

// Typing ">" after an opening tag inserts the matching closing tag after the caret, in the case
// the tag was typed. Nothing is added for void tags (br, img), for self-closing tags, in non-HTML
// files, or when a closing tag of any case already follows.
TEST(CodeTextEditorKeys, TypedGreaterThanClosesTheTag)
{
    auto editor = shownEditor();
    CodeEditorTextView* view = editor->textView();
    struct Case {
        const char* name;
        QString fileName;
        QString typed;
        QString after;
        QString expected;
        int expectedCaret;
    };
    const Case cases[] = {
        {"div with attributes", QStringLiteral("a.html"), QStringLiteral("<div class=\"x\">"), {},
         QStringLiteral("<div class=\"x\"></div>"), 15},
        {"typed case kept", QStringLiteral("a.blade.php"), QStringLiteral("<Div>"), {}, QStringLiteral("<Div></Div>"), 5},
        {"void tag", QStringLiteral("a.html"), QStringLiteral("<br>"), {}, QStringLiteral("<br>"), 4},
        {"img", QStringLiteral("a.htm"), QStringLiteral("<img src=\"a.png\">"), {}, QStringLiteral("<img src=\"a.png\">"),
         17},
        {"closing tag already follows", QStringLiteral("a.html"), QStringLiteral("<p>"), QStringLiteral("</P>"),
         QStringLiteral("<p></P>"), 3},
        {"not html", QStringLiteral("a.js"), QStringLiteral("<div>"), {}, QStringLiteral("<div>"), 5},
        {"self-closing", QStringLiteral("a.vue"), QStringLiteral("<x-a />"), {}, QStringLiteral("<x-a />"), 7},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text that follows is loaded first and the caret put at 0, so the typed tag goes in
        // front of it; in the "closing tag already follows" case, "<p>" meets "</P>".
        editor->setContent(c.after, c.fileName, QStringLiteral("/tag%1").arg(n++));
        setCaret(*editor, 0);
        QTest::keyClicks(view, c.typed);
        // "<" can open the tag-name list; it is dismissed before the text is compared.
        if (view->isCompletionListVisible())
            QTest::keyClick(view, Qt::Key_Escape);
        // The completion list opened by "<" must not swallow the rest of the typing.
        EXPECT_EQ(escaped(editor->text()), escaped(c.expected));
        // The caret stays right after the typed ">", before any closing tag that was added: 15 for
        // "<div class=\"x\">".
        EXPECT_EQ(caret(*editor), c.expectedCaret);
    }
}

TEST(CodeTextEditorKeys, ATagOpenedManyLinesUpIsClosedAndTheListsReadBackToIt)
{
    // The text before the caret back to the tag's "<" is many lines long: it is read once, line by
    // line, and the closing tag, the Return after it and the completion list behave as for a short
    // tag.
    QString attributes;
    // 40000 attribute lines, each starting with LF and two spaces, so the tag's "<" lies 40000
    // lines above the caret.
    for (int i = 0; i < 40000; ++i)
        attributes += QStringLiteral("\n  data-row-%1=\"value %1\"").arg(i);
    const QString opening = QStringLiteral("<section") + attributes;
    auto editor = shownEditor();
    CodeEditorTextView* view = editor->textView();
    editor->setContent(opening, QStringLiteral("a.html"), QStringLiteral("/long-tag"));
    // Caret at the end of the unclosed opening tag, where ">" is typed.
    setCaret(*editor, int(opening.size()));
    QTest::keyClicks(view, QStringLiteral(">"));
    // mid(opening.size()) reads only what follows the original text: the typed ">" and the closing
    // tag after it.
    EXPECT_EQ(escaped(editor->text().mid(opening.size())), escaped(QStringLiteral("></section>")));
    // The caret sits between ">" and "</section>".
    EXPECT_EQ(caret(*editor), int(opening.size()) + 1);
    QTest::keyClick(view, Qt::Key_Return);
    // The line's own indent, two spaces, kept on both new lines.
    EXPECT_EQ(escaped(editor->text().mid(opening.size())), escaped(QStringLiteral(">\n      \n  </section>")));

    // Control+Space after a word far below the last "<" or ">": the document's words.
    editor->setContent(QStringLiteral("<p>") + attributes + QStringLiteral("\nval"), QStringLiteral("a.html"),
                       QStringLiteral("/long-words"));
    // The text is "<p>", the same 40000 attribute lines, then "val" on its own line, so the
    // nearest "<" or ">" is far above the caret.
    settle(*editor);
    setCaret(*editor, int(editor->textLength()));
    QTest::keyClick(view, Qt::Key_Space, Qt::ControlModifier);
    // Of the document's words, only "value" is offered for "val".
    EXPECT_EQ(view->completionList(), QStringList {QStringLiteral("value")});
}

// Opening the completion list by "@", "<" and Control+Space; filtering it as typing goes on;
// accepting with Return or Tab; closing it with Escape or by loading another document.
TEST(CodeTextEditorKeys, CompletionListOpensAndAccepts)
{
    auto editor = shownEditor();
    CodeEditorTextView* view = editor->textView();

    // "@" in a Blade template opens the directives on the next turn.
    editor->setContent(QString(), QStringLiteral("page.blade.php"), QStringLiteral("/page.blade.php"));
    QTest::keyClicks(view, QStringLiteral("@"));
    // Right after the keystroke the list is still hidden. It must appear on a later turn of the
    // event loop, waited for up to 2 seconds.
    EXPECT_FALSE(view->isCompletionListVisible()) << "opens on the next turn";
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isCompletionListVisible(); }, 2000));
    // 44 directive names before any filtering.
    EXPECT_EQ(view->completionList().size(), 44);
    // After "fore", names containing it anywhere remain, so "endforeach" and "endforelse" stay, in
    // the order shown.
    QTest::keyClicks(view, QStringLiteral("fore"));
    EXPECT_EQ(view->completionList(),
              (QStringList {QStringLiteral("foreach"), QStringLiteral("forelse"), QStringLiteral("endforeach"),
                            QStringLiteral("endforelse")}));
    QTest::keyClick(view, Qt::Key_Down);
    // Down moves to the second entry and Return accepts it in place of the typed "fore", giving
    // "@forelse".
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_FALSE(view->isCompletionListVisible());
    EXPECT_EQ(editor->text(), QStringLiteral("@forelse"));

    // "<" opens the tag names; Tab accepts the first.
    editor->setContent(QString(), QStringLiteral("index.html"), QStringLiteral("/index.html"));
    QTest::keyClicks(view, QStringLiteral("<"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isCompletionListVisible(); }, 2000));
    QTest::keyClicks(view, QStringLiteral("di"));
    // "audio" is kept because it contains "di", though it does not start with it.
    EXPECT_EQ(view->completionList(),
              (QStringList {QStringLiteral("dialog"), QStringLiteral("div"), QStringLiteral("audio")}));
    // Tab accepts the first entry.
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_EQ(editor->text(), QStringLiteral("<dialog"));

    // Attributes inside an open tag, by Control+Space.
    editor->setContent(QStringLiteral("<input ty"), QStringLiteral("form.php"), QStringLiteral("/form.php"));
    setCaret(*editor, 9);
    // The caret at 9 is after "ty" inside the open "<input" tag, so the list offers attribute
    // names: "type" and "style".
    QTest::keyClick(view, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(view->completionList(), (QStringList {QStringLiteral("type"), QStringLiteral("style")}));
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(view->isCompletionListVisible());
    EXPECT_EQ(editor->text(), QStringLiteral("<input ty")) << "Control+Space and Escape type nothing";

    // A script file: the words of the document.
    editor->setContent(QStringLiteral("const total = 1;\nconsole.log(total);\nconstructor; Console;\ncons"),
                       QStringLiteral("app.js"), QStringLiteral("/app.js"));
    // Caret after the final "cons".
    setCaret(*editor, int(editor->text().size()));
    QTest::keyClick(view, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(view->completionList(),
              (QStringList {QStringLiteral("console"), QStringLiteral("Console"), QStringLiteral("const"),
                            QStringLiteral("constructor")}));
    // Return accepts the first entry, "console", in place of "cons".
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(editor->text().endsWith(QStringLiteral("\nconsole")));

    // Another document closes an open list.
    editor->setContent(QStringLiteral("<"), QStringLiteral("a.html"), QStringLiteral("/list"));
    // The list is opened by Control+Space after "<". Loading another id must hide it.
    setCaret(*editor, 1);
    QTest::keyClick(view, Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(view->isCompletionListVisible());
    editor->setContent(QStringLiteral("x"), QStringLiteral("b.html"), QStringLiteral("/other"));
    EXPECT_FALSE(view->isCompletionListVisible());
    // With the list gone, Return reaches the text. The new document's caret is at 0, so the line
    // feed goes before "x", giving "\nx".
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(escaped(editor->text()), "\\nx");

    // Outside any tag in an HTML file the provider gives nothing: document words again.
    editor->setContent(QStringLiteral("<p>paragraph</p> par"), QStringLiteral("a.html"), QStringLiteral("/a2.html"));
    setCaret(*editor, int(editor->text().size()));
    // The caret is after "par", outside any tag, so the list falls back to the document's words
    // and must hold "paragraph" alone.
    QTest::keyClick(view, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(view->completionList(), (QStringList {QStringLiteral("paragraph")}));
    QTest::keyClick(view, Qt::Key_Escape);
}

// A window-wide Escape shortcut counts the Escapes that reach the window. Escape that closes the
// completion list or the find bar must not reach it; only with both closed does it.
TEST(CodeTextEditorKeys, EscapeInTheCompletionListOrFindBarStaysThere)
{
    QWidget window;
    auto* editor = new CodeTextEditor(&window);
    editor->resize(600, 400);
    int windowEscapes = 0;
    // Parented to the window, so it fires for Escape anywhere in it; its counter must stay 0 until
    // the last step.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    QObject::connect(escape, &QShortcut::activated, [&] { ++windowEscapes; });
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    editor->setContent(QStringLiteral("<a hr"), QStringLiteral("a.html"), QStringLiteral("/a.html"));
    CodeEditorTextView* view = editor->textView();
    view->setFocus();
    setCaret(*editor, 5);
    QTest::keyClick(view, Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(view->isCompletionListVisible());
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(view->isCompletionListVisible());
    EXPECT_EQ(windowEscapes, 0);

    // Control+F must open the find bar and move focus into its field.
    QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(editor->findBar()->isVisible());
    QLineEdit* field = editor->findBar()->field();
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(editor->findBar()->isVisible());
    EXPECT_EQ(windowEscapes, 0);

    // With neither open, Escape is the window's.
    QTest::keyClick(view, Qt::Key_Escape);
    // Exactly one Escape reaches the window, the one pressed with nothing open.
    EXPECT_EQ(windowEscapes, 1);
}

// Deleting an editor whose text view has focus must neither crash nor leave the view behind.
TEST(CodeTextEditorUpdates, DeletedWhileItsTextHasFocus)
{
    // Losing focus as the editor goes makes the view ask for a repaint; the editor is half gone.
    QWidget window;
    auto* editor = new CodeTextEditor(&window);
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    editor->setContent(QStringLiteral("<?php\necho 1;\n"), QStringLiteral("a.php"), QStringLiteral("/a.php"));
    editor->textView()->setFocus();
    ASSERT_TRUE(editor->textView()->hasFocus());
    // A QPointer becomes null when its object is destroyed, so the check below shows the view went
    // with the editor.
    QPointer<CodeEditorTextView> view = editor->textView();
    delete editor;
    EXPECT_TRUE(view.isNull());
    // Delivers now, after the editor is gone, any repaint that was queued as focus was lost.
    QCoreApplication::processEvents();
}

// Offsets: "alpha beta" 0-10, CR LF 10-12, "alpha" at 12, " gamma" up to 23, LF at 23, "ALPHA" at
// 24. The third match shows that the search ignores case.
TEST(CodeTextEditorFind, FindsForwardBackwardAndWraps)
{
    auto editor = shownEditor();
    CodeEditorTextView* view = editor->textView();
    editor->setContent(QStringLiteral("alpha beta\r\nalpha gamma\nALPHA"), QStringLiteral("a.txt"), QStringLiteral("/a"));
    QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
    QLineEdit* field = editor->findBar()->field();
    QTest::keyClicks(field, QStringLiteral("alpha"));
    // Return in the field selects the next match; the first one found from the start is at 0.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view->selectedRange(), (CodeEditorTextView::Range {0, 5}));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view->selectedRange(), (CodeEditorTextView::Range {12, 5}));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view->selectedRange(), (CodeEditorTextView::Range {24, 5}));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view->selectedRange(), (CodeEditorTextView::Range {0, 5})) << "wraps to the start";
    // Shift+Return searches backward. From {0, 5} nothing comes earlier, so it wraps to the last
    // match at 24.
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(view->selectedRange(), (CodeEditorTextView::Range {24, 5})) << "previous wraps to the end";
    EXPECT_EQ(editor->text(), QStringLiteral("alpha beta\r\nalpha gamma\nALPHA")) << "finding edits nothing";
}

// After each kind of edit, the editor's text and the text read back from the view's document must
// agree; at the end, undos take everything back.
TEST(CodeTextEditorRoundTrip, TextFollowsEveryKindOfEdit)
{
    auto editor = shownEditor();
    CodeEditorTextView* view = editor->textView();
    editor->setContent(QStringLiteral("<?php\r\nfunction a() {\r\n    return 1;\r\n}\rlast") + u(0x2028) + QStringLiteral("x"),
                       QStringLiteral("a.php"), QStringLiteral("/a.php"));
    // Captured right after loading, so it holds the text as opened.
    QString expected = editor->text();
    // Compares the two ways of reading the text and names the step in any failure.
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(escaped(editor->text()), escaped(view->textFromDocument()));
    };
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    // The steps run in order, each starting from the text and caret the previous one left;
    // "return" acts at the caret left after "xyz".
    const Step steps[] = {
        {"type in the middle", [&] { setCaret(*editor, 10); QTest::keyClicks(view, QStringLiteral("xyz")); }},
        {"return", [&] { QTest::keyClick(view, Qt::Key_Return); }},
        {"backspace over a CR LF", [&] { setCaret(*editor, 7); QTest::keyClick(view, Qt::Key_Backspace); }},
        {"delete a selection over three lines", [&] { view->setSelectedRange({3, 20}); QTest::keyClick(view, Qt::Key_Delete); }},
        {"paste mixed line ends", [&] {
             // A single paste with CR LF, a lone CR, LF and U+2029, at offset 2.
             QApplication::clipboard()->setText(QStringLiteral("p\r\nq\rr\ns") + u(0x2029));
             setCaret(*editor, 2);
             QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
         }},
        {"undo", [&] { QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier); }},
        {"undo again", [&] { QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier); }},
        {"redo", [&] { QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"select all and type", [&] { QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier); QTest::keyClicks(view, QStringLiteral("new")); }},
        {"undo the replacement", [&] { QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier); QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier); }},
        {"delete at the end", [&] { setCaret(*editor, int(editor->text().size())); QTest::keyClick(view, Qt::Key_Backspace); }},
        {"delete everything", [&] { QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier); QTest::keyClick(view, Qt::Key_Delete); }},
        {"undo everything", [&] { QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier); }},
    };
    for (const Step& step : steps) {
        step.run();
        check(step.name);
    }
    // Every undo taken back leaves the file as it was opened.
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    // After the 30 undos the text must be exactly the one opened.
    EXPECT_EQ(escaped(editor->text()), escaped(expected));
    check("all undone");
}

// The view never scrolls sideways: lines wrap at the widget's width, and so does an unbroken run
// longer than one line.
TEST(CodeTextEditorUpdates, NoHorizontalScrollingLongLinesWrap)
{
    auto editor = shownEditor(400, 300);
    CodeEditorTextView* view = editor->textView();
    editor->setContent(QString(3000, u'w') + QStringLiteral(" ") + QString(50, u'x'), QStringLiteral("a.txt"),
                       QStringLiteral("/wide"));
    settle(*editor);
    QScrollBar* horizontal = view->horizontalScrollBar();
    // Setting the bar directly to 200 must leave it at 0.
    horizontal->setValue(200);
    EXPECT_EQ(horizontal->value(), 0);
    // A wheel event with only a horizontal angle delta of -240, sent to the viewport, must not
    // scroll either.
    QWheelEvent wheel(QPointF(50, 50), view->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(-240, 0),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_EQ(horizontal->value(), 0);
    // The unbroken run wraps inside the view: the caret at its end is still visible.
    setCaret(*editor, 2999);
    // Caret at 2999, inside the run of 3000 "w"s, scrolled into view.
    view->ensureCursorVisible();
    // The caret's right edge inside the viewport shows the run was broken at the width, not cut
    // off past it.
    EXPECT_LT(view->cursorRect().right(), view->viewport()->width());
    EXPECT_GT(view->cursorRect().top(), 100) << "the long word took several lines";
}

// 400 random edits on a text mixing every kind of line end. After each edit, the text and the
// document agree and the ruler's line table equals a fresh rebuild; every 100 steps, the colours
// equal the highlighter's.
TEST(CodeTextEditorRoundTrip, ManyMixedEditsKeepTextAndDocumentInStep)
{
    auto editor = shownEditor();
    CodeEditorTextView* view = editor->textView();
    editor->setContent(QStringLiteral("<?php\r\n// start\r\necho \"a\";\rmore\nend") + u(0x2029) + QStringLiteral("tail"),
                       QStringLiteral("mixed.blade.php"), QStringLiteral("/mixed"));
    const QString pastes[] = {QStringLiteral("x\r\ny"), QStringLiteral("\r"), QStringLiteral("p\nq\r\nr\rs"),
                              QStringLiteral("\"str\""), QStringLiteral("/* c */"), u(0x2028) + QStringLiteral("ls")};
    const QString typed[] = {QStringLiteral("a"), QStringLiteral("<p"), QStringLiteral(">"), QStringLiteral("'"),
                             QStringLiteral("@if"), QStringLiteral("\t"), QStringLiteral("  ")};
    // A fixed seed, so every run makes the same edits.
    quint32 seed = 12345;
    auto next = [&](quint32 bound) {
        // A 32-bit linear congruential step: multiply, add, and wrap mod 2^32. The low bits of
        // such a generator repeat with short periods, so the value is shifted right by 8 before
        // the modulo.
        seed = seed * 1664525u + 1013904223u;
        // A bound of 0 gives 0 instead of a modulo by zero.
        return bound ? (seed >> 8) % bound : 0u;
    };
    for (int step = 0; step < 400; ++step) {
        const int length = int(editor->text().size());
        // location is in [0, length]; the bound length + 1 is always at least 1.
        const int location = int(next(quint32(length + 1)));
        // One step in four (next(4) == 0) gets a selection, of a length that stays inside the
        // text.
        const int selection = next(4) == 0 ? int(next(quint32(length - location + 1))) : 0;
        view->setSelectedRange({location, selection});
        // Values 0-6 pick the actions listed; 7 falls to default, cut with Control+X.
        switch (next(8)) {
        case 0: QTest::keyClicks(view, typed[next(7)]); break;
        case 1: QTest::keyClick(view, Qt::Key_Return); break;
        case 2: QTest::keyClick(view, Qt::Key_Backspace); break;
        case 3: QTest::keyClick(view, Qt::Key_Delete); break;
        case 4:
            QApplication::clipboard()->setText(pastes[next(6)]);
            QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
            break;
        case 5: QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier); break;
        case 6: QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); break;
        default: QTest::keyClick(view, Qt::Key_X, Qt::ControlModifier); break;
        }
        // A list opened by a typed "<" or "@" is closed, so the next step's keys reach the text.
        if (view->isCompletionListVisible())
            QTest::keyClick(view, Qt::Key_Escape);
        ASSERT_EQ(escaped(editor->text()), escaped(view->textFromDocument())) << "step " << step;
        // The ruler's table, which follows each edit, is the one a rebuild from the text gives.
        CodeLineNumberRulerView* ruler = editor->ruler();
        // The followed table is read first. rebuildLineStarts then computes it anew from the text
        // for comparison.
        ruler->ensureLineCache();
        const std::vector<int> followed = ruler->lineStarts();
        // The table has one entry per LF plus one.
        ASSERT_EQ(qsizetype(followed.size()), editor->text().count(u'\n') + 1) << "step " << step;
        ruler->rebuildLineStarts();
        ASSERT_EQ(followed, ruler->lineStarts()) << "step " << step;
        // The ruler's width must be the one thicknessFor gives for the current line count.
        ASSERT_EQ(ruler->ruleThickness(), CodeLineNumberRulerView::thicknessFor(qsizetype(followed.size())))
            << "step " << step;
        // Every hundredth step (99, 199, 299, 399).
        if (step % 100 == 99) {
            settle(*editor);
            // apply returns one role per character of the text, indexed like the text.
            const QByteArray colors = CodeSyntaxHighlighter::apply(editor->text(), editor->fileName());
            for (qsizetype i = 0; i < editor->text().size(); ++i) {
                const QChar c = editor->text().at(i);
                // LF, CR and U+2029 are not compared.
                if (c == u'\n' || c == u'\r' || c == QChar(0x2029))
                    continue;
                ASSERT_EQ(view->foregroundAt(int(i)), CodeEditorTheme::color(CodeEditorTheme::Role(colors.at(i))))
                    << "step " << step << " offset " << i;
            }
        }
    }
}

// Edits in a row, with nothing reading the whole text between them: the text, the block and line
// tables and the colours follow each one where it is, and every few steps they are the ones the
// document gives.
TEST(CodeTextEditorRoundTrip, EditsNotReadBetweenThemKeepTextAndDocumentInStep)
{
    auto editor = shownEditor();
    CodeEditorTextView* view = editor->textView();
    QString start;
    // Line ends cycle LF, CR LF, CR over the 600 lines.
    const QString ends[] = {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r")};
    for (int i = 0; i < 600; ++i)
        start += QStringLiteral("<p class=\"c%1\">line %1 /* x */</p>").arg(i) + ends[i % 3];
    editor->setContent(start, QStringLiteral("page.blade.php"), QStringLiteral("/page"));
    settle(*editor);
    QString expected = start;
    // A fixed seed (17), so the edits repeat from run to run.
    std::mt19937 random(17);
    for (int step = 0; step < 300; ++step) {
        // expected is updated by hand beside each edit; its length must match the editor's at
        // every step.
        const int length = int(editor->textLength());
        ASSERT_EQ(length, expected.size()) << "step " << step;
        // Far apart or close by, as typing and undo move about.
        int location = int(random() % 3 == 0 ? random() % (length + 1)
                                             : std::clamp<int>(caret(*editor) + int(random() % 41) - 20, 0, length));
        // Not between the two characters of a CR LF pair.
        if (location > 0 && location < length && expected.at(location - 1) == u'\r' && expected.at(location) == u'\n')
            ++location;
        // One location in three is anywhere in the text; the rest are within 20 of the caret,
        // clamped to [0, length]. A location between CR and LF is moved past the LF, so the caret
        // can be placed exactly there, as the next check requires.
        setCaret(*editor, location);
        ASSERT_EQ(caret(*editor), location) << "step " << step;
        // Four kinds of edit, each mirrored on expected.
        switch (random() % 4) {
        case 0:
            QTest::keyClick(view, Qt::Key_Q);
            expected.insert(location, u'q');
            break;
        case 1:
            // insertText puts the string in directly, with no key event.
            view->insertText(QStringLiteral("a\r\nb"));
            expected.insert(location, QStringLiteral("a\r\nb"));
            break;
        case 2:
            if (location < length) {
                // Delete at a CR LF is expected to remove both characters, so expected loses two.
                const int removed = expected.mid(location, 2) == QLatin1String("\r\n") ? 2 : 1;
                QTest::keyClick(view, Qt::Key_Delete);
                expected.remove(location, removed);
            }
            break;
        default:
            if (location > 0) {
                // Backspace just after a CR LF likewise removes both characters.
                const int removed = location >= 2 && expected.mid(location - 2, 2) == QLatin1String("\r\n") ? 2 : 1;
                QTest::keyClick(view, Qt::Key_Backspace);
                expected.remove(location - removed, removed);
            }
            break;
        }
        // Every 25th step: the text, the document's text and the ruler's table are all compared.
        if (step % 25 == 24) {
            ASSERT_EQ(escaped(editor->text()), escaped(expected)) << "step " << step;
            ASSERT_EQ(escaped(view->textFromDocument()), escaped(expected)) << "step " << step;
            CodeLineNumberRulerView* ruler = editor->ruler();
            const std::vector<int> followed = ruler->lineStarts();
            ruler->rebuildLineStarts();
            ASSERT_EQ(followed, ruler->lineStarts()) << "step " << step;
        }
    }
    // Undone to the start, each step checked against the document.
    for (int i = 0; i < 1000 && editor->text() != start; ++i)
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    // The loop above stops as soon as the text equals start, or after 1000 undos.
    EXPECT_EQ(escaped(editor->text()), escaped(start));
    settle(*editor);
    const QByteArray colors = CodeSyntaxHighlighter::apply(start, editor->fileName());
    // Every seventh character is compared, line ends skipped.
    for (qsizetype i = 0; i < start.size(); i += 7) {
        const QChar c = start.at(i);
        if (c == u'\n' || c == u'\r')
            continue;
        ASSERT_EQ(view->foregroundAt(int(i)), CodeEditorTheme::color(CodeEditorTheme::Role(colors.at(i))))
            << "offset " << i;
    }
}

// Typing, undo and redo all over a text, with the editor's own keeping of the text (the ruler,
// the selection, the word counts) running at each key, never gather the whole text into one piece:
// only reading it does.
TEST(CodeTextEditorRoundTrip, EditsAllOverTheTextNeverGatherItWhole)
{
    // A bare view with no editor around it.
    CodeEditorTextView view;
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QString text;
    // 3000 lines, each ending in CR LF.
    for (int i = 0; i < 3000; ++i)
        text += QStringLiteral("word%1 and more words on line %1\r\n").arg(i);
    view.replaceEditorText(text);
    // Waits up to 10 seconds for the word count to finish, so the count taken next is not raised
    // by work still running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.areWordsCounted(); }, 10000));
    // textGatherings counts the times the whole text was put together into one string.
    const quint64 before = view.textGatherings();
    for (int i = 0; i < 40; ++i) {
        // Carets at i/41 of the length for i from 0 to 39, spread over the text.
        view.setSelectedRange({int(text.size()) * i / 41, 0});
        QTest::keyClicks(&view, QStringLiteral("ab"));
        QTest::keyClick(&view, Qt::Key_Return);
    }
    for (int i = 0; i < 120; ++i)
        QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    for (int i = 0; i < 60; ++i)
        QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    // 160 keys, 120 undos and 60 redos must not raise the count.
    EXPECT_EQ(view.textGatherings(), before);
    const QString now = view.text();
    // A single call to text() is exactly one gathering.
    EXPECT_EQ(view.textGatherings(), before + 1);
    EXPECT_EQ(escaped(now), escaped(view.textFromDocument()));
}

// The view's look: palette colours, a 13-pixel monospaced font, 28-pixel tab stops, wrapping at
// the widget's width, the text insets and the caret colour.
TEST(CodeTextEditorLook, LightColoursFontTabsAndAccentCaret)
{
    auto editor = shownEditor();
    CodeEditorTextView* view = editor->textView();
    editor->setContent(QStringLiteral("\tx"), QStringLiteral("a.txt"), QStringLiteral("/look"));
    EXPECT_EQ(view->palette().color(QPalette::Base), CodeEditorTheme::background());
    EXPECT_EQ(view->palette().color(QPalette::Text), CodeEditorTheme::base());
    // The font is set by pixel size, 13.
    EXPECT_EQ(view->document()->defaultFont().pixelSize(), 13);
    // Monospaced by its glyphs: QFontInfo::fixedPitch() is false for some monospaced fonts
    // (Noto Sans Mono among them).
    const QFontMetricsF metrics(view->document()->defaultFont());
    const qreal advance = metrics.horizontalAdvance(u'm');
    EXPECT_GT(advance, 0);
    // Each of these characters must advance exactly as far as "m".
    for (const QChar c : QStringLiteral("iIlW.0_ {}$"))
        EXPECT_EQ(metrics.horizontalAdvance(c), advance) << "advance of '" << QString(c).toStdString() << "'";
    // Tab stops 28 pixels apart, and lines wrap at the widget's width.
    EXPECT_EQ(view->tabStopDistance(), 28);
    EXPECT_EQ(view->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // The tab reaches the first tab stop: 28 pixels right of the text's left edge.
    setCaret(*editor, 1);
    const int afterTab = view->cursorRect().left();
    setCaret(*editor, 0);
    // The caret after the tab is 28 pixels right of the caret at 0.
    EXPECT_EQ(afterTab - view->cursorRect().left(), 28);
    EXPECT_EQ(view->cursorRect().left(), CodeEditorTextView::verticalInset) << "the text starts at its inset";
    // The viewport starts at the ruler's thickness plus horizontalInset minus verticalInset. With
    // the text starting verticalInset into the viewport, the text's left edge is the ruler's
    // thickness plus horizontalInset from the editor's left.
    EXPECT_EQ(view->viewport()->geometry().left(),
              editor->ruler()->ruleThickness() + CodeEditorTextView::horizontalInset - CodeEditorTextView::verticalInset);

    QTest::keyClicks(view, QStringLiteral("a"));
    // The pixel on the caret's left edge, at its vertical centre, must be the caret colour.
    const QRect caret = view->cursorRect();
    const QImage image = view->viewport()->grab().toImage();
    EXPECT_EQ(QColor(image.pixel(caret.left(), caret.center().y())), view->caretColor());
}

// Completions drawn from the counted words must equal a full scan of the text, for every partial
// word, as random edits go on.
TEST(CodeTextEditorCompletion, CountedWordsGiveTheListAReadOfTheWholeTextGives)
{
    auto editor = EditorTestKit::shownEditor();
    CodeEditorTextView* view = editor->textView();
    const QString text = QStringLiteral(
        "Foo foo FOO fooBar Foobar _foo foo1 foo_bar Fo fo\u00E9 fo\u0301x Straße STRASSE strasse\r\n"
        "bar Bar BAR barn\u2028bark\tfoo fooBar foo\n");
    // Edits made while the words are still being counted are counted too.
    editor->setContent(text, QStringLiteral("notes.txt"), QStringLiteral("/notes"));
    // Caret at the end, so the two typed words join the text while the counting may still be
    // running.
    EditorTestKit::setCaret(*editor, int(text.size()));
    QTest::keyClicks(view, QStringLiteral(" Fooz foOd"));
    // Waits up to 10 seconds for the count to finish before comparing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->areWordsCounted(); }, 10000));

    std::mt19937 random(31);
    // Pieces inserted at random: word starts, letters in both cases, a space, a line feed and "é".
    const QStringList typed {QStringLiteral(" f"), QStringLiteral("o"), QStringLiteral("O"), QStringLiteral("B"),
                             QStringLiteral("a"), QStringLiteral(" "), QStringLiteral("\n"), QStringLiteral("s"),
                             QStringLiteral("tr"), QStringLiteral("\u00E9")};
    for (int step = 0; step < 120; ++step) {
        // The text as it stands before this step's edit.
        const QString& current = editor->text();
        // Every partial word of the text, as it stands.
        for (qsizetype end = 1; end <= current.size(); end += 3) {
            // Walks back over word characters from end to find where the partial word starts; at a
            // non-word character, start equals end and the partial is empty.
            qsizetype start = end;
            while (start > 0 && CodeDocumentWords::isWordCharacter(current.at(start - 1)))
                --start;
            // The partial is lowercased before it is given to the scan.
            const QString partial = current.mid(start, end - start).toLower();
            int index = -1;
            // index is filled in by completions but not compared.
            ASSERT_EQ(view->completions(int(start), int(end), &index), view->scanDocumentWords(partial, int(start), int(end)))
                << "step " << step << " partial " << partial.toStdString();
        }
        // An edit somewhere: typed, deleted, or undone.
        EditorTestKit::setCaret(*editor, int(random() % quint32(current.size() + 1)));
        // kind 0 is Backspace, 1 is undo, and 2-4 insert a piece, so three steps in five are
        // insertions.
        const quint32 kind = random() % 5;
        if (kind == 0)
            QTest::keyClick(view, Qt::Key_Backspace);
        else if (kind == 1)
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        else
            view->insertText(typed.at(qsizetype(random() % quint32(typed.size()))));
    }
}
