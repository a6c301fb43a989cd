#include "main_window_fixture.h"

#include "catalogue/address_list.h"
#include "catalogue/resource_list.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

void useTemporarySettings()
{
    // The folder lives as long as the test program; what the window remembers stays in it.
    static const QTemporaryDir folder;
    if (qEnvironmentVariable("XDG_CONFIG_HOME") != folder.path())
        qputenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("dorvane"));
}

MainSettings testSettings(const QString &baseUrl, QStringList *opened,
                          std::chrono::milliseconds requestTimeout)
{
    useTemporarySettings();
    MainSettings settings;
    settings.baseUrl = baseUrl;
    settings.homePageUrl = baseUrl + QStringLiteral("home");
    settings.requestTimeout = requestTimeout;
    settings.openUrl = [opened](const QString &address, const Platform::LaunchFailed &) {
        if (opened)
            opened->append(address);
        return true;
    };
    return settings;
}

ScriptedHttpServer::Reply pageReply(const QString &target)
{
    if (target == u"/detail/links") {
        // A refused address first, then one the desktop may open.
        return {.status = 200,
                .body = "<html><body style='margin:0'>"
                        "<p><a id='local' href='file:///etc/passwd'>local</a></p>"
                        "<p><a id='ed2k' href='ed2k://|file|demo.iso|123|0123456789ABCDEF|/'>"
                        "ed2k</a></p></body></html>",
                .contentType = "text/html; charset=utf-8"};
    }
    if (target == u"/home" || target.startsWith(u"/detail/")) {
        return {.status = 200,
                .body = "<html><body><p>" + target.toUtf8() + "</p></body></html>",
                .contentType = "text/html; charset=utf-8"};
    }
    return {.status = 404};
}

std::unique_ptr<MainWindow> openMain(MainSettings settings)
{
    std::unique_ptr<MainWindow> window(MainWindow::open(std::move(settings)));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("Main was not exposed");
    return window;
}

template <typename Widget> static Widget *control(MainWindow &window, const char *name)
{
    auto *widget = window.findChild<Widget *>(QLatin1StringView(name));
    if (!widget)
        qFatal("Main has no control %s", name);
    return widget;
}

MainControls::MainControls(MainWindow &window)
    : Combo1(control<QComboBox>(window, "Combo1"))
    , textsou(control<QLineEdit>(window, "textsou"))
    , SoSo(control<QPushButton>(window, "SoSo"))
    , ShuaXin(control<QPushButton>(window, "ShuaXin"))
    , JiLu_Text(control<QLabel>(window, "JiLu_Text"))
    , ListView(control<ResourceList>(window, "ListView"))
    , List1(control<QListWidget>(window, "List1"))
    , Qian(control<QPushButton>(window, "Qian"))
    , Hou(control<QPushButton>(window, "Hou"))
    , List2(control<QListWidget>(window, "List2"))
    , HaunCun_Text(control<WorkingTextBox>(window, "HaunCun_Text"))
    , List3(control<AddressList>(window, "List3"))
{}

QAbstractItemView *MainControls::listRows() const
{
    return ListView->findChild<QAbstractItemView *>();
}

QStringList MainControls::rowCells(int row) const
{
    QStringList cells;
    for (qint16 column = 0; column < 7; ++column)
        cells.append(ListView->CellText(qint16(row), column));
    return cells;
}

QStringList MainControls::items(const QListWidget *list) const
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

QStringList MainControls::items(const AddressList *list) const
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->text(i));
    return texts;
}
