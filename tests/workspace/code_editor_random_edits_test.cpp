// Seeded random edit sequences through the real widgets, on a real workspace: a website folder
// holding app.js, opened by the workspace model, its document shown by an editor. The steps are
// typed keys, Return, input-method commits, pastes with every kind of line end, deletions of
// selections, undo and redo, resizes, scrolling, and the find bar opened and closed. After each
// step the text equals the typed text (kept here, apart from the editor) and the text the
// document gives. At each check (every few steps, and after each resize, scroll and find bar,
// once the event loop has painted as it would for the user) the colours equal a whole-text pass;
// the gutter labels each line in view with the number its line feeds give; the gutter's labels
// and the pixels of the gutter and the text equal those of a fresh editor of the same size given
// the same text and scrolled to the same place (where Qt's scroll remainder leaves the view where
// no fresh editor can be, they equal a repaint of the view, and then both are put at one place);
// and the model's save writes exactly the typed text's bytes. At the end, undoing everything gives the opened text back and redoing everything
// the typed text, each saved byte for byte.
//
// KOVANI_RANDOM_EDIT_SEQUENCES sets the number of sequences (a few by default),
// KOVANI_RANDOM_EDIT_SEED the first seed and KOVANI_RANDOM_EDIT_CHECK_EVERY how many steps apart
// the checks are made besides those after resizes, scrolls and the find bar (20). A failure
// prints its seed and a shortened sequence that still fails.
#include "EditorTestKit.h"
#include "WorkspaceTestKit.h"
#include "support/TestFiles.h"
#include "workspace/CodeEditorFindBar.h"
#include "workspace/CodeEditorText.h"
#include "workspace/CodeEditorTheme.h"
#include "workspace/CodeIDEModel.h"
#include "workspace/CodeLineNumberRulerView.h"
#include "workspace/CodeSyntaxHighlighter.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <optional>
#include <random>
#include <sstream>

using namespace EditorTestKit;

namespace {

enum class Kind { type, returnKey, commit, paste, removeSelection, backspace, undo, redo, resize, scroll, findBar };
constexpr unsigned kKinds = 11;

// One step. Places are fractions of the text's length (of the scroll range for a scroll), so that
// a step keeps a meaning when the steps before it are dropped while shortening a failing sequence.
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
    case Kind::scroll: return "scroll";
    case Kind::findBar: return "find bar";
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
        Step step {Kind(random() % kKinds)};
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

QString spelled(const QString& text) { return QString::fromStdString(escaped(text)); }

const QString kOpened = QStringLiteral("// start\r\nvar s = \"text\";\rvar n = 42;\n/* note */\r\n") + QChar(0x2029)
    + QStringLiteral("end");

// Which comparisons a run makes besides the text after every step. The whole set is slow (a fresh
// editor, a look at the window, a save); a sequence being shortened runs with fewer.
struct Checks {
    int every = 0;          // every so many steps (0: never)
    bool afterView = false; // after each resize, scroll and find bar
    bool atLast = false;    // after the last step
};

struct Failure {
    size_t step;
    QString message;
};

QString spellLabels(const std::vector<CodeLineNumberRulerView::LineLabel>& labels)
{
    QStringList out;
    for (const auto& label : labels)
        out << QStringLiteral("%1@%2").arg(label.number).arg(label.y);
    return out.join(u' ');
}

bool sameLabels(const std::vector<CodeLineNumberRulerView::LineLabel>& a,
                const std::vector<CodeLineNumberRulerView::LineLabel>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.number == y.number && std::abs(x.y - y.y) < 0.01;
           });
}

