// Seeded random edit sequences through the real widgets: typed keys, Return, input-method commits,
// pastes with every kind of line end, deletions of selections, undo and redo, resizes. After each
// step the text equals the typed text (kept here, apart from the editor) and the text the
// document gives; every few steps the colours equal a whole-text pass, and the gutter's labels
// the lines on screen equal a fresh editor's given the same text, and the gutter labels each line
// in view with the number its line feeds give. At the
// end, undoing everything gives the opened text back and redoing everything the typed text.
//
// KOVANI_RANDOM_EDIT_SEQUENCES sets the number of sequences (a few by default),
// KOVANI_RANDOM_EDIT_SEED the first seed and KOVANI_RANDOM_EDIT_CHECK_EVERY how many steps apart
// the colours and the gutter are compared (20). A failure prints its seed and a shortened sequence
// that still fails.
#include "EditorTestKit.h"
#include "workspace/CodeEditorText.h"
#include "workspace/CodeEditorTheme.h"
#include "workspace/CodeLineNumberRulerView.h"
#include "workspace/CodeSyntaxHighlighter.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <optional>
#include <random>
#include <sstream>

using namespace EditorTestKit;

namespace {

enum class Kind { type, returnKey, commit, paste, removeSelection, backspace, undo, redo, resize };

// One step. Places are fractions of the text's length, so that a step keeps a meaning when the
// steps before it are dropped while shortening a failing sequence.
struct Step {
    Kind kind;
    double at = 0;
    double span = 0;
    QString text;
    int size = 0;
};

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::type: return "type";
    case Kind::returnKey: return "return";
    case Kind::commit: return "commit";
    case Kind::paste: return "paste";
    case Kind::removeSelection: return "delete";
    case Kind::backspace: return "backspace";
    case Kind::undo: return "undo";
    case Kind::redo: return "redo";
    case Kind::resize: return "resize";
    }
    return "?";
}

QString randomText(std::mt19937& random, int maxLength)
{
    static const QString pieces[] = {
        QStringLiteral("a"), QStringLiteral("Z"), QStringLiteral(" "), QStringLiteral("\t"), QStringLiteral("1"),
        QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\r\n"), QString(QChar(0x2028)),
        QString(QChar(0x2029)), QStringLiteral("\""), QStringLiteral("'"), QStringLiteral("//"), QStringLiteral("/*"),
        QStringLiteral("*/"), QStringLiteral("e\u0301"), QString::fromUcs4(U"\U0001F600"), QStringLiteral("var"),
        QStringLiteral("$x"), QStringLiteral("42"), QStringLiteral("\u00A0"),
    };
    const int length = int(random() % unsigned(maxLength + 1));
    QString text;
    for (int i = 0; i < length; ++i)
        text += pieces[random() % std::size(pieces)];
    return text;
}

std::vector<Step> randomSteps(quint32 seed, int count)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        Step step {Kind(random() % 9)};
        step.at = unit(random);
        step.span = random() % 3 == 0 ? unit(random) * 0.3 : 0;
        switch (step.kind) {
        case Kind::type: {
            static const char typed[] = "abcXYZ 09;(){}=$'\"";
            step.text = QString(QChar(typed[random() % (sizeof typed - 1)]));
            break;
        }
        case Kind::commit: step.text = randomText(random, 4); break;
        case Kind::paste: step.text = randomText(random, random() % 10 == 0 ? 400 : 12); break;
        case Kind::undo:
        case Kind::redo: step.size = 1 + int(random() % (random() % 8 == 0 ? 40 : 3)); break;
        case Kind::resize: step.size = 120 + int(random() % 400); break;
        default: break;
        }
        steps.push_back(step);
    }
    return steps;
}

QString describe(const std::vector<Step>& steps)
{
    std::ostringstream out;
    for (const Step& step : steps) {
        out << "  " << kindName(step.kind) << " at " << step.at << " span " << step.span;
        if (!step.text.isEmpty())
            out << " \"" << escaped(step.text) << '"';
        if (step.size)
            out << " size " << step.size;
        out << '\n';
    }
    return QString::fromStdString(out.str());
}

const QString kOpened = QStringLiteral("// start\r\nvar s = \"text\";\rvar n = 42;\n/* note */\r\n") + QChar(0x2029)
    + QStringLiteral("end");

