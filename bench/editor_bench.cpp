// The code editor on generated PHP/HTML files of 100 KB, 1 MB, 5 MB and 20 MB, offscreen, in
// sections (--section=):
// - table: opening (text set and first highlight painted), keystrokes in the middle (key event to repaint,
//   typed in bursts a little faster than the highlight's delay, with the debounced highlight landing
//   between bursts), and a whole-text highlight (the matching pass and applying its colours), beside
//   a bare QPlainTextEdit;
// - keys: processor time per keystroke (every thread) with keys spaced past the highlight's delay,
//   so the highlight each key causes is counted, and the first key after opening, beside a
//   QPlainTextEdit with a per-block QSyntaxHighlighter of the same rules (the floor);
// - completion: the completion and closing-tag keys (a typed "<", keys while the list is open, ">",
//   Control+Space, plain keys), beside a plain key of the bare widget;
// - undo: undo of 100 separate edits and the highlight that follows, beside the floor's undo of the
//   same edits (its highlighter re-colouring them);
// - open: the text shown, and its first colours shown, beside this editor's figures of today.
// A summary of the targets, held or not, ends the run.
#include "BenchEditorText.h"
#include "workspace/CodeEditorTheme.h"
#include "workspace/CodeHighlightState.h"
#include "workspace/CodeSyntaxHighlighter.h"
#include "workspace/CodeTextEditor.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>

using namespace BenchEditorText;

namespace {

struct Figures {
    double open = 0;
    double keystroke = 0;
    double worstKeystroke = 0;
    double highlight = 0;
    double matching = 0;
};

Figures measureEditor(const QString& text, const QString& fileName, int rounds)
{
    std::vector<double> opens, keys, highlights, matches;
    for (int round = 0; round < rounds; ++round) {
        CodeTextEditor editor;
        editor.resize(1000, 800);
        editor.show();
        wait(50);
        QPlainTextEdit* view = editor.textView();
        view->setFocus();
        // Open: the text set, its first highlight applied (the first line coloured) and painted.
        opens.push_back(millisecondsOf([&] {
            editor.setContent(text, fileName, QStringLiteral("/bench/") + fileName);
            waitFor([&] { return firstColorsShown(view); }, 60000);
            view->viewport()->repaint();
        }));
        wait(20);

        placeCaret(view, text.size() / 2);
        view->viewport()->repaint();
        typeBursts(view, view->viewport(), &keys);
        waitFor([&] { return !editor.isHighlightPending(); }, 60000);
        // The debounced highlight as the editor runs it, after one more key: the matching pass (off
        // the main thread), then applying its colours to the blocks that changed and repainting (on it).
        typeKey(view);
        const QString edited = editor.text();
        QByteArray colors;
        matches.push_back(millisecondsOf([&] { colors = EditorAccess::wholeTextColors(edited, fileName); }));
        highlights.push_back(millisecondsOf([&] {
            EditorAccess::applyWholeTextColors(editor, colors);
            view->viewport()->repaint();
        }));
        waitFor([&] { return !editor.isHighlightPending(); }, 60000);
    }
    const double matching = median(matches);
    const double mainThread = median(highlights);
    return {median(opens), median(keys), worst(keys), matching + mainThread, matching};
}

Figures measureBare(const QString& text, int rounds, bool configured)
{
    std::vector<double> opens, keys;
    for (int round = 0; round < rounds; ++round) {
        std::unique_ptr<QPlainTextEdit> owned;
        if (configured)
            owned = std::make_unique<ConfiguredPlainTextEdit>(text.count(u'\n') + 1);
        else
            owned = std::make_unique<QPlainTextEdit>();
        QPlainTextEdit& edit = *owned;
        edit.resize(1000, 800);
        edit.show();
        wait(50);
        edit.setFocus();
        opens.push_back(millisecondsOf([&] {
            edit.setPlainText(text);
            QCoreApplication::processEvents();
            edit.viewport()->repaint();
        }));
        wait(20);
        placeCaret(&edit, text.size() / 2);
        edit.viewport()->repaint();
        typeBursts(&edit, edit.viewport(), &keys);
    }
    return {median(opens), median(keys), worst(keys), 0, 0};
}

// The floor of the highlighted keystroke: the same rules matched block by block as Qt's syntax
// highlighter example does, block comments carried from block to block.
class PerBlockHighlighter : public QSyntaxHighlighter {
public:
    PerBlockHighlighter(QTextDocument* document, const QString& fileName)
        : QSyntaxHighlighter(document)
        , m_commentStart(QStringLiteral("/*"))
        , m_commentEnd(QStringLiteral("*/"))
    {
        for (const CodeSyntaxHighlighter::Rule& rule : CodeSyntaxHighlighter::rulesFor(fileName)) {
            QTextCharFormat format;
            format.setForeground(CodeEditorTheme::color(rule.color));
            m_rules.push_back({CodeSyntaxHighlighter::compile(rule.pattern, rule.options), format});
        }
        m_comment.setForeground(CodeEditorTheme::comment());
    }

protected:
    void highlightBlock(const QString& text) override
    {
        for (const auto& [re, format] : m_rules) {
            for (auto it = re.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                setFormat(int(m.capturedStart()), int(m.capturedLength()), format);
            }
        }
        setCurrentBlockState(0);
        qsizetype start = previousBlockState() == 1 ? 0 : text.indexOf(m_commentStart);
        while (start >= 0) {
            const qsizetype end = text.indexOf(m_commentEnd, start);
            qsizetype length;
            if (end < 0) {
                setCurrentBlockState(1);
                length = text.size() - start;
            } else {
                length = end - start + m_commentEnd.size();
            }
            setFormat(int(start), int(length), m_comment);
            start = text.indexOf(m_commentStart, start + length);
        }
    }

private:
    std::vector<std::pair<QRegularExpression, QTextCharFormat>> m_rules;
    QString m_commentStart;
    QString m_commentEnd;
    QTextCharFormat m_comment;
};

// Keys spaced past the highlight's delay.
constexpr int kSpacedKeys = 9;
constexpr int kSpacingMs = 120;

Cost medianCost(const std::vector<Cost>& costs)
{
    std::vector<double> cpu, wall;
    for (const Cost& c : costs) {
        cpu.push_back(c.cpu);
        wall.push_back(c.wall);
    }
    return {median(cpu), median(wall)};
}

Cost operator+(const Cost& a, const Cost& b) { return {a.cpu + b.cpu, a.wall + b.wall}; }

std::unique_ptr<CodeTextEditor> openedEditor(const QString& text, const QString& fileName)
{
    auto editor = std::make_unique<CodeTextEditor>();
    editor->resize(1000, 800);
    editor->show();
    idleFor(50);
    editor->textView()->setFocus();
    editor->setContent(text, fileName, QStringLiteral("/bench/") + fileName);
    idleUntil([&] { return EditorAccess::isSettled(*editor); }, 600000);
    editor->textView()->viewport()->repaint();
    return editor;
}

// The floor: a QPlainTextEdit set up alike, holding the text with the per-block highlighter's
// colours, painted.
struct Floor {
    Floor(const QString& text, const QString& fileName)
        : edit(text.count(u'\n') + 1)
    {
        edit.resize(1000, 800);
        edit.show();
        idleFor(50);
        edit.setFocus();
        edit.setPlainText(text);
        // The highlighter's first pass runs on the next turn of the event loop.
        highlighter = std::make_unique<PerBlockHighlighter>(edit.document(), fileName);
        waitFor([&] { return firstColorsShown(&edit); }, 600000);
        QCoreApplication::processEvents();
        edit.viewport()->repaint();
    }

