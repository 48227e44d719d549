#pragma once

// What a text view of the log hub shows, as tests compare it: one entry per
// paragraph, its text, then the colour and weight of each run of characters:
//     "12/19/26 07:00:00.001  ERROR  : boom | #ff0000 400"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>

inline QStringList viewParagraphs(const QTextDocument *document)
{
    QStringList paragraphs;
    if (document->isEmpty())
        return paragraphs;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QString paragraph = block.text() + QStringLiteral(" |");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            paragraph += QStringLiteral(" %1 %2")
                             .arg(format.foreground().color().name())
                             .arg(format.fontWeight());
        }
        paragraphs.append(paragraph);
    }
    return paragraphs;
}

// The colour of each level in the hub's views: FATAL to TRACE.
inline QColor hubLevelColour(int level)
{
    static const QColor colours[] = {QColor(205, 16, 118), QColor(255, 0, 0),
                                     QColor(255, 140, 0),  QColor(0, 0, 0),
                                     QColor(128, 128, 0),  QColor(160, 160, 164)};
    return colours[level];
}