std::optional<QString> compareWithFresh(CodeTextEditor& editor)
{
    CodeEditorTextView* view = editor.textView();
    settle(editor);
    const QString text = editor.text();
    const QByteArray colors = CodeSyntaxHighlighter::apply(text, editor.fileName());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' || c == u'\r' || c == QChar(0x2029) || c == QChar(0x2028))
            continue;
        if (view->foregroundAt(int(i)) != CodeEditorTheme::color(CodeEditorTheme::Role(colors.at(i))))
            return QStringLiteral("colour at %1 (\"%2\" in \"%3\") is %4, a whole-text pass gives %5")
                .arg(i)
                .arg(QString::fromStdString(escaped(text.mid(i, 1))),
                     QString::fromStdString(escaped(text.mid(std::max<qsizetype>(0, i - 30), 60))),
                     view->foregroundAt(int(i)).name(),
                     CodeEditorTheme::color(CodeEditorTheme::Role(colors.at(i))).name());
    }
    CodeTextEditor fresh;
    fresh.setContent(text, editor.fileName(), QStringLiteral("/fresh"));
    if (fresh.textView()->document()->blockCount() != view->document()->blockCount())
        return QStringLiteral("%1 lines on screen, a fresh editor shows %2")
            .arg(view->document()->blockCount())
            .arg(fresh.textView()->document()->blockCount());
    // The gutter as last painted: a label for each line starting in view, its number counted
    // from the text's line feeds, placed where Qt lays out the block.
    editor.ruler()->repaint();
    std::vector<qsizetype> blockStarts {0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        CodeEditorText::LineEnd end;
        const int length = CodeEditorText::terminatorAt(text, i, &end);
        if (length > 0) {
            i += length - 1;
            blockStarts.push_back(i + 1);
        }
    }
    std::vector<CodeLineNumberRulerView::LineLabel> expected;
    const qreal height = view->viewport()->height();
    int lastNumber = 0;
    for (QTextBlock block = view->firstVisibleTextBlock(); block.isValid(); block = block.next()) {
        const QRectF geometry = view->blockBoundingGeometryOf(block);
        const qreal top = geometry.top() + CodeEditorTextView::firstLineTop(block);
        if (top > height)
            break;
        const qsizetype start = text.isEmpty() ? 0 : std::min(blockStarts.at(size_t(block.blockNumber())), text.size() - 1);
        const int number = int(QStringView(text).left(start).count(u'\n')) + 1;
        if (number != lastNumber) {
            lastNumber = number;
            expected.push_back({number, top + 1});
        }
    }
    const std::vector<CodeLineNumberRulerView::LineLabel> shown = editor.ruler()->preparedLabels;
    const auto same = [](const auto& a, const auto& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
                   return x.number == y.number && std::abs(x.y - y.y) < 0.01;
               });
    };
    if (!same(shown, expected)) {
        const auto spell = [](const std::vector<CodeLineNumberRulerView::LineLabel>& labels) {
            QStringList out;
            for (const auto& label : labels)
                out << QStringLiteral("%1@%2").arg(label.number).arg(label.y);
            return out.join(u' ');
        };
        return QStringLiteral("the gutter shows %1, the lines in view are %2").arg(spell(shown), spell(expected));
    }
    return std::nullopt;
}

