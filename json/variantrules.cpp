/*
 * Decides whether a variant counts as a given kind, whether it is null, and what list of texts or
 * 64-bit integer it gives. The kind test runs on bit masks, one bit per type number, and hands
 * types outside their range to QVariant itself. The integer conversions sort the source into
 * signed, unsigned, floating point or anything else, check the range before they cast, and return
 * the value together with a success flag. The functions keep no state, so calls need no order.
 */
#include "json/variantrules_p.h"

#include <QBitArray>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>
#include <limits>

namespace VariantRules {

namespace {

// Type numbers Qt 4 and Qt 6 share (Bool ... PointF, Hash, EasingCurve).
// QRegExp (27) does not exist in Qt 6.
bool isQt4CoreType(int type)
{
    return (type > QMetaType::UnknownType && type <= QMetaType::QPointF) ||
           type == QMetaType::QVariantHash || type == QMetaType::QEasingCurve;
}

// Type n becomes bit n, so Int (2) gives 4. 32 bits are enough for the numbers isQt4CoreType()
// accepts, of which QEasingCurve (29) is the highest; a number above 31 would make the shift
// undefined.
constexpr quint32 bit(QMetaType::Type type)
{
    return quint32(1) << type;
}

// Which source types Qt 4's QVariant::canConvert accepted for each target the
// look-ups test (qCanConvertMatrix, read by target).
constexpr quint32 kNumberSources =
    bit(QMetaType::Bool) | bit(QMetaType::Int) | bit(QMetaType::UInt) | bit(QMetaType::LongLong) |
    bit(QMetaType::ULongLong) | bit(QMetaType::Double) | bit(QMetaType::QChar) |
    bit(QMetaType::QString) | bit(QMetaType::QByteArray);

// Mask of the source types accepted for the target. A target without a row gives 0, which leaves
// canConvert() only its same-type test.
quint32 qt4Sources(QMetaType::Type target)
{
    switch (target) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return kNumberSources;
    case QMetaType::QVariantMap:
        return bit(QMetaType::QVariantMap);
    case QMetaType::QVariantList:
        return bit(QMetaType::QVariantList) | bit(QMetaType::QStringList);
    case QMetaType::QString:
        return bit(QMetaType::QString) | bit(QMetaType::QStringList) | bit(QMetaType::QByteArray) |
               bit(QMetaType::Int) | bit(QMetaType::UInt) | bit(QMetaType::Bool) |
               bit(QMetaType::Double) | bit(QMetaType::QDate) | bit(QMetaType::QTime) |
               bit(QMetaType::QDateTime) | bit(QMetaType::LongLong) | bit(QMetaType::ULongLong) |
               bit(QMetaType::QChar) | bit(QMetaType::QUrl);
    case QMetaType::QStringList:
        return bit(QMetaType::QStringList) | bit(QMetaType::QVariantList) | bit(QMetaType::QString);
    case QMetaType::QByteArray:
        return bit(QMetaType::QByteArray) | bit(QMetaType::QString) | bit(QMetaType::Int) |
               bit(QMetaType::UInt) | bit(QMetaType::Bool) | bit(QMetaType::Double) |
               bit(QMetaType::LongLong) | bit(QMetaType::ULongLong);
    default:
        return 0;
    }
}

bool isSignedInteger(int type)
{
    switch (type) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::QChar:
        return true;
    default:
        return false;
    }
}

bool isUnsignedInteger(int type)
{
    switch (type) {
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isFloatingPoint(int type)
{
    return type == QMetaType::Double || type == QMetaType::Float;
}

} // namespace

bool canConvert(const QVariant &value, QMetaType::Type target)
{
    int type = value.typeId();
    if (type == QMetaType::Float) // Qt 4 treated float as double here
        type = QMetaType::Double;
    if (type == target)
        return true;
    if (!value.isValid())
        return false;
    // This must come before the mask is used: the number of a user type, 65536 or more, cannot be
    // shifted into 32 bits.
    if (!isQt4CoreType(type))
        return value.canConvert(QMetaType(target));
    // The mask only says that a list of texts may become a text. The size decides: a list of one
    // passes, an empty list or a list of two does not.
    if (target == QMetaType::QString && type == QMetaType::QStringList)
        return value.toStringList().size() == 1;
    return (qt4Sources(target) & bit(QMetaType::Type(type))) != 0;
}

// In Qt 6 QVariant::isNull() tells whether the variant holds a value, not whether that value is
// null itself. A variant holding QString() is therefore asked through the contained object.
bool isNull(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().isNull();
    case QMetaType::QByteArray:
        return value.toByteArray().isNull();
    case QMetaType::QChar:
        return value.toChar().isNull();
    case QMetaType::QDate:
        return value.toDate().isNull();
    case QMetaType::QTime:
        return value.toTime().isNull();
    case QMetaType::QDateTime:
        return value.toDateTime().isNull();
    case QMetaType::QBitArray:
        return value.toBitArray().isNull();
    default:
        return value.isNull();
    }
}

