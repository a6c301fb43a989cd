#include "app/main_window.h"

#include "app/working_text_box.h"

#include "catalogue/address_list.h"
#include "catalogue/page_loader.h"
#include "catalogue/resource_list.h"
#include "encoding/keyword_encoding.h"
#include "encoding/utf8_decoding.h"
#include "platform/browser_view.h"
#include "platform/desktop_opener.h"
#include "platform/http_transfer.h"
#include "platform/skin_loader.h"
#include "protocol/list_columns.h"
#include "protocol/request_urls.h"

#include <QComboBox>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>

#include <exception>
#include <limits>
#include <new>

static void initAppResources()
{
    Q_INIT_RESOURCE(app);
}

Q_LOGGING_CATEGORY(lcMain, "dorvane.app.main", QtInfoMsg)

namespace {

using Protocol::PageRequest;
using namespace std::chrono_literals;

// How long the first request may wait before the window shows without its listing.
constexpr auto RevealWhileLoading = 2s;

// The count line shows a server's count text at most this long; a count is a number.
constexpr qsizetype MaxCountTextChars = 100;
// A download method's label in List1 is shown at most this long; picking it still opens its URL.
constexpr qsizetype MaxLabelChars = 1024;
// A list box's index is 16-bit: it holds at most this many download methods.
constexpr qsizetype MaxChoices = 32767;

QString shownPrefix(QStringView text, qsizetype limit)
{
    return text.size() <= limit ? text.toString() : text.first(limit) % u'…';
}

// The window was laid out in twips; 15 twips make a pixel.
QRect fromTwips(int left, int top, int width, int height)
{
    const auto px = [](int twips) { return qRound(twips / 15.0); };
    return {px(left), px(top), px(width), px(height)};
}

// The list box's selected index, -1 when nothing is selected.
int selectedRow(const QListWidget &list)
{
    const QList<QListWidgetItem *> selected = list.selectedItems();
    return selected.isEmpty() ? -1 : list.row(selected.first());
}

template <typename Widget> Widget *place(QWidget *parent, const char *name, QRect geometry)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QLatin1StringView(name));
    widget->setGeometry(geometry);
    return widget;
}

// Runs one step of a sequence whose failing steps are skipped: what the step would have set
// keeps its value and the sequence goes on.
template <typename Step> void skipOnFailure(const char *what, Step &&step)
{
    try {
        step();
    } catch (const std::exception &error) {
        qCWarning(lcMain) << "skipped" << what << "-" << error.what();
    }
}

} // namespace