// Runs the steps in a new editor; the failure, if any, with the step it happened at.
std::optional<QString> run(const std::vector<Step>& steps, int checkEvery)
{
    auto editor = shownEditor(520, 300);
    CodeEditorTextView* view = editor->textView();
    editor->setContent(kOpened, QStringLiteral("app.js"), QStringLiteral("/random"));
    // The typed text, and what redoing everything gives.
    QString expected = kOpened;
    QString redone = kOpened;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const int length = int(expected.size());
        int location = std::min(length, int(step.at * (length + 1)));
        int span = std::min(length - location, int(step.span * length));
        // Never inside a CR LF pair, which the editor keeps as one line end, nor inside a surrogate pair.
        const auto insidePair = [&](int offset) {
            return offset > 0 && offset < length
                && ((expected.at(offset - 1) == u'\r' && expected.at(offset) == u'\n')
                    || (expected.at(offset - 1).isHighSurrogate() && expected.at(offset).isLowSurrogate()));
        };
        if (insidePair(location))
            --location;
        if (insidePair(location + span))
            ++span;
        const auto replace = [&](const QString& with) {
            expected = expected.left(location) + with + expected.mid(location + span);
            redone = expected;
        };
        switch (step.kind) {
        case Kind::type:
            view->setSelectedRange({location, span});
            QTest::keyClicks(view, step.text);
            replace(step.text);
            break;
        case Kind::returnKey:
            view->setSelectedRange({location, span});
            QTest::keyClick(view, Qt::Key_Return);
            replace(QStringLiteral("\n"));
            break;
        case Kind::commit: {
            view->setSelectedRange({location, span});
            QInputMethodEvent event;
            event.setCommitString(step.text);
            QApplication::sendEvent(view, &event);
            // An empty commit changes nothing, as in Qt's own handling.
            if (!step.text.isEmpty())
                replace(step.text);
            break;
        }
        case Kind::paste:
            view->setSelectedRange({location, span});
            QApplication::clipboard()->setText(step.text);
            QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
            // An empty paste removes the selection, as in Qt's own widgets; without one it is no edit.
            if (!step.text.isEmpty() || span > 0)
                replace(step.text);
            break;
        case Kind::removeSelection:
        case Kind::backspace:
            if (span == 0)
                continue;
            view->setSelectedRange({location, span});
            QTest::keyClick(view, step.kind == Kind::backspace ? Qt::Key_Backspace : Qt::Key_Delete);
            replace(QString());
            break;
        case Kind::undo:
        case Kind::redo: {
            // A chain of undos, then redo all the way back. Undo steps of typed keys may merge, so
            // the text half-way is compared with the document and a fresh editor's lines only.
            for (int k = 0; k < step.size; ++k)
                QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            const QString halfway = editor->text();
            if (view->textFromDocument() != halfway)
                return QStringLiteral("step %1 (undo %2): the document gives \"%3\", the text is \"%4\"")
                    .arg(i)
                    .arg(step.size)
                    .arg(QString::fromStdString(escaped(view->textFromDocument())),
                         QString::fromStdString(escaped(halfway)));
            CodeTextEditor fresh;
            fresh.setContent(halfway, editor->fileName(), QStringLiteral("/halfway"));
            if (fresh.textView()->document()->blockCount() != view->document()->blockCount())
                return QStringLiteral("step %1 (undo %2): %3 lines on screen, a fresh editor shows %4")
                    .arg(i)
                    .arg(step.size)
                    .arg(view->document()->blockCount())
                    .arg(fresh.textView()->document()->blockCount());
            if (step.kind == Kind::redo || step.at < 0.5) {
                while (view->document()->isRedoAvailable())
                    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
                expected = redone;
            } else {
                // Left undone: what the editor shows now is the text to type on.
                expected = halfway;
            }
            break;
        }
        case Kind::resize: editor->resize(520, step.size); break;
        }
        if (view->isCompletionListVisible())
            QTest::keyClick(view, Qt::Key_Escape);
        const QString where = QStringLiteral("step %1 (%2): ").arg(i).arg(QString::fromLatin1(kindName(step.kind)));
        if (editor->text() != expected)
            return where + QStringLiteral("text \"%1\", typed \"%2\"")
                               .arg(QString::fromStdString(escaped(editor->text())), QString::fromStdString(escaped(expected)));
        if (view->textFromDocument() != expected)
            return where + QStringLiteral("the document gives \"%1\"").arg(QString::fromStdString(escaped(view->textFromDocument())));
        if (checkEvery > 0 && (i % size_t(checkEvery) == size_t(checkEvery) - 1 || i + 1 == steps.size())) {
            if (const std::optional<QString> failure = compareWithFresh(*editor))
                return where + *failure;
        }
    }
    // Everything undone gives the opened text; everything redone the typed text.
    while (view->document()->isUndoAvailable())
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    if (editor->text() != kOpened || view->textFromDocument() != kOpened)
        return QStringLiteral("after undoing everything: \"%1\"").arg(QString::fromStdString(escaped(editor->text())));
    while (view->document()->isRedoAvailable())
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    if (editor->text() != redone || view->textFromDocument() != redone)
        return QStringLiteral("after redoing everything: \"%1\"").arg(QString::fromStdString(escaped(editor->text())));
    return std::nullopt;
}

// Drops steps while the sequence still fails.
std::vector<Step> shorten(std::vector<Step> steps)
{
    for (size_t chunk = steps.size() / 2; chunk >= 1; chunk /= 2) {
        for (size_t from = 0; from + chunk <= steps.size();) {
            std::vector<Step> shorter = steps;
            shorter.erase(shorter.begin() + qsizetype(from), shorter.begin() + qsizetype(from + chunk));
            if (run(shorter, 0))
                steps = std::move(shorter);
            else
                from += chunk;
        }
    }
    return steps;
}

int environmentNumber(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

TEST(CodeEditorRandomEdits, TextColoursGutterAndUndoFollowEverySequence)
{
    const int sequences = environmentNumber("KOVANI_RANDOM_EDIT_SEQUENCES", 5);
    const quint32 firstSeed = quint32(environmentNumber("KOVANI_RANDOM_EDIT_SEED", 20261213));
    constexpr int kSteps = 120;
    for (int n = 0; n < sequences; ++n) {
        const quint32 seed = firstSeed + quint32(n);
        const std::vector<Step> steps = randomSteps(seed, kSteps);
        const std::optional<QString> failure = run(steps, environmentNumber("KOVANI_RANDOM_EDIT_CHECK_EVERY", 20));
        if (!failure)
            continue;
        // Shortened without the slow comparisons first; with them when only those fail.
        std::vector<Step> shortest = run(steps, 0) ? shorten(steps) : steps;
        ADD_FAILURE() << "seed " << seed << ": " << failure->toStdString() << "\nshortened sequence ("
                      << shortest.size() << " steps):\n"
                      << describe(shortest).toStdString();
        return;
    }
}
