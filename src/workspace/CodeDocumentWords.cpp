/*
 * Counts each word under its lower case, then by exact spelling, dropping zero counts.
 * addCounted() gives ids so a block's words can be uncounted without its text. candidates() walks
 * only the lower-case keys that share the prefix.
 */
#include "workspace/CodeDocumentWords.h"

void CodeDocumentWords::countSpelling(const QString& lower, const QString& word, int step)
{
    // try_emplace makes an empty group when the lower case is new; zero counts and empty groups
    // are erased, so operator== compares only live counts.
    const auto group = m_byLower.try_emplace(lower).first;
    int& n = group->second[word];
    n += step;
    if (n <= 0) {
        group->second.remove(word);
        if (group->second.isEmpty())
            m_byLower.erase(group);
    }
}

void CodeDocumentWords::count(QStringView text, int step)
{
    forEachWord(text, [&](qsizetype start, qsizetype end) {
        const QString word = text.mid(start, end - start).toString();
        countSpelling(word.toLower(), word, step);
    });
}

std::vector<int> CodeDocumentWords::addCounted(QStringView text)
{
    std::vector<int> ids;
    forEachWord(text, [&](qsizetype start, qsizetype end) {
        const QString word = text.mid(start, end - start).toString();
        auto known = m_ids.constFind(word);
        if (known == m_ids.constEnd()) {
            // An id is the index into m_spellings, given once per distinct spelling and never
            // freed, so it stays valid after its count reaches zero.
            known = m_ids.insert(word, int(m_spellings.size()));
            m_spellings.emplace_back(word.toLower(), word);
        }
        const auto& [lower, spelling] = m_spellings[size_t(*known)];
        countSpelling(lower, spelling, 1);
        ids.push_back(*known);
    });
    return ids;
}

void CodeDocumentWords::removeIds(const std::vector<int>& ids)
{
    for (int id : ids) {
        if (id < 0 || size_t(id) >= m_spellings.size())
            continue;
        const auto& [lower, spelling] = m_spellings[size_t(id)];
        countSpelling(lower, spelling, -1);
    }
}

QStringList CodeDocumentWords::candidates(const QString& partial, const QString& typed) const
{
    QStringList words;
    // Keys are ordered, so those starting with `partial` are contiguous from lower_bound: for
    // "fo", "fo", "foo", "for", stopping at "fp".
    for (auto group = m_byLower.lower_bound(partial); group != m_byLower.end() && group->first.startsWith(partial);
         ++group) {
        for (auto it = group->second.constBegin(); it != group->second.constEnd(); ++it) {
            // If `typed` "foo" is counted once, it drops to 0 and is skipped; counted twice, it is
            // offered.
            const int occurrences = it.value() - (it.key() == typed ? 1 : 0);
            if (occurrences > 0 && it.key().size() > partial.size())
                words << it.key();
        }
    }
    return words;
}
