// Line ends in the code editor: every way a line break arrives (Return, paste, a typed line
// end, an input method's commit, a CR meeting an LF) gives the ending the text says, a CR LF is
// one line on screen as in the file, removals that join lines keep the other lines' endings, and
// undo and redo give the bytes back. Typed, pasted and loaded text carry one character format;
// an input method's commit goes through the typed keys' paths; the gutter follows a resize.
#include "EditorTestKit.h"
#include "workspace/CodeEditorFindBar.h"
#include "workspace/CodeEditorTheme.h"
#include "workspace/CodeLineNumberRulerView.h"
#include "workspace/CodeSyntaxHighlighter.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <functional>
#include <set>

using namespace EditorTestKit;

namespace {

// Builds a one-character string from a UTF-16 code unit, used below for the line separator U+2028
// and the paragraph separator U+2029.
QString u(char16_t c) { return QString(QChar(c)); }

void commit(CodeEditorTextView* view, const QString& text)
{
    // The event has a commit string and no preedit text, as when an input method finishes a
    // composition; sendEvent delivers it at once, so the edit is done when commit returns.
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(view, &event);
}

// A key whose text is `text`, as a keyboard layout may give it.
void typeKey(CodeEditorTextView* view, const QString& text)
{
    // The key code is 0, so the view has only the event's text to go on and not a Qt::Key such as
    // Return.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QApplication::sendEvent(view, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
    QApplication::sendEvent(view, &release);
}

void paste(CodeEditorTextView* view, const QString& text)
{
    // This writes the system clipboard, so every paste in these tests replaces what the clipboard
    // held before.
    QApplication::clipboard()->setText(text);
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
}

int freshBlockCount(const QString& text)
{
    // A separate editor that only loads the text gives the reference line count. An edited
    // document must split lines exactly as loading the same bytes would: for example "a\r\nb" must
    // give the same count whether typed or loaded.
    CodeTextEditor fresh;
    fresh.setContent(text, QStringLiteral("a.txt"), QStringLiteral("/fresh"));
    return fresh.textView()->document()->blockCount();
}

// Every character of the document, separators included, in the one plain format.
std::set<int> characterFormats(const QTextDocument* document)
{
    std::set<int> formats;
    // Every block is visited: its separator's format index and then one index per text fragment.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // The first block is left out here, so only blocks that follow a line break add the index
        // from charFormatIndex.
        if (block != document->begin())
            formats.insert(block.charFormatIndex());
        // A fragment is a run of text sharing one format; the set keeps distinct indices, so its
        // size is the number of different formats in use.
        for (auto it = block.begin(); !it.atEnd(); ++it)
            formats.insert(it.fragment().charFormatIndex());
    }
    return formats;
}

// One way a line break arrives: load text, select length characters from location (length 0 is a
// caret), run act, then expect the editor's text to equal expected.
struct Arrival {
    const char* name;
    QString text;
    int location;
    int length;
    std::function<void(CodeEditorTextView*)> act;
    QString expected;
};

} // namespace

