#include "workspace/CodeHighlightState.h"

#include "workspace/CodeSyntaxHighlighter.h"

#include <QRegularExpression>
#include <algorithm>
#include <limits>

namespace {

// A stretch without a match longer than this gets a checkpoint.
constexpr qsizetype kCheckpointStep = 4096;
// How far past a match (or a checkpoint) its search is first assumed to look.
constexpr qsizetype kGuard = 16;
// A search that starts this far past the edit looks at none of it: its look-behinds are shorter.
constexpr qsizetype kSyncMargin = 16;
// How much of the text before a search's start it is given: more than any rule's look-behind
// (the word boundary looks at most four characters back).
constexpr qsizetype kLookBehind = 32;
// The first window a search of an update runs on.
constexpr qsizetype kWindow = 1024;

// The text is checked once (and each edit where it was made), not by every search: the matcher
// would otherwise check all of it from the search's start on, each time.
constexpr auto kChecked = QRegularExpression::DontCheckSubjectStringMatchOption;

// The text as the searches see it: a string held whole, or what has been read of a source, one
// stretch grown at either end as the searches need more of it.
class Reader {
public:
    explicit Reader(const QString& whole)
        : m_whole(&whole)
        , m_size(whole.size())
    {
    }

    explicit Reader(const CodeTextSource& source)
        : m_source(&source)
        , m_size(std::max<qsizetype>(source.length(), 0))
    {
        const auto* string = dynamic_cast<const CodeStringSource*>(&source);
        if (string && string->text().size() == m_size)
            m_whole = &string->text();
    }

    qsizetype size() const { return m_size; }
    // False once the source gave a stretch of the wrong length or one that is not valid UTF-16
    // (the searches then ran on a stand-in).
    bool faithful() const { return m_faithful; }

    // Makes the text's [from, to) readable, clamped to the text.
    void cover(qsizetype from, qsizetype to)
    {
        from = std::clamp<qsizetype>(from, 0, m_size);
        to = std::clamp<qsizetype>(to, from, m_size);
        if (m_whole || from >= to)
            return;
        if (m_piece.isEmpty()) {
            m_begin = from;
            m_piece = fetch(from, to);
            checkJoin(0);
            checkJoin(m_piece.size());
            return;
        }
        if (from < m_begin) {
            const QString before = fetch(from, m_begin);
            m_piece.prepend(before);
            m_begin = from;
            checkJoin(0);
            checkJoin(before.size());
        }
        const qsizetype end = m_begin + m_piece.size();
        if (to > end) {
            m_piece.append(fetch(end, to));
            checkJoin(end - m_begin);
            checkJoin(m_piece.size());
        }
    }

    // [from, to) of the text, which must be covered.
    QStringView view(qsizetype from, qsizetype to) const
    {
        if (m_whole)
            return QStringView(*m_whole).mid(from, to - from);
        return QStringView(m_piece).mid(from - m_begin, to - from);
    }

    QChar at(qsizetype i) const { return m_whole ? m_whole->at(i) : m_piece.at(i - m_begin); }

private:
    QString fetch(qsizetype from, qsizetype to)
    {
        QString stretch = m_source->read(from, to);
        if (stretch.size() != to - from) {
            m_faithful = false;
            stretch.resize(to - from, u' ');
        }
        // Within the stretch; its ends are checked against their neighbours once these are read.
        for (qsizetype i = 0; i < stretch.size(); ++i) {
            const QChar c = stretch.at(i);
            const bool lone = (c.isHighSurrogate() && i + 1 < stretch.size() && !stretch.at(i + 1).isLowSurrogate())
                || (c.isLowSurrogate() && i > 0 && !stretch.at(i - 1).isHighSurrogate());
            if (lone) {
                m_faithful = false;
                stretch[i] = QChar::ReplacementCharacter;
            }
        }
        return stretch;
    }

    // Checks the surrogates on both sides of `at` (an offset in the piece) where two stretches
    // meet, or where the piece meets the text's start or end.
    void checkJoin(qsizetype at)
    {
        const qsizetype position = m_begin + at;
        const bool highBefore = at > 0 && m_piece.at(at - 1).isHighSurrogate();
        const bool lowAfter = at < m_piece.size() && m_piece.at(at).isLowSurrogate();
        const bool pieceEnds = at == m_piece.size() && position < m_size;
        const bool pieceStarts = at == 0 && position > 0;
        if (highBefore && !lowAfter && !pieceEnds) {
            m_faithful = false;
            m_piece[at - 1] = QChar::ReplacementCharacter;
        }
        if (lowAfter && !highBefore && !pieceStarts) {
            m_faithful = false;
            m_piece[at] = QChar::ReplacementCharacter;
        }
    }

