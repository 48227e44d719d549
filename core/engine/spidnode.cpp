/*
 * Holds one named tree node and its children in a map by id, where const look-ups leave the map
 * alone and the index operator inserts.
 */
#include "core/engine/spidnode.h"

SpidNode::SpidNode(const QString &id, const QString &name, const QString &comment)
    : m_id(id)
    , m_name(name)
    , m_comment(comment)
{}

const SpidNode *SpidNode::getChild(const QString &id) const
{
    const auto it = m_children.constFind(id);
    return it == m_children.constEnd() ? nullptr : &it.value();
}

bool SpidNode::hasChild(const QString &id) const
{
    return m_children.contains(id);
}

SpidNode &SpidNode::operator[](const QString &id)
{
    return m_children[id];
}