QStringList toStringList(const QVariant &value)
{
    // Qt 6 turns an empty text into an empty list; Qt 4 kept it as one entry.
    if (value.typeId() == QMetaType::QString)
        return QStringList(value.toString());
    // A JSON array of strings, taken as it is: the general conversion goes
    // through the meta-type system element by element.
    if (value.typeId() == QMetaType::QVariantList) {
        // The type test above makes this cast valid, and the reference avoids copying the list.
        const QVariantList &list = *static_cast<const QVariantList *>(value.constData());
        QStringList texts;
        texts.reserve(list.size());
        for (const QVariant &element : list) {
            // One element that is not a text drops the texts gathered so far and sends the whole
            // list through the general conversion, so no partial list is returned.
            if (element.typeId() != QMetaType::QString)
                return value.toStringList();
            texts.append(*static_cast<const QString *>(element.constData()));
        }
        return texts;
    }
    return value.toStringList();
}

Converted<qlonglong> toInt64(const QVariant &value)
{
    constexpr qlonglong kMin = std::numeric_limits<qlonglong>::min();
    constexpr qlonglong kMax = std::numeric_limits<qlonglong>::max();
    const int type = value.typeId();
    if (isSignedInteger(type))
        return {value.toLongLong(), true};
    if (isUnsignedInteger(type)) {
        const qulonglong number = value.toULongLong();
        // 9223372036854775808 is one above the maximum and would turn negative in the cast below.
        if (number > qulonglong(kMax))
            return {kMax, false};
        return {qlonglong(number), true};
    }
    if (isFloatingPoint(type)) {
        const double number = value.toDouble();
        // NaN compares false with both limits below and would reach the rounding, so it is sorted
        // out first.
        if (std::isnan(number))
            return {0, false};
        // The limits are -2^63 and 2^63, which a double holds exactly. The lower one is itself a
        // valid result, hence <; the upper one is one above the maximum, hence >=. What lies
        // between is rounded with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
        if (number < -9223372036854775808.0)
            return {kMin, false};
        if (number >= 9223372036854775808.0)
            return {kMax, false};
        return {qRound64(number), true};
    }
    // Texts and other types are left to QVariant, whose success flag is passed on. An invalid
    // variant ends here too and gives 0 with false.
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    return {number, ok};
}

Converted<qulonglong> toUInt64(const QVariant &value)
{
    constexpr qulonglong kMax = std::numeric_limits<qulonglong>::max();
    const int type = value.typeId();
    if (type == QMetaType::ULongLong) // what JSON text gives a non-negative integer
        return {*static_cast<const qulonglong *>(value.constData()), true};
    if (isSignedInteger(type)) {
        const qlonglong number = value.toLongLong();
        if (number < 0)
            return {0, false};
        return {qulonglong(number), true};
    }
    if (isUnsignedInteger(type))
        return {value.toULongLong(), true};
    if (isFloatingPoint(type)) {
        const double number = value.toDouble();
        // A number just below zero, such as -0.4, still rounds to 0 and succeeds; -0.5 fails, as
        // toInt64() would round it to -1.
        if (std::isnan(number) || number <= -0.5)
            return {0, false};
        // 2^64 is exact as a double and the first value out of range; casting it would be
        // undefined.
        if (number >= 18446744073709551616.0)
            return {kMax, false};
        // Adding one half and cutting off the fraction rounds 2.5 to 3. Numbers between -0.5 and 0
        // become 0 directly.
        return {number < 0 ? 0 : qulonglong(number + 0.5), true};
    }
    bool ok = false;
    const qulonglong number = value.toULongLong(&ok);
    return {number, ok};
}

} // namespace VariantRules