// The gutter's labels for the lines in view: each line starting in view gets the number its
// line feeds give, placed where Qt lays out its block.
std::vector<CodeLineNumberRulerView::LineLabel> labelsFromText(const CodeEditorTextView& view, const QString& text)
{
    std::vector<qsizetype> blockStarts {0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        CodeEditorText::LineEnd end;
        const int length = CodeEditorText::terminatorAt(text, i, &end);
        if (length > 0) {
            i += length - 1;
            blockStarts.push_back(i + 1);
        }
    }
    std::vector<CodeLineNumberRulerView::LineLabel> labels;
    const qreal height = view.viewport()->height();
    int lastNumber = 0;
    for (QTextBlock block = view.firstVisibleTextBlock(); block.isValid(); block = block.next()) {
        const QRectF geometry = view.blockBoundingGeometryOf(block);
        const qreal top = geometry.top() + CodeEditorTextView::firstLineTop(block);
        if (top > height)
            break;
        const size_t number = size_t(block.blockNumber());
        const qsizetype start = text.isEmpty() || number >= blockStarts.size()
            ? 0
            : std::min(blockStarts.at(number), text.size() - 1);
        const int line = int(QStringView(text).left(start).count(u'\n')) + 1;
        if (line != lastNumber) {
            lastNumber = line;
            labels.push_back({line, top + 1});
        }
    }
    return labels;
}

// Puts `view` at `value` with no remainder kept: Qt keeps none from a scroll it does not paint. A
// sideways scroll of nothing makes it place the view even where it stands. The view and its gutter
// are painted anew.
void scrollWithoutRemainder(CodeEditorTextView& view, int value)
{
    struct Scroller : QPlainTextEdit {
        using QPlainTextEdit::scrollContentsBy;
    };
    view.viewport()->setUpdatesEnabled(false);
    view.verticalScrollBar()->setValue(value);
    (view.*(&Scroller::scrollContentsBy))(1, 0);
    view.viewport()->setUpdatesEnabled(true);
    // Moved without telling anyone: the gutter is painted again too.
    view.ruler()->update();
}

// Scrolls `fresh` to show the block and wrapped line at the top of `edited`'s view at the same
// height; false when it cannot get there. Qt scrolls the pixels by whole rows and keeps the
// remainder for the next scroll, so where lines of fractional heights land depends on the way the
// view came: the fresh editor comes from above, from below, then with no remainder.
bool scrollLike(CodeEditorTextView& fresh, const CodeEditorTextView& edited)
{
    const QTextBlock top = edited.firstVisibleTextBlock();
    const int lineInBlock = edited.verticalScrollBar()->value() - top.firstLineNumber();
    const qreal offset = edited.visibleContentOffset().y();
    // Every block of the fresh editor laid out, so that its scroll range is the whole text's.
    for (QTextBlock block = fresh.document()->firstBlock(); block.isValid(); block = block.next())
        fresh.blockHeight(block);
    const QTextBlock same = fresh.document()->findBlockByNumber(top.blockNumber());
    if (!same.isValid())
        return false;
    QScrollBar* bar = fresh.verticalScrollBar();
    const int target = same.firstLineNumber() + lineInBlock;
    const auto there = [&] {
        return fresh.firstVisibleTextBlock().blockNumber() == top.blockNumber()
            && std::abs(fresh.visibleContentOffset().y() - offset) < 0.001;
    };
    for (const int from : {0, bar->maximum(), target - 1, target + 1}) {
        bar->setValue(from);
        bar->setValue(target);
        if (there())
            return true;
    }
    scrollWithoutRemainder(fresh, target);
    return there();
}

// Where `a` and `b`, of the same size, differ: nothing when they do not.
std::optional<QString> pixelsDiffer(const QImage& a, const QImage& b, const QString& what, const QString& other)
{
    if (a.size() != b.size())
        return QStringLiteral("the %1 is %2 x %3 pixels, %4 %5 x %6")
            .arg(what)
            .arg(a.width())
            .arg(a.height())
            .arg(other)
            .arg(b.width())
            .arg(b.height());
    QRect where;
    const int differing = differingPixels(a, b, &where);
    if (!differing)
        return std::nullopt;
    const QString name = QStringLiteral("random-edits-") + QString(what).replace(u' ', u'-');
    a.save(name + QStringLiteral("-shown.png"));
    b.save(name + QStringLiteral("-reference.png"));
    return QStringLiteral("%1 pixels of the %2 differ from %3, within (%4, %5) %6 x %7")
        .arg(differing)
        .arg(what, other)
        .arg(where.x())
        .arg(where.y())
        .arg(where.width())
        .arg(where.height());
}