Main::Main(MainSettings settings, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
    , m_settings(std::move(settings))
{
    initAppResources();
    setObjectName(QStringLiteral("Main"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/dorvane.png")));
    setFixedSize(839, 564);
    createControls();
    connectHandlers();
}

Main::~Main() = default;

Main *Main::open(MainSettings settings)
{
    auto *window = new Main(std::move(settings));
    window->setAttribute(Qt::WA_DeleteOnClose);
    // A first request that keeps waiting shows the window early, so that the user sees why and
    // can cancel it or close the window.
    QTimer reveal;
    reveal.setSingleShot(true);
    connect(&reveal, &QTimer::timeout, window, &Main::showCentred);
    reveal.start(RevealWhileLoading);
    window->Form_Load();
    reveal.stop();
    if (!window->isVisible())
        window->showCentred();
    return window;
}

void Main::showCentred()
{
    if (const QScreen *screen = this->screen()) {
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        screen->availableGeometry()));
    }
    show();
}

void Main::createControls()
{
    Combo1 = place<QComboBox>(this, "Combo1", fromTwips(15, 15, 1005, 300));
    Combo1->addItems({QStringLiteral("分类"), QStringLiteral("标题")});

    textsou = place<QLineEdit>(this, "textsou", fromTwips(1020, 0, 2085, 300));
    textsou->setText(QStringLiteral("请输入关键字"));

    SoSo = place<QPushButton>(this, "SoSo", fromTwips(3120, 0, 855, 300));
    SoSo->setText(QStringLiteral("搜索"));
    ShuaXin = place<QPushButton>(this, "ShuaXin", fromTwips(3960, 0, 855, 300));
    ShuaXin->setText(QStringLiteral("刷新"));

    JiLu_Text = place<QLabel>(this, "JiLu_Text", fromTwips(4920, 50, 5415, 250));
    // It shows what a server wrote: never as markup, which could load images or files.
    JiLu_Text->setTextFormat(Qt::PlainText);
    JiLu_Text->setText(QStringLiteral("0"));
    QPalette red = JiLu_Text->palette();
    red.setColor(QPalette::WindowText, QColor(0xFF, 0x00, 0x00)); // red
    JiLu_Text->setPalette(red);

    Label1 = place<QLabel>(this, "Label1", fromTwips(10560, 120, 975, 255));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setText(QStringLiteral("下载地址"));

    ListView = place<ResourceList>(this, "ListView", fromTwips(0, 360, 9375, 2970));
    ListView->setToolTip(QStringLiteral("选择需要下载的资源,下载地址会在下方显示!"));

    List1 = place<QListWidget>(this, "List1", fromTwips(9480, 360, 3075, 2760));
    List1->setToolTip(QStringLiteral("移动到自己喜欢的下载方式选中即可"));

    Qian = place<QPushButton>(this, "Qian", fromTwips(9585, 3000, 1335, 300));
    Qian->setText(QStringLiteral("上一页"));
    Hou = place<QPushButton>(this, "Hou", fromTwips(11100, 3000, 1335, 300));
    Hou->setText(QStringLiteral("下一页"));

    Web = place<BrowserView>(this, "Web", fromTwips(0, 3375, 12615, 5085));

    // Working stores: tiny controls over the browser's area.
    List2 = place<QListWidget>(this, "List2", fromTwips(6840, 6240, 150, 240));
    HaunCun_Text = place<WorkingTextBox>(this, "HaunCun_Text", fromTwips(7080, 6240, 225, 285));
    HaunCun_Text->setText(QStringLiteral("Text6"));
    List3 = place<AddressList>(this, "List3", fromTwips(5400, 8160, 150, 240));
    for (QWidget *store : {static_cast<QWidget *>(List2), static_cast<QWidget *>(HaunCun_Text),
                           static_cast<QWidget *>(List3)})
        store->raise();

    Inet1 = new Platform::HttpTransfer(this);
    Inet1->setObjectName(QStringLiteral("Inet1"));
    Inet1->setIdleTimeout(m_settings.requestTimeout);
    Inet1->setTotalTimeout(m_settings.requestTotalTimeout);
}

void Main::connectHandlers()
{
    // Qt's event dispatch never sees an exception: a handler that fails is logged and the
    // window stays as the handler left it.
    connect(Hou, &QPushButton::clicked, this, &Main::Hou_Click);
    connect(Qian, &QPushButton::clicked, this, &Main::Qian_Click);
    connect(SoSo, &QPushButton::clicked, this,
            [this] { skipOnFailure("search", [this] { SoSo_Click(); }); });
    connect(ShuaXin, &QPushButton::clicked, this,
            [this] { skipOnFailure("refresh", [this] { ShuaXin_Click(); }); });
    textsou->installEventFilter(this);
    connect(textsou, &QLineEdit::returnPressed, this, [this] {
        if (SoSo->isEnabled())
            skipOnFailure("search", [this] { SoSo_Click(); });
    });

    connect(ListView, &ResourceList::RowSelected, this, [this](qint16 row) {
        skipOnFailure("row selection", [this, row] { ListView_RowSelected(row); });
    });
    connect(Inet1, &Platform::HttpTransfer::stillWaiting, this, &Main::Inet1_StillWaiting);

    // List1 is refilled with its signals blocked, so these only see the user's choices: a new
    // selection by mouse or keyboard, or a click on the item that already was selected. The
    // current row alone does not count: focus moving into the list sets it.
    List1->viewport()->installEventFilter(this);
    connect(List1, &QListWidget::itemSelectionChanged, this, [this] {
        if (!List1->selectedItems().isEmpty())
            skipOnFailure("download choice", [this] { List1_Click(); });
    });
    connect(List1, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        if (List1->row(item) == m_list1SelectedAtPress)
            skipOnFailure("download choice", [this] { List1_Click(); });
    });

    connect(List3, &AddressList::itemSelectionChanged, this,
            [this] { skipOnFailure("address selection", [this] { List3_Click(); }); });

    // Links and downloads inside pages reach the desktop by the same rule as List1's choices.
    connect(Web, &BrowserView::externalAddressRequested, this, [this](const QString &address) {
        skipOnFailure("page link", [this, &address] { handOff(address); });
    });
}