    const QString* m_whole = nullptr;
    const CodeTextSource* m_source = nullptr;
    qsizetype m_size = 0;
    qsizetype m_begin = 0;
    QString m_piece;
    bool m_faithful = true;
};

// Whether [from, to) of `text` is valid UTF-16, the neighbours of its ends included.
bool isValidUtf16(Reader& text, qsizetype from, qsizetype to)
{
    const qsizetype n = text.size();
    from = std::max<qsizetype>(from - 1, 0);
    to = std::min(to + 1, n);
    text.cover(from - 1, to + 1);
    for (qsizetype i = from; i < to; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && (i + 1 >= n || !text.at(i + 1).isLowSurrogate()))
            return false;
        if (c.isLowSurrogate() && (i == 0 || !text.at(i - 1).isHighSurrogate()))
            return false;
    }
    return true;
}

// A position moved off the middle of a surrogate pair.
qsizetype characterBoundary(Reader& text, qsizetype position)
{
    if (position <= 0 || position >= text.size())
        return position;
    text.cover(position - 1, position + 1);
    if (text.at(position).isLowSurrogate() && text.at(position - 1).isHighSurrogate())
        return position + 1;
    return position;
}

// Where the text given to a search from `from` starts: the start of the text, or (reading in
// windows) far enough back for every look-behind.
qsizetype lookBehindStart(Reader& text, qsizetype from, bool windowed)
{
    return windowed ? characterBoundary(text, std::max<qsizetype>(from - kLookBehind, 0)) : 0;
}

struct Found {
    bool match = false;
    bool partial = false;
    qsizetype start = 0;
    qsizetype end = 0;
};

// `re` searched from `from` on the text's [base, end), as if the text ended there; positions are
// the text's.
Found matchOn(const QRegularExpression& re, Reader& text, qsizetype base, qsizetype from, qsizetype end,
              QRegularExpression::MatchType type)
{
    text.cover(base, end);
    const QRegularExpressionMatch m = re.match(text.view(base, end), from - base, type, kChecked);
    Found found;
    found.match = m.hasMatch();
    found.partial = m.hasPartialMatch();
    if (found.match || found.partial) {
        found.start = base + m.capturedStart();
        found.end = base + m.capturedEnd();
    }
    return found;
}

// Whether a search from `from` on the text cut at `cut` fails everywhere before `at` without
// reaching the cut. A partial match is reported at the first try that reaches the cut.
bool failsBefore(const QRegularExpression& re, Reader& text, bool windowed, qsizetype from, qsizetype at,
                 qsizetype cut)
{
    const qsizetype end = std::min(text.size(), characterBoundary(text, cut));
    const Found m =
        matchOn(re, text, lookBehindStart(text, from, windowed), from, end, QRegularExpression::PartialPreferFirstMatch);
    if (!m.match && !m.partial)
        return true;
    return m.start >= at;
}

// An exclusive bound of what the search from `from` that found [start, end) looked at: the first
// cut, growing from just past the match, at which the search finds the same match without reaching
// the cut. Past the end of the text, the end plus one (it looked at the end).
qsizetype reachOf(const QRegularExpression& re, Reader& text, bool windowed, qsizetype from, qsizetype start,
                  qsizetype end)
{
    const qsizetype n = text.size();
    const qsizetype base = lookBehindStart(text, from, windowed);
    for (qsizetype extra = kGuard;; extra *= 4) {
        const qsizetype cut = characterBoundary(text, std::min(n, end + extra));
        const Found m = matchOn(re, text, base, from, cut, QRegularExpression::PartialPreferFirstMatch);
        const bool same = m.match && m.start == start && m.end == end;
        if (cut >= n)
            return same ? n : n + 1;
        if (same)
            return cut;
    }
}

// The first match of `re` from a position in the whole text, found only as far as it is asked
// for. Over a text held whole it is one search; otherwise the search runs on windows of the text
// that grow while a try reaches a window's end (such a try is reported as a partial match, and a
// window without a match or a partial match says that no try before its end succeeds).
class NextMatch {
public:
    NextMatch(const QRegularExpression& re, Reader& text, bool windowed, qsizetype from)
        : m_re(re)
        , m_text(text)
        , m_windowed(windowed)
        , m_scanned(from)
    {
    }