    ConfiguredPlainTextEdit edit;
    std::unique_ptr<PerBlockHighlighter> highlighter;
};

// Processor time of keys typed in the middle, each with the highlight it causes (after the
// editor's delay) landing and painted. The first is the first key after the text was opened and
// its colours landed.
std::vector<Cost> editorSpacedKeys(const QString& text, const QString& fileName)
{
    std::unique_ptr<CodeTextEditor> editor = openedEditor(text, fileName);
    QPlainTextEdit* view = editor->textView();
    placeCaret(view, text.indexOf(QStringLiteral("Hello"), text.size() / 2));
    view->viewport()->repaint();
    idleFor(kSpacingMs);
    std::vector<Cost> costs;
    for (int k = 0; k < kSpacedKeys; ++k) {
        costs.push_back(costOf([&] {
            typeKey(view);
            view->viewport()->repaint();
            idleUntil([&] { return !editor->isHighlightPending(); }, 600000);
            view->viewport()->repaint();
        }));
        idleFor(kSpacingMs);
    }
    return costs;
}

// The same keys in the floor, whose highlighter re-colours the block at each key.
std::vector<Cost> floorSpacedKeys(const QString& text, const QString& fileName)
{
    Floor floor(text, fileName);
    QPlainTextEdit& edit = floor.edit;
    placeCaret(&edit, text.indexOf(QStringLiteral("Hello"), text.size() / 2));
    edit.viewport()->repaint();
    idleFor(kSpacingMs);
    std::vector<Cost> costs;
    for (int k = 0; k < kSpacedKeys; ++k) {
        costs.push_back(costOf([&] {
            typeKey(&edit);
            edit.viewport()->repaint();
            QCoreApplication::processEvents();
            edit.viewport()->repaint();
        }));
        idleFor(kSpacingMs);
    }
    return costs;
}

struct KeyFigures {
    Cost perKey;      // the keys after the first
    Cost floorPerKey;
    Cost first;       // the first key after opening
    Cost floorFirst;
};

// Each round opens the text anew in the editor and in the floor, taking turns.
KeyFigures measureKeys(const QString& text, const QString& fileName, int rounds)
{
    std::vector<Cost> keys, floorKeys, firsts, floorFirsts;
    for (int round = 0; round < rounds; ++round) {
        const std::vector<Cost> editor = editorSpacedKeys(text, fileName);
        firsts.push_back(editor.front());
        keys.insert(keys.end(), editor.begin() + 1, editor.end());
        const std::vector<Cost> floor = floorSpacedKeys(text, fileName);
        floorFirsts.push_back(floor.front());
        floorKeys.insert(floorKeys.end(), floor.begin() + 1, floor.end());
    }
    return {medianCost(keys), medianCost(floorKeys), medianCost(firsts), medianCost(floorFirsts)};
}

struct CompletionFigures {
    Cost openTag;    // "<", the list of tag names opening
    Cost listKey;    // a key while that list is open
    Cost closeTag;   // ">" ending an opening tag: the closing tag inserted
    Cost controlSpace; // Control+Space after part of a word: the document's words
    Cost wordListKey;  // a key while the list of the document's words is open
    Cost plainKey;
    bool listsShown = false;
};

// One key and what it posts (the list opening on the next turn), painted; the highlight it causes
// lands before the next key and is not counted.
Cost completionKey(CodeTextEditor& editor, int key, Qt::KeyboardModifiers modifiers, const QString& typed)
{
    QPlainTextEdit* view = editor.textView();
    const Cost cost = costOf([&] {
        sendKey(view, key, modifiers, typed);
        QCoreApplication::processEvents();
        view->viewport()->repaint();
    });
    idleUntil([&] { return !editor.isHighlightPending(); }, 600000);
    idleFor(kSpacingMs);
    return cost;
}

CompletionFigures measureCompletion(CodeTextEditor& editor, const QString& text)
{
    QPlainTextEdit* view = editor.textView();
    CompletionFigures f;
    std::vector<Cost> openTag, listKey, closeTag, controlSpace, wordListKey, plain;
    bool shown = true;
    for (int round = 0; round < 5; ++round) {
        // At the start of a line between two tags, in the middle of the text.
        const qsizetype line = text.indexOf(QStringLiteral("\n<div"), text.size() / 2 + round * 4000) + 1;
        placeCaret(view, line);
        idleFor(kSpacingMs);
        openTag.push_back(completionKey(editor, Qt::Key_Less, Qt::NoModifier, QStringLiteral("<")));
        shown = shown && EditorAccess::isCompletionListShown(editor);
        listKey.push_back(completionKey(editor, Qt::Key_S, Qt::NoModifier, QStringLiteral("s")));
        listKey.push_back(completionKey(editor, Qt::Key_E, Qt::NoModifier, QStringLiteral("e")));
        shown = shown && EditorAccess::isCompletionListShown(editor);
        completionKey(editor, Qt::Key_Escape, Qt::NoModifier, QString());
        closeTag.push_back(completionKey(editor, Qt::Key_Greater, Qt::NoModifier, QStringLiteral(">")));
        plain.push_back(completionKey(editor, Qt::Key_U, Qt::ShiftModifier, QStringLiteral("U")));
        plain.push_back(completionKey(editor, Qt::Key_S, Qt::NoModifier, QStringLiteral("s")));
        controlSpace.push_back(completionKey(editor, Qt::Key_Space, Qt::ControlModifier, QString()));
        shown = shown && EditorAccess::isCompletionListShown(editor);
        wordListKey.push_back(completionKey(editor, Qt::Key_E, Qt::NoModifier, QStringLiteral("e")));
        shown = shown && EditorAccess::isCompletionListShown(editor);
        completionKey(editor, Qt::Key_Escape, Qt::NoModifier, QString());
    }
    f.openTag = medianCost(openTag);
    f.listKey = medianCost(listKey);
    f.closeTag = medianCost(closeTag);
    f.controlSpace = medianCost(controlSpace);
    f.wordListKey = medianCost(wordListKey);
    f.plainKey = medianCost(plain);
    f.listsShown = shown;
    return f;
}

Cost measureBarePlainKey(const QString& text)
{
    ConfiguredPlainTextEdit edit(text.count(u'\n') + 1);
    edit.resize(1000, 800);
    edit.show();
    idleFor(50);
    edit.setFocus();
    edit.setPlainText(text);
    QCoreApplication::processEvents();
    placeCaret(&edit, text.indexOf(QStringLiteral("\n<div"), text.size() / 2) + 1);
    edit.viewport()->repaint();
    std::vector<Cost> costs;
    for (int k = 0; k < 10; ++k) {
        costs.push_back(costOf([&] {
            sendKey(&edit, Qt::Key_S, Qt::NoModifier, QStringLiteral("s"));
            QCoreApplication::processEvents();
            edit.viewport()->repaint();
        }));
        idleFor(20);
    }
    return medianCost(costs);
}

constexpr int kUndoEdits = 100;
// Rounds of undo, the editor's and the floor's taking turns, so that a change in the machine's
// load meets both; the medians are printed.
constexpr int kUndoRounds = 5;

// The widget's window active and the widget focused, as when the user types into it.
void focusForTyping(QWidget* widget)
{
    widget->window()->activateWindow();
    widget->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
}

// 100 separate edits spread over the text.
void makeSeparateEdits(QPlainTextEdit* edit, qsizetype size)
{
    for (int i = 0; i < kUndoEdits; ++i) {
        placeCaret(edit, size * (i + 1) / (kUndoEdits + 1));
        sendKey(edit, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
        QCoreApplication::processEvents();
    }
}

// Undoes the edits one by one (each key to repaint); `after` gets what `settle` then does (the
// editor's debounced highlight landing and painted).
Cost undoEdits(QPlainTextEdit* edit, const std::function<void()>& settle, Cost* after)
{
    settle();
    const Cost cost = costOf([&] {
        for (int i = 0; i < kUndoEdits; ++i) {
            sendKey(edit, Qt::Key_Z, Qt::ControlModifier, QString());
            QCoreApplication::processEvents();
            edit->viewport()->repaint();
        }
    });
    *after = costOf(settle);
    return cost;
}

// Redoes them for the next round.
void redoEdits(QPlainTextEdit* edit, const std::function<void()>& settle)
{
    for (int i = 0; i < kUndoEdits; ++i) {
        sendKey(edit, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, QString());
        QCoreApplication::processEvents();
    }
    settle();
}

struct UndoFigures {
    Cost editorUndo;  // the undo keys
    Cost editorAfter; // the debounced highlight after the last one, landed and painted
    Cost editor;      // both, per round
    Cost floorUndo;   // the floor's undo keys, its highlighter re-colouring the undone blocks
    Cost floor;       // with what is left after the last one, per round
    bool restored = true;
};

UndoFigures measureUndo(const QString& text, const QString& fileName)
{
    UndoFigures f;
    std::unique_ptr<CodeTextEditor> editor = openedEditor(text, fileName);
    QPlainTextEdit* view = editor->textView();
    const auto settleEditor = [&] {
        idleUntil([&] { return !editor->isHighlightPending(); }, 600000);
        view->viewport()->repaint();
    };
    makeSeparateEdits(view, text.size());

    Floor floor(text, fileName);
    QPlainTextEdit* edit = &floor.edit;
    const auto settleFloor = [&] {
        QCoreApplication::processEvents();
        edit->viewport()->repaint();
    };
    makeSeparateEdits(edit, text.size());

    const qsizetype edited = text.size() + kUndoEdits;
    std::vector<Cost> editorUndo, editorAfter, editorTotal, floorUndo, floorTotal;
    for (int round = 0; round < kUndoRounds; ++round) {
        if (round > 0) {
            redoEdits(view, settleEditor);
            redoEdits(edit, settleFloor);
        }
        // Lines end in LF alone: the document holds as many characters as the text, and one more.
        f.restored = f.restored && view->document()->characterCount() == edited + 1
            && edit->document()->characterCount() == edited + 1;
        focusForTyping(view);
        Cost after;
        const Cost undo = undoEdits(view, settleEditor, &after);
        editorUndo.push_back(undo);
        editorAfter.push_back(after);
        editorTotal.push_back(undo + after);
        f.restored = f.restored && editor->text() == text;
        focusForTyping(edit);
        Cost floorAfter;
        const Cost floorCost = undoEdits(edit, settleFloor, &floorAfter);
        floorUndo.push_back(floorCost);
        floorTotal.push_back(floorCost + floorAfter);
        f.restored = f.restored && edit->document()->characterCount() == text.size() + 1;
    }
    f.editorUndo = medianCost(editorUndo);
    f.editorAfter = medianCost(editorAfter);
    f.editor = medianCost(editorTotal);
    f.floorUndo = medianCost(floorUndo);
    f.floor = medianCost(floorTotal);
    return f;
}

// Opening, wall time in ms: the text set and painted ("open"), then its first colours landed and
// painted ("first colours", counted from the same start).
struct OpenFigures {
    double open = 0;
    double colors = 0;
    double floorOpen = 0;
    double floorColors = 0;
};

OpenFigures measureOpen(const QString& text, const QString& fileName, int rounds)
{
    std::vector<double> opens, colors, floorOpens, floorColors;
    for (int round = 0; round < rounds; ++round) {
        {
            CodeTextEditor editor;
            editor.resize(1000, 800);
            editor.show();
            wait(50);
            QPlainTextEdit* view = editor.textView();
            view->setFocus();
            QElapsedTimer timer;
            timer.start();
            editor.setContent(text, fileName, QStringLiteral("/bench/") + fileName);
            view->viewport()->repaint();
            opens.push_back(double(timer.nsecsElapsed()) / 1e6);
            waitFor([&] { return firstColorsShown(view); }, 600000);
            view->viewport()->repaint();
            colors.push_back(double(timer.nsecsElapsed()) / 1e6);
            // Nothing left running into the next round.
            idleUntil([&] { return EditorAccess::isSettled(editor); }, 600000);
        }
        {
            ConfiguredPlainTextEdit edit(text.count(u'\n') + 1);
            edit.resize(1000, 800);
            edit.show();
            wait(50);
            edit.setFocus();
            QElapsedTimer timer;
            timer.start();
            edit.setPlainText(text);
            edit.viewport()->repaint();
            floorOpens.push_back(double(timer.nsecsElapsed()) / 1e6);
            PerBlockHighlighter highlighter(edit.document(), fileName);
            waitFor([&] { return firstColorsShown(&edit); }, 600000);
            edit.viewport()->repaint();
            floorColors.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    return {median(opens), median(colors), median(floorOpens), median(floorColors)};
}

// Opening on this machine before the editor kept one document per file (commit 808d740), wall
// time in ms, with the floor's open of the same runs: means of three runs of the open section at
// 1 MB and 5 MB, of two at 100 KB; at 20 MB one run (another took 28 s to its first colours).
// The machine is shared, so its load moves every figure: "no slower than today" compares each
// figure's ratio to the floor's open of its own run.
struct OpenToday {
    const char* size;
    double open;
    double colors;
    double floorOpen;
};
constexpr OpenToday kOpenToday[] = {
    {"100 KB", 10.9, 21.2, 8.1},
    {"1 MB", 77.4, 106.2, 72.2},
    {"5 MB", 451.3, 581.4, 456.5},
    {"20 MB", 2146.4, 2645.1, 2261.9},
};
// Run-to-run spread of those ratios: within it, a figure counts as no slower.
constexpr double kOpenNoise = 1.15;

const OpenToday* openToday(const QString& size)
{
    for (const OpenToday& today : kOpenToday) {
        if (size == QLatin1String(today.size))
            return &today;
    }
    return nullptr;
}

// Targets.
constexpr double kWithinFloor = 2.0;
constexpr double kSameRatio = 1.25;
constexpr double kCompletionKeyMs = 8.0;

// What was measured, by size label, for the summary.
struct Results {
    std::map<QString, KeyFigures> keys;
    std::map<QString, CompletionFigures> completion;
    std::map<QString, UndoFigures> undo;
    std::map<QString, OpenFigures> open;
};

// The 1 MB and 5 MB ratios of processor time per key: held when the 5 MB one is at most kSameRatio
// times the 1 MB one, or when both are within the floor target.
struct Growth {
    double ratio1 = 0;
    double ratio5 = 0;
    double quotient = 0;
    bool held = false;
    const char* rule = "";
};

Growth growthOf(const KeyFigures& oneMegabyte, const KeyFigures& fiveMegabytes)
{
    Growth g;
    g.ratio1 = oneMegabyte.perKey.cpu / oneMegabyte.floorPerKey.cpu;
    g.ratio5 = fiveMegabytes.perKey.cpu / fiveMegabytes.floorPerKey.cpu;
    g.quotient = g.ratio5 / g.ratio1;
    if (g.quotient <= kSameRatio) {
        g.held = true;
        g.rule = "rule applied: the 5 MB ratio at most 1.25x the 1 MB ratio";
    } else if (g.ratio1 <= kWithinFloor && g.ratio5 <= kWithinFloor) {
        g.held = true;
        g.rule = "rule applied: both ratios within 2x";
    } else {
        g.rule = "neither rule: 5 MB ratio above 1.25x the 1 MB ratio, and not both within 2x";
    }
    return g;
}

void printVerdict(std::optional<bool> held, const char* target, const QString& figures)
{
    const char* verdict = !held ? "-" : *held ? "held" : "NOT held";
    std::printf("  %-9s %-58s %s\n", verdict, target, qPrintable(figures));
}

void printSummary(const Results& r)
{
    std::printf("\nSummary (targets at 1 MB and 5 MB; floor: QPlainTextEdit set up alike with a per-block\n"
                "QSyntaxHighlighter of the same rules; processor time unless said; \"-\": not measured in this run)\n");
    const QString sizes[] = {QStringLiteral("1 MB"), QStringLiteral("5 MB")};
    for (const QString& size : sizes) {
        const QByteArray target = "first key after opening within 2x the floor's, " + size.toLatin1();
        const auto it = r.keys.find(size);
        if (it == r.keys.end()) {
            printVerdict(std::nullopt, target.constData(), QString());
            continue;
        }
        const double x = it->second.first.cpu / it->second.floorFirst.cpu;
        printVerdict(x <= kWithinFloor, target.constData(),
                     QString::asprintf("%.2f ms, floor %.2f ms: %.2fx", it->second.first.cpu,
                                       it->second.floorFirst.cpu, x));
    }
    for (const QString& size : sizes) {
        const QByteArray target = "time per key (spaced past the delay) within 2x, " + size.toLatin1();
        const auto it = r.keys.find(size);
        if (it == r.keys.end()) {
            printVerdict(std::nullopt, target.constData(), QString());
            continue;
        }
        const double x = it->second.perKey.cpu / it->second.floorPerKey.cpu;
        printVerdict(x <= kWithinFloor, target.constData(),
                     QString::asprintf("%.2f ms, floor %.2f ms: %.2fx", it->second.perKey.cpu,
                                       it->second.floorPerKey.cpu, x));
    }
    {
        const char* target = "the same ratio per key at 1 MB and 5 MB";
        const auto one = r.keys.find(sizes[0]);
        const auto five = r.keys.find(sizes[1]);
        if (one == r.keys.end() || five == r.keys.end()) {
            printVerdict(std::nullopt, target, QStringLiteral("(needs both sizes in one run)"));
        } else {
            const Growth g = growthOf(one->second, five->second);
            printVerdict(g.held, target,
                         QString::asprintf("%.2fx at 1 MB, %.2fx at 5 MB, quotient %.2f (%s)", g.ratio1, g.ratio5,
                                           g.quotient, g.rule));
        }
    }
    for (const QString& size : sizes) {
        const QByteArray target = "undo of 100 edits and the highlight after within 2x, " + size.toLatin1();
        const auto it = r.undo.find(size);
        if (it == r.undo.end()) {
            printVerdict(std::nullopt, target.constData(), QString());
            continue;
        }
        const double x = it->second.editor.cpu / it->second.floor.cpu;
        printVerdict(x <= kWithinFloor && it->second.restored, target.constData(),
                     QString::asprintf("%.1f ms, floor %.1f ms: %.2fx%s", it->second.editor.cpu, it->second.floor.cpu,
                                       x, it->second.restored ? "" : " (text not restored)"));
    }
    {
        const char* target = "typed keys, \"<\", \">\", Control+Space under 8 ms, 5 MB";
        const auto it = r.completion.find(sizes[1]);
        if (it == r.completion.end()) {
            printVerdict(std::nullopt, target, QString());
        } else {
            const CompletionFigures& f = it->second;
            const std::pair<const char*, Cost> keys[] = {{"typed <", f.openTag},      {"list key", f.listKey},
                                                         {"typed >", f.closeTag},     {"Ctrl+Space", f.controlSpace},
                                                         {"words key", f.wordListKey}, {"plain key", f.plainKey}};
            const auto* slowest = &keys[0];
            for (const auto& key : keys) {
                if (std::max(key.second.cpu, key.second.wall) > std::max(slowest->second.cpu, slowest->second.wall))
                    slowest = &key;
            }
            const bool held = std::max(slowest->second.cpu, slowest->second.wall) < kCompletionKeyMs && f.listsShown;
            printVerdict(held, target,
                         QString::asprintf("slowest: %s %.2f ms cpu / %.2f ms wall%s", slowest->first,
                                           slowest->second.cpu, slowest->second.wall,
                                           f.listsShown ? "" : " (a list did not open)"));
        }
    }
    for (int which = 0; which < 2; ++which) {
        for (const QString& size : sizes) {
            const QByteArray target =
                QByteArray(which == 0 ? "open" : "first colours") + " no slower than today, " + size.toLatin1();
            const auto it = r.open.find(size);
            const OpenToday* today = openToday(size);
            if (it == r.open.end() || !today) {
                printVerdict(std::nullopt, target.constData(), QString());
                continue;
            }
            const double now = which == 0 ? it->second.open : it->second.colors;
            const double before = which == 0 ? today->open : today->colors;
            const double ratio = now / it->second.floorOpen;
            const double todayRatio = before / today->floorOpen;
            printVerdict(ratio <= todayRatio * kOpenNoise, target.constData(),
                         QString::asprintf("%.1f ms wall, today %.1f ms; %.2fx the floor's open, today %.2fx (held "
                                           "up to %.2f times today's ratio)",
                                           now, before, ratio, todayRatio, kOpenNoise));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString fileName = QStringLiteral("profile.blade.php");
    std::printf("Code editor, generated PHP/HTML (%s: PHP, HTML, string and comment rules), medians in ms\n",
                qPrintable(fileName));
    struct Size {
        const char* label;
        qsizetype bytes;
        int rounds;
        int keyRounds; // of the keys section, each opening the text anew
    };
    const Size sizes[] = {{"100 KB", 100 * 1024, 5, 3},
                          {"1 MB", 1024 * 1024, 5, 3},
                          {"5 MB", 5 * 1024 * 1024, 3, 3},
                          {"20 MB", 20 * 1024 * 1024, 1, 1}};
    // "--rules" prints the time of each rule on the 1 MB file.
    if (argc > 1 && QByteArray(argv[1]) == "--rules") {
        const QString text = generated(1024 * 1024);
        for (const CodeSyntaxHighlighter::Rule& rule : CodeSyntaxHighlighter::rulesFor(fileName)) {
            int matches = 0;
            double ms = 1e9;
            for (int round = 0; round < 5; ++round) {
                matches = 0;
                ms = std::min(ms, millisecondsOf([&] {
                    const QRegularExpression re = CodeSyntaxHighlighter::compile(rule.pattern, rule.options);
                    for (auto it = re.globalMatch(text); it.hasNext(); it.next())
                        ++matches;
                }));
            }
            std::printf("%8.1f ms %7d  %s\n", ms, matches, qPrintable(rule.pattern.left(60)));
        }
        return 0;
    }
    // "--state" prints the time of a whole-text pass and of making the kept matches, rule by rule,
    // on the 1 MB file.
    if (argc > 1 && QByteArray(argv[1]) == "--state") {
        const QString text = generated(1024 * 1024);
        for (const CodeSyntaxHighlighter::Rule& rule : CodeSyntaxHighlighter::rulesFor(fileName)) {
            const QString name = rule.pattern.endsWith(u'$') ? QStringLiteral("x.txt") : QStringLiteral("x.txt");
            (void)name;
            const double pass = millisecondsOf([&] {
                const QRegularExpression& re = CodeSyntaxHighlighter::compiled(rule);
                for (auto it = re.globalMatch(text); it.hasNext(); it.next()) {
                }
            });
            std::printf("%8.1f ms pass  %s\n", pass, qPrintable(rule.pattern.left(60)));
        }
        const double whole = millisecondsOf([&] { CodeHighlightState state(text, fileName); });
        std::printf("kept matches, all rules side by side: %.1f ms\n", whole);
        return 0;
    }
    // "--compile" prints the time to compile and first use every rule of the file name.
    if (argc > 1 && QByteArray(argv[1]) == "--compile") {
        double best = 1e9;
        for (int round = 0; round < 5; ++round) {
            best = std::min(best, millisecondsOf([&] {
                for (const CodeSyntaxHighlighter::Rule& rule : CodeSyntaxHighlighter::rulesFor(fileName))
                    CodeSyntaxHighlighter::compile(rule.pattern, rule.options).match(QStringLiteral("x"));
            }));
        }
        std::printf("compile and first match of every rule: %.2f ms\n", best);
        return 0;
    }
    // "--size=1 MB" measures one size only, "--size=1 MB,5 MB" those two; "--section=table", or
    // "keys", "completion", "undo", "open", or a list of them, those sections only.
    QStringList onlySizes;
    QStringList sections;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]).startsWith("--size="))
            onlySizes = QString::fromLocal8Bit(argv[i] + 7).split(u',', Qt::SkipEmptyParts);
        if (QByteArray(argv[i]).startsWith("--section="))
            sections = QString::fromLocal8Bit(argv[i] + 10).split(u',', Qt::SkipEmptyParts);
    }
    for (QString& size : onlySizes)
        size = size.trimmed();
    auto wanted = [&](const char* name) { return sections.isEmpty() || sections.contains(QLatin1String(name)); };
    auto measured = [&](const Size& size) {
        return onlySizes.isEmpty() || onlySizes.contains(QLatin1String(size.label));
    };
    Results results;

    if (wanted("table")) {
        std::printf("open: text set, its first highlight applied and painted; keystroke: key event to repaint (median\n"
                    "and worst of %d keys typed in %d bursts, %d ms apart, the debounced highlight landing between\n"
                    "bursts); highlight: the debounced highlight, whole: matching (off the main thread in the editor)\n"
                    "plus the main thread's share (applying the colours of the changed blocks, repaint). Floor: a bare\n"
                    "QPlainTextEdit in the same run (open = setPlainText and paint); \"set up alike\": one with the\n"
                    "editor's font, wrapping and margins, its ratios the editor's against it.\n",
                    kBursts * kKeysPerBurst, kBursts, kKeyGapMs);
        std::printf("%-8s %-16s %10s %7s %10s %7s %10s %7s %12s %12s %12s\n", "size", "widget", "open", "x",
                    "keystroke", "x", "worst key", "x", "highlight", "matching", "main thread");
    }
    for (const Size& size : sizes) {
        if (!wanted("table"))
            break;
        if (!measured(size))
            continue;
        const QString text = generated(size.bytes);
        const Figures editor = measureEditor(text, fileName, size.rounds);
        const Figures bare = measureBare(text, size.rounds, false);
        const Figures configured = measureBare(text, size.rounds, true);
        std::printf("%-8s %-16s %10.1f %6.2fx %10.2f %6.2fx %10.2f %6.2fx %12.1f %12.1f %12.1f\n", size.label,
                    "CodeTextEditor", editor.open, editor.open / bare.open, editor.keystroke,
                    editor.keystroke / bare.keystroke, editor.worstKeystroke, editor.worstKeystroke / bare.worstKeystroke,
                    editor.highlight, editor.matching, editor.highlight - editor.matching);
        std::printf("%-8s %-16s %10.1f %7s %10.2f %7s %10.2f %7s %12s %12s %12s\n", size.label, "QPlainTextEdit (floor)",
                    bare.open, "", bare.keystroke, "", bare.worstKeystroke, "", "-", "-", "-");
        std::printf("%-8s %-16s %10.1f %6.2fx %10.2f %6.2fx %10.2f %6.2fx %12s %12s %12s\n", size.label,
                    "  set up alike", configured.open, editor.open / configured.open, configured.keystroke,
                    editor.keystroke / configured.keystroke, configured.worstKeystroke,
                    editor.worstKeystroke / configured.worstKeystroke, "-", "-", "-");
        std::fflush(stdout);
    }

    if (wanted("keys")) {
        std::printf("\nProcessor time per keystroke (ms, every thread), the highlight it causes landing and painted, keys\n"
                    "%d ms apart (past the highlight's delay): \"per key\" the median of the keys after the first, \"first\"\n"
                    "the median of the first key after the text was opened and its colours landed; %d keys a round, the\n"
                    "text opened anew each round, the editor and the floor taking turns. Floor: QPlainTextEdit set up\n"
                    "alike with a per-block QSyntaxHighlighter of the same rules. Targets at 1 MB and 5 MB: per key and\n"
                    "first key within 2x the floor's; the per-key ratio the same at 1 MB and 5 MB (held when the 5 MB\n"
                    "ratio is at most 1.25x the 1 MB ratio, or both are within 2x).\n",
                    kSpacingMs, kSpacedKeys);
        std::printf("%-8s %12s %12s %8s %12s %12s %12s %12s %8s\n", "size", "per key cpu", "floor cpu", "x",
                    "editor wall", "floor wall", "first", "floor first", "x");
    }
    for (const Size& size : sizes) {
        if (!wanted("keys"))
            break;
        if (!measured(size))
            continue;
        const QString text = generated(size.bytes);
        const KeyFigures f = measureKeys(text, fileName, size.keyRounds);
        results.keys[QLatin1String(size.label)] = f;
        std::printf("%-8s %12.2f %12.2f %7.2fx %12.2f %12.2f %12.2f %12.2f %7.2fx\n", size.label, f.perKey.cpu,
                    f.floorPerKey.cpu, f.perKey.cpu / f.floorPerKey.cpu, f.perKey.wall, f.floorPerKey.wall, f.first.cpu,
                    f.floorFirst.cpu, f.first.cpu / f.floorFirst.cpu);
        std::fflush(stdout);
    }
    if (results.keys.count(QStringLiteral("1 MB")) && results.keys.count(QStringLiteral("5 MB"))) {
        const Growth g = growthOf(results.keys[QStringLiteral("1 MB")], results.keys[QStringLiteral("5 MB")]);
        std::printf("per-key ratio: %.2fx at 1 MB, %.2fx at 5 MB, quotient %.2f: %s (%s)\n", g.ratio1, g.ratio5,
                    g.quotient, g.held ? "held" : "NOT held", g.rule);
    }

    if (wanted("completion")) {
        std::printf("\nCompletion and closing-tag keys (ms, processor time / wall time, median; key event and what it\n"
                    "posts, painted). Floor: a plain key of a bare QPlainTextEdit set up alike. Target at 5 MB: every\n"
                    "key under 8 ms, processor and wall time.\n");
        std::printf("%-8s %13s %13s %13s %13s %13s %13s %13s\n", "size", "typed <", "list key", "typed >", "Ctrl+Space",
                    "words key", "plain key", "floor key");
    }
    for (const Size& size : sizes) {
        if (!wanted("completion"))
            break;
        if (!measured(size))
            continue;
        const QString text = generated(size.bytes);
        CompletionFigures f;
        {
            std::unique_ptr<CodeTextEditor> editor = openedEditor(text, fileName);
            f = measureCompletion(*editor, text);
        }
        results.completion[QLatin1String(size.label)] = f;
        const Cost bare = measureBarePlainKey(text);
        auto cell = [](const Cost& c) { return QString::asprintf("%5.2f/%5.2f", c.cpu, c.wall); };
        std::printf("%-8s %13s %13s %13s %13s %13s %13s %13s%s\n", size.label, qPrintable(cell(f.openTag)),
                    qPrintable(cell(f.listKey)), qPrintable(cell(f.closeTag)), qPrintable(cell(f.controlSpace)),
                    qPrintable(cell(f.wordListKey)), qPrintable(cell(f.plainKey)), qPrintable(cell(bare)),
                    f.listsShown ? "" : "  (a list did not open)");
        std::fflush(stdout);
    }

    if (wanted("undo")) {
        std::printf("\nUndo of %d separate edits (ms, processor time / wall time; median of %d rounds, the editor's and\n"
                    "the floor's taking turns). editor: the undo keys, each to repaint; then: its debounced highlight\n"
                    "after the last undo, landed and painted; total: both. Floor: QPlainTextEdit set up alike with a\n"
                    "per-block QSyntaxHighlighter of the same rules (re-colouring the undone blocks at each key),\n"
                    "undoing the same edits; total: with what is left after the last key. Target at 1 MB and 5 MB:\n"
                    "the editor's total within 2x the floor's (processor time).\n",
                    kUndoEdits, kUndoRounds);
        std::printf("%-8s %15s %15s %15s %15s %15s %8s\n", "size", "editor", "then", "total", "floor", "floor total",
                    "x cpu");
    }
    for (const Size& size : sizes) {
        if (!wanted("undo"))
            break;
        if (!measured(size))
            continue;
        const QString text = generated(size.bytes);
        const UndoFigures f = measureUndo(text, fileName);
        results.undo[QLatin1String(size.label)] = f;
        auto cell = [](const Cost& c) { return QString::asprintf("%7.1f/%7.1f", c.cpu, c.wall); };
        std::printf("%-8s %15s %15s %15s %15s %15s %7.2fx%s\n", size.label, qPrintable(cell(f.editorUndo)),
                    qPrintable(cell(f.editorAfter)), qPrintable(cell(f.editor)), qPrintable(cell(f.floorUndo)),
                    qPrintable(cell(f.floor)), f.editor.cpu / f.floor.cpu, f.restored ? "" : "  (text not restored)");
        std::fflush(stdout);
    }

    if (wanted("open")) {
        std::printf("\nOpening (ms, wall time, median of the rounds, the editor and the floor taking turns): \"open\" the\n"
                    "text set and painted, \"first colours\" from the same start until its first highlight is shown\n"
                    "and painted. Floor: QPlainTextEdit set up alike, \"floor open\" its setPlainText and paint, then\n"
                    "\"floor colours\" its per-block QSyntaxHighlighter's first pass. \"today\": this editor's figures on\n"
                    "this machine at commit 808d740. Target: no slower than today, judged on the ratio to the floor's\n"
                    "open of the same run (the machine's load moves every figure): held up to %.2f times today's.\n",
                    kOpenNoise);
        std::printf("%-8s %8s %8s %9s %8s %9s %8s %9s %8s %9s %8s %9s\n", "size", "open", "today", "colours",
                    "today", "floor", "today", "open/fl", "today", "colr/fl", "today", "fl colr");
    }
    for (const Size& size : sizes) {
        if (!wanted("open"))
            break;
        if (!measured(size))
            continue;
        const QString text = generated(size.bytes);
        const OpenFigures f = measureOpen(text, fileName, size.rounds);
        results.open[QLatin1String(size.label)] = f;
        const OpenToday* today = openToday(QLatin1String(size.label));
        std::printf("%-8s %8.1f %8.1f %9.1f %8.1f %9.1f %8.1f %8.2fx %7.2fx %8.2fx %7.2fx %9.1f\n", size.label, f.open,
                    today->open, f.colors, today->colors, f.floorOpen, today->floorOpen, f.open / f.floorOpen,
                    today->open / today->floorOpen, f.colors / f.floorOpen, today->colors / today->floorOpen,
                    f.floorColors);
        std::fflush(stdout);
    }

    printSummary(results);
    return 0;
}
