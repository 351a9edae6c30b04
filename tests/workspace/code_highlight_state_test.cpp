// The highlighter's kept matches after edits: after every edit the colours equal a whole-text pass
// over the edited text, and outside the range the update reports they are the colours from before
// the edit (moved by it), so the editor only repaints that range. Edits that open or close a string,
// a block comment, an HTML comment or a tag far from the text they recolour; random edits of the
// characters the rules care about; a budget that sends a large change back to a whole-text pass.
// Updates read the text through a source that serves it in stretches, and read only around what
// they match again.
#include "workspace/CodeEditorTheme.h"
#include "workspace/CodeHighlightState.h"
#include "workspace/CodeSyntaxHighlighter.h"
#include "workspace/CodeTextSource.h"

#include <gtest/gtest.h>
#include <random>

namespace {

// PHP, a class, HTML with attributes spread over two lines, an HTML comment, Blade directives, CSS
// and JSON in one text, so every file name's rules find strings, comments, tags, numbers and
// keywords to match; the tests below search it for "Hello", "quoted", "3.14", "42" and
// "User::find".
const char* kSample = R"(<?php
namespace App;
/* Shows one user. */
class UserController extends Controller
{
    // The profile page.
    public function show(Request $request, int $id)
    {
        $user = User::find($id); # lookup
        return view('users.profile', ['user' => $user, 'count' => 42, 'ratio' => 3.14, 'ok' => true]);
    }
}
?>
<div class="card" id="user-42"
     data-role = "profile">
    <h1 title="Profile">Hello, <?= $user->name ?></h1>
    <!-- the user's summary -->
    <p style="color: #fff">Posts: 128, "quoted \" here" and 'single' text</p>
    @if ($user->admin)
        <a href="https://example.test/admin">Admin</a>
    @endif
</div>
<style> a { --main-bg : #abc; color: red; } @media x {} </style>
{"key": 1, "list" : [true, null], "s": "v"}
)";

// Words without a digit, quote, bracket or any other character a rule starts with: long stretches
// without a match, where the kept matches have checkpoints.
QString plainStretch(qsizetype size)
{
    // 62 characters per line, newline included.
    const QString words = QStringLiteral("lorem ipsum dolor sit amet consectetur adipiscing elit sed do\n");
    QString text;
    // Whole lines are appended until the size is reached, so the result can run up to 61
    // characters past `size`: for 9000, 145 lines make 8990, which is short, and 146 make 9052.
    while (text.size() < size)
        text += words;
    return text;
}

// Copies of the sample, with a plain stretch after copies 1, 4, 7 and so on; four copies get one
// stretch, nine get three.
QString sampleText(int copies)
{
    QString text;
    for (int i = 0; i < copies; ++i) {
        text += QString::fromUtf8(kSample);
        if (i % 3 == 1)
            text += plainStretch(9000);
    }
    return text;
}

// An edit in the terms of QString::replace: `removed` characters at `from` in the text before the
// edit give way to `inserted`.
struct Edit {
    qsizetype from;
    qsizetype removed;
    QString inserted;
};

// A text served in stretches, as a document serves it, that counts what is read.
class RecordingSource final : public CodeTextSource {
public:
    // Holds its own copy, so edits made to the caller's string afterwards are not seen.
    explicit RecordingSource(const QString& text)
        : m_text(text)
    {
    }

    qsizetype length() const override { return m_text.size(); }

    // Requests outside the text are cut down instead of failing, and `to` is never below `from`,
    // so the count never goes negative: on a 10-character text, read(-5, 3) returns offsets 0 to 3
    // and counts 3.
    QString read(qsizetype from, qsizetype to) const override
    {
        from = std::clamp<qsizetype>(from, 0, m_text.size());
        to = std::clamp<qsizetype>(to, from, m_text.size());
        // Counts only the characters actually returned, not the span that was asked for.
        m_read += to - from;
        return m_text.mid(from, to - from);
    }