    // Whether the match starts after `x`; no match counts as one at the end of the text.
    bool startsAfter(qsizetype x)
    {
        while (!m_done && m_scanned <= x)
            advance();
        if (!m_done)
            return true;
        return (m_found ? m_start : m_text.size()) > x;
    }

    // Valid once startsAfter() answered false.
    bool found() const { return m_found; }
    qsizetype start() const { return m_start; }
    qsizetype end() const { return m_end; }

private:
    void advance()
    {
        const qsizetype n = m_text.size();
        qsizetype end = n;
        if (m_windowed) {
            end = std::min(n, m_scanned + m_span);
            // Never between the halves of a surrogate pair or of a CR LF.
            if (end > 0 && end < n) {
                m_text.cover(end - 1, end + 1);
                const QChar before = m_text.at(end - 1);
                const QChar after = m_text.at(end);
                if ((before.isHighSurrogate() && after.isLowSurrogate()) || (before == u'\r' && after == u'\n'))
                    ++end;
            }
        }
        const qsizetype base = lookBehindStart(m_text, m_scanned, m_windowed);
        if (end >= n) {
            const Found m = matchOn(m_re, m_text, base, m_scanned, n, QRegularExpression::NormalMatch);
            finish(m);
            return;
        }
        const Found m = matchOn(m_re, m_text, base, m_scanned, end, QRegularExpression::PartialPreferFirstMatch);
        if (m.match) {
            finish(m);
        } else if (m.partial) {
            // The tries before this one failed; this one needs more of the text. A partial match
            // starts at the first character the try looked at, look-behinds included, which may
            // lie before the search's start (and a try at the window's very end reports one when
            // the pattern has a look-behind).
            m_scanned = characterBoundary(m_text, std::max(m_scanned, m.start));
            m_span = std::max(2 * (end - m_scanned), 2 * m_span);
        } else {
            m_scanned = end;
            m_span *= 2;
        }
    }

    void finish(const Found& m)
    {
        m_done = true;
        m_found = m.match;
        m_start = m.start;
        m_end = m.end;
    }

    const QRegularExpression& m_re;
    Reader& m_text;
    const bool m_windowed;
    // No try from the search's start up to here succeeds.
    qsizetype m_scanned;
    qsizetype m_span = kWindow;
    bool m_done = false;
    bool m_found = false;
    qsizetype m_start = 0;
    qsizetype m_end = 0;
};

enum class Step { matched, reachedEnd, synced, gaveUp };

// One search of the rule's chain from `pos`, a position where a search starts: its checkpoints and
// its match go to `sink`, and `pos` moves to where the next search starts. At each such position
// `synced` may stop the chain. Gives up past `limit`, or at an empty match (no rule has one; the
// chain would not advance as a whole-text pass does).
template <class Sink, class Synced>
Step searchOnce(const QRegularExpression& re, Reader& text, bool windowed, qsizetype& pos, qsizetype limit,
                Sink& sink, Synced& synced)
{
    NextMatch next(re, text, windowed, pos);
    // Checkpoints in a long stretch without a match. One that cannot be vouched for (a try before it
    // looks past it) is tried further on.
    for (qsizetype step = kCheckpointStep; next.startsAfter(pos + step + kGuard);) {
        const qsizetype at = characterBoundary(text, pos + step);
        if (!failsBefore(re, text, windowed, pos, at, at + kGuard)) {
            step *= 2;
            continue;
        }
        sink(at, at, at + kGuard);
        pos = at;
        step = kCheckpointStep;
        if (synced(pos))
            return Step::synced;
        if (pos > limit)
            return Step::gaveUp;
    }
    if (!next.found())
        return Step::reachedEnd;
    const qsizetype start = next.start();
    const qsizetype end = next.end();
    if (end <= start)
        return Step::gaveUp;
    sink(start, end, reachOf(re, text, windowed, pos, start, end));
    pos = end;
    return synced(pos) ? Step::synced : Step::matched;
}

} // namespace

