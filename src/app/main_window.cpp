#include "app/main_window.h"

#include "app/count_line.h"
#include "app/working_text_box.h"

#include "catalogue/address_list.h"
#include "catalogue/list_columns.h"
#include "catalogue/page_loader.h"
#include "catalogue/resource_list.h"
#include "encoding/keyword_encoding.h"
#include "encoding/utf8_decoding.h"
#include "platform/browser_view.h"
#include "platform/desktop_opener.h"
#include "platform/http_transfer.h"
#include "platform/skin_loader.h"
#include "protocol/request_urls.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDataStream>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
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

// A download method's label in List1 is shown at most this long; picking it still opens its URL.
constexpr qsizetype MaxLabelChars = 1024;
// A list box's index is 16-bit: it holds at most this many download methods.
constexpr qsizetype MaxChoices = 32767;

// Keys of what the window remembers between runs.
const QString GeometryKey = QStringLiteral("geometry");

QString shownPrefix(QStringView text, qsizetype limit)
{
    return text.size() <= limit ? text.toString() : text.first(limit) % u'…';
}

// The list box's selected index, -1 when nothing is selected.
int selectedItem(const QListWidget &list)
{
    const QList<QListWidgetItem *> selected = list.selectedItems();
    return selected.isEmpty() ? -1 : list.row(selected.first());
}

template <typename Widget> Widget *named(QWidget *parent, const char *name)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QLatin1StringView(name));
    return widget;
}

// A working store: it keeps its data for the handlers but is never drawn and never focused.
template <typename Widget> Widget *createStore(QWidget *parent, const char *name)
{
    Widget *store = named<Widget>(parent, name);
    store->setFocusPolicy(Qt::NoFocus);
    store->setAttribute(Qt::WA_DontShowOnScreen);
    store->hide();
    return store;
}

// The widget at its top inset inside a row of the bar, so that the row's controls keep their
// own vertical places.
QLayout *atTop(QWidget *widget, int top, int height)
{
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, top, 0, 0);
    column->setSpacing(0);
    widget->setFixedHeight(height);
    column->addWidget(widget);
    column->addStretch();
    return column;
}

// The frame rectangle a saved geometry holds, or nothing when it is not one.
std::optional<QRect> savedFrame(const QByteArray &geometry)
{
    QDataStream stream(geometry);
    stream.setVersion(QDataStream::Qt_4_0);
    constexpr quint32 GeometryMagic = 0x1D9D0CB;
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    QRect frame;
    stream >> magic >> major >> minor >> frame;
    if (stream.status() != QDataStream::Ok || magic != GeometryMagic || !frame.isValid())
        return std::nullopt;
    return frame;
}

// Whether enough of a frame lies on some screen to see it and take hold of it.
bool reachable(const QRect &frame)
{
    const QSize grip = frame.size().boundedTo(QSize(64, 32));
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect shown = frame.intersected(screen->availableGeometry());
        if (shown.width() >= grip.width() && shown.height() >= grip.height())
            return true;
    }
    return false;
}

