#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>

#include <chrono>

class QDialog;
class QWidget;

namespace Platform {

// The address as the user is shown it: every control, invisible or direction-changing character
// written as \u{XXXX}, so that what is read is what goes out.
QString visibleAddress(QStringView address);

// Asks the user, in our own dialog, whether an address a page asked for may go to the desktop.
// The page has no say in the dialog: it shows the scheme and the whole address that will go out.
// 取消 is the default, so Enter and Esc keep the address in; 打开 takes a moment to become
// clickable, so a click the page provoked just before cannot land on it. One question at a time.
class HandOffConfirmer : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds openDelay{500};

    using QObject::QObject;
    ~HandOffConfirmer() override;

    // Shows the question over \a window; false, and nothing shown, while another is open.
    bool ask(const QString &address, QWidget *window);
    bool isAsking() const { return !m_dialog.isNull(); }

Q_SIGNALS:
    // The user chose 打开 for \a address, exactly as it was shown.
    void confirmed(const QString &address);

private:
    QPointer<QDialog> m_dialog;
};

} // namespace Platform