// The save writes the text as typed, each line with its own ending: saves, and compares the
// file's bytes with `expected`.
std::optional<QString> compareSaved(CodeIDEModel& model, const QString& path, const QString& expected)
{
    if (!model.saveNow())
        return QStringLiteral("the save failed: %1").arg(model.statusMessage());
    const QByteArray bytes = TestFiles::readBytes(path);
    if (bytes != expected.toUtf8())
        return QStringLiteral("the file holds \"%1\", typed \"%2\"")
            .arg(spelled(QString::fromUtf8(bytes)), spelled(expected));
    return std::nullopt;
}

// The slow comparisons: colours, the gutter, the pixels and the saved bytes.
std::optional<QString> compareAll(CodeTextEditor& editor, CodeIDEModel& model, const QString& path,
                                  const QString& expected)
{
    CodeEditorTextView* view = editor.textView();
    // What the event loop paints, as the user would see it; no repaint is forced.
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
                .arg(spelled(text.mid(i, 1)), spelled(text.mid(std::max<qsizetype>(0, i - 30), 60)),
                     view->foregroundAt(int(i)).name(),
                     CodeEditorTheme::color(CodeEditorTheme::Role(colors.at(i))).name());
    }

    // The gutter as last painted.
    std::vector<CodeLineNumberRulerView::LineLabel> labels = editor.ruler()->preparedLabels;
    const std::vector<CodeLineNumberRulerView::LineLabel> counted = labelsFromText(*view, text);
    if (!sameLabels(labels, counted))
        return QStringLiteral("the gutter shows %1, the lines in view are %2")
            .arg(spellLabels(labels), spellLabels(counted));

    // The pixels, read before anything else paints this editor; neither editor draws a caret.
    view->clearFocus();
    QImage textShown = shown(editor);
    QImage gutterShown = shownGutter(editor);

    auto fresh = shownEditor(editor.width(), editor.height());
    CodeEditorTextView* freshView = fresh->textView();
    fresh->setContent(text, editor.fileName(), QStringLiteral("/fresh"));
    // Its colours from a whole-text pass on the main thread, given to every block now: nothing to
    // wait for but the paint.
    fresh->applyHighlighting();
    QCoreApplication::processEvents();
    if (freshView->document()->blockCount() != view->document()->blockCount())
        return QStringLiteral("%1 lines on screen, a fresh editor shows %2")
            .arg(view->document()->blockCount())
            .arg(freshView->document()->blockCount());
    freshView->clearFocus();
    freshView->setSelectedRange(view->selectedRange());
    if (!scrollLike(*freshView, *view)) {
        // The view came where it is by a way the fresh editor cannot take (its lines were laid out
        // anew between scrolls, moving what the remainder is kept against). What it shows is
        // compared with a repaint of it as it stands; then both are put at the same place with no
        // remainder.
        editor.ruler()->repaint();
        view->viewport()->repaint();
        if (auto failure = pixelsDiffer(gutterShown, shownGutter(editor), QStringLiteral("gutter"),
                                        QStringLiteral("a repaint of it")))
            return failure;
        if (auto failure =
                pixelsDiffer(textShown, shown(editor), QStringLiteral("text"), QStringLiteral("a repaint of it")))
            return failure;
        scrollWithoutRemainder(*view, view->verticalScrollBar()->value());
        if (!scrollLike(*freshView, *view)) {
            // The blocks above are not as tall as a fresh editor's.
            QTextBlock mine = view->document()->firstBlock();
            for (QTextBlock theirs = freshView->document()->firstBlock(); mine.isValid() && theirs.isValid();
                 mine = mine.next(), theirs = theirs.next()) {
                const qreal height = view->blockHeight(mine);
                if (std::abs(height - freshView->blockHeight(theirs)) > 0.001)
                    return QStringLiteral("block %1 (\"%2\") is %3 px tall with %4 lines, in a fresh editor %5 with %6")
                        .arg(mine.blockNumber())
                        .arg(spelled(mine.text()))
                        .arg(height)
                        .arg(mine.layout()->lineCount())
                        .arg(freshView->blockHeight(theirs))
                        .arg(theirs.layout()->lineCount());
            }
            return QStringLiteral("a fresh editor cannot be scrolled to block %1 at %2 (scroll value %3 of %4)")
                .arg(view->firstVisibleTextBlock().blockNumber())
                .arg(view->visibleContentOffset().y())
                .arg(view->verticalScrollBar()->value())
                .arg(view->verticalScrollBar()->maximum());
        }
        textShown = shown(editor);
        gutterShown = shownGutter(editor);
        labels = editor.ruler()->preparedLabels;
    }
    const QImage freshText = shown(*fresh);
    const QImage freshGutter = shownGutter(*fresh);
    if (!sameLabels(labels, fresh->ruler()->preparedLabels))
        return QStringLiteral("the gutter shows %1, a fresh editor's %2")
            .arg(spellLabels(labels), spellLabels(fresh->ruler()->preparedLabels));
    const QString freshOne = QStringLiteral("a fresh editor's");
    if (auto failure = pixelsDiffer(gutterShown, freshGutter, QStringLiteral("gutter"), freshOne))
        return failure;
    if (auto failure = pixelsDiffer(textShown, freshText, QStringLiteral("text"), freshOne))
        return failure;
    fresh.reset();
    view->setFocus();
    return compareSaved(model, path, expected);
}

