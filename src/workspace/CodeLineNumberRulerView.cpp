#include "workspace/CodeLineNumberRulerView.h"

#include "workspace/CodeEditorDocument.h"
#include "workspace/CodeEditorTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>
#include <algorithm>

namespace {

constexpr int kRightMargin = 10;

QColor gutterBackground() { return QColor(255, 255, 255); }
QColor numberColor() { return QColor(0, 0, 0, 128); }
QColor separatorColor() { return QColor(0, 0, 0, 26); }

QFont numberFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    return font;
}

// Fills `rect` in bands of a few dozen rows: the raster engine hands a taller fill to its worker
// threads, and waking them costs more than filling a gutter.
void fillInBands(QPainter& painter, const QRect& rect, const QColor& color)
{
    constexpr int kBand = 48;
    for (int top = rect.top(); top <= rect.bottom(); top += kBand)
        painter.fillRect(QRect(rect.left(), top, rect.width(), std::min(kBand, rect.bottom() + 1 - top)), color);
}

// `text` laid out once in `font`, to be drawn as it is from then on.
QStaticText preparedText(const QString& text, const QFont& font)
{
    QStaticText prepared(text);
    prepared.setTextFormat(Qt::PlainText);
    prepared.prepare(QTransform(), font);
    return prepared;
}

} // namespace

CodeLineNumberRulerView::CodeLineNumberRulerView(CodeEditorTextView* textView)
    : QWidget(textView)
    , m_textView(textView)
{
    setObjectName(QStringLiteral("lineNumberRuler"));
    setAccessibleName(QStringLiteral("Line numbers"));
    setFont(numberFont());
    setFixedWidth(m_ruleThickness);
}

QSize CodeLineNumberRulerView::sizeHint() const { return {m_ruleThickness, 0}; }

void CodeLineNumberRulerView::ensureLineCache()
{
    const CodeEditorDocument* document = m_textView ? m_textView->editorDocument() : nullptr;
    if (!document) {
        m_cachedNewlineCount = 0;
        preparedLabels.clear();
        return;
    }
    m_cachedNewlineCount = document->lineCount() - 1;
    m_checked = true;
}

qsizetype CodeLineNumberRulerView::cachedStringLength() const
{
    const CodeEditorDocument* document = m_textView ? m_textView->editorDocument() : nullptr;
    if (!m_checked)
        return -1;
    return document ? document->textLength() : 0;
}

std::vector<int> CodeLineNumberRulerView::lineStarts() const
{
    std::vector<int> starts {0};
    if (!m_textView)
        return starts;
    const QString text = m_textView->text();
    for (qsizetype i = text.indexOf(u'\n'); i >= 0; i = text.indexOf(u'\n', i + 1))
        starts.push_back(int(i + 1));
    return starts;
}

int CodeLineNumberRulerView::lineNumberAt(int c) const
{
    const std::vector<int> starts = lineStarts();
    return int(std::upper_bound(starts.begin(), starts.end(), c) - starts.begin());
}

int CodeLineNumberRulerView::thicknessFor(qsizetype lineStartCount)
{
    int digits = 1;
    for (qsizetype n = std::max<qsizetype>(lineStartCount, 1); n >= 10; n /= 10)
        ++digits;
    return std::max(8 * digits + 20, 44);
}

void CodeLineNumberRulerView::setRuleThickness(int thickness)
{
    if (thickness == m_ruleThickness)
        return;
    m_ruleThickness = thickness;
    setFixedWidth(thickness);
    emit ruleThicknessChanged(thickness);
}

void CodeLineNumberRulerView::prepareDigits()
{
    m_digitWidth = 0;
    for (int d = 0; d < 10; ++d)
        m_digits[d] = preparedText(QString::number(d), font());
    // Drawn digit by digit only where that is how the font lays out a number: every digit as wide
    // as the others, with nothing between them.
    const qreal width = m_digits[0].size().width();
    const QStaticText all = preparedText(QStringLiteral("1234567890"), font());
    const bool uniform = std::all_of(std::begin(m_digits), std::end(m_digits),
                                     [&](const QStaticText& digit) { return digit.size().width() == width; });
    if (uniform && width > 0 && qAbs(all.size().width() - 10 * width) < 1e-6)
        m_digitWidth = width;
    m_digitsPrepared = true;
}