TEST(CodeLineEnds, EveryWayALineBreakArrivesGivesItsOwnEnding)
{
    auto editor = shownEditor();
    CodeEditorTextView* view = editor->textView();
    // Turns a key into an action that clicks just that key on the view.
    const auto key = [](Qt::Key k) { return [k](CodeEditorTextView* v) { QTest::keyClick(v, k); }; };
    // For example, "removing what lies between a CR and an LF" loads "a\rX\nb" and selects the X
    // at offset 2. Delete leaves the CR and LF side by side, so they must read as one CR LF
    // ending: "a\r\nb", two lines. In "whole lines replaced", offsets 2 to 5 cover "b\r\n", so
    // typing x gives "a\rxc\nd".
    const std::vector<Arrival> cases = {
        {"input method commits a CR", QStringLiteral("ab"), 1, 0, [](auto* v) { commit(v, QStringLiteral("\r")); },
         QStringLiteral("a\rb")},
        {"input method commits an LF in a CR LF file", QStringLiteral("x\r\ny"), 0, 0,
         [](auto* v) { commit(v, QStringLiteral("\n")); }, QStringLiteral("\nx\r\ny")},
        {"input method commits text with line ends", QStringLiteral("ab"), 1, 0,
         [](auto* v) { commit(v, QStringLiteral("1\r\n2\r3")); }, QStringLiteral("a1\r\n2\r3b")},
        {"typed paragraph separator", QStringLiteral("ab"), 1, 0,
         [](auto* v) { typeKey(v, u(0x2029)); }, QStringLiteral("a") + u(0x2029) + QStringLiteral("b")},
        {"pasted line and paragraph separators", QStringLiteral("ab"), 1, 0,
         [](auto* v) { paste(v, u(0x2028) + u(0x2029)); }, QStringLiteral("a") + u(0x2028) + u(0x2029) + QStringLiteral("b")},
        {"Return after a lone CR", QStringLiteral("a\r"), 2, 0, key(Qt::Key_Return), QStringLiteral("a\r\n")},
        {"Return between a CR and the next line", QStringLiteral("a\rb"), 2, 0, key(Qt::Key_Return),
         QStringLiteral("a\r\nb")},
        {"paste starting with LF after a CR", QStringLiteral("a\rb"), 2, 0, [](auto* v) { paste(v, QStringLiteral("\nz")); },
         QStringLiteral("a\r\nzb")},
        {"paste ending with CR before an LF", QStringLiteral("a\nb"), 1, 0, [](auto* v) { paste(v, QStringLiteral("z\r")); },
         QStringLiteral("az\r\nb")},
        {"removing what lies between a CR and an LF", QStringLiteral("a\rX\nb"), 2, 1, key(Qt::Key_Delete),
         QStringLiteral("a\r\nb")},
        {"Return at a line start in a CR LF file", QStringLiteral("a\r\nb"), 3, 0, key(Qt::Key_Return),
         QStringLiteral("a\r\n\nb")},
        {"whole lines removed from a line start", QStringLiteral("a\nb\rc\r\nd"), 2, 5, key(Qt::Key_Delete),
         QStringLiteral("a\nd")},
        {"whole lines replaced from a line start", QStringLiteral("a\rb\r\nc\nd"), 2, 3,
         [](auto* v) { QTest::keyClicks(v, QStringLiteral("x")); }, QStringLiteral("a\rxc\nd")},
        {"Delete at the start of an empty line", QStringLiteral("a\n\rb"), 2, 0, key(Qt::Key_Delete),
         QStringLiteral("a\nb")},
        {"Backspace after an empty line", QStringLiteral("a\n\rb"), 3, 0, key(Qt::Key_Backspace),
         QStringLiteral("a\nb")},
        {"Backspace joining two lines", QStringLiteral("a\rb\nc"), 2, 0, key(Qt::Key_Backspace),
         QStringLiteral("ab\nc")},
        {"Delete joining two lines", QStringLiteral("a\rb\nc"), 1, 0, key(Qt::Key_Delete), QStringLiteral("ab\nc")},
        {"lines removed from inside a line", QStringLiteral("ab\rc\r\nd\ne"), 1, 6, key(Qt::Key_Delete),
         QStringLiteral("a\ne")},
        {"paste over lines from a line start", QStringLiteral("a\rb\nc\r\nd"), 2, 3,
         [](auto* v) { paste(v, QStringLiteral("1\r\n2")); }, QStringLiteral("a\r1\r\n2\r\nd")},
    };
    int n = 0;
    for (const Arrival& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case loads under its own path, so no two cases share a file name.
        editor->setContent(c.text, QStringLiteral("notes.txt"), QStringLiteral("/notes%1.txt").arg(n++));
        view->setSelectedRange({c.location, c.length});
        c.act(view);
        // Lets any work the action queued run before the text is checked.
        QCoreApplication::processEvents();
        // The editor's text and the text read back from the QTextDocument are both checked, so the
        // two must agree.
        EXPECT_EQ(escaped(editor->text()), escaped(c.expected));
        EXPECT_EQ(escaped(view->textFromDocument()), escaped(c.expected)) << "from the document";
        EXPECT_EQ(view->document()->blockCount(), freshBlockCount(c.expected)) << "lines on screen";
        // A single Ctrl+Z must undo the whole action, even a paste holding several line ends, and
        // give back the loaded bytes and line count.
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(escaped(view->textFromDocument()), escaped(c.text)) << "one undo";
        EXPECT_EQ(view->document()->blockCount(), freshBlockCount(c.text)) << "lines after undo";
        // Ctrl+Shift+Z redoes, which must bring back the same bytes as the edit itself.
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(escaped(view->textFromDocument()), escaped(c.expected)) << "redo";
        EXPECT_EQ(escaped(editor->text()), escaped(c.expected)) << "redo";
    }
}