// Runs the steps in a new workspace and editor; the failure, if any, with the step it happened at.
std::optional<Failure> run(const std::vector<Step>& steps, Checks checks)
{
    QTemporaryDir folder;
    const QString root = folder.path() + QStringLiteral("/site");
    const QString path = root + QStringLiteral("/app.js");
    QDir().mkpath(root);
    TestFiles::writeFile(path, kOpened.toUtf8());
    CodeIDEModel model(WorkspaceTestKit::projectAt(root));
    model.selectFile(QUrl::fromLocalFile(path));
    if (!QTest::qWaitFor([&] { return !model.isLoadingFile(); }, 10000) || !model.isEditable() || !model.document())
        return Failure {0, QStringLiteral("app.js did not open: %1").arg(model.statusMessage())};
    if (model.content() != kOpened)
        return Failure {0, QStringLiteral("app.js opened as \"%1\"").arg(spelled(model.content()))};

    auto editor = shownEditor(520, 300);
    editor->showDocument(model.document(), QDir::cleanPath(path));
    CodeEditorTextView* view = editor->textView();
    view->setFocus();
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
                break;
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
                return Failure {i, QStringLiteral("step %1 (undo %2): the document gives \"%3\", the text is \"%4\"")
                                       .arg(i)
                                       .arg(step.size)
                                       .arg(spelled(view->textFromDocument()), spelled(halfway))};
            CodeTextEditor fresh;
            fresh.setContent(halfway, editor->fileName(), QStringLiteral("/halfway"));
            if (fresh.textView()->document()->blockCount() != view->document()->blockCount())
                return Failure {i, QStringLiteral("step %1 (undo %2): %3 lines on screen, a fresh editor shows %4")
                                       .arg(i)
                                       .arg(step.size)
                                       .arg(view->document()->blockCount())
                                       .arg(fresh.textView()->document()->blockCount())};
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
        case Kind::scroll: {
            QScrollBar* bar = view->verticalScrollBar();
            bar->setValue(int(step.at * bar->maximum()));
            break;
        }
        case Kind::findBar:
            // Shown and painted, then closed from its field as the user does.
            editor->showFindBar();
            QCoreApplication::processEvents();
            QTest::keyClick(editor->findBar()->field(), Qt::Key_Escape);
            if (editor->findBar()->isVisible())
                return Failure {i, QStringLiteral("step %1 (find bar): Escape left the find bar open").arg(i)};
            break;
        }
        if (view->isCompletionListVisible())
            QTest::keyClick(view, Qt::Key_Escape);
        const QString where = QStringLiteral("step %1 (%2): ").arg(i).arg(QString::fromLatin1(kindName(step.kind)));
        if (editor->text() != expected)
            return Failure {i, where + QStringLiteral("text \"%1\", typed \"%2\"")
                                           .arg(spelled(editor->text()), spelled(expected))};
        if (view->textFromDocument() != expected)
            return Failure {i, where + QStringLiteral("the document gives \"%1\"")
                                           .arg(spelled(view->textFromDocument()))};
        const bool viewStep = step.kind == Kind::resize || step.kind == Kind::scroll || step.kind == Kind::findBar;
        const bool check = (checks.every > 0 && i % size_t(checks.every) == size_t(checks.every) - 1)
            || (checks.afterView && viewStep) || ((checks.every > 0 || checks.atLast) && i + 1 == steps.size());
        if (check) {
            if (const std::optional<QString> failure = compareAll(*editor, model, path, expected))
                return Failure {i, where + *failure};
        }
    }
    // Everything undone gives the opened text; everything redone the typed text; each saved as it is.
    const size_t end = steps.size();
    while (view->document()->isUndoAvailable())
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    if (editor->text() != kOpened || view->textFromDocument() != kOpened)
        return Failure {end, QStringLiteral("after undoing everything: \"%1\"").arg(spelled(editor->text()))};
    if (const std::optional<QString> failure = compareSaved(model, path, kOpened))
        return Failure {end, QStringLiteral("after undoing everything: ") + *failure};
    while (view->document()->isRedoAvailable())
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    if (editor->text() != redone || view->textFromDocument() != redone)
        return Failure {end, QStringLiteral("after redoing everything: \"%1\"").arg(spelled(editor->text()))};
    if (const std::optional<QString> failure = compareSaved(model, path, redone))
        return Failure {end, QStringLiteral("after redoing everything: ") + *failure};
    return std::nullopt;
}

