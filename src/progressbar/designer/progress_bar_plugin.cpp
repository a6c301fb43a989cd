/*
 * Registers ProgressBar with Qt Designer: fixed widget-box texts, a factory for placed bars and a
 * form snippet that lists a new bar's property values. createWidget and domXml both start from
 * InitProperties, so the bar shown in Designer and the one a saved form rebuilds match. Properties
 * are turned into XML one at a time; types the snippet cannot express are left out.
 */
#include "progress_bar_plugin.h"

#include "progressbar/progress_bar.h"

#include <QIcon>
#include <QMetaEnum>
#include <QMetaProperty>

namespace {

// A property of a newly placed bar as a form's XML element.
QString propertyXml(const ProgressBar &bar, const QMetaProperty &property)
{
    const QVariant value = property.read(&bar);
    QString element;
    if (property.isEnumType()) {
        const QMetaEnum type = property.enumerator();
        const char *key = type.valueToKey(value.toInt());
        if (!key) // a value outside the enumeration has no name to save
            return {};
        // scope() names the class that declares the enumeration, giving text such as
        // "<enum>ProgressBar::Key</enum>".
        element = QStringLiteral("<enum>%1::%2</enum>")
                      .arg(QLatin1String(type.scope()), QLatin1String(key));
    } else if (property.metaType().id() == QMetaType::Bool) {
        element = value.toBool() ? QStringLiteral("<bool>true</bool>")
                                 : QStringLiteral("<bool>false</bool>");
    } else if (property.metaType().id() == QMetaType::Int) {
        element = QStringLiteral("<number>%1</number>").arg(value.toInt());
    } else if (property.metaType().id() == QMetaType::QString) {
        // Escaping keeps a caption with &, < or quotes from breaking the XML.
        element = QStringLiteral("<string>%1</string>").arg(value.toString().toHtmlEscaped());
    } else {
        return {}; // the caption font follows the form's font
    }
    return QStringLiteral("  <property name=\"%1\">%2</property>\n")
        .arg(QLatin1String(property.name()), element);
}

} // namespace

ProgressBarDesignerPlugin::ProgressBarDesignerPlugin(QObject *parent)
    : QObject(parent)
{}

QString ProgressBarDesignerPlugin::name() const
{
    return QStringLiteral("ProgressBar");
}

QString ProgressBarDesignerPlugin::group() const
{
    return QStringLiteral("Dorvane");
}

QString ProgressBarDesignerPlugin::toolTip() const
{
    return QStringLiteral("Gradient progress bar");
}

QString ProgressBarDesignerPlugin::whatsThis() const
{
    return QStringLiteral("A self-drawn progress bar with colour themes, caption styles and "
                          "caption effects.");
}

QString ProgressBarDesignerPlugin::includeFile() const
{
    return QStringLiteral("progressbar/progress_bar.h");
}

QIcon ProgressBarDesignerPlugin::icon() const
{
    return {};
}

bool ProgressBarDesignerPlugin::isContainer() const
{
    return false;
}

QWidget *ProgressBarDesignerPlugin::createWidget(QWidget *parent)
{
    auto *bar = new ProgressBar(parent);
    // Without this a placed bar would show different values from the ones domXml writes into the
    // form.
    bar->InitProperties();
    return bar;
}

bool ProgressBarDesignerPlugin::isInitialized() const
{
    return m_initialized;
}

void ProgressBarDesignerPlugin::initialize(QDesignerFormEditorInterface *)
{
    // Nothing is taken from the form editor; the flag only records that the call happened.
    m_initialized = true;
}

QString ProgressBarDesignerPlugin::domXml() const
{
    // Every property of a newly placed bar, in the bar's property order (Max before Min and
    // Value), so that a form restores the bar Designer showed rather than a blank one.
    ProgressBar bar;
    bar.InitProperties();
    // The geometry sets the size a bar gets when it is dropped onto a form.
    QString xml = QStringLiteral("<ui language=\"c++\">\n"
                                 " <widget class=\"ProgressBar\" name=\"progressBar\">\n"
                                 "  <property name=\"geometry\">\n"
                                 "   <rect><x>0</x><y>0</y><width>295</width>"
                                 "<height>20</height></rect>\n"
                                 "  </property>\n");
    const QMetaObject &meta = ProgressBar::staticMetaObject;
    // Starting at propertyOffset skips inherited QWidget properties, so only properties declared
    // by ProgressBar itself are written.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        xml += propertyXml(bar, meta.property(i));
    xml += QStringLiteral(" </widget>\n</ui>\n");
    return xml;
}
