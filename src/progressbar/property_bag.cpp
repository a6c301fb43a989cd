/*
 * Implements the in-memory and INI property bags, and turns stored values back into property
 * types. Both bags drop the key when a value equals its default, so a later read returns whatever
 * default the reader passes. The INI bag stores fonts as text and gives values back as text, which
 * is why toFont accepts a string and the number and boolean readers parse trimmed text. A
 * conversion that fails returns nothing instead of throwing, so a reader can skip that row.
 */
#include "progressbar/property_bag.h"

#include "progressbar/progress_bar_error.h"
#include "progressbar/rounding.h"

#include <cmath>
#include <limits>

QVariant MemoryPropertyBag::ReadProperty(const QString &key, const QVariant &defaultValue) const
{
    return m_values.value(key, defaultValue);
}

void MemoryPropertyBag::WriteProperty(const QString &key, const QVariant &value,
                                      const QVariant &defaultValue)
{
    if (value == defaultValue)
        m_values.remove(key);
    else
        m_values.insert(key, value);
}

IniPropertyBag::IniPropertyBag(const QString &fileName, const QString &group)
    : m_settings(fileName, QSettings::IniFormat)
    , m_group(group)
{}

QString IniPropertyBag::path(const QString &key) const
{
    // An empty group puts keys at the top level of the file; group "Bar1" with key "Max" gives
    // "Bar1/Max".
    return m_group.isEmpty() ? key : m_group + QLatin1Char('/') + key;
}

QVariant IniPropertyBag::ReadProperty(const QString &key, const QVariant &defaultValue) const
{
    return m_settings.value(path(key), defaultValue);
}

void IniPropertyBag::WriteProperty(const QString &key, const QVariant &value,
                                   const QVariant &defaultValue)
{
    if (value == defaultValue) {
        m_settings.remove(path(key));
        return;
    }
    // A font is stored as its toString() text so that the entry stays readable, and toFont parses
    // it back with fromString.
    if (value.metaType().id() == QMetaType::QFont)
        m_settings.setValue(path(key), value.value<QFont>().toString());
    else
        m_settings.setValue(path(key), value);
}

QSettings::Status IniPropertyBag::sync()
{
    m_settings.sync();
    return m_settings.status();
}

namespace PropertyValue {

namespace {

std::optional<qint32> fromDouble(double number)
{
    // NaN and infinities have no nearest integer, so they are refused before rounding.
    if (!std::isfinite(number))
        return std::nullopt;
    try {
        // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4; an Overflow for a
        // result beyond 32 bits becomes nothing here.
        return Dorvane::nearest(number);
    } catch (const ProgressBarError &) {
        return std::nullopt;
    }
}

} // namespace

std::optional<qint32> toInt32(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
        return value.toInt();
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: {
        bool ok = false;
        // Other integer types are read through a 64-bit value and kept only within the qint32
        // range, so a UInt 3000000000 is refused rather than wrapped.
        const qlonglong number = value.toLongLong(&ok);
        if (!ok || number < std::numeric_limits<qint32>::min() ||
            number > std::numeric_limits<qint32>::max())
            return std::nullopt;
        return qint32(number);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return fromDouble(value.toDouble());
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        // An integer reading is tried first and a rounded real second, so " 42 " gives 42 and
        // "2.5" gives 2.
        const QString text = value.toString().trimmed();
        bool ok = false;
        const qint32 number = text.toInt(&ok);
        if (ok)
            return number;
        const double real = text.toDouble(&ok);
        return ok ? fromDouble(real) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<bool> toBoolean(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool();
    // Only "true" and "false", in any case, are matched as words; other text falls through to the
    // numeric reading, so "1" gives true and "yes" gives nothing.
    if (value.metaType().id() == QMetaType::QString ||
        value.metaType().id() == QMetaType::QByteArray) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    // Any number other than zero is true, a fraction such as 0.4 included.
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (ok && std::isfinite(number))
        return number != 0.0;
    return std::nullopt;
}

std::optional<QString> toText(const QVariant &value)
{
    if (!value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

std::optional<QFont> toFont(const QVariant &value)
{
    // A font kept with its type is returned as is; text from an INI bag is parsed, and malformed
    // text gives nothing.
    if (value.metaType().id() == QMetaType::QFont)
        return value.value<QFont>();
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    QFont font;
    if (!font.fromString(value.toString()))
        return std::nullopt;
    return font;
}

} // namespace PropertyValue