    qsizetype charactersRead() const { return m_read; }

private:
    QString m_text;
    // Mutable because read() is const.
    mutable qsizetype m_read = 0;
};

// How an update is given the text: the string held whole, or a source read in stretches.
enum class Through { string, source };

// Applies `edit` to `text` and the state, and checks the colours against a whole-text pass. With
// `read`, the characters the update read from its source.
void applyAndCompare(CodeHighlightState& state, QString& text, const QString& fileName, const Edit& edit,
                     const std::string& label, Through through = Through::string, qsizetype* read = nullptr)
{
    // Taken while the state still matches the unedited text; the checks at the end compare the
    // colours outside the reported range against it.
    const QByteArray before = state.colors({0, text.size()});
    text.replace(edit.from, edit.removed, edit.inserted);
    // The largest budget, so an update here never gives up because of cost; the budget test passes
    // smaller ones.
    const qsizetype budget = std::numeric_limits<int>::max();
    std::optional<CodeHighlightState::Range> range;
    if (through == Through::source) {
        // Built from the edited text and gone after the call, so its count is copied out inside
        // this block.
        const RecordingSource source(text);
        range = state.update(source, edit.from, edit.removed, edit.inserted.size(), budget);
        if (read)
            *read = source.charactersRead();
    } else {
        range = state.update(text, edit.from, edit.removed, edit.inserted.size(), budget);
    }
    // An empty result means the state gave up on following the edit, which none of these callers
    // expect.
    ASSERT_TRUE(range.has_value()) << label;
    ASSERT_EQ(state.textLength(), text.size()) << label;
    const QByteArray expected = CodeSyntaxHighlighter::apply(text, fileName);
    // Each way of giving the text is read back through its own overload of colors().
    const QByteArray kept =
        through == Through::source ? state.colors({0, text.size()}) : state.colors(text, {0, text.size()});
    ASSERT_EQ(kept.size(), expected.size()) << label;
    // Byte by byte rather than whole arrays, so a failure names the offset and the 30 characters
    // around it.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(int(kept.at(i)), int(expected.at(i)))
            << label << ": offset " << i << " near \""
            << text.mid(std::max<qsizetype>(i - 15, 0), 30).toStdString() << "\"";
    }
    const qsizetype delta = edit.inserted.size() - edit.removed;
    // Before the range nothing moved, so offsets compare one to one.
    for (qsizetype i = 0; i < range->begin; ++i)
        ASSERT_EQ(int(expected.at(i)), int(before.at(i))) << label << ": changed before the range at " << i;
    for (qsizetype i = range->end; i < expected.size(); ++i)
        ASSERT_EQ(int(expected.at(i)), int(before.at(i - delta))) << label << ": changed after the range at " << i;
    // Asking for just the range gives the same slice as the whole-text pass.
    EXPECT_EQ(state.colors(*range), expected.mid(range->begin, range->end - range->begin)) << label;
}

// Every test runs its edits once per name, so each file type's rules see the same edits.
const QStringList kFileNames {QStringLiteral("page.blade.php"), QStringLiteral("index.html"), QStringLiteral("site.css"),
                              QStringLiteral("data.json"), QStringLiteral("app.js"), QStringLiteral("README")};

} // namespace

TEST(CodeHighlightState, AWholeTextPassGivesTheHighlighterColours)
{
    const QString text = sampleText(4);
    for (const QString& fileName : kFileNames) {
        SCOPED_TRACE(fileName.toStdString());
        const CodeHighlightState state(text, fileName);
        EXPECT_TRUE(state.isUsable());
        EXPECT_EQ(state.colors(text, {0, text.size()}), CodeSyntaxHighlighter::apply(text, fileName));
        // The range is begin and end, so {100, 900} is the 800 colours from offset 100.
        EXPECT_EQ(state.colors(text, {100, 900}), CodeSyntaxHighlighter::apply(text, fileName).mid(100, 800));
    }
    // Empty text gives no colours for the empty range.
    const CodeHighlightState empty(QString(), QStringLiteral("a.php"));
    EXPECT_TRUE(empty.colors(QString(), {0, 0}).isEmpty());
}