CodeHighlightState::CodeHighlightState(const QString& text, const QString& fileName)
    : m_fileName(fileName)
    , m_length(text.size())
{
    const QList<CodeSyntaxHighlighter::Rule> rules = CodeSyntaxHighlighter::rulesFor(fileName);
    m_chains.resize(size_t(rules.size()));
    for (qsizetype i = 0; i < rules.size(); ++i) {
        m_chains[size_t(i)].re = &CodeSyntaxHighlighter::compiled(rules[i]);
        m_chains[size_t(i)].color = static_cast<unsigned char>(rules[i].color);
    }
    // Text that is not valid UTF-16 gets no colours from the whole-text pass; it is left to it.
    Reader whole(text);
    if (text.size() >= std::numeric_limits<int>::max() / 2 || !isValidUtf16(whole, 0, text.size())) {
        m_usable = false;
        return;
    }
    // One rule after another: this runs while the user may already type, and the first colours
    // have come from a pass that used every core.
    bool usable = true;
    for (Chain& chain : m_chains)
        usable = build(chain, text) && usable;
    m_usable = usable;
}

bool CodeHighlightState::build(Chain& chain, const QString& text)
{
    chain.head.clear();
    chain.headReach.clear();
    chain.tail.clear();
    bool gaveUp = false;
    if (chain.re->isValid()) {
        auto sink = [&](qsizetype start, qsizetype end, qsizetype reach) {
            chain.pushHead({int(start), int(end), int(reach)});
        };
        auto never = [](qsizetype) { return false; };
        Reader whole(text);
        qsizetype pos = 0;
        Step step = Step::matched;
        while (step == Step::matched)
            step = searchOnce(*chain.re, whole, false, pos, text.size(), sink, never);
        gaveUp = step == Step::gaveUp;
    }
    return !gaveUp;
}

CodeHighlightState::Entry CodeHighlightState::Chain::at(size_t index, qsizetype length) const
{
    if (index < head.size())
        return head[index];
    const Entry& e = tail[tail.size() - 1 - (index - head.size())];
    return {int(e.start + length), int(e.end + length), int(e.reach + length)};
}

