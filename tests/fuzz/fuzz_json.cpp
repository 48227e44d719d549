// libvelum's reader and writer: any bytes parse or are refused without harm;
// an object that parses saves, and the saved text parses to an equal object
// (integer kinds and doubles bit for bit included).
#include "tests/fuzz/fuzzsupport.h"

#include "json/jsonobject.h"

#include <QBuffer>
#include <QVariant>

#include <cstring>

namespace {

// QVariant's own == takes 1 and 1.0 for equal; a round trip must keep kinds.
bool same(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap &x = *static_cast<const QVariantMap *>(a.constData());
        const QVariantMap &y = *static_cast<const QVariantMap *>(b.constData());
        if (x.size() != y.size())
            return false;
        for (auto i = x.cbegin(), j = y.cbegin(); i != x.cend(); ++i, ++j) {
            if (i.key() != j.key() || !same(i.value(), j.value()))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList &x = *static_cast<const QVariantList *>(a.constData());
        const QVariantList &y = *static_cast<const QVariantList *>(b.constData());
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!same(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    Fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));

    JsonObject fromMemory;
    const bool parsed = fromMemory.loadMemory(text);

    QBuffer device;
    device.setData(text);
    JsonObject fromDevice;
    QString error = QStringLiteral("untouched");
    FUZZ_CHECK(fromDevice.loadDevice(device, &error) == parsed);
    if (!parsed) {
        // A refusal with a reason reads "<line> : <message>"; a top-level value
        // that is no object leaves the text alone.
        FUZZ_CHECK(error == QLatin1String("untouched") || error.contains(QLatin1String(" : ")));
        return 0;
    }
    FUZZ_CHECK(same(fromMemory.toQVariantMap(), fromDevice.toQVariantMap()));

    QByteArray saved;
    QBuffer out(&saved);
    QString saveError;
    FUZZ_CHECK(fromMemory.saveToDevice(out, &saveError));
    JsonObject again;
    FUZZ_CHECK(again.loadMemory(saved));
    FUZZ_CHECK(same(fromMemory.toQVariantMap(), again.toQVariantMap()));
    return 0;
}
