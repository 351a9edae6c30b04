// Colouring by file suffix, checked on the colours the editor actually shows: every rule set, the
// order in which later rules win, ICU's meaning of \b, \s, . and $ on non-ASCII text and line
// ends, long literals, and re-colouring only the blocks that changed.
#include "EditorTestKit.h"
#include "workspace/CodeEditorTheme.h"
#include "workspace/CodeHighlightState.h"
#include "workspace/CodeSyntaxHighlighter.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>

using namespace EditorTestKit;
using CodeEditorTheme::Role;

namespace {

// One expected colour for a substring of a case's text; with the default occurrence of 0 the first
// match is checked, and higher values skip earlier matches.
struct Expect {
    QString piece;
    Role role;
    int occurrence = 0; // which occurrence of the piece
};

// The file name alone selects the rule set, so the same text can be run under different suffixes,
// and each expectation is checked against what the editor paints.
struct ColorCase {
    const char* name;
    QString fileName;
    QString text;
    std::vector<Expect> expects;
};

// Turns one UTF-16 code unit into a string, so non-ASCII characters can be spliced into case texts
// by code point.
QString u(char16_t c) { return QString(QChar(c)); }

// Names a role so failure messages show words rather than numbers; any value outside the switch
// prints "?".
const char* roleName(Role role)
{
    switch (role) {
    case Role::base: return "base";
    case Role::keyword: return "keyword";
    case Role::string: return "string";
    case Role::comment: return "comment";
    case Role::tag: return "tag";
    case Role::variable: return "variable";
    case Role::number: return "number";
    }
    return "?";
}

// Reverse lookup from a painted colour to a role name by linear search over the theme. If two
// roles share a colour, the lower index wins; a colour that belongs to no role, such as an unset
// foreground, reports "unknown".
const char* roleOf(const QColor& color)
{
    for (int i = 0; i < CodeEditorTheme::roleCount; ++i) {
        if (CodeEditorTheme::color(Role(i)) == color)
            return roleName(Role(i));
    }
    return "unknown";
}

// Characters counted as line ends here are skipped by both checks, so only their neighbours'
// colours are compared; other terminators such as U+2028 or U+0085 are still checked.
bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(0x2029) || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

// Locates each piece, then compares the painted colour of every character in it with the expected
// role.
void expectColors(const CodeTextEditor& editor, const ColorCase& c)
{
    const QString& text = editor.text();
    for (const Expect& e : c.expects) {
        // Starting at -1 makes the first search begin at offset 0; each further search starts one
        // past the previous hit. For the blade case, "$x" with occurrence 1 first finds the one in
        // "@if($x)", then the one inside the braces.
        qsizetype at = -1;
        for (int n = 0; n <= e.occurrence; ++n)
            at = text.indexOf(e.piece, at + 1);
        // A fatal assertion here only leaves this helper, so the remaining cases and checks still
        // run.
        ASSERT_GE(at, 0) << "piece not found: " << escaped(e.piece);
        for (qsizetype i = at; i < at + e.piece.size(); ++i) {
            if (isLineEnd(text.at(i)))
                continue;
            // The offset inside the piece and the character are printed so a wrong colour can be
            // found without counting by hand.
            EXPECT_STREQ(roleOf(editor.textView()->foregroundAt(int(i))), roleName(e.role))
                << "in " << escaped(e.piece) << " at " << (i - at) << " ('" << escaped(text.mid(i, 1)) << "')";
        }
    }
}

// `count` lines of `line`, its %1 the line's number from 0.
QString rows(int count, const QString& line)
{
    // For example, rows(2, "a%1\n") yields "a0\na1\n"; arg replaces the lowest-numbered
    // placeholder, so a "$" in the line is left alone.
    QString text;
    for (int i = 0; i < count; ++i)
        text += line.arg(i);
    return text;
}

// Every character shows exactly the colour the whole-text pass gives.
void expectScreenMatchesPass(const CodeTextEditor& editor)
{
    const QString& text = editor.text();
    // The pass returns one byte per UTF-16 unit of the text, each holding a role index that is
    // turned back into a colour below.
    const QByteArray colors = CodeSyntaxHighlighter::apply(text, editor.fileName());
    int mismatches = 0;
    // Stops collecting after five mismatches, so one wrong region does not flood the log with
    // failures.
    for (qsizetype i = 0; i < text.size() && mismatches < 5; ++i) {
        if (isLineEnd(text.at(i)))
            continue;
        const QColor shown = editor.textView()->foregroundAt(int(i));
        const QColor expected = CodeEditorTheme::color(Role(colors.at(i)));
        if (shown != expected) {
            ++mismatches;
            // The context shown is up to 20 units starting 10 before the mismatch, clamped at the
            // start of the text.
            ADD_FAILURE() << "offset " << i << " shows " << roleOf(shown) << ", the pass gives "
                          << roleName(Role(colors.at(i))) << " near " << escaped(text.mid(std::max<qsizetype>(i - 10, 0), 20));
        }
    }
}

std::vector<ColorCase> colorCases()
{
    // Occurrence numbers count earlier matches of the same piece: "1234" with occurrence 1 skips
    // the copy inside "#12345678x" and lands on the final "#1234"; "<?" with occurrence 1 skips
    // the one in "<?php"; and "$" with occurrence 3 passes "$a_1", "$b" and "$c" to reach "$9",
    // which must stay base.
    return {
        {"other suffix: numbers, literals, strings, comments only", QStringLiteral("README"),
         QStringLiteral("Version 2.5 is true function\n# Heading with 10 items\nsay \"hi\" and 'yo'\n// note\n/* multi\nline */ done"),
         {{QStringLiteral("Version "), Role::base}, {QStringLiteral("2.5"), Role::number}, {QStringLiteral("true"), Role::keyword},
          {QStringLiteral("function"), Role::base}, {QStringLiteral("# Heading with 10 items"), Role::comment},
          {QStringLiteral("\"hi\""), Role::string}, {QStringLiteral("'yo'"), Role::string}, {QStringLiteral(" and "), Role::base},
          {QStringLiteral("// note"), Role::comment}, {QStringLiteral("/* multi\nline */"), Role::comment},
          {QStringLiteral(" done"), Role::base}}},
        {"hex colours are not comments, anything else after # is", QStringLiteral("notes.txt"),
         QStringLiteral("color #fff here\n#fffg rest\n#abc123 ok\n#12345678x no\n#1234"),
         {{QStringLiteral("#fff here"), Role::base}, {QStringLiteral("#fffg rest"), Role::comment},
          {QStringLiteral("#abc123 ok"), Role::base}, {QStringLiteral("#12345678x no"), Role::comment},
          {QStringLiteral("1234"), Role::number, 1}}},
        {"css", QStringLiteral("site.css"),
         QStringLiteral("a { color: #fff; --main-bg: red; -webkit-x : 1 }\n@media screen {}\nb { color: #fffg; }"),
         {{QStringLiteral("#fff"), Role::number}, {QStringLiteral("--main-bg"), Role::variable},
          {QStringLiteral("-webkit-x"), Role::variable}, {QStringLiteral("color"), Role::base},
          {QStringLiteral("@media"), Role::keyword}, {QStringLiteral("#fffg; }"), Role::comment}}},
        {"literals are case-insensitive everywhere", QStringLiteral("a.txt"), QStringLiteral("TRUE Null NIL nil false nils"),
         {{QStringLiteral("TRUE"), Role::keyword}, {QStringLiteral("Null"), Role::keyword}, {QStringLiteral("NIL"), Role::keyword},
          {QStringLiteral("false"), Role::keyword}, {QStringLiteral("nils"), Role::base}}},
        {"php keywords are case-insensitive", QStringLiteral("a.PHP"), QStringLiteral("FUNCTION Return ECHO Foreach functions"),
         {{QStringLiteral("FUNCTION"), Role::keyword}, {QStringLiteral("Return"), Role::keyword}, {QStringLiteral("ECHO"), Role::keyword},
          {QStringLiteral("Foreach"), Role::keyword}, {QStringLiteral("functions"), Role::base}}},
        {"javascript keywords are not", QStringLiteral("app.js"), QStringLiteral("Return return This this"),
         {{QStringLiteral("Return"), Role::base}, {QStringLiteral("return"), Role::keyword}, {QStringLiteral("This"), Role::base},
          {QStringLiteral("this"), Role::keyword}}},
        {"// inside a string comments out the rest of the line", QStringLiteral("app.ts"),
         QStringLiteral("let u = \"http://x.test/a\"; more\nnext"),
         {{QStringLiteral("\"http:"), Role::string}, {QStringLiteral("//x.test/a\"; more"), Role::comment},
          {QStringLiteral("next"), Role::base}, {QStringLiteral("let"), Role::keyword}}},
        {"a quote in a comment stays comment", QStringLiteral("app.js"), QStringLiteral("// it's here\nx = 1"),
         {{QStringLiteral("// it's here"), Role::comment}, {QStringLiteral("x = "), Role::base}, {QStringLiteral("1"), Role::number}}},
        {"escaped quotes stay in the string", QStringLiteral("a.txt"), QStringLiteral("\"a \\\" b\" c 'd \\' e' f"),
         {{QStringLiteral("\"a \\\" b\""), Role::string}, {QStringLiteral(" c "), Role::base}, {QStringLiteral("'d \\' e'"), Role::string},
          {QStringLiteral(" f"), Role::base}}},
        {"vue: html and javascript", QStringLiteral("App.vue"),
         QStringLiteral("<template><div id=\"a\" class=\"b\"></div></template>\n<script>export default {}</script>"),
         {{QStringLiteral("<div "), Role::tag}, {QStringLiteral("id"), Role::variable}, {QStringLiteral("class"), Role::keyword}, {QStringLiteral("\"a\""), Role::string},
          {QStringLiteral("></div></template>"), Role::tag}, {QStringLiteral("export"), Role::keyword},
          {QStringLiteral("default"), Role::keyword}}},
        {"jsx and tsx: javascript only", QStringLiteral("a.jsx"), QStringLiteral("<div id=\"x\">return</div>"),
         {{QStringLiteral("<div "), Role::base}, {QStringLiteral("id"), Role::base}, {QStringLiteral("return"), Role::keyword}}},
        {"tsx", QStringLiteral("a.tsx"), QStringLiteral("<b>const</b>"),
         {{QStringLiteral("<b>"), Role::base}, {QStringLiteral("const"), Role::keyword}}},
        {"blade: php and html", QStringLiteral("page.blade.php"),
         QStringLiteral("@if($x)<p id=\"a\">{{ $x }}</p>@endif class"),
         {{QStringLiteral("@if"), Role::keyword}, {QStringLiteral("$x"), Role::variable}, {QStringLiteral("<p "), Role::tag},
          {QStringLiteral("id"), Role::variable}, {QStringLiteral("\"a\""), Role::string}, {QStringLiteral(">"), Role::tag, 0},
          {QStringLiteral("$x"), Role::variable, 1}, {QStringLiteral("</p>"), Role::tag}, {QStringLiteral("@endif"), Role::keyword},
          {QStringLiteral("class"), Role::keyword}}},
        {"plain php: no html rules", QStringLiteral("index.php"), QStringLiteral("<p id=\"a\">x</p>"),
         {{QStringLiteral("<p "), Role::base}, {QStringLiteral("id"), Role::base}}},
        {"a tag over several lines is one tag", QStringLiteral("a.html"),
         QStringLiteral("<div\n  class=\"x\"\n  hidden>\ntext <br/>"),
         {{QStringLiteral("<div\n  "), Role::tag}, {QStringLiteral("class"), Role::variable}, {QStringLiteral("\"x\""), Role::string},
          {QStringLiteral("\n  hidden>"), Role::tag}, {QStringLiteral("text "), Role::base}, {QStringLiteral("<br/>"), Role::tag}}},
        {"html comments", QStringLiteral("a.htm"), QStringLiteral("<!-- a\n<b>c</b> -->\n<i>"),
         {{QStringLiteral("<!-- a\n<b>c</b> -->"), Role::comment}, {QStringLiteral("<i>"), Role::tag}}},
        {"php markers, variables, directives", QStringLiteral("a.php"),
         QStringLiteral("<?php echo $a_1; ?>\n<? $b ?>\n<?= $c ?>\n<?PHP\n@csrf $9"),
         {{QStringLiteral("<?php"), Role::string}, {QStringLiteral("echo"), Role::keyword}, {QStringLiteral("$a_1"), Role::variable},
          {QStringLiteral("?>"), Role::string}, {QStringLiteral("<?"), Role::string, 1}, {QStringLiteral("$b"), Role::variable},
          {QStringLiteral("<?="), Role::string}, {QStringLiteral("<?PHP"), Role::string}, {QStringLiteral("@csrf"), Role::keyword},
          {QStringLiteral("$"), Role::base, 3}}},
        {"json keys lose to the string rule that follows", QStringLiteral("a.json"),
         QStringLiteral("{\"key\": 1.5, \"list\" : [true, null]}"),
         {{QStringLiteral("\"key\""), Role::string}, {QStringLiteral("1.5"), Role::number}, {QStringLiteral("true"), Role::keyword},
          {QStringLiteral("null"), Role::keyword}}},
        {"word boundaries as ICU sees them", QStringLiteral("a.txt"),
         QStringLiteral("x1 ") + u(0x00E9) + QStringLiteral("1 e") + u(0x0301) + QStringLiteral("1 ") + u(0x0663)
             + QStringLiteral(" 1e _2 (3) ") + u(0x2163) + QStringLiteral("4"),
         {{QStringLiteral("x1"), Role::base}, {u(0x00E9) + QStringLiteral("1"), Role::base},
          {QStringLiteral("e") + u(0x0301) + QStringLiteral("1"), Role::base}, {u(0x0663), Role::number},
          {QStringLiteral("1e"), Role::base}, {QStringLiteral("_2"), Role::base}, {QStringLiteral("3"), Role::number},
          {u(0x2163) + QStringLiteral("4"), Role::base}}},
        {"ICU whitespace before =", QStringLiteral("a.html"),
         QStringLiteral("<a id") + u(0x0085) + QStringLiteral("=1 title") + u(0x00A0) + QStringLiteral("=2 lang") + u(0x3000)
             + QStringLiteral("=3 rel") + u(0x200B) + QStringLiteral("=4>"),
         {{QStringLiteral("id"), Role::variable}, {QStringLiteral("title"), Role::variable}, {QStringLiteral("lang"), Role::variable},
          {QStringLiteral("rel"), Role::tag}}},
        {"comments end at every ICU line terminator", QStringLiteral("a.txt"),
         QStringLiteral("// a\rb // c\x0B") + QStringLiteral("d // e") + u(0x2028) + QStringLiteral("f // g") + u(0x0085)
             + QStringLiteral("h // i\r\nj // k\x0C") + QStringLiteral("l // m") + u(0x2029) + QStringLiteral("n"),
         {{QStringLiteral("// a"), Role::comment}, {QStringLiteral("b "), Role::base}, {QStringLiteral("// c"), Role::comment},
          {QStringLiteral("d "), Role::base}, {QStringLiteral("// e"), Role::comment}, {QStringLiteral("f "), Role::base},
          {QStringLiteral("// g"), Role::comment}, {QStringLiteral("h "), Role::base}, {QStringLiteral("// i"), Role::comment},
          {QStringLiteral("j "), Role::base}, {QStringLiteral("// k"), Role::comment}, {QStringLiteral("l "), Role::base},
          {QStringLiteral("// m"), Role::comment}, {QStringLiteral("n"), Role::base}}},
    };
}

} // namespace

