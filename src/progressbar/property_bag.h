#pragma once

#include <QFont>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// Where a host keeps the design-time properties of its controls.
class PropertyBag
{
public:
    virtual ~PropertyBag() = default;

    // The value stored under `key`, or `defaultValue` when there is none.
    virtual QVariant ReadProperty(const QString &key, const QVariant &defaultValue) const = 0;
    // Stores `value` under `key`. A value equal to `defaultValue` is not stored, and an older
    // value under the key is dropped, so that reading it back gives the default.
    virtual void WriteProperty(const QString &key, const QVariant &value,
                               const QVariant &defaultValue) = 0;

protected:
    PropertyBag() = default;
    PropertyBag(const PropertyBag &) = default;
    PropertyBag &operator=(const PropertyBag &) = default;
};

// A bag in memory, values kept with their types.
class MemoryPropertyBag final : public PropertyBag
{
public:
    QVariant ReadProperty(const QString &key, const QVariant &defaultValue) const override;
    void WriteProperty(const QString &key, const QVariant &value,
                       const QVariant &defaultValue) override;

    const QVariantMap &values() const { return m_values; }

private:
    QVariantMap m_values;
};

// A bag in one group of an INI file. Values come back as text; fonts are written in the form of
// QFont::toString().
class IniPropertyBag final : public PropertyBag
{
public:
    IniPropertyBag(const QString &fileName, const QString &group);

    QVariant ReadProperty(const QString &key, const QVariant &defaultValue) const override;
    void WriteProperty(const QString &key, const QVariant &value,
                       const QVariant &defaultValue) override;

    // Writes pending changes to the file.
    QSettings::Status sync();

private:
    QString path(const QString &key) const;

    mutable QSettings m_settings;
    QString m_group;
};

// Conversions of stored values to property types; nothing when a value does not convert.
namespace PropertyValue {
std::optional<qint32> toInt32(const QVariant &value);
std::optional<bool> toBoolean(const QVariant &value);
std::optional<QString> toText(const QVariant &value);
std::optional<QFont> toFont(const QVariant &value);
} // namespace PropertyValue
