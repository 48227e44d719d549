/*
 * Generates repeatable body bytes from a seed and a position, and hashes whole bodies. fill() does
 * the work: bytes() wraps it for one slice, and the digests() of a generated body calls it block
 * by block, so memory stays at one block whatever the size. No state is kept between calls, so
 * slices can be made in any order.
 */
#include "tests/support/testbody.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// splitmix64 of a counter: random access into the stream at the cost of a few multiplies
// per 8 bytes, fast enough that the server is never the bottleneck of a benchmark.
quint64 word(quint64 seed, quint64 index)
{
    // Without the + 1, seed 0 and index 0 would give a word of zero. The unsigned product simply
    // wraps.
    quint64 z = seed + (index + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

constexpr qint64 kDigestBlock = 1024 * 1024;

} // namespace

namespace TestBody {

void fill(char *out, qint64 offset, qint64 length, quint64 seed)
{
    if (offset < 0 || length <= 0)
        return;
    // Offset 13 starts in word 1 with 5 bytes skipped, so the first pass copies at most 3; later
    // passes start on a word boundary.
    quint64 index = quint64(offset) / 8;
    qint64 skip = offset % 8;
    while (length > 0) {
        // A fixed byte order makes the body the same on every platform.
        const quint64 le = qToLittleEndian(word(seed, index++));
        const qint64 n = std::min<qint64>(8 - skip, length);
        std::memcpy(out, reinterpret_cast<const char *>(&le) + skip, size_t(n));
        out += n;
        length -= n;
        skip = 0;
    }
}

QByteArray bytes(qint64 offset, qint64 length, quint64 seed)
{
    if (length <= 0)
        return {};
    QByteArray data(qsizetype(length), Qt::Uninitialized);
    fill(data.data(), offset, length, seed);
    return data;
}

Digests digests(qint64 size, quint64 seed)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    // A negative size gives an empty block and the digests of an empty body.
    QByteArray block(qsizetype(std::min(std::max<qint64>(size, 0), kDigestBlock)),
                     Qt::Uninitialized);
    for (qint64 offset = 0; offset < size; offset += kDigestBlock) {
        const qint64 n = std::min(kDigestBlock, size - offset);
        fill(block.data(), offset, n, seed);
        md5.addData(QByteArrayView(block.constData(), qsizetype(n)));
        sha1.addData(QByteArrayView(block.constData(), qsizetype(n)));
    }
    return {md5.result().toHex(), sha1.result().toHex()};
}

QByteArray md5Hex(qint64 size, quint64 seed)
{
    return digests(size, seed).md5;
}

QByteArray sha1Hex(qint64 size, quint64 seed)
{
    return digests(size, seed).sha1;
}

Digests digests(const QByteArray &data)
{
    return {QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex(),
            QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()};
}

} // namespace TestBody