// rect moved, as little as it takes, to lie inside area (its size already fits).
QRect fittedInto(QRect rect, const QRect &area)
{
    rect.moveLeft(std::clamp(rect.left(), area.left(),
                             std::max(area.left(), area.right() + 1 - rect.width())));
    rect.moveTop(std::clamp(rect.top(), area.top(),
                            std::max(area.top(), area.bottom() + 1 - rect.height())));
    return rect;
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

MainWindow::MainWindow(MainSettings settings, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_settings(std::move(settings))
{
    initAppResources();
    setObjectName(QStringLiteral("Main"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/dorvane.png")));
    createControls();
    layOutControls();
    describeControls();
    connectHandlers();
}

MainWindow::~MainWindow() = default;

MainWindow *MainWindow::open(MainSettings settings)
{
    auto *window = new MainWindow(std::move(settings));
    window->setAttribute(Qt::WA_DeleteOnClose);
    // A first request that keeps waiting shows the window early, so that the user sees why and
    // can cancel it or close the window.
    QTimer reveal;
    reveal.setSingleShot(true);
    connect(&reveal, &QTimer::timeout, window, &MainWindow::showWhereRemembered);
    reveal.start(RevealWhileLoading);
    window->load();
    reveal.stop();
    if (!window->isVisible())
        window->showWhereRemembered();
    return window;
}

void MainWindow::showWhereRemembered()
{
    const QByteArray saved = QSettings().value(GeometryKey).toByteArray();
    const std::optional<QRect> frame = savedFrame(saved);
    const bool restored = frame && reachable(*frame) && restoreGeometry(saved);
    const QScreen *screen = restored ? QGuiApplication::screenAt(frame->center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        // Never larger than the screen's working area, nor off it, frame included as far as
        // the window system tells it before the window is shown.
        winId();
        const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        const QRect available = screen->availableGeometry();
        const QSize client =
            (restored ? size() : DefaultSize).boundedTo(available.size().shrunkBy(margins));
        const QSize outer = client.grownBy(margins);
        const QRect placedFrame =
            restored
                ? fittedInto(
                      QRect(geometry().topLeft() - QPoint(margins.left(), margins.top()), outer),
                      available)
                : QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, outer, available);
        setGeometry(placedFrame.marginsRemoved(margins));
    }
    show();
}

void MainWindow::remember() const
{
    QSettings settings;
    settings.setValue(GeometryKey, saveGeometry());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    remember();
    QWidget::closeEvent(event);
}

void MainWindow::createControls()
{
    m_searchTypeBox = named<QComboBox>(this, "Combo1");
    m_searchTypeBox->addItems({tr("分类"), tr("标题")});

    m_keywordEdit = named<QLineEdit>(this, "textsou");
    m_keywordEdit->setText(tr("请输入关键字"));

    m_searchButton = named<QPushButton>(this, "SoSo");
    m_searchButton->setText(tr("搜索"));
    m_refreshButton = named<QPushButton>(this, "ShuaXin");
    m_refreshButton->setText(tr("刷新"));

    m_countLabel = named<QLabel>(this, "JiLu_Text");
    // It shows what a server wrote: never as markup, which could load images or files.
    m_countLabel->setTextFormat(Qt::PlainText);
    m_countLabel->setText(QStringLiteral("0"));
    // A long count line is cut by the label, not allowed to widen the window.
    m_countLabel->setMinimumWidth(1);
    m_countLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QPalette red = m_countLabel->palette();
    red.setColor(QPalette::WindowText, QColor(0xFF, 0x00, 0x00));
    m_countLabel->setPalette(red);

    m_downloadCaption = named<QLabel>(this, "Label1");
    m_downloadCaption->setTextFormat(Qt::PlainText);
    m_downloadCaption->setText(tr("下载地址"));

    m_resourceList = named<ResourceList>(this, "ListView");
    m_resourceList->setToolTip(tr("选择需要下载的资源,下载地址会在下方显示!"));

    m_downloadList = named<QListWidget>(this, "List1");
    m_downloadList->setToolTip(tr("移动到自己喜欢的下载方式选中即可"));
    m_downloadList->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *copyAddress = new QAction(m_downloadList);
    copyAddress->setShortcut(QKeySequence::Copy);
    copyAddress->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copyAddress, &QAction::triggered, this, [this] {
        if (const QListWidgetItem *item = m_downloadList->currentItem())
            QGuiApplication::clipboard()->setText(downloadAddress(m_downloadList->row(item)));
    });
    m_downloadList->addAction(copyAddress);

    m_previousPageButton = named<QPushButton>(this, "Qian");
    m_previousPageButton->setText(tr("上一页"));
    m_nextPageButton = named<QPushButton>(this, "Hou");
    m_nextPageButton->setText(tr("下一页"));

    m_browser = named<BrowserView>(this, "Web");

    m_downloadUrls = createStore<QListWidget>(this, "List2");
    m_chosenAddressField = createStore<WorkingTextBox>(this, "HaunCun_Text");
    m_rowAddresses = createStore<AddressList>(this, "List3");

    m_transfer = new Platform::HttpTransfer(this);
    m_transfer->setObjectName(QStringLiteral("Inet1"));
    m_transfer->setIdleTimeout(m_settings.requestTimeout);
    m_transfer->setTotalTimeout(m_settings.requestTotalTimeout);
}

// At the default size every control lies where the window was first drawn: the search bar in
// the top 24 pixels, the list (625 wide) and the download methods (205 wide) with the paging
// buttons below them, 198 high, and the description page under both. Growing or shrinking, the
// list and the download methods share the width in that proportion, and the page and the row
// above it share the height as 339 to 198.
void MainWindow::layOutControls()
{
    auto *bar = new QHBoxLayout;
    bar->setSpacing(0);
    bar->addSpacing(1);
    m_searchTypeBox->setFixedWidth(67);
    bar->addLayout(atTop(m_searchTypeBox, 1, 20));
    m_keywordEdit->setFixedWidth(139);
    bar->addLayout(atTop(m_keywordEdit, 0, 20));
    bar->addSpacing(1);
    m_searchButton->setFixedWidth(57);
    bar->addLayout(atTop(m_searchButton, 0, 20));
    m_refreshButton->setFixedWidth(57);
    bar->addLayout(atTop(m_refreshButton, 0, 20));
    bar->addSpacing(6);
    bar->addLayout(atTop(m_countLabel, 3, 17), 1);
    bar->addSpacing(15);
    m_downloadCaption->setFixedWidth(65);
    bar->addLayout(atTop(m_downloadCaption, 7, 17));
    bar->addSpacing(70);

    auto *pager = new QHBoxLayout;
    pager->setSpacing(0);
    for (QPushButton *button : {m_previousPageButton, m_nextPageButton}) {
        button->setFixedHeight(20);
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 12);
    }
    pager->addSpacing(7);
    pager->addWidget(m_previousPageButton, 1);
    pager->addSpacing(12);
    pager->addWidget(m_nextPageButton, 1);
    pager->addSpacing(8);

    auto *downloads = new QVBoxLayout;
    downloads->setSpacing(0);
    downloads->addWidget(m_downloadList, 1);
    downloads->addLayout(pager);
    downloads->addSpacing(2);

    // Their hints do not count: the stretch factors alone share the room.
    for (QWidget *part :
         {static_cast<QWidget *>(m_resourceList), static_cast<QWidget *>(m_downloadList),
          static_cast<QWidget *>(m_browser)})
        part->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_resourceList->setMinimumSize(240, 80);
    m_downloadList->setMinimumSize(120, 40);
    m_browser->setMinimumSize(320, 120);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addLayout(bar, 0, 0, 1, 4);
    grid->setRowMinimumHeight(0, 24);
    grid->addWidget(m_resourceList, 1, 0);
    grid->addLayout(downloads, 1, 2);
    grid->setRowMinimumHeight(2, 3);
    grid->addWidget(m_browser, 3, 0, 1, 4);
    grid->setColumnMinimumWidth(1, 7);
    grid->setColumnMinimumWidth(3, 2);
    grid->setColumnStretch(0, 625);
    grid->setColumnStretch(2, 205);
    grid->setRowStretch(1, 198);
    grid->setRowStretch(3, 339);

    setMinimumSize(MinimumSize);
}

void MainWindow::describeControls()
{
    const auto describe = [](QWidget *control, const QString &name, const QString &description) {
        control->setAccessibleName(name);
        control->setAccessibleDescription(description);
    };
    describe(m_searchTypeBox, tr("搜索类型"), tr("按分类或按标题搜索"));
    describe(m_keywordEdit, tr("关键字"), tr("要搜索的关键字；点击会清空"));
    describe(m_searchButton, tr("搜索"), tr("按关键字和搜索类型搜索资源"));
    describe(m_refreshButton, tr("刷新"), tr("清空关键字，重新列出第一页"));
    describe(m_countLabel, tr("资源数"), tr("服务器报告的资源数，或请求失败的原因"));
    describe(m_downloadCaption, tr("下载地址"), tr("右侧列表的标题"));
    describe(m_resourceList, tr("资源列表"), m_resourceList->toolTip());
    describe(m_downloadList, tr("下载地址"), m_downloadList->toolTip());
    describe(m_previousPageButton, tr("上一页"), tr("列出上一页资源"));
    describe(m_nextPageButton, tr("下一页"), tr("列出下一页资源"));
    describe(m_browser, tr("资源介绍"), tr("所选资源的介绍页面"));

    // The order the eye reads the window in.
    QWidget *order[] = {m_searchTypeBox,      m_keywordEdit,    m_searchButton,
                        m_refreshButton,      m_resourceList,   m_downloadList,
                        m_previousPageButton, m_nextPageButton, m_browser};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void MainWindow::connectHandlers()
{
    // Qt's event dispatch never sees an exception: a handler that fails is logged and the
    // window stays as the handler left it.
    connect(m_nextPageButton, &QPushButton::clicked, this, &MainWindow::showNextPage);
    connect(m_previousPageButton, &QPushButton::clicked, this, &MainWindow::showPreviousPage);
    connect(m_searchButton, &QPushButton::clicked, this,
            [this] { skipOnFailure("search", [this] { search(); }); });
    connect(m_refreshButton, &QPushButton::clicked, this,
            [this] { skipOnFailure("refresh", [this] { refresh(); }); });
    m_keywordEdit->installEventFilter(this);
    connect(m_keywordEdit, &QLineEdit::returnPressed, this, [this] {
        if (m_searchButton->isEnabled())
            skipOnFailure("search", [this] { search(); });
    });

    connect(m_resourceList, &ResourceList::RowSelected, this,
            [this](qint16 row) { skipOnFailure("row selection", [this, row] { showRow(row); }); });
    connect(m_transfer, &Platform::HttpTransfer::stillWaiting, this, &MainWindow::showStillWaiting);

    // List1 is refilled with its signals blocked, so these only see the user's choices: a new
    // selection by mouse or keyboard, or a click on the item that already was selected. The
    // current row alone does not count: focus moving into the list sets it.
    m_downloadList->viewport()->installEventFilter(this);
    connect(m_downloadList, &QListWidget::itemSelectionChanged, this, [this] {
        if (!m_downloadList->selectedItems().isEmpty())
            skipOnFailure("download choice", [this] { openChosenDownload(); });
    });
    connect(m_downloadList, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        if (m_downloadList->row(item) == m_downloadSelectedAtPress)
            skipOnFailure("download choice", [this] { openChosenDownload(); });
    });
    connect(m_downloadList, &QWidget::customContextMenuRequested, this,
            &MainWindow::showDownloadMenu);

    connect(m_rowAddresses, &AddressList::itemSelectionChanged, this,
            [this] { skipOnFailure("address selection", [this] { takeChosenAddress(); }); });

    // Links and downloads inside pages reach the desktop by the same rule as List1's choices.
    connect(m_browser, &BrowserView::externalAddressRequested, this,
            [this](const QString &address) {
                skipOnFailure("page link", [this, &address] { handOff(address); });
            });
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        const auto *press = static_cast<QMouseEvent *>(event);
        if (watched == m_keywordEdit) {
            clearKeyword();
        } else if (watched == m_downloadList->viewport()) {
            // A right click opens the menu; it does not choose, so it starts nothing.
            if (press->button() != Qt::LeftButton)
                return true;
            m_downloadSelectedAtPress = selectedItem(*m_downloadList);
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString MainWindow::downloadAddress(int item) const
{
    const QListWidgetItem *url = item >= 0 ? m_downloadUrls->item(item) : nullptr;
    return url ? url->text() : QString();
}

void MainWindow::showDownloadMenu(const QPoint &viewportPos)
{
    const QListWidgetItem *item = m_downloadList->itemAt(viewportPos);
    if (!item)
        return;
    const int row = m_downloadList->row(item);
    // The address is taken now: the menu acts on what the user saw when opening it.
    const QString address = downloadAddress(row);
    auto *menu = new QMenu(m_downloadList);
    menu->setObjectName(QStringLiteral("downloadMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copy = menu->addAction(tr("复制下载地址"));
    copy->setEnabled(!address.isEmpty());
    connect(copy, &QAction::triggered, menu,
            [address] { QGuiApplication::clipboard()->setText(address); });
    QAction *open = menu->addAction(tr("打开"));
    open->setEnabled(!address.isEmpty());
    connect(open, &QAction::triggered, this, [this, address] {
        skipOnFailure("download menu", [this, &address] { handOff(address); });
    });
    menu->popup(m_downloadList->viewport()->mapToGlobal(viewportPos));
}

void MainWindow::load()
{
    if (m_loaded)
        return;
    m_loaded = true;

    m_browser->setSilent(true);
    // Every run starts on 标题, whatever was chosen last time.
    m_searchTypeBox->setCurrentIndex(1);
    m_browser->Navigate(QUrl(m_settings.homePageUrl));

    skipOnFailure("caption", [this] { setWindowTitle(tr("Dorvane正式版")); });
    skipOnFailure("selected row", [this] { m_selectedRow = -1; });
    skipOnFailure("base URL", [this] { m_baseUrl = m_settings.baseUrl; });
    skipOnFailure("buttons", [this] {
        m_previousPageButton->setEnabled(false);
        m_nextPageButton->setEnabled(false);
        m_searchButton->setEnabled(false);
    });
    skipOnFailure("list set-up", [this] {
        m_resourceList->SetUp();
        for (std::size_t column = 0; column < Catalogue::ListColumns.size(); ++column) {
            m_resourceList->AddColumn(qint16(column), Catalogue::columnCaption(column),
                                      Catalogue::ListColumns[column].width, 0);
        }
        m_resourceList->setFullRowSelect(true);
        m_resourceList->setViewStyle(1);
        m_resourceList->setGridLines(true);
        m_resourceList->setHeaderVisible(true);
        m_resourceList->setAlternatingRows(true);
        m_resourceList->setMultiSelect(false);
        m_resourceList->setBackgroundColour(0xFFFFFF);
        m_resourceList->setLastColumnFills(true);
    });
    skipOnFailure("skin", [this] {
        if (Platform::attachSkin(m_settings.skinFile))
            qCDebug(lcMain) << "skin attached from" << m_settings.skinFile;
    });
    skipOnFailure("search button", [this] { m_searchButton->setEnabled(true); });
    skipOnFailure("paging state", [this] {
        m_currentPage = 1;
        m_listPath = Protocol::DefaultListPath.toString();
    });
    skipOnFailure("initial load", [this] { loadFirstPage(); });
}

std::optional<QString> MainWindow::fetchCatalogue(const QString &url)
{
    Platform::HttpResult result = m_transfer->get(Protocol::requestUrl(url));
    if (!result.ok) {
        // A failed request changes nothing but the count line, which says why.
        m_countLabel->setText(result.failureReason);
        return std::nullopt;
    }
    std::optional<QString> text;
    try {
        text = Encoding::Utf8ToUnicode(result.body);
    } catch (const std::bad_alloc &) {
        reportOutOfMemory();
        return std::nullopt;
    }
    m_responseBytes = std::move(result.body);
    return text;
}

void MainWindow::reportOutOfMemory()
{
    qCWarning(lcMain) << "out of memory while reading a page";
    m_countLabel->setText(tr("请求失败：内存不足，无法读取响应"));
}

std::optional<Protocol::ListingSummary> MainWindow::fillList(const QString &text,
                                                             bool setAddressCell)
{
    try {
        return fillCatalogueList(text, setAddressCell);
    } catch (const std::bad_alloc &) {
        reportOutOfMemory();
        return std::nullopt;
    }
}

void MainWindow::handOff(QStringView address)
{
    // The launch may fail after this window is gone; then nobody is told.
    const QPointer<QLabel> countLabel = m_countLabel;
    const Platform::HandOffResult result =
        Platform::handOff(address, m_settings.openUrl, [countLabel] {
            if (countLabel)
                countLabel->setText(
                    Platform::handOffMessage(Platform::HandOffResult::LaunchFailed));
        });
    if (result != Platform::HandOffResult::Opened)
        m_countLabel->setText(Platform::handOffMessage(result));
}

void MainWindow::showStillWaiting()
{
    // Replaced by the listing or the failure's reason once the request ends.
    m_countLabel->setText(tr("正在等待服务器响应……按 Esc 取消"));
}

Protocol::ListingSummary MainWindow::fillCatalogueList(const QString &text, bool setAddressCell)
{
    return Catalogue::fillCatalogueList(*m_resourceList, *m_rowAddresses, text, setAddressCell);
}

void MainWindow::loadFirstPage()
{
    const std::optional<QString> text =
        fetchCatalogue(Protocol::listingPageUrl(m_baseUrl, m_listPath, 1));
    if (!text)
        return;
    if (const auto summary = fillList(*text, false)) {
        showListing(PageRequest::StartUp, *summary);
        qCDebug(lcMain) << "listed page 1 with" << m_resourceList->RowCount() << "rows";
    }
}

void MainWindow::showListing(PageRequest request, const Protocol::ListingSummary &summary)
{
    const bool walkingSearch = m_keywordPaging && request != PageRequest::StartUp;
    // A response without a count keeps the last count line, also over a failure's reason.
    if (const auto line = CountLine::text(request, walkingSearch, summary.countText))
        m_countLine = *line;
    m_countLabel->setText(m_countLine);
    const Protocol::PagingButtons buttons =
        Protocol::pagingButtonsAfter(request, m_currentPage, summary.pageCount);
    m_nextPageButton->setEnabled(buttons.next);
    m_previousPageButton->setEnabled(buttons.previous);
}

void MainWindow::pageTo(qint32 page, PageRequest request)
{
    const std::optional<Protocol::SearchTerms> walked =
        m_keywordPaging ? std::optional(m_walkedSearch) : std::nullopt;
    const std::optional<QString> text =
        fetchCatalogue(Protocol::pagingRequestUrl(m_baseUrl, m_listPath, page, walked));
    if (!text)
        return;
    const auto summary = fillList(*text, true);
    if (!summary)
        return;
    m_currentPage = page;
    showListing(request, *summary);
}

void MainWindow::showNextPage()
{
    skipOnFailure("next page", [this] {
        if (m_currentPage < std::numeric_limits<qint32>::max())
            pageTo(m_currentPage + 1, PageRequest::NextPage);
    });
}

void MainWindow::showPreviousPage()
{
    skipOnFailure("previous page", [this] {
        if (m_currentPage > std::numeric_limits<qint32>::min())
            pageTo(m_currentPage - 1, PageRequest::PreviousPage);
    });
}

void MainWindow::search()
{
    const QString keyword = Protocol::trimSpaces(m_keywordEdit->text());
    const Protocol::SearchTerms terms{.encodedKeyword = Encoding::encodeKeyword(keyword),
                                      .type = m_searchTypeBox->currentIndex()};
    const std::optional<QString> text = fetchCatalogue(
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

void MainWindow::refresh()
{
    m_keywordEdit->setText(QStringLiteral(" "));
    search();
}

void MainWindow::clearKeyword()
{
    m_keywordEdit->setText(QString());
}

void MainWindow::showRow(qint16 row)
{
    m_selectedRow = row;
    const QSignalBlocker blockLabels(m_downloadList);
    const QSignalBlocker blockUrls(m_downloadUrls);
    m_downloadList->clear();
    m_downloadUrls->clear();

    m_chosenAddressField->setText(m_rowAddresses->text(row));

    // A choice without a URL is listed all the same, so List1 and List2 stay in step; picking
    // it opens nothing.
    for (const Protocol::DownloadChoice &choice :
         Protocol::readDownloadChoices(m_chosenAddressField->text(), MaxChoices)) {
        m_downloadList->addItem(shownPrefix(choice.label, MaxLabelChars));
        m_downloadUrls->addItem(choice.url.value_or(QString()));
    }

    const QString page = row >= 0 && row < m_resourceList->RowCount()
                             ? m_resourceList->CellText(row, Protocol::BrowseAddress)
                             : QString();
    if (!page.isEmpty())
        m_browser->Navigate(QUrl(page));
}

void MainWindow::openChosenDownload()
{
    const int item = selectedItem(*m_downloadList);
    if (item >= 0 && item < m_downloadUrls->count())
        handOff(downloadAddress(item));
}

void MainWindow::takeChosenAddress()
{
    if (const int row = m_rowAddresses->selectedRow(); row >= 0)
        m_chosenAddressField->setText(m_rowAddresses->text(row));
}