TEST(CodeSyntaxHighlighterColors, EveryRuleSetOnScreen)
{
    // One shown editor is reused for every case; each load gets its own path so the cases do not
    // share a document.
    auto editor = shownEditor(900, 600);
    int n = 0;
    for (const ColorCase& c : colorCases()) {
        SCOPED_TRACE(c.name);
        editor->setContent(c.text, c.fileName, QStringLiteral("/case%1").arg(n++));
        // Colours are checked twice: against the hand-written expectations and against a fresh
        // whole-text pass, so the screen and the pass must agree everywhere, not only in the
        // listed pieces.
        settle(*editor);
        expectColors(*editor, c);
        expectScreenMatchesPass(*editor);

        // The same text pasted into the editor, in two halves, after the debounced highlight.
        editor->setContent(QString(), c.fileName, QStringLiteral("/pasted%1").arg(n));
        // The text is split at half its length, so a case of 11 units is pasted as 5 then 6, and a
        // construct that straddles the split must still be coloured as one.
        const qsizetype half = c.text.size() / 2;
        for (const QString& part : {c.text.left(half), c.text.mid(half)}) {
            QApplication::clipboard()->setText(part);
            // Each half is pasted through the clipboard with Ctrl+V, going through the same input
            // path as a user's paste rather than setContent.
            QTest::keyClick(editor->textView(), Qt::Key_V, Qt::ControlModifier);
        }
        // Comparing escaped forms prints control and non-ASCII characters readably. The assertion
        // stops the case if pasting changed the text, since the colour checks would then look for
        // pieces that are no longer there.
        ASSERT_EQ(escaped(editor->text()), escaped(c.text));
        settle(*editor);
        expectColors(*editor, c);
    }
}