std::vector<CodeLineNumberRulerView::LineLabel> CodeLineNumberRulerView::visibleLineLabels() const
{
    std::vector<LineLabel> labels;
    CodeEditorTextView* view = m_textView;
    const CodeEditorDocument* document = view ? view->editorDocument() : nullptr;
    if (!document)
        return labels;
    QTextBlock block = view->firstVisibleTextBlock();
    if (!block.isValid())
        return labels;
    const QPointF offset = view->visibleContentOffset();
    const qreal visibleHeight = view->viewport()->height();
    // Each block's top is the one above's plus its height, as the text view paints them.
    qreal blockY = offset.y();
    if (document->length() == 0) {
        view->blockHeight(block);
        labels.push_back({1, blockY + CodeEditorTextView::firstLineTop(block) + 1});
        return labels;
    }
    // The first block's number from the document; the ones below it count their line feeds.
    int number = document->lineNumberOf(block);
    int lastNumber = 0;
    while (block.isValid()) {
        const qreal height = view->blockHeight(block);
        const qreal top = blockY + CodeEditorTextView::firstLineTop(block);
        blockY += height;
        if (top > visibleHeight)
            break;
        const QTextBlock next = block.next();
        // An empty last line after a line end takes the number of the line before it.
        int shown = number;
        if (!next.isValid() && block.length() == 1 && block.previous().isValid()) {
            const CodeEditorText::LineEnd before = document->lineEndOf(block.previous());
            if (before == CodeEditorText::LineEnd::lf || before == CodeEditorText::LineEnd::crlf)
                --shown;
        }
        if (block.isVisible() && shown != lastNumber) {
            lastNumber = shown;
            labels.push_back({shown, top + 1});
        }
        if (next.isValid()) {
            const CodeEditorText::LineEnd end = document->lineEndOf(block);
            if (end == CodeEditorText::LineEnd::lf || end == CodeEditorText::LineEnd::crlf)
                ++number;
        }
        block = next;
    }
    return labels;
}

void CodeLineNumberRulerView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect r = event->rect();
    const QRect strip(0, r.top(), m_ruleThickness, r.height());
    fillInBands(painter, strip, gutterBackground());
    painter.save();
    painter.setClipRect(strip);
    // The lines in view now, as the text view lays them out: never an earlier layout's labels.
    preparedLabels = visibleLineLabels();
    const std::vector<LineLabel>& labels = preparedLabels;
    painter.setFont(font());
    painter.setPen(numberColor());
    if (m_numberTexts.size() > 2048 || font() != m_numberTextsFont || !m_digitsPrepared) {
        m_numberTexts.clear();
        m_numberTextsFont = font();
        prepareDigits();
    }
    for (const LineLabel& label : labels) {
        if (m_digitWidth > 0) {
            // Digit by digit, right-aligned: each new number costs no layout of its own.
            const QString digits = QString::number(label.number);
            qreal x = m_ruleThickness - m_digitWidth * qreal(digits.size()) - kRightMargin;
            for (QChar digit : digits) {
                painter.drawStaticText(QPointF(x, label.y), m_digits[digit.unicode() - u'0']);
                x += m_digitWidth;
            }
            continue;
        }
        auto found = m_numberTexts.find(label.number);
        if (found == m_numberTexts.end())
            found = m_numberTexts.insert(label.number, preparedText(QString::number(label.number), font()));
        // A static text is placed by its top left; the line's top is its ascent above the baseline.
        painter.drawStaticText(QPointF(m_ruleThickness - found->size().width() - kRightMargin, label.y), *found);
    }
    painter.restore();
    fillInBands(painter, QRect(m_ruleThickness - 1, r.top(), 1, r.height()), separatorColor());
}
