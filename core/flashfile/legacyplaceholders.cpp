#include "core/flashfile/legacyplaceholders.h"

#include <QStringView>

namespace {

// The blanks of the expression's \s with Unicode properties: QChar::isSpace,
// and the Mongolian vowel separator, which that engine still counts.
bool isBlank(QChar c)
{
    return c.isSpace() || c.unicode() == 0x180E;
}

bool isBrace(QChar c)
{
    return c == QLatin1Char('{') || c == QLatin1Char('}');
}

bool startsWithAt(QStringView text, qsizetype at, QLatin1String word)
{
    return text.size() - at >= word.size() &&
           text.mid(at, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

} // namespace

QString legacyPlaceholdersToBraces(QString const &text)
{
    if (!text.contains(QLatin1Char('$')))
        return text;

    const QLatin1String fileSuffix("_file");
    const QLatin1String fruValue("fru_value");
    const QStringView view(text);
    const qsizetype size = view.size();
    QString out;
    out.reserve(size + size / 8);

    qsizetype i = 0;
    while (i < size) {
        if (isBlank(view[i])) {
            out.append(view[i++]);
            continue;
        }
        // One word: what each "$" in it can match depends only on the last
        // brace and the last "_file" of the word, found once.
        qsizetype end = i;
        qsizetype lastBrace = -1;
        while (end < size && !isBlank(view[end])) {
            if (isBrace(view[end]))
                lastBrace = end;
            ++end;
        }
        qsizetype lastSuffix = -1;
        for (qsizetype at = end - fileSuffix.size(); at >= i; --at) {
            if (startsWithAt(view, at, fileSuffix)) {
                lastSuffix = at;
                break;
            }
        }

        qsizetype p = i;
        while (p < end) {
            if (view[p] != QLatin1Char('$')) {
                out.append(view[p++]);
                continue;
            }
            qsizetype nameEnd = -1;
            if (lastBrace <= p && lastSuffix >= p + 2)
                nameEnd = lastSuffix + fileSuffix.size();
            else if (startsWithAt(view, p + 1, fruValue))
                nameEnd = p + 1 + fruValue.size();
            if (nameEnd < 0) {
                out.append(view[p++]);
                continue;
            }
            out.append(QLatin1String("${"));
            out.append(view.mid(p + 1, nameEnd - p - 1));
            out.append(QLatin1Char('}'));
            p = nameEnd;
        }
        i = end;
    }
    return out;
}