TEST(CodeSyntaxHighlighterColors, ReapplyingChangesNothing)
{
    // Mixes PHP markers, a function, both quote kinds, a line comment and an HTML tag so several
    // rule sets run in one pass.
    const QString text = QStringLiteral("<?php\nfunction a($x) { return \"s\" . 'q'; } // c\n?>\n<div id=\"1\">2</div>");
    // Two passes over the same text and name must give byte-identical colours.
    EXPECT_EQ(CodeSyntaxHighlighter::apply(text, QStringLiteral("a.blade.php")),
              CodeSyntaxHighlighter::apply(text, QStringLiteral("a.blade.php")));
    // Empty text gives an empty colour array rather than failing.
    EXPECT_TRUE(CodeSyntaxHighlighter::apply(QString(), QStringLiteral("a.php")).isEmpty());

    auto editor = shownEditor();
    editor->setContent(text, QStringLiteral("a.blade.php"), QStringLiteral("/a"));
    settle(*editor);
    // Once settled, highlighting again finds every block already in its colours, so no block is
    // recoloured.
    editor->applyHighlighting();
    EXPECT_EQ(editor->textView()->lastRecoloredBlockCount(), 0);
    expectScreenMatchesPass(*editor);
}

TEST(CodeSyntaxHighlighterColors, LongLiteralsDoNotStopTheColouring)
{
    struct Case {
        const char* name;
        QString text;
    };
    // Two million units per literal, large enough that the later text can only be reached if each
    // literal is consumed whole.
    const QString big(2'000'000, u'a');
    // The tail after every literal must come out as a comment, showing the colouring carried on
    // past the literal. The escape case has 500,000 backslashes, an even count, so they pair into
    // escapes and the closing quote after the b's ends the string. The unclosed string must stop
    // at its newline for the tail to be reached.
    const Case cases[] = {
        {"double-quoted", u'"' + big + QStringLiteral("\"\n// tail 1")},
        {"single-quoted with escapes", u'\'' + QString(500'000, u'\\') + QString(500'000, u'b') + QStringLiteral("'\n// tail 1")},
        {"unclosed string", u'"' + big + QStringLiteral("\n// tail 1")},
        {"block comment", QStringLiteral("/*") + big + QStringLiteral("*/\n// tail 1")},
        {"html comment", QStringLiteral("<!--") + big + QStringLiteral("-->\n// tail 1")},
        {"long tag", QStringLiteral("<a ") + big + QStringLiteral(">\n// tail 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "big.html" brings in the HTML comment and tag rules alongside the generic string and
        // comment rules.
        const QByteArray colors = CodeSyntaxHighlighter::apply(c.text, QStringLiteral("big.html"));
        const qsizetype tail = c.text.indexOf(QStringLiteral("// tail 1"));
        // ASSERT stops at the first wrong offset, reported relative to the start of the tail.
        for (qsizetype i = tail; i < c.text.size(); ++i)
            ASSERT_EQ(Role(colors.at(i)), Role::comment) << "at " << i - tail;
    }
    // A JSON key of two million units: offset 5 is inside the key and must be string, and
    // json.size() - 2 is the "1" just before "}", which must be number.
    const QString json = QStringLiteral("{\"") + big + QStringLiteral("\": 1}");
    const QByteArray jsonColors = CodeSyntaxHighlighter::apply(json, QStringLiteral("big.json"));
    EXPECT_EQ(Role(jsonColors.at(json.size() - 2)), Role::number);
    EXPECT_EQ(Role(jsonColors.at(5)), Role::string);
}

TEST(CodeSyntaxHighlighterColors, ScreenFollowsEditsAndOnlyChangedBlocksAreRecoloured)
{
    auto editor = shownEditor(900, 600);
    CodeEditorTextView* view = editor->textView();
    // Three thousand rows ending in "\r\n", each with a tag, attribute, string, variable, literal
    // and comment, under the blade rules.
    const QString text = rows(3000, QStringLiteral("<p class=\"row\">Row %1 of $items, true</p> // note\r\n"));
    editor->setContent(text, QStringLiteral("rows.blade.php"), QStringLiteral("/rows"));
    // Not yet: the first highlight runs on the next turn.
    EXPECT_STREQ(roleOf(view->foregroundAt(0)), "base");
    settle(*editor);
    // After settle the first character, the "<" of the first row, is tag-coloured.
    EXPECT_STREQ(roleOf(view->foregroundAt(0)), "tag");

    // A keystroke in plain text changes one block at most.
    const int middle = int(text.indexOf(QStringLiteral("Row 1500")));
    // The caret goes to the start of "Row 1500", and the view is scrolled to half its range,
    // putting the edit somewhere in the middle of the text.
    setCaret(*editor, middle);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    const int scroll = view->verticalScrollBar()->value();
    QTest::keyClicks(view, QStringLiteral("Big "));
    // Right after typing, the highlight is only scheduled, not yet done.
    EXPECT_TRUE(editor->isHighlightPending());
    settle(*editor);
    EXPECT_LE(view->lastRecoloredBlockCount(), 1);
    // "Big " is four characters, so the caret must sit four past where typing began.
    EXPECT_EQ(caret(*editor), middle + 4) << "the highlight leaves the caret";
    EXPECT_EQ(view->verticalScrollBar()->value(), scroll) << "and the scroll position";
    expectScreenMatchesPass(*editor);

    // A quote at the top pairs every later quote differently: everything below changes.
    setCaret(*editor, 0);
    QTest::keyClicks(view, QStringLiteral("\""));
    settle(*editor);
    // Nearly all of the 3000 rows must be recoloured, since every later quote pairs the other way.
    EXPECT_GT(view->lastRecoloredBlockCount(), 2900);
    expectScreenMatchesPass(*editor);

    // Taking it back, and an edit across lines.
    QTest::keyClick(view, Qt::Key_Backspace);
    // Deletes the 200 units between offsets 100 and 300, which spans row boundaries, then types an
    // unclosed single quote in its place.
    view->setSelectedRange({100, 300});
    QTest::keyClick(view, Qt::Key_Delete);
    QTest::keyClicks(view, QStringLiteral("'open"));
    settle(*editor);
    expectScreenMatchesPass(*editor);
    // Two undos step the edits back; after each round the screen must still equal a whole-text
    // pass.
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    settle(*editor);
    expectScreenMatchesPass(*editor);
}

TEST(CodeSyntaxHighlighterColors, ManyChangedBlocksAreColouredInViewAtOnceAndTheRestAtIdleTime)
{
    auto editor = shownEditor(900, 600);
    CodeEditorTextView* view = editor->textView();
    // Three thousand rows, so most blocks lie outside a 900 by 600 view.
    const QString text = rows(3000, QStringLiteral("<p class=\"row\">Row %1</p>\n"));
    editor->setContent(text, QStringLiteral("rows.html"), QStringLiteral("/rows"));
    settle(*editor);
    // The last "<p" is the tag of row 2999, far below the visible rows.
    const int lastTag = int(text.lastIndexOf(QStringLiteral("<p")));
    ASSERT_STREQ(roleOf(view->foregroundAt(lastTag)), "tag");

    // Every block changes colour: the blocks in view at once, within this call, the rest later.
    view->applyColors(QByteArray(view->text().size(), char(Role::base)));
    // Both the view's recolouring of the off-screen blocks and the editor's highlight are still
    // pending after the call.
    EXPECT_TRUE(view->isRecolorPending());
    EXPECT_TRUE(editor->isHighlightPending());
    // The first row, visible, is already base; the last row still shows its old tag colour.
    EXPECT_STREQ(roleOf(view->foregroundAt(0)), "base");
    EXPECT_STREQ(roleOf(view->foregroundAt(lastTag)), "tag") << "not reached yet";

    // A block scrolled into view is painted with its new colours, however far the pass has got.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    // Scrolling to the end and repainting synchronously must paint the last row in its new colour
    // even though the idle pass has not reached it.
    view->viewport()->repaint();
    EXPECT_STREQ(roleOf(view->foregroundAt(lastTag)), "base");

    // Typing meanwhile keeps every colour right, and the pass finishes.
    setCaret(*editor, 0);
    // Typing while the recolouring is unfinished must not leave stale colours once everything
    // settles.
    QTest::keyClicks(view, QStringLiteral("x"));
    settle(*editor);
    EXPECT_FALSE(view->isRecolorPending());
    expectScreenMatchesPass(*editor);
}

TEST(CodeSyntaxHighlighterColors, RenameRecoloursAtOnce)
{
    auto editor = shownEditor();
    // With "return $x;", offset 0 is the "r" of return and offset 7 is the "$" of "$x".
    const QString text = QStringLiteral("return $x;");
    editor->setContent(text, QStringLiteral("a.txt"), QStringLiteral("/a"));
    settle(*editor);
    EXPECT_STREQ(roleOf(editor->textView()->foregroundAt(0)), "base");
    // The same path with a new suffix: the PHP colours are checked without settle, so they must
    // appear within this call.
    editor->setContent(text, QStringLiteral("a.php"), QStringLiteral("/a"));
    EXPECT_STREQ(roleOf(editor->textView()->foregroundAt(0)), "keyword");
    EXPECT_STREQ(roleOf(editor->textView()->foregroundAt(7)), "variable");
}

TEST(CodeSyntaxHighlighterColors, EditsRecolourFromTheKeptMatches)
{
    auto editor = shownEditor(900, 600);
    CodeEditorTextView* view = editor->textView();
    // Each row is roughly 50 units, so the text is about 150,000 units long.
    const QString text = rows(3000, QStringLiteral("<p class=\"row\">Row %1 of $items, true</p> // note\n"));
    editor->setContent(text, QStringLiteral("rows.blade.php"), QStringLiteral("/rows"));
    // Typed before the first matches are made: they catch up when they land.
    setCaret(*editor, int(text.indexOf(QStringLiteral("Row 2000"))));
    QTest::keyClicks(view, QStringLiteral("'"));
    // Offset 5 falls inside "class" in the first row, so the block comment opens inside the first
    // tag and runs down the file.
    setCaret(*editor, 5);
    QTest::keyClicks(view, QStringLiteral("/* "));
    settle(*editor);
    ASSERT_NE(editor->highlightState(), nullptr);
    expectScreenMatchesPass(*editor);

    // A keystroke in plain text re-matches its neighbourhood only.
    setCaret(*editor, int(editor->text().indexOf(QStringLiteral("Row 1500"))));
    QTest::keyClicks(view, QStringLiteral("x"));
    settle(*editor);
    // The re-matched amount must stay well below the roughly 150,000 units of the whole text, so
    // only the region around the keystroke is matched again.
    EXPECT_LT(editor->highlightState()->lastRematched(), 40000);
    expectScreenMatchesPass(*editor);

    // Closing the block comment far below, and the quote at the top of the comment's reach.
    setCaret(*editor, int(editor->text().indexOf(QStringLiteral("Row 1000"))));
    QTest::keyClicks(view, QStringLiteral("*/"));
    settle(*editor);
    expectScreenMatchesPass(*editor);
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    settle(*editor);
    expectScreenMatchesPass(*editor);
    setCaret(*editor, int(editor->text().indexOf(QStringLiteral("Row 2500"))));
    // A double quote at row 2500 changes quote pairing to the end of the text.
    QTest::keyClicks(view, QStringLiteral("\""));
    settle(*editor);
    expectScreenMatchesPass(*editor);

    // A new file name recolours with its own rules and keeps matches for them.
    editor->setContent(editor->text(), QStringLiteral("rows.txt"), QStringLiteral("/rows"));
    settle(*editor);
    ASSERT_NE(editor->highlightState(), nullptr);
    EXPECT_EQ(editor->highlightState()->fileName(), QStringLiteral("rows.txt"));
    // Typing a number afterwards must recolour using the matches kept for the new name's rules.
    QTest::keyClicks(view, QStringLiteral(" 12"));
    settle(*editor);
    expectScreenMatchesPass(*editor);
}
