/*
 * Reads an XML list of vendors into a tree of SpidNode values and hands out its top level by
 * vendor id. loadDatabase parses the file and checks the root element, then readNode builds each
 * vendor and readLevel fills the levels below it by recursion. The first fault ends the load with
 * false.
 */
#include "core/engine/spiddatabase.h"

#include "core/runtime/messagehandler.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>

namespace {

void warn(const QString &reason)
{
    MessageHandler::instance()->logMessage(
        LOGLEVEL::WARNING, QStringLiteral("Fail to load SPID database : ") + reason);
}

bool readNode(const QDomElement &element, const char *what, SpidNode &node)
{
    // Both attributes must be present but may be empty text; a missing comment is read as empty.
    if (!element.hasAttribute(QStringLiteral("id")) ||
        !element.hasAttribute(QStringLiteral("name"))) {
        warn(QStringLiteral("Invalid %1 format").arg(QLatin1String(what)));
        return false;
    }
    node =
        SpidNode(element.attribute(QStringLiteral("id")), element.attribute(QStringLiteral("name")),
                 element.attribute(QStringLiteral("comment")));
    return true;
}

// Every element named `tag` below `parent` (all descendants, document order)
// goes into `into` under its id, with the next levels read the same way.
bool readLevel(const QDomElement &parent, const QStringList &tags, const QStringList &words,
               int level, SpidNode &into)
{
    const QDomNodeList elements = parent.elementsByTagName(tags.at(level));
    for (int i = 0; i < elements.size(); ++i) {
        const QDomElement element = elements.at(i).toElement();
        SpidNode node;
        if (!readNode(element, words.at(level).toLatin1().constData(), node))
            return false;
        if (level + 1 < tags.size() && !readLevel(element, tags, words, level + 1, node))
            return false;
        // Stored after its own subtree is read, because the map takes a copy: children added to
        // node later would not reach it.
        into[node.getId()] = node;
    }
    return true;
}

} // namespace

const SpidNode *SpidDatabase::getChild(const QString &vendorId) const
{
    // The pointer leads into m_vendors, so it must not be kept across a change to this database.
    const auto it = m_vendors.constFind(vendorId);
    return it == m_vendors.constEnd() ? nullptr : &it.value();
}

bool SpidDatabase::hasChild(const QString &vendorId) const
{
    return m_vendors.contains(vendorId);
}

SpidNode &SpidDatabase::operator[](const QString &vendorId)
{
    return m_vendors[vendorId];
}

bool SpidDatabase::loadDatabase(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(&file, &message, &line, &column)) {
        warn(QStringLiteral("%1 (%2,%3)").arg(message).arg(line).arg(column));
        return false;
    }
    file.close();

    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("spid_database")) {
        warn(QStringLiteral("Invalid file format"));
        return false;
    }

    // The two lists run in parallel, one entry per level, and readLevel stops going down at the
    // end of tags. A new level needs an entry in both.
    static const QStringList tags{QStringLiteral("platform_family"), QStringLiteral("product_line"),
                                  QStringLiteral("hardware")};
    static const QStringList words{QStringLiteral("platform"), QStringLiteral("product"),
                                   QStringLiteral("hardware")};
    const QDomNodeList vendors = root.elementsByTagName(QStringLiteral("vendor"));
    for (int i = 0; i < vendors.size(); ++i) {
        const QDomElement element = vendors.at(i).toElement();
        SpidNode vendor;
        if (!readNode(element, "vendor", vendor))
            return false;
        if (!readLevel(element, tags, words, 0, vendor))
            return false;
        // A vendor is stored once its whole subtree has been read, so a fault in its hardware
        // entries leaves out that vendor entirely, while the vendors before it stay.
        m_vendors[vendor.getId()] = vendor;
    }
    return true;
}
