#pragma once

#include "app/main_settings.h"
#include "protocol/paging.h"
#include "protocol/wire_format.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <optional>

class AddressList;
class BrowserView;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class ResourceList;
class WorkingTextBox;

namespace Platform {
class HttpTransfer;
}

// The main window: search bar, resource list, download methods, paging buttons and the
// embedded browser. Handlers are named after their control and event.
class Main : public QWidget
{
    Q_OBJECT

public:
    explicit Main(MainSettings settings, QWidget *parent = nullptr);
    ~Main() override;

    // Creates the window, loads it (which lists the first page) and shows it centred; a first
    // request still waiting after two seconds shows it sooner. The window deletes itself when
    // closed.
    static Main *open(MainSettings settings);

    // Runs once, before the window is first shown.
    void Form_Load();

    // The page loader.
    std::optional<QString> FetchCatalogue(const QString &url);
    QString Utf8ToUnicode(const QByteArray &Utf) const;
    Protocol::ListingSummary FillCatalogueList(const QString &text, bool setAddressCell);

    // Window state.
    const std::optional<QByteArray> &ResponseBytes() const { return m_responseBytes; }
    const QString &BaseUrl() const { return m_baseUrl; }
    const QString &ListPath() const { return m_listPath; }
    qint32 CurrentPage() const { return m_currentPage; }
    qint32 SelectedRow() const { return m_selectedRow; }
    bool KeywordPaging() const { return m_keywordPaging; }

public Q_SLOTS:
    void Hou_Click();
    void Qian_Click();
    void SoSo_Click();
    void ShuaXin_Click();
    void textsou_Click();
    void ListView_RowSelected(qint16 row);
    void List1_Click();
    void List3_Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createControls();
    void connectHandlers();
    void InitialLoad();
    void Inet1_StillWaiting();
    void showCentred();
    void pageTo(qint32 page, Protocol::PageRequest request);
    void showListing(Protocol::PageRequest request, const Protocol::ListingSummary &summary);
    // FillCatalogueList, with running out of memory reported as a failed request.
    std::optional<Protocol::ListingSummary> fillList(const QString &text, bool setAddressCell);
    void reportOutOfMemory();
    // Hands an address the user chose to the desktop; says so in the count line when it can't.
    void handOff(QStringView address);

    MainSettings m_settings;

    // Controls, named as the window's handlers know them.
    QComboBox *Combo1 = nullptr;
    QLineEdit *textsou = nullptr;
    QPushButton *SoSo = nullptr;
    QPushButton *ShuaXin = nullptr;
    QLabel *JiLu_Text = nullptr;
    QLabel *Label1 = nullptr;
    ResourceList *ListView = nullptr;
    QListWidget *List1 = nullptr;
    QPushButton *Qian = nullptr;
    QPushButton *Hou = nullptr;
    BrowserView *Web = nullptr;
    QListWidget *List2 = nullptr;
    WorkingTextBox *HaunCun_Text = nullptr;
    AddressList *List3 = nullptr;
    Platform::HttpTransfer *Inet1 = nullptr;

    std::optional<QByteArray> m_responseBytes;
    QString m_baseUrl;
    QString m_listPath;
    qint32 m_currentPage = 1;
    qint32 m_selectedRow = -1;
    // The count line of the last listing shown; a failure's reason only covers it.
    QString m_countLine = QStringLiteral("0");
    // Set by a keyword search: paging then walks that search's results.
    bool m_keywordPaging = false;
    Protocol::SearchTerms m_walkedSearch;
    int m_list1SelectedAtPress = -1;
    bool m_loaded = false;
};