TEST(CodeLineEnds, TypedPastedAndLoadedTextCarryOneCharacterFormat)
{
    auto editor = shownEditor();
    CodeEditorTextView* view = editor->textView();
    // The text mixes CR LF, a lone CR, an LF and a character outside the Basic Multilingual Plane
    // (a surrogate pair) in a PHP file, so highlighting also runs over it.
    editor->setContent(QStringLiteral("<?php\r\necho 1;\rend\n") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("x"),
                       QStringLiteral("a.php"), QStringLiteral("/formats"));
    // Offset 7 is just past "<?php" (5) and its CR LF (2): the start of "echo".
    setCaret(*editor, 7);
    QTest::keyClicks(view, QStringLiteral("ab"));
    QTest::keyClick(view, Qt::Key_Return);
    // Pasted text holds a combining accent, a CR LF, a surrogate pair and a trailing CR.
    paste(view, QStringLiteral("e\u0301\r\n") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("\r"));
    commit(view, QStringLiteral("z\n"));
    // Typing at offset 0 edits the first block, the one whose separator characterFormats leaves
    // out.
    setCaret(*editor, 0);
    QTest::keyClicks(view, QStringLiteral("q"));
    QCoreApplication::processEvents();
    // Exactly one format across all fragments and separators: no typing, pasting, committing or
    // loading path may leave text in a format of its own.
    EXPECT_EQ(characterFormats(view->document()).size(), 1u);
}

// The input method's commit is typed text: the list follows it, and the next Return does what it
// does after the same keys.
TEST(CodeLineEnds, InputMethodCommitTakesTheTypedKeysPaths)
{
    struct Case {
        const char* name;
        const char* file;
        QString opener;
        QString committed;
    };
    const Case cases[] = {
        {"tag name after <", "index.html", QStringLiteral("<"), QStringLiteral("div")},
        {"directive with arguments after @", "page.blade.php", QStringLiteral("@"), QStringLiteral("if ($x)")},
        {"a closing >", "index.html", QStringLiteral("<p"), QStringLiteral(">")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Slot 0 holds the run that types the keys and slot 1 the run that commits them, so each
        // pair is compared below.
        QString results[2];
        QStringList lists[2];
        for (int way = 0; way < 2; ++way) {
            // Each run gets a new editor, so both start from the same empty file.
            auto editor = shownEditor();
            CodeEditorTextView* view = editor->textView();
            editor->setContent(QString(), QString::fromLatin1(c.file), QStringLiteral("/ime"));
            QTest::keyClicks(view, c.opener);
            // The opener must show a completion list within 10 seconds; if it does not, the case
            // stops here, since the comparison would mean nothing.
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->isCompletionListVisible(); }, 10000));
            if (way == 0)
                QTest::keyClicks(view, c.committed);
            else
                commit(view, c.committed);
            QCoreApplication::processEvents();
            // The list is read before Return, which may accept an entry and change it.
            lists[way] = view->completionList();
            QTest::keyClick(view, Qt::Key_Return);
            QCoreApplication::processEvents();
            results[way] = editor->text();
        }
        EXPECT_EQ(lists[1], lists[0]) << "the list after the commit";
        EXPECT_EQ(escaped(results[1]), escaped(results[0])) << "Return after the commit";
    }
}

