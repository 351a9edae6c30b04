#pragma once

#include <QString>
#include <algorithm>

// A text read in stretches, so that it need not be held in one piece.
class CodeTextSource {
public:
    virtual ~CodeTextSource() = default;
    virtual qsizetype length() const = 0;
    // The text's [from, to), clamped to the text.
    virtual QString read(qsizetype from, qsizetype to) const = 0;
};

// A source over a string held whole (whole-text passes, tests).
class CodeStringSource final : public CodeTextSource {
public:
    explicit CodeStringSource(const QString& text)
        : m_text(text)
    {
    }

    qsizetype length() const override { return m_text.size(); }

    QString read(qsizetype from, qsizetype to) const override
    {
        from = std::clamp<qsizetype>(from, 0, m_text.size());
        to = std::clamp<qsizetype>(to, from, m_text.size());
        return m_text.mid(from, to - from);
    }

    // The whole text, for readers that can use it without copying.
    const QString& text() const { return m_text; }

private:
    QString m_text;
};