bool Main::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == textsou)
            textsou_Click();
        else if (watched == List1->viewport())
            m_list1SelectedAtPress = selectedRow(*List1);
    }
    return QWidget::eventFilter(watched, event);
}

void Main::Form_Load()
{
    if (m_loaded)
        return;
    m_loaded = true;

    Web->setSilent(true);
    Combo1->setCurrentIndex(1);
    Web->Navigate(QUrl(m_settings.homePageUrl));

    skipOnFailure("caption", [this] { setWindowTitle(QStringLiteral("Dorvane正式版")); });
    skipOnFailure("selected row", [this] { m_selectedRow = -1; });
    skipOnFailure("base URL", [this] { m_baseUrl = m_settings.baseUrl; });
    skipOnFailure("buttons", [this] {
        Qian->setEnabled(false);
        Hou->setEnabled(false);
        SoSo->setEnabled(false);
    });
    skipOnFailure("list set-up", [this] {
        ListView->SetUp();
        qint16 index = 0;
        for (const Protocol::ListColumn &column : Protocol::ListColumns) {
            ListView->AddColumn(index, column.caption.toString(), column.width, 0);
            ++index;
        }
        ListView->setFullRowSelect(true);
        ListView->setViewStyle(1);
        ListView->setGridLines(true);
        ListView->setHeaderVisible(true);
        ListView->setAlternatingRows(true);
        ListView->setMultiSelect(false);
        ListView->setBackgroundColour(0xFFFFFF);
    });
    skipOnFailure("skin", [this] {
        if (Platform::attachSkin(m_settings.skinFile))
            qCDebug(lcMain) << "skin attached from" << m_settings.skinFile;
    });
    skipOnFailure("search button", [this] { SoSo->setEnabled(true); });
    skipOnFailure("paging state", [this] {
        m_currentPage = 1;
        m_listPath = Protocol::DefaultListPath.toString();
    });
    skipOnFailure("initial load", [this] { InitialLoad(); });
}

std::optional<QString> Main::FetchCatalogue(const QString &url)
{
    Platform::HttpResult result = Inet1->get(Protocol::requestUrl(url));
    if (!result.ok) {
        // A failed request changes nothing but the count line, which says why.
        JiLu_Text->setText(result.failureReason);
        return std::nullopt;
    }
    std::optional<QString> text;
    try {
        text = Utf8ToUnicode(result.body);
    } catch (const std::bad_alloc &) {
        reportOutOfMemory();
        return std::nullopt;
    }
    m_responseBytes = std::move(result.body);
    return text;
}

void Main::reportOutOfMemory()
{
    qCWarning(lcMain) << "out of memory while reading a page";
    JiLu_Text->setText(QStringLiteral("请求失败：内存不足，无法读取响应"));
}

std::optional<Protocol::ListingSummary> Main::fillList(const QString &text, bool setAddressCell)
{
    try {
        return FillCatalogueList(text, setAddressCell);
    } catch (const std::bad_alloc &) {
        reportOutOfMemory();
        return std::nullopt;
    }
}

void Main::handOff(QStringView address)
{
    const Platform::HandOffResult result = Platform::handOff(address, m_settings.openUrl);
    if (result != Platform::HandOffResult::Opened)
        JiLu_Text->setText(Platform::handOffMessage(result));
}

void Main::Inet1_StillWaiting()
{
    // Replaced by the listing or the failure's reason once the request ends.
    JiLu_Text->setText(QStringLiteral("正在等待服务器响应……按 Esc 取消"));
}

QString Main::Utf8ToUnicode(const QByteArray &Utf) const
{
    return Encoding::Utf8ToUnicode(Utf);
}

Protocol::ListingSummary Main::FillCatalogueList(const QString &text, bool setAddressCell)
{
    return Catalogue::fillCatalogueList(*ListView, *List3, text, setAddressCell);
}

