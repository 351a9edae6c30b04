#pragma once

// The gutter beside the code editor's text: one number per logical line (a line ends at a line
// feed; a wrapped line is numbered once, on its first visual line), right-aligned, with a
// separator on the right edge. The labels are found at paint time from the blocks in view, each
// block's number from the document (CodeEditorDocument::lineNumberOf()).

#include <QHash>
#include <QPointer>
#include <QStaticText>
#include <QWidget>
#include <vector>

class CodeEditorTextView;

class CodeLineNumberRulerView : public QWidget {
    Q_OBJECT
public:
    struct LineLabel {
        int number; // 1-based
        qreal y;    // the label's top in ruler coordinates
        bool operator==(const LineLabel&) const = default;
    };

    static constexpr int initialThickness = 48;

    explicit CodeLineNumberRulerView(CodeEditorTextView* textView);

    // Brings the text's length and line count up to date.
    void ensureLineCache();
    void rebuildLineStarts() { ensureLineCache(); }
    std::vector<LineLabel> visibleLineLabels() const;

    // The thickness for a table of `lineStartCount` starts.
    static int thicknessFor(qsizetype lineStartCount);
    int ruleThickness() const { return m_ruleThickness; }
    void setRuleThickness(int thickness);

    // The 1-based line holding the UTF-16 offset `c` of the text (read from the whole text).
    int lineNumberAt(int c) const;

    // The offsets in the text where lines start (read from the whole text).
    std::vector<int> lineStarts() const;
    qsizetype lineStartCount() const { return std::max<qsizetype>(m_cachedNewlineCount, 0) + 1; }
    qsizetype cachedStringLength() const;
    qsizetype cachedNewlineCount() const { return m_cachedNewlineCount; }

    std::vector<LineLabel> preparedLabels;

    QSize sizeHint() const override;

signals:
    void ruleThicknessChanged(int thickness);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<CodeEditorTextView> m_textView;
    qsizetype m_cachedNewlineCount = -1;
    // The counts were taken once (a new ruler has none yet).
    bool m_checked = false;
    int m_ruleThickness = initialThickness;
    // The digits laid out once, for fonts whose numbers are their digits side by side (their
    // width, 0 otherwise); other fonts' numbers are laid out once each and drawn from then on,
    // dropped when many.
    void prepareDigits();
    QStaticText m_digits[10];
    qreal m_digitWidth = 0;
    bool m_digitsPrepared = false;
    QHash<int, QStaticText> m_numberTexts;
    QFont m_numberTextsFont;
};