size_t CodeHighlightState::Chain::firstEndingAfter(size_t from, qsizetype position, qsizetype length) const
{
    size_t low = from;
    size_t high = size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (at(middle, length).end > position)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

size_t CodeHighlightState::Chain::firstStartingFrom(size_t from, qsizetype position, qsizetype length) const
{
    size_t low = from;
    size_t high = size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (at(middle, length).start >= position)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

void CodeHighlightState::Chain::pushHead(const Entry& entry)
{
    head.push_back(entry);
    headReach.push_back(headReach.empty() ? entry.reach : std::max(headReach.back(), entry.reach));
}

void CodeHighlightState::Chain::splitAt(size_t index, qsizetype length)
{
    const int shift = int(length);
    if (head.size() > index) {
        tail.reserve(tail.size() + (head.size() - index));
        for (size_t i = head.size(); i-- > index;)
            tail.push_back({head[i].start - shift, head[i].end - shift, head[i].reach - shift});
        head.resize(index);
        headReach.resize(index);
        return;
    }
    const size_t moved = std::min(index - head.size(), tail.size());
    head.reserve(head.size() + moved);
    headReach.reserve(headReach.size() + moved);
    int most = headReach.empty() ? std::numeric_limits<int>::min() : headReach.back();
    for (size_t j = 0; j < moved; ++j) {
        const Entry& e = tail[tail.size() - 1 - j];
        head.push_back({e.start + shift, e.end + shift, e.reach + shift});
        headReach.push_back(most = std::max(most, e.reach + shift));
    }
    tail.resize(tail.size() - moved);
}

std::optional<CodeHighlightState::Range> CodeHighlightState::update(const QString& text, qsizetype from,
                                                                    qsizetype removed, qsizetype added,
                                                                    qsizetype budget)
{
    return update(CodeStringSource(text), from, removed, added, budget);
}

std::optional<CodeHighlightState::Range> CodeHighlightState::update(const CodeTextSource& source, qsizetype from,
                                                                    qsizetype removed, qsizetype added,
                                                                    qsizetype budget)
{
    m_lastRematched = 0;
    const qsizetype delta = added - removed;
    Reader text(source);
    const qsizetype n = text.size();
    if (!m_usable || from < 0 || removed < 0 || added < 0 || from + removed > m_length || m_length + delta != n
        || n >= std::numeric_limits<int>::max() / 2 || !isValidUtf16(text, from, from + added)
        || !text.faithful()) {
        m_usable = false;
        return std::nullopt;
    }
    const qsizetype newEditEnd = from + added;
    Range changed {from, newEditEnd};
    qsizetype spent = 0;
    for (Chain& chain : m_chains) {
        if (!chain.re->isValid())
            continue;
        // The entries are in the old text's terms (its length m_length) until replaced.
        const qsizetype oldLength = m_length;
        auto entryAt = [&](size_t index) { return chain.at(index, oldLength); };
        // The first entry whose searches looked at an edited character (or past it): the chain is
        // the same up to the one before it. Every entry that ends after `from` looked past it, so
        // that one is among those before the split.
        chain.splitAt(chain.firstEndingAfter(0, from, oldLength), oldLength);
        const size_t split = chain.head.size();
        const size_t first =
            size_t(std::upper_bound(chain.headReach.begin(), chain.headReach.end(), int(from)) - chain.headReach.begin());
        const size_t count = chain.size();
        const qsizetype restart = first > 0 ? entryAt(first - 1).end : 0;

        std::vector<Entry> fresh;
        size_t resume = count; // the first old entry kept after the new ones
        qsizetype syncedAt = n;
        auto sink = [&](qsizetype start, qsizetype end, qsizetype reach) {
            fresh.push_back({int(start), int(end), int(reach)});
        };
        // A search starting at `q`, well past the edit, where the old chain also tried (no old match
        // covers the same character): from there on both chains are the same.
        auto synced = [&](qsizetype q) {
            if (q < newEditEnd + kSyncMargin)
                return false;
            const qsizetype old = q - delta;
            const size_t next = chain.firstStartingFrom(first, old, oldLength);
            if (next > 0 && entryAt(next - 1).end > old)
                return false;
            resume = next;
            syncedAt = q;
            return true;
        };
        // Before the edit, while the new chain's search starts where the old one tried too, an old
        // entry whose searches looked at nothing edited stands as it is; the others are searched again.
        qsizetype pos = restart;
        size_t old = first;
        bool aligned = true;
        Step step = Step::matched;
        for (;;) {
            while (aligned && old < count && entryAt(old).reach <= from) {
                fresh.push_back(entryAt(old));
                pos = fresh.back().end;
                ++old;
            }
            const qsizetype searchedFrom = pos;
            step = searchOnce(*chain.re, text, true, pos, searchedFrom + (budget - spent), sink, synced);
            spent += pos - searchedFrom;
            if (step != Step::matched)
                break;
            if (spent > budget) {
                step = Step::gaveUp;
                break;
            }
            aligned = pos < from;
            if (aligned) {
                old = chain.firstStartingFrom(old, pos, oldLength);
                aligned = !(old > 0 && entryAt(old - 1).end > pos);
            }
        }
        if (step == Step::gaveUp || !text.faithful()) {
            m_usable = false;
            return std::nullopt;
        }
        if (step != Step::synced)
            resume = count;

        // The colours can differ only from where the new entries stop being the old ones.
        qsizetype same = restart;
        for (size_t i = 0; i < fresh.size() && first + i < count; ++i) {
            const Entry was = entryAt(first + i);
            if (was.end > from || fresh[i].start != was.start || fresh[i].end != was.end)
                break;
            same = was.end;
        }

        // Old entries [first, resume) give way to the new ones; those after keep their place from
        // the text's end, which moves with the edit.
        chain.head.resize(first);
        chain.headReach.resize(first);
        for (const Entry& e : fresh)
            chain.pushHead(e);
        chain.tail.resize(chain.tail.size() - (resume - split));

        changed.begin = std::min(changed.begin, same);
        changed.end = std::max(changed.end, syncedAt);
    }
    m_length = n;
    m_lastRematched = spent;
    changed.end = std::min(changed.end, m_length);
    changed.begin = std::min(changed.begin, changed.end);
    return changed;
}

QByteArray CodeHighlightState::colors(Range range) const
{
    return paint(range, m_length);
}

QByteArray CodeHighlightState::colors(const QString& text, Range range) const
{
    return paint(range, text.size());
}

QByteArray CodeHighlightState::paint(Range range, qsizetype length) const
{
    range.begin = std::clamp<qsizetype>(range.begin, 0, length);
    range.end = std::clamp<qsizetype>(range.end, range.begin, length);
    QByteArray out(range.end - range.begin, char(0));
    char* data = out.data();
    for (const Chain& chain : m_chains) {
        for (size_t i = chain.firstEndingAfter(0, range.begin, m_length); i < chain.size(); ++i) {
            const Entry e = chain.at(i, m_length);
            if (e.start >= range.end)
                break;
            const qsizetype from = std::max<qsizetype>(e.start, range.begin);
            const qsizetype to = std::min<qsizetype>(e.end, range.end);
            if (to > from)
                std::fill(data + (from - range.begin), data + (to - range.begin), char(chain.color));
        }
    }
    return out;
}
