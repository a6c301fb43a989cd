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
// embedded browser. Each control keeps its historical name as its objectName, by which tests
// and automation find it.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    // The window's size before the user changes it, in logical pixels.
    static constexpr QSize DefaultSize{839, 564};
    // Leaves room for the window frame on a 1280 x 800 screen at twice the scale.
    static constexpr QSize MinimumSize{600, 360};

    explicit MainWindow(MainSettings settings, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Creates the window, loads it (which lists the first page) and shows it where it was last
    // closed, or centred; a first request still waiting after two seconds shows it sooner. The
    // window deletes itself when closed.
    static MainWindow *open(MainSettings settings);

    // Runs once, before the window is first shown.
    void load();

    // The page loader.
    std::optional<QString> fetchCatalogue(const QString &url);
    Protocol::ListingSummary fillCatalogueList(const QString &text, bool setAddressCell);

    // Window state.
    const std::optional<QByteArray> &responseBytes() const { return m_responseBytes; }
    const QString &baseUrl() const { return m_baseUrl; }
    const QString &listPath() const { return m_listPath; }
    qint32 currentPage() const { return m_currentPage; }
    qint32 selectedRow() const { return m_selectedRow; }
    bool keywordPaging() const { return m_keywordPaging; }

public Q_SLOTS:
    void showNextPage();
    void showPreviousPage();
    void search();
    void refresh();
    void clearKeyword();
    void showRow(qint16 row);
    void openChosenDownload();
    void takeChosenAddress();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void layOutControls();
    void describeControls();
    void connectHandlers();
    void loadFirstPage();
    void showStillWaiting();
    void showWhereRemembered();
    void remember() const;
    void pageTo(qint32 page, Protocol::PageRequest request);
    void showListing(Protocol::PageRequest request, const Protocol::ListingSummary &summary);
    // fillCatalogueList, with running out of memory reported as a failed request.
    std::optional<Protocol::ListingSummary> fillList(const QString &text, bool setAddressCell);
    void reportOutOfMemory();
    // Hands an address the user chose to the desktop; says so in the count line when it can't.
    void handOff(QStringView address);
    void showDownloadMenu(const QPoint &viewportPos);
    // The download address behind an item of the download list, empty when there is none.
    QString downloadAddress(int item) const;

    MainSettings m_settings;

    QComboBox *m_searchTypeBox = nullptr;        // Combo1
    QLineEdit *m_keywordEdit = nullptr;          // textsou
    QPushButton *m_searchButton = nullptr;       // SoSo
    QPushButton *m_refreshButton = nullptr;      // ShuaXin
    QLabel *m_countLabel = nullptr;              // JiLu_Text
    QLabel *m_downloadCaption = nullptr;         // Label1
    ResourceList *m_resourceList = nullptr;      // ListView
    QListWidget *m_downloadList = nullptr;       // List1
    QPushButton *m_previousPageButton = nullptr; // Qian
    QPushButton *m_nextPageButton = nullptr;     // Hou
    BrowserView *m_browser = nullptr;            // Web
    // Working stores, never shown: the chosen row's download URLs (List2), its raw
    // download-address field (HaunCun_Text) and one field per listed row (List3).
    QListWidget *m_downloadUrls = nullptr;
    WorkingTextBox *m_chosenAddressField = nullptr;
    AddressList *m_rowAddresses = nullptr;
    Platform::HttpTransfer *m_transfer = nullptr; // Inet1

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
    int m_downloadSelectedAtPress = -1;
    bool m_loaded = false;
};
