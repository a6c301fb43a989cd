/*
 * Asks the user, in a window-modal dialog, whether an address may be handed on, and shows that
 * address with hidden characters written out. visibleAddress renders the text, ask builds and
 * opens the dialog, and m_dialog tracks it so that isAsking refuses a second question. The
 * finished signal clears m_dialog, accepted emits confirmed with the original address, and the
 * destructor deletes a dialog still open.
 */
#include "platform/hand_off_confirmer.h"

#include "protocol/download_address.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace Platform {

QString visibleAddress(QStringView address)
{
    QString text;
    text.reserve(address.size());
    for (const char32_t c : address.toUcs4()) {
        if (Protocol::isHiddenCharacter(c))
            text +=
                u"\\u{" % QString::number(quint32(c), 16).toUpper().rightJustified(4, u'0') % u'}';
        else
            text += QString::fromUcs4(&c, 1);
    }
    return text;
}

HandOffConfirmer::~HandOffConfirmer()
{
    // An unanswered question must not outlive whoever would act on its answer.
    delete m_dialog.data();
}

bool HandOffConfirmer::ask(const QString &address, QWidget *window)
{
    if (isAsking())
        return false;

    auto *dialog = new QDialog(window);
    m_dialog = dialog;
    dialog->setObjectName(QStringLiteral("handOffConfirmation"));
    // The dialog deletes itself once closed, and the QPointer in m_dialog then reads null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(tr("打开外部链接"));

    // The text before the first colon, or the whole address if it has none.
    const QString scheme = address.section(u':', 0, 0);
    auto *question = new QLabel(tr("网页要把一个 %1 地址交给系统中的程序打开：").arg(scheme));
    question->setObjectName(QStringLiteral("question"));
    // Plain text, so markup in the scheme is shown as typed rather than rendered.
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);

    // The whole address, wrapped anywhere: a long address must not hide its end.
    auto *shown = new QPlainTextEdit(visibleAddress(address));
    shown->setObjectName(QStringLiteral("address"));
    shown->setReadOnly(true);
    shown->setWordWrapMode(QTextOption::WrapAnywhere);
    shown->setTabChangesFocus(true);

    auto *hint = new QLabel(tr("只在你认得并信任这个地址时打开。"));
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);

    auto *openButton = new QPushButton(tr("打开"));
    openButton->setObjectName(QStringLiteral("openButton"));
    openButton->setAutoDefault(false);
    openButton->setEnabled(false);
    auto *cancelButton = new QPushButton(tr("取消"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setDefault(true);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(openButton);
    buttons->addWidget(cancelButton);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(question);
    layout->addWidget(shown);
    layout->addWidget(hint);
    layout->addLayout(buttons);

    connect(openButton, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, dialog, &QDialog::reject);
    // Clearing here lets the next ask proceed as soon as this one is answered.
    connect(dialog, &QDialog::finished, this, [this] { m_dialog.clear(); });
    // The address is captured by value and emitted unescaped, not as the escaped text shown.
    connect(dialog, &QDialog::accepted, this, [this, address] { Q_EMIT confirmed(address); });
    // The timer uses openButton as its context, so it is dropped if the dialog is deleted first.
    QTimer::singleShot(openDelay, openButton, [openButton] { openButton->setEnabled(true); });

    dialog->resize(480, dialog->sizeHint().height());
    dialog->open();
    cancelButton->setFocus();
    return true;
}

} // namespace Platform