TEST(CodeHighlightState, EditsFarFromWhatTheyRecolourMatchAWholeTextPass)
{
    const QString base = sampleText(9);
    const qsizetype middle = base.size() / 2;
    const qsizetype late = base.size() - 200;
    struct Case {
        const char* name;
        std::vector<Edit> edits; // applied in order to the same text
    };
    // Most cases are taken back by their last edits, which checks that undoing an edit restores
    // the colours around it.
    const std::vector<Case> cases {
        {"a block comment opened at the top and closed near the end",
         {{10, 0, QStringLiteral("/*")}, {late, 0, QStringLiteral("*/")}, {late, 2, QString()}, {10, 2, QString()}}},
        {"an HTML comment opened in the middle, closed later, taken back",
         {{middle, 0, QStringLiteral("<!--")}, {late, 0, QStringLiteral("-->")}, {middle, 4, QString()}}},
        {"a double quote at the top re-pairs every later one", {{0, 0, QStringLiteral("\"")}, {0, 1, QString()}}},
        {"a single quote in the middle, then one near the end",
         {{middle, 0, QStringLiteral("'")}, {late, 0, QStringLiteral("'")}}},
        {"an escape before a closing quote, and a backslash before a line end",
         {{middle, 0, QStringLiteral("\"abc\\")}, {middle + 5, 0, QStringLiteral("\n")}, {middle + 4, 1, QString()}}},
        {"a tag left open swallows the text up to the next >",
         {{middle, 0, QStringLiteral("<a ")}, {late, 0, QStringLiteral(">")}, {middle, 3, QString()}}},
        {"a > taken away joins two tags", {{qsizetype(base.indexOf(u'>', middle)), 1, QString()}}},
        {"blank lines before = and :",
         {{qsizetype(base.indexOf(QStringLiteral(" = \"profile\""), middle)), 1, QStringLiteral("\n\n\n   ")}}},
        {"a line end inside a word and a number",
         {{qsizetype(base.indexOf(QStringLiteral("3.14"), middle)) + 1, 0, QStringLiteral("\r\n")}}},
        {"marks and format characters next to digits",
         {{qsizetype(base.indexOf(QStringLiteral("42"), middle)), 0, QString(QChar(0x0301)) + QChar(0x200D)}}},
        {"text added and removed at both ends",
         {{0, 0, QStringLiteral("x")}, {base.size() + 1, 0, QStringLiteral(" 12 \"")}, {0, 7, QString()}}},
        {"a large stretch deleted and put back",
         {{middle - 5000, 10000, QString()}, {middle - 5000, 0, base.mid(middle - 5000, 10000)}}},
        {"everything deleted, then typed again", {{0, base.size(), QString()}, {0, 0, QStringLiteral("<a b=\"1\">")}}},
        {"edits inside a long stretch without matches",
         {{qsizetype(base.indexOf(QStringLiteral("lorem"))) + 5000, 0, QStringLiteral("\"")},
          {qsizetype(base.indexOf(QStringLiteral("lorem"))) + 7000, 0, QStringLiteral("\"")},
          {qsizetype(base.indexOf(QStringLiteral("lorem"))) + 6000, 0, QStringLiteral("/*")}}},
    };
    // A fatal failure returns from the whole test, since a state left out of step with its text
    // would fail every later edit for unrelated reasons.
    for (const Through through : {Through::string, Through::source}) {
        for (const QString& fileName : kFileNames) {
            for (const Case& c : cases) {
                SCOPED_TRACE(fileName.toStdString() + ": " + c.name
                             + (through == Through::source ? " (read in stretches)" : ""));
                // Each case starts again from the base text and a state built from it, so cases do
                // not affect each other.
                QString text = base;
                CodeHighlightState state(text, fileName);
                // A fatal ASSERT in the helper returns only from the helper, so the test checks
                // HasFatalFailure itself before going on.
                for (size_t i = 0; i < c.edits.size(); ++i) {
                    applyAndCompare(state, text, fileName, c.edits[i], "edit " + std::to_string(i), through);
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

TEST(CodeHighlightState, RandomEditsMatchAWholeTextPass)
{
    // The characters the rules react to, plus a precomposed letter, a combining mark, the line
    // separator U+2028, the next-line control U+0085 and an emoji that takes two UTF-16 units.
    const QStringList pieces {
        QStringLiteral("\""), QStringLiteral("'"), QStringLiteral("\\"), QStringLiteral("/*"), QStringLiteral("*/"),
        QStringLiteral("<!--"), QStringLiteral("-->"), QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("</a"),
        QStringLiteral("<p "), QStringLiteral("="), QStringLiteral(":"), QStringLiteral(" "), QStringLiteral("\n"),
        QStringLiteral("\r\n"), QStringLiteral("\r"), QStringLiteral("#"), QStringLiteral("#fff "), QStringLiteral("//"),
        QStringLiteral("$x"), QStringLiteral("@if"), QStringLiteral("12"), QStringLiteral("3.5"), QStringLiteral("true"),
        QStringLiteral("class"), QStringLiteral("--v"), QStringLiteral("-"), QStringLiteral("<?php"), QStringLiteral("?>"),
        QString(QChar(0x00E9)), QString(QChar(0x0301)), QString(QChar(0x2028)), QString(QChar(0x0085)),
        QStringLiteral("word"), QStringLiteral("\t"), QString::fromUcs4(U"\U0001F600")};
    // A fixed seed makes each run take the same 250 steps, so a failing step can be run again.
    std::mt19937 random(29);
    for (const QString& fileName : kFileNames) {
        SCOPED_TRACE(fileName.toStdString());
        QString text = sampleText(5);
        CodeHighlightState state(text, fileName);
        for (int step = 0; step < 250; ++step) {
            Edit edit;
            // Any offset from 0 to the text's length, both ends included.
            edit.from = qsizetype(random() % quint32(text.size() + 1));
            // One kind in ten removes up to 2000 characters, three in ten up to 6, and the other
            // six remove nothing.
            const quint32 kind = random() % 10;
            const qsizetype maxRemoved = kind == 0 ? 2000 : kind < 4 ? 6 : 0;
            // Capped at what remains after `from`, so the removal never runs past the end of the
            // text.
            edit.removed = maxRemoved > 0 ? std::min<qsizetype>(qsizetype(random() % quint32(maxRemoved + 1)),
                                                                text.size() - edit.from)
                                          : 0;
            // Surrogate pairs stay whole.
            auto whole = [&](qsizetype p) { return p > 0 && p < text.size() && text.at(p).isLowSurrogate() ? p + 1 : p; };
            // The end is moved before `from` and from the original `from`: with an emoji at
            // offsets 50 and 51, from = 51 becomes 52, and the end is recomputed after the same
            // move.
            const qsizetype removedEnd = whole(edit.from + edit.removed);
            edit.from = whole(edit.from);
            // A negative span cannot arise from the moves alone, but the clamp keeps `removed` at
            // zero or more.
            edit.removed = std::max<qsizetype>(removedEnd - edit.from, 0);
            // Zero to three pieces, so about a quarter of the edits insert nothing.
            for (quint32 n = random() % 4; n > 0; --n)
                edit.inserted += pieces.at(qsizetype(random() % quint32(pieces.size())));
            // Every other update reads the text in stretches.
            applyAndCompare(state, text, fileName, edit, "step " + std::to_string(step),
                            step % 2 ? Through::source : Through::string);
            if (HasFatalFailure())
                return;
        }
    }
}

// Thirty copies make a text long enough for a 20000-character budget to matter.
TEST(CodeHighlightState, ABudgetSendsLargeChangesBackToAWholeTextPass)
{
    QString text = sampleText(30);
    const QString fileName = QStringLiteral("page.blade.php");
    CodeHighlightState state(text, fileName);

    // A keystroke in the middle re-matches a neighbourhood only.
    const qsizetype middle = text.indexOf(QStringLiteral("Hello"), text.size() / 2);
    // The text is edited before update() is called, so every update reads the text after the edit.
    text.insert(middle, u'x');
    const std::optional<CodeHighlightState::Range> small = state.update(text, middle, 0, 1, 20000);
    ASSERT_TRUE(small.has_value());
    // A single inserted letter is re-matched within a few thousand characters around it.
    EXPECT_LT(small->end - small->begin, 4000);
    EXPECT_EQ(state.colors(text, {0, text.size()}), CodeSyntaxHighlighter::apply(text, fileName));

    // A quote at the top re-pairs every later one: more than the budget.
    text.insert(0, u'"');
    EXPECT_FALSE(state.update(text, 0, 0, 1, 20000).has_value());
    EXPECT_FALSE(state.isUsable());
    // Once unusable, even an empty edit with no budget limit is refused.
    EXPECT_FALSE(state.update(text, 0, 0, 0, std::numeric_limits<int>::max()).has_value()) << "stays unusable";

    // An update that does not fit the text it is given.
    CodeHighlightState other(text, fileName);
    EXPECT_FALSE(other.update(text, 0, 0, 5, std::numeric_limits<int>::max()).has_value());
    EXPECT_FALSE(other.isUsable());
}

TEST(CodeHighlightState, TextThatIsNotValidUtf16IsLeftToTheWholeTextPass)
{
    const QString fileName = QStringLiteral("page.blade.php");
    QString text = sampleText(2);
    CodeHighlightState state(text, fileName);
    ASSERT_TRUE(state.isUsable());
    // A lone surrogate typed in: the edit is not followed.
    text.insert(100, QChar(0xD800));
    EXPECT_FALSE(state.update(text, 100, 0, 1, std::numeric_limits<int>::max()).has_value());
    // A state built from such a text is unusable from the start as well.
    EXPECT_FALSE(CodeHighlightState(text, fileName).isUsable());
    // A pair split by an edit next to it.
    QString paired = sampleText(2);
    // The emoji takes offsets 50 and 51, so removing 51 leaves its high half alone.
    paired.insert(50, QString::fromUcs4(U"\U0001F600"));
    CodeHighlightState pairedState(paired, fileName);
    ASSERT_TRUE(pairedState.isUsable());
    EXPECT_EQ(pairedState.colors(paired, {0, paired.size()}), CodeSyntaxHighlighter::apply(paired, fileName));
    paired.remove(51, 1);
    EXPECT_FALSE(pairedState.update(paired, 51, 1, 0, std::numeric_limits<int>::max()).has_value());
}

TEST(CodeHighlightState, SearchesAcrossTheEndOfWhatWasReadMatchAWholeTextPass)
{
    // Long runs after an edit, which the repeated searches read in growing stretches: whatever
    // the length of a stretch, somewhere in the run it ends in the middle of a match, of a try that
    // fails further on, of a surrogate pair or a CR LF, or just before a line end or a word boundary.
    auto repeat = [](const QString& unit, qsizetype size) {
        QString text;
        while (text.size() < size)
            text += unit;
        return text;
    };
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const qsizetype size = 9000;
    struct Run {
        const char* name;
        QString text;
        bool last; // nothing follows it: a search that finds nothing up to the end of the text
    };
    const std::vector<Run> runs {
        {"one long number", repeat(QStringLiteral("1234567890"), size), false},
        {"surrogate pairs before digits", repeat(emoji + u'7', size), false},
        {"surrogate pairs, letters and marks", repeat(emoji + QStringLiteral("a") + QChar(0x0301) + u'=', size), false},
        {"a line comment", QStringLiteral("// ") + repeat(QStringLiteral("abc "), size) + u'\n', false},
        {"a string with escaped quotes", u'"' + repeat(QStringLiteral("ab\\\" "), size) + QStringLiteral("\": 1"), false},
        {"CR LF line ends", repeat(QStringLiteral("a 1\r\n"), size), false},
        {"a block comment", QStringLiteral("/*") + repeat(QStringLiteral("x "), size) + QStringLiteral("*/"), false},
        {"a tag", QStringLiteral("<a ") + repeat(QStringLiteral("b "), size) + u'>', false},
        {"keywords", repeat(QStringLiteral("class "), size), false},
        {"digits right after letters", repeat(QStringLiteral("ab1 "), size), false},
        {"a block comment right after another",
         QStringLiteral("/* a *//*") + repeat(QStringLiteral("x "), size) + QStringLiteral("*/"), false},
        {"a string never closed", u'"' + repeat(QStringLiteral("ab "), size), true},
        {"a comment never closed", QStringLiteral("<!--") + repeat(QStringLiteral("ab "), size), true},
        {"plain words to the end", plainStretch(size), true},
    };
    for (const Run& run : runs) {
        // The repeating units are up to six characters long; shifting the run by 0 to 4 changes
        // where a fixed stretch length falls inside a unit.
        for (const qsizetype shift : {0, 1, 2, 3, 4}) {
            const QString before = sampleText(1) + QString(shift, u' ');
            // The runs marked last end the text, so searches in them find nothing before the end.
            const QString base = before + run.text + (run.last ? QString() : sampleText(1));
            const qsizetype at = before.size();
            // About 3000 characters into the run, moved one forward if that offset is the second
            // half of a pair.
            const qsizetype inside = at + 3001 + (base.at(at + 3001).isLowSurrogate() ? 1 : 0);
            // A letter at the run's start, deleting its first character (both halves of a pair if
            // it starts with one), a space in the middle, and a quote just before the run.
            const std::vector<Edit> edits {
                {at, 0, QStringLiteral("x")},
                {at, base.at(at).isHighSurrogate() ? 2 : 1, QString()},
                {inside, 0, QStringLiteral(" ")},
                {at - 1, 0, QStringLiteral("\"")},
            };
            for (const QString& fileName : kFileNames) {
                // Built once per file name and copied for each edit, so the four edits are checked
                // one at a time and not in sequence.
                const CodeHighlightState built(base, fileName);
                for (size_t i = 0; i < edits.size(); ++i) {
                    SCOPED_TRACE(fileName.toStdString() + ": " + run.name + ", shifted by " + std::to_string(shift)
                                 + ", edit " + std::to_string(i));
                    QString text = base;
                    CodeHighlightState state = built;
                    applyAndCompare(state, text, fileName, edits[i], "", Through::source);
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

TEST(CodeHighlightState, AnEditInALargeTextReadsAroundWhatItMatchesAgain)
{
    const QString fileName = QStringLiteral("page.blade.php");
    // Over four million characters, far larger than any range one of these edits should need to
    // read.
    QString text = sampleText(1050);
    // A long stretch without "*/", for a comment that runs far.
    const qsizetype far = text.indexOf(u'\n', text.size() / 3) + 1;
    text.insert(far, plainStretch(200000));
    ASSERT_GT(text.size(), 4000000);
    CodeHighlightState state(text, fileName);
    ASSERT_TRUE(state.isUsable());

    // Offsets are found in the text before any case runs; earlier cases shift the text after their
    // own edits.
    const qsizetype plain = text.indexOf(QStringLiteral("lorem"), text.size() * 2 / 3) + 1000;
    const qsizetype quoted = text.indexOf(QStringLiteral("quoted"), text.size() / 2) + 2;
    const qsizetype code = text.indexOf(QStringLiteral("User::find"), text.size() / 4);
    struct Case {
        const char* name;
        Edit edit;
    };
    const std::vector<Case> cases {
        {"a letter in plain text", {plain, 0, QStringLiteral("x")}},
        {"a letter in a string", {quoted, 0, QStringLiteral("x")}},
        {"a line end in code", {code, 0, QStringLiteral("\n")}},
        {"a comment opened before a long stretch", {far + 5, 0, QStringLiteral("/*")}},
        {"the comment taken back", {far + 5, 2, QString()}},
        {"a letter at the start", {0, 0, QStringLiteral("x")}},
        {"a number at the end", {text.size() + 1, 0, QStringLiteral(" 12")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qsizetype read = 0;
        applyAndCompare(state, text, fileName, c.edit, c.name, Through::source, &read);
        if (HasFatalFailure())
            return;
        // Reads may reach three times what was re-matched plus a fixed 16384, room for reading in
        // stretches around the re-matched range.
        EXPECT_LE(read, 3 * state.lastRematched() + 16384) << "matched again: " << state.lastRematched();
        // A tenth of this text is over 400000 characters, so no case may read a large part of it.
        EXPECT_LT(read, text.size() / 10);
    }
}

TEST(CodeHighlightState, ASourceThatDoesNotGiveTheTextItPromisesEndsTheState)
{
    const QString fileName = QStringLiteral("page.blade.php");
    const QString text = sampleText(3);
    // Shorter stretches than asked for, and a surrogate without its other half.
    class Short final : public CodeTextSource {
    public:
        explicit Short(const QString& text)
            : m_text(text)
        {
        }
        qsizetype length() const override { return m_text.size(); }
        // Returns half of what is asked: read(0, 100) gives 50 characters.
        QString read(qsizetype from, qsizetype to) const override { return m_text.mid(from, (to - from) / 2); }

    private:
        QString m_text;
    };
    CodeHighlightState shortened(text, fileName);
    // The edit itself is empty and would fit; the state ends only because the source gives back
    // less than it promised.
    EXPECT_FALSE(shortened.update(Short(text), 100, 0, 0, std::numeric_limits<int>::max()).has_value());
    EXPECT_FALSE(shortened.isUsable());

    QString broken = text;
    // A low surrogate with no high one before it, written into a copy of the text.
    broken[2000] = QChar(0xDC00);
    CodeHighlightState lone(text, fileName);
    // The state was built from the unbroken text and told of an empty edit near offset 2000, so
    // the lone surrogate is found only by reading from the source.
    EXPECT_FALSE(lone.update(RecordingSource(broken), 1990, 0, 0, std::numeric_limits<int>::max()).has_value());
    EXPECT_FALSE(lone.isUsable());
}