namespace {

// Each line ends with an LF, so the text ends on an empty line after the count of numbered lines.
QString numberedLines(int count)
{
    QString text;
    for (int i = 1; i <= count; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    return text;
}

} // namespace

TEST(CodeLineEnds, GutterAfterTheViewGrowsEqualsAFreshEditors)
{
    const QString text = numberedLines(60);
    auto grown = shownEditor(500, 150);
    grown->setContent(text, QStringLiteral("a.txt"), QStringLiteral("/grow"));
    settle(*grown);
    // The gutter is painted once at the small height, so the grown editor has an earlier painting
    // to replace.
    shownGutter(*grown);
    grown->resize(500, 420);
    // The resize is not seen at once; the check waits until the text view is over 300 pixels tall.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grown->textView()->height() > 300; }, 10000));
    const QImage after = shownGutter(*grown);

    auto fresh = shownEditor(500, 420);
    fresh->setContent(text, QStringLiteral("a.txt"), QStringLiteral("/fresh"));
    settle(*fresh);
    const QImage expected = shownGutter(*fresh);
    // The sizes are asserted first, as a pixel comparison of images of different sizes would only
    // report a mismatch.
    ASSERT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected) << "the gutter differs from a fresh editor's of the same size";
    // The labels the grown editor prepared for painting must match the lines a fresh editor of the
    // same size shows.
    EXPECT_EQ(grown->ruler()->preparedLabels, fresh->ruler()->visibleLineLabels());
}

// Qt shows the text being composed with formats of its own in place of the line's colours: once
// the commit lands, the line shows its colours again.
TEST(CodeLineEnds, InputMethodCommitKeepsTheLinesColours)
{
    auto editor = shownEditor();
    CodeEditorTextView* view = editor->textView();
    editor->setContent(QStringLiteral("var s = \"text\"; // note\nvar n = 42;\n"), QStringLiteral("app.js"),
                       QStringLiteral("/colours"));
    settle(*editor);
    // Offset 15 is just after the semicolon that closes the string statement, before the line
    // comment.
    setCaret(*editor, 15);
    commit(view, QStringLiteral("x"));
    settle(*editor);
    // A composition begun and given up: no edit, so nothing colours the line anew.
    QInputMethodEvent composing(QStringLiteral("ab"), {});
    QApplication::sendEvent(view, &composing);
    QInputMethodEvent cancelled;
    QApplication::sendEvent(view, &cancelled);
    QCoreApplication::processEvents();
    const QString text = editor->text();
    // The highlighter's result holds one role byte per character offset, read below at each offset
    // i.
    const QByteArray colors = CodeSyntaxHighlighter::apply(text, editor->fileName());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Newline offsets are skipped; only characters on a line are compared.
        if (text.at(i) == u'\n')
            continue;
        // Colours are compared by name, so only the RGB value counts.
        EXPECT_EQ(view->foregroundAt(int(i)).name(), CodeEditorTheme::color(CodeEditorTheme::Role(colors.at(i))).name())
            << "offset " << i;
    }
}

// The gutter as last painted is the one the layout now gives: after the find bar closes and the
// view grows, and after a paste that scrolls.
TEST(CodeLineEnds, GutterPaintsTheLinesOfTheCurrentLayout)
{
    auto editor = shownEditor(500, 300);
    CodeEditorTextView* view = editor->textView();
    editor->setContent(numberedLines(80), QStringLiteral("a.txt"), QStringLiteral("/find"));
    settle(*editor);
    // Runs pending events so a paint can happen, then returns the labels the ruler last prepared.
    const auto painted = [&] {
        QCoreApplication::processEvents();
        return editor->ruler()->preparedLabels;
    };
    editor->showFindBar();
    // Called while the find bar is open, so the gutter is painted at the smaller height before it
    // closes.
    painted();
    editor->closeFindBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->findBar()->isVisible(); }, 10000));
    const auto afterClosing = painted();
    EXPECT_EQ(afterClosing, editor->ruler()->visibleLineLabels()) << "after the find bar closes";

    setCaret(*editor, int(editor->text().size()));
    paste(view, numberedLines(40));
    const auto afterPaste = painted();
    EXPECT_EQ(afterPaste, editor->ruler()->visibleLineLabels()) << "after a paste that scrolls";
    EXPECT_GT(editor->ruler()->preparedLabels.front().number, 60);
}
