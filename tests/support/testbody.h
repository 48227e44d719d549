#pragma once

#include <QByteArray>
#include <QtGlobal>

// Bodies of any size that tests can serve without holding them in memory: byte i of the body
// made from `seed` depends only on (seed, i), so a server can produce any slice on demand and a
// test can recompute the digests the client should arrive at.
namespace TestBody {

struct Digests
{
    QByteArray md5;  // lower-case hex
    QByteArray sha1; // lower-case hex
};

// Fills `out` with bytes [offset, offset + length) of the body made from `seed`.
void fill(char *out, qint64 offset, qint64 length, quint64 seed = 0);
QByteArray bytes(qint64 offset, qint64 length, quint64 seed = 0);

// Digests of the whole generated body of `size` bytes, computed block by block.
Digests digests(qint64 size, quint64 seed = 0);
QByteArray md5Hex(qint64 size, quint64 seed = 0);
QByteArray sha1Hex(qint64 size, quint64 seed = 0);

Digests digests(const QByteArray &data);

} // namespace TestBody