void Main::InitialLoad()
{
    const std::optional<QString> text =
        FetchCatalogue(Protocol::listingPageUrl(m_baseUrl, m_listPath, 1));
    if (!text)
        return;
    if (const auto summary = fillList(*text, false)) {
        showListing(PageRequest::StartUp, *summary);
        qCDebug(lcMain) << "listed page 1 with" << ListView->RowCount() << "rows";
    }
}

void Main::showListing(PageRequest request, const Protocol::ListingSummary &summary)
{
    const bool walkingSearch = m_keywordPaging && request != PageRequest::StartUp;
    // A response without a count keeps the last count line, also over a failure's reason.
    const std::optional<QString> countText =
        summary.countText ? std::optional(shownPrefix(*summary.countText, MaxCountTextChars))
                          : std::nullopt;
    if (const auto line = Protocol::countLine(request, walkingSearch, countText))
        m_countLine = *line;
    JiLu_Text->setText(m_countLine);
    const Protocol::PagingButtons buttons =
        Protocol::pagingButtonsAfter(request, m_currentPage, summary.pageCount);
    Hou->setEnabled(buttons.next);
    Qian->setEnabled(buttons.previous);
}

void Main::pageTo(qint32 page, PageRequest request)
{
    const std::optional<Protocol::SearchTerms> walked =
        m_keywordPaging ? std::optional(m_walkedSearch) : std::nullopt;
    const std::optional<QString> text =
        FetchCatalogue(Protocol::pagingRequestUrl(m_baseUrl, m_listPath, page, walked));
    if (!text)
        return;
    const auto summary = fillList(*text, true);
    if (!summary)
        return;
    m_currentPage = page;
    showListing(request, *summary);
}

void Main::Hou_Click()
{
    skipOnFailure("next page", [this] {
        if (m_currentPage < std::numeric_limits<qint32>::max())
            pageTo(m_currentPage + 1, PageRequest::NextPage);
    });
}

void Main::Qian_Click()
{
    skipOnFailure("previous page", [this] {
        if (m_currentPage > std::numeric_limits<qint32>::min())
            pageTo(m_currentPage - 1, PageRequest::PreviousPage);
    });
}

void Main::SoSo_Click()
{
    const QString keyword = Protocol::trimSpaces(textsou->text());
    const Protocol::SearchTerms terms{.encodedKeyword = Encoding::encodeKeyword(keyword),
                                      .type = Combo1->currentIndex()};
    const std::optional<QString> text = FetchCatalogue(
        Protocol::searchUrl(m_baseUrl, m_listPath, terms.encodedKeyword, terms.type));
    if (!text)
        return;
    const auto summary = fillList(*text, false);
    if (!summary)
        return;
    m_currentPage = 1;
    // A keyword search is walked by the paging buttons; a refresh walks the whole catalogue.
    m_keywordPaging = !keyword.isEmpty();
    m_walkedSearch = m_keywordPaging ? terms : Protocol::SearchTerms{};
    showListing(PageRequest::Search, *summary);
}

void Main::ShuaXin_Click()
{
    textsou->setText(QStringLiteral(" "));
    SoSo_Click();
}

void Main::textsou_Click()
{
    textsou->setText(QString());
}

void Main::ListView_RowSelected(qint16 row)
{
    m_selectedRow = row;
    const QSignalBlocker blockLabels(List1);
    const QSignalBlocker blockUrls(List2);
    List1->clear();
    List2->clear();

    HaunCun_Text->setText(List3->text(row));

    // A choice without a URL is listed all the same, so List1 and List2 stay in step; picking
    // it opens nothing.
    for (const Protocol::DownloadChoice &choice :
         Protocol::readDownloadChoices(HaunCun_Text->text(), MaxChoices)) {
        List1->addItem(shownPrefix(choice.label, MaxLabelChars));
        List2->addItem(choice.url.value_or(QString()));
    }

    const QString page = row >= 0 && row < ListView->RowCount()
                             ? ListView->CellText(row, Protocol::BrowseAddress)
                             : QString();
    if (!page.isEmpty())
        Web->Navigate(QUrl(page));
}

void Main::List1_Click()
{
    const QListWidgetItem *url = List2->item(selectedRow(*List1));
    if (url)
        handOff(url->text());
}

void Main::List3_Click()
{
    if (const int row = List3->selectedRow(); row >= 0)
        HaunCun_Text->setText(List3->text(row));
}
