#pragma once

#include <QString>
#include <QVariantMap>

#include <algorithm>

namespace JsonLookup {

// The content's entry for `key`, or cend(). Objects of flash files, templates
// and forms have a handful of keys each and are read field by field: for those
// a walk through the entries in key order beats the tree's descent, whose
// every step calls into the string library. The walk compares lengths and
// first characters inline and stops at the first key that sorts after the
// wanted one by its first character. Larger objects are searched in the tree.
inline QVariantMap::const_iterator find(const QVariantMap &content, const QString &key)
{
    constexpr qsizetype kLargestWalked = 12;
    if (content.size() > kLargestWalked)
        return content.constFind(key);
    const auto end = content.cend();
    const qsizetype size = key.size();
    const QChar *const text = key.constData();
    if (size == 0) { // sorts before every other key
        const auto first = content.cbegin();
        return first != end && first.key().isEmpty() ? first : end;
    }
    const char16_t head = text[0].unicode();
    for (auto it = content.cbegin(); it != end; ++it) {
        const QString &candidate = it.key();
        if (candidate.isEmpty())
            continue;
        const char16_t candidateHead = candidate.constData()[0].unicode();
        if (candidateHead > head)
            break;
        if (candidateHead == head && candidate.size() == size &&
            std::equal(text + 1, text + size, candidate.constData() + 1))
            return it;
    }
    return end;
}

} // namespace JsonLookup
