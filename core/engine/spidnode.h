#pragma once

#include <QMap>
#include <QString>

// One entry of the SPID database at any level (vendor, platform family,
// product line, hardware): an id, a name, a comment and the entries of the
// next level by id. A plain value: copying copies the whole subtree.
class SpidNode
{
public:
    SpidNode() = default;
    SpidNode(const QString &id, const QString &name, const QString &comment);

    QString getId() const { return m_id; }
    QString getName() const { return m_name; }
    QString getComment() const { return m_comment; }

    // The child with that id (exact, case-sensitive), or null. The pointer is
    // valid while this node is not changed.
    const SpidNode *getChild(const QString &id) const;
    bool hasChild(const QString &id) const;
    // The child with that id, inserted empty first when there is none.
    SpidNode &operator[](const QString &id);

private:
    QString m_id;
    QString m_name;
    QString m_comment;
    QMap<QString, SpidNode> m_children;
};
