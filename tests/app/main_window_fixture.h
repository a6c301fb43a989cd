#pragma once

#include "app/main_settings.h"
#include "app/main_window.h"
#include "app/working_text_box.h"
#include "scripted_http_server.h"

#include <QStringList>

#include <chrono>
#include <memory>

class AddressList;
class QAbstractItemView;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class ResourceList;

// Points the settings the window remembers at a folder of this test program's own, before the
// first window reads them.
void useTemporarySettings();

// Settings that point Main at a test server, with a recorder in place of the desktop.
MainSettings testSettings(const QString &baseUrl, QStringList *opened,
                          std::chrono::milliseconds requestTimeout = std::chrono::seconds(10));

// Answers "/home" and "/detail/..." with a small page; everything else with 404.
ScriptedHttpServer::Reply pageReply(const QString &target);

// Main as the program opens it (loaded, shown), deleted when the test ends.
std::unique_ptr<MainWindow> openMain(MainSettings settings);

// The window's controls by name.
struct MainControls
{
    explicit MainControls(MainWindow &window);

    QComboBox *Combo1;
    QLineEdit *textsou;
    QPushButton *SoSo;
    QPushButton *ShuaXin;
    QLabel *JiLu_Text;
    ResourceList *ListView;
    QListWidget *List1;
    QPushButton *Qian;
    QPushButton *Hou;
    QListWidget *List2;
    WorkingTextBox *HaunCun_Text;
    AddressList *List3;

    QAbstractItemView *listRows() const; // the view inside ListView
    QStringList rowCells(int row) const; // the seven cells of a row
    QStringList items(const QListWidget *list) const;
    QStringList items(const AddressList *list) const;
};