// Drops steps while the sequence still fails with `checks`.
std::vector<Step> shorten(std::vector<Step> steps, Checks checks)
{
    for (size_t chunk = steps.size() / 2; chunk >= 1; chunk /= 2) {
        for (size_t from = 0; from + chunk <= steps.size();) {
            std::vector<Step> shorter = steps;
            shorter.erase(shorter.begin() + qsizetype(from), shorter.begin() + qsizetype(from + chunk));
            if (run(shorter, checks))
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

TEST(CodeEditorRandomEdits, TextColoursGutterPixelsAndSavesFollowEverySequence)
{
    const int sequences = environmentNumber("KOVANI_RANDOM_EDIT_SEQUENCES", 5);
    const quint32 firstSeed = quint32(environmentNumber("KOVANI_RANDOM_EDIT_SEED", 20261213));
    const Checks checks {environmentNumber("KOVANI_RANDOM_EDIT_CHECK_EVERY", 20), true, true};
    constexpr int kSteps = 120;
    int failures = 0;
    for (int n = 0; n < sequences && failures < 3; ++n) {
        const quint32 seed = firstSeed + quint32(n);
        const std::vector<Step> steps = randomSteps(seed, kSteps);
        const std::optional<Failure> failure = run(steps, checks);
        if (!failure)
            continue;
        ++failures;
        // Shortened without the slow comparisons first; when only those fail, the steps up to the
        // failing one, compared after the last step alone.
        const Checks fast;
        const Checks lastOnly {0, false, true};
        std::vector<Step> shortest = steps;
        Checks shortestChecks = checks;
        if (run(steps, fast)) {
            shortest = shorten(steps, fast);
            shortestChecks = fast;
        } else {
            const size_t failing = std::min(failure->step + 1, steps.size());
            const std::vector<Step> upTo(steps.begin(), steps.begin() + qsizetype(failing));
            if (run(upTo, lastOnly)) {
                shortest = shorten(upTo, lastOnly);
                shortestChecks = lastOnly;
            }
        }
        const std::optional<Failure> again = run(shortest, shortestChecks);
        ADD_FAILURE() << "seed " << seed << " (KOVANI_RANDOM_EDIT_SEED=" << seed
                      << " KOVANI_RANDOM_EDIT_SEQUENCES=1): " << failure->message.toStdString()
                      << "\nshortened sequence (" << shortest.size() << " steps"
                      << (again ? ", failing with: " + again->message.toStdString() : std::string()) << "):\n"
                      << describe(shortest).toStdString();
    }
}
