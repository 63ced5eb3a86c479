/*
 * Lets the cashier find items by name or by barcode and passes the chosen one on through
 * itemChosen. Typed text reaches the catalogue after a pause and a category choice at once; the
 * rows are not filled from the catalogue's answer but from the items slice, whose change signal
 * rebuilds the list. Two modes share the search box: in text mode Enter tries the text as a
 * barcode before taking a row, in barcode mode it looks up the code alone. Thumbnails missing from
 * the lookup are queued while the rows are built and downloaded afterwards by a single loop.
 */
#include "ItemSearchView.h"

#include "ItemTile.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "sale/Totals.h"
#include "store/Catalogue.h"
#include "ui/Toast.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tendra {
namespace {

using nlohmann::json;

}  // namespace

// Builds the widgets, connects them, and then seeds the state from the store, so the closing calls
// find every widget in place. The store, catalogue, clock and toasts must outlive the view, which
// still uses the clock in its destructor.
ItemSearchView::ItemSearchView(Store& state, store::Catalogue& catalogue, Clock& clock, ToastOverlay& toasts, QWidget* parent)
    : QWidget(parent), m_state(state), m_catalogue(catalogue), m_clock(clock), m_toasts(toasts) {
    setObjectName(QStringLiteral("itemSearch"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    auto* top = new QHBoxLayout;
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("itemSearchBox"));
    m_search->setClearButtonEnabled(true);
    // The filter sees the keys before the line edit does, which is how Enter, Tab and the arrows
    // get another meaning while the focus stays in the box.
    m_search->installEventFilter(this);
    top->addWidget(m_search, 1);
    m_mode = new QLabel(this);
    m_mode->setObjectName(QStringLiteral("itemSearchMode"));
    top->addWidget(m_mode);
    m_newItem = new QPushButton(tx(QStringLiteral("newItem"), QStringLiteral("Nuevo producto")), this);
    m_newItem->setObjectName(QStringLiteral("newItemButton"));
    // The keys stay in the search box; Alt+I asks for the same form.
    m_newItem->setFocusPolicy(Qt::NoFocus);
    // A disabled button gets no clicks: a click on it still explains itself in the notice line.
    m_newItem->installEventFilter(this);
    connect(m_newItem, &QPushButton::clicked, this, &ItemSearchView::requestNewItem);
    top->addWidget(m_newItem);
    layout->addLayout(top);
    m_categories = new QComboBox(this);
    m_categories->setObjectName(QStringLiteral("itemCategories"));
    m_categories->setFocusPolicy(Qt::NoFocus);
    m_categories->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated comes from the user's choice and not from setCurrentIndex, so refilling the box in
    // showCategories does not pass through here.
    connect(m_categories, &QComboBox::activated, this, [this](int index) {
        chooseCategory(index);
        m_search->setFocus(Qt::OtherFocusReason);
    });
    layout->addWidget(m_categories, 0, Qt::AlignLeft);
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("itemSearchNotice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->hide();
    layout->addWidget(m_notice);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("itemList"));
    // The view measures one row and applies that size to the others, so the tiles have to share
    // one height.
    m_list->setUniformItemSizes(true);
    // Long names are cut inside their row; the price stays in sight without a sideways scroll.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_list, 1);

    connect(m_search, &QLineEdit::textChanged, this, [this] {
        // Editing the text withdraws the offline notice and lets the search's own notice, if there
        // is one, take its place.
        if (m_newItemBlocked) {
            m_newItemBlocked = false;
            showNotice();
        }
        // In barcode mode the text is a code still being read; it waits for its end key in
        // eventFilter and does not filter the list.
        if (!m_barcode) scheduleSearch();
    });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* row) {
        // An id that has left the entities yields null here, and nothing is chosen.
        const auto item = m_state.get<store::ItemsSlice>().entities.value(row->data(Qt::UserRole).toString().toStdString(), json());
        if (item.is_object()) Q_EMIT itemChosen(item);
    });
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &ItemSearchView::nearEnd);
    connect(&m_state, &Store::sliceChanged, this, [this](const QString& name) {
        if (name == QLatin1String("items")) showRows();
        if (name == QLatin1String("categories")) showCategories();
        // Prices, stock and the no-IVA tag follow the company and the station.
        if (name == QLatin1String("auth")) showRows();
        if (name != QLatin1String("app")) return;
        followNetwork();
        // Alt+B and Alt+N ask for a mode through the app slice; every request brings the focus.
        const AppSlice& app = m_state.get<AppSlice>();
        // Other changes of the app slice, such as the network status, stop here; otherwise they
        // would pull the focus into the search box while the cashier works elsewhere.
        if (app.searchProductType == m_lastModeRequest) return;
        m_lastModeRequest = app.searchProductType;
        const bool barcode = searchProductMode(app) == QLatin1String("barcode");
        if (barcode != m_barcode) setBarcodeMode(barcode);
        m_search->setFocus(Qt::ShortcutFocusReason);
    });
    // The value present at the start counts as already handled, so the first unrelated app change
    // does not take the focus.
    m_lastModeRequest = m_state.get<AppSlice>().searchProductType;
    // A restored search keeps its category.
    const json categories = m_state.get<store::ItemsSlice>().filters.value("categories", json::array());
    if (categories.is_array() && !categories.empty()) m_category = textOf(categories[0]);
    // Runs after m_category is set, because the box selects its entry by that id.
    showCategories();
    m_offline = m_state.get<AppSlice>().networkStatus != "offline";  // forces the first update
    followNetwork();
    // The box is still empty, so clearing it changes no text and schedules no search: the filters
    // already in the items slice stay as they are.
    setBarcodeMode(false);
    showRows();
}

// Addresses queued for the previous source are dropped; rebuilding the rows looks every picture up
// again and queues those the new lookup lacks.
void ItemSearchView::setImageSource(ImageLookup image, ImageFetch fetch) {
    m_image = std::move(image);
    m_fetchImage = std::move(fetch);
    m_pendingImages.clear();
    showRows();
}

// Runs on every app slice change but acts only when the connection flips. Any status other than
// "offline" counts as connected. Coming back online also withdraws the notice left by a refused
// request.
void ItemSearchView::followNetwork() {
    const bool offline = m_state.get<AppSlice>().networkStatus == "offline";
    if (offline == m_offline) return;
    m_offline = offline;
    showNewItemState();
    if (!offline && m_newItemBlocked) {
        m_newItemBlocked = false;
        showNotice();
    }
}

// Reached from the enabled button's click and, through eventFilter, from a click on the disabled
// one. The refusal is kept as a flag because showNotice works the line out afresh each time: a
// bare text would vanish at the next rebuild of the rows.
void ItemSearchView::requestNewItem() {
    if (m_state.get<AppSlice>().networkStatus == "offline") {
        m_newItemBlocked = true;
        showNotice();
        return;
    }
    Q_EMIT newItemRequested();
}

void ItemSearchView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

// The category box is refilled as a whole because its first entry is a translated text; the
// selection survives since it is held in m_category, not in the box.
void ItemSearchView::retranslate() {
    m_newItem->setText(tx(QStringLiteral("newItem"), QStringLiteral("Nuevo producto")));
    m_search->setPlaceholderText(m_barcode ? tx(QStringLiteral("searchByBarcode"), QStringLiteral("Escanea o escribe el código de barras"))
                                           : tx(QStringLiteral("searchByName"), QStringLiteral("Busca productos por nombre o referencia")));
    showNewItemState();
    showCategories();
}

void ItemSearchView::showNewItemState() {
    m_newItem->setEnabled(!m_offline);
    m_newItem->setToolTip(m_offline ? tx(QStringLiteral("offileCreatingProductBlocked"),
                                         QStringLiteral("Necesitás tener conexión para crear productos."))
                                    : QString());
}

// Refills the box from the categories slice, each entry carrying its id; the first carries an
// empty id, which stands for no category filter. Skipped records take no index, so the selection
// comes from the box's own count: with A active, B inactive and C active, a chosen C sits at index
// 2, not 3.
void ItemSearchView::showCategories() {
    m_categories->clear();
    m_categories->addItem(tx(QStringLiteral("allCategories"), QStringLiteral("Todas")), QString());
    int chosen = 0;
    const json records = m_state.has<CategoriesSlice>() ? m_state.get<CategoriesSlice>().data : json::array();
    for (const json& record : records) {
        if (!record.is_object()) continue;
        const json status = record.value("status", json());
        // A record with no status, or one that is not a string, is still listed.
        if (status.is_string() && status != "active") continue;
        const QString id = textOf(record.value("id", json()));
        if (id.isEmpty()) continue;
        m_categories->addItem(textOf(record.value("name", json())), id);
        if (id == m_category) chosen = m_categories->count() - 1;
    }
    m_categories->setCurrentIndex(chosen);
    // A chosen category that is gone (deleted, or no longer active) would hide rows behind a box
    // that reads "Todas": the list opens up again. Before the categories are loaded nothing is
    // known to be gone.
    if (chosen == 0 && !m_category.isEmpty() && m_categories->count() > 1) chooseCategory(0);
}
void ItemSearchView::chooseCategory(int index) {
    const QString id = m_categories->itemData(index).toString();
    // Choosing the same category again starts no search.
    if (id == m_category) return;
    // Set before the search starts, because runSearch reads the category from here.
    m_category = id;
    // Now, not after the typing pause: the choice is one deliberate act.
    if (m_debounce) {
        m_clock.cancel(*m_debounce);
        m_debounce.reset();
    }
    // In barcode mode the box may hold a code, which must not become a name filter.
    m_running.emplace(runSearch(m_barcode ? QString() : m_search->text()));
}

ItemSearchView::~ItemSearchView() {
    // The scheduled callback holds a plain pointer to this view, so it must not fire after the
    // view is gone.
    if (m_debounce) m_clock.cancel(*m_debounce);
}

void ItemSearchView::setBarcodeMode(bool barcode) {
    // Set before clear(), whose textChanged handler reads it: entering barcode mode then schedules
    // no search, while going back to text mode with a code in the box schedules one for the empty
    // text.
    m_barcode = barcode;
    m_search->clear();
    m_search->setPlaceholderText(barcode ? tx(QStringLiteral("searchByBarcode"), QStringLiteral("Escanea o escribe el código de barras"))
                                         : tx(QStringLiteral("searchByName"), QStringLiteral("Busca productos por nombre o referencia")));
    m_mode->setText(barcode ? QStringLiteral("▮▯▮") : QStringLiteral("Aa"));
}

// Each edit restarts the pause, and the text is read when the pause ends, so a run of quick keys
// gives one search for the final text.
void ItemSearchView::scheduleSearch() {
    if (m_debounce) m_clock.cancel(*m_debounce);
    m_debounce = m_clock.schedule(kDebounceMs, [this] {
        // The timer has fired and is forgotten first: elsewhere a set m_debounce means a search is
        // still waiting.
        m_debounce.reset();
        m_running.emplace(runSearch(m_search->text()));
    });
}

// Takes the text by value because the coroutine outlives the caller's expression. Each search
// carries both the text and the category, so typing keeps the category and changing the category
// keeps the text.
QCoro::Task<void> ItemSearchView::runSearch(QString text) {
    store::Catalogue::Filter filter;
    filter.text = text;
    if (!m_category.isEmpty()) filter.categories << m_category;
    m_catalogue.resetFilters();
    co_await m_catalogue.filter(filter);
    // showRows restores the old scroll position on each rebuild, which suits a refresh but not a
    // new result.
    m_list->scrollToTop();
}

QCoro::Task<void> ItemSearchView::scan(QString code) {
    const auto found = co_await m_catalogue.findBarcode(code);
    if (found) {
        // In barcode mode clearing the box starts no search; it only makes room for the next code.
        m_search->clear();
        Q_EMIT itemChosen(*found);
        co_return;
    }
    ToastMessage toast;
    toast.title = tx(QStringLiteral("noResultsSearch"), QStringLiteral("Búsqueda sin resultados"));
    toast.text = tx(QStringLiteral("noResultsSearch.message"),
                    QStringLiteral("Puedes probar buscando el producto por su nombre o crearlo si aún no lo tienes disponible."));
    toast.kind = ToastMessage::Kind::Warning;
    toast.durationMs = 3000;
    m_toasts.showToast(toast);
}

QCoro::Task<void> ItemSearchView::more() { co_await m_catalogue.searchMore(); }

// The id is a copy: the tile's handler that held it goes away if the rows are rebuilt during the
// call.
QCoro::Task<void> ItemSearchView::toggle(QString id) { co_await m_catalogue.toggleFavorite(id); }

QCoro::Task<void> ItemSearchView::chooseFromText(QString text, QString highlighted) {
    // A code read by a scanner while the box searches by text is still a scan: an exact barcode
    // adds its item, as in scan mode, without the no-result notice.
    if (!text.trimmed().isEmpty() && !text.trimmed().contains(QLatin1Char(' '))) {
        // A single word such as "arroz" also takes this lookup and falls through when no barcode
        // matches; text with a space inside skips it.
        const auto found = co_await m_catalogue.findBarcode(text);
        if (found) {
            // In text mode this clearing schedules a search for the empty text, so the list opens
            // up again after the pause.
            m_search->clear();
            Q_EMIT itemChosen(*found);
            co_return;
        }
    }
    // The rows must answer the text as typed, not a search still waiting for its pause; the row
    // highlighted before that search no longer means anything.
    if (m_debounce) {
        m_clock.cancel(*m_debounce);
        m_debounce.reset();
        highlighted.clear();
        co_await runSearch(text);
    }
    // Without a highlighted row the first one is taken. With an empty list the id stays empty, no
    // item is found, and nothing is added.
    if (highlighted.isEmpty() && m_list->count() > 0) highlighted = m_list->item(0)->data(Qt::UserRole).toString();
    const auto item = m_state.get<store::ItemsSlice>().entities.value(highlighted.toStdString(), json());
    if (!item.is_object()) co_return;
    Q_EMIT itemChosen(item);
    // The text stays selected: the next keys type the next search, Enter adds one more.
    m_search->selectAll();
}

bool ItemSearchView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_newItem) {
        // An enabled button is left to its clicked signal, so one click never asks twice.
        if (event->type() == QEvent::MouseButtonRelease && !m_newItem->isEnabled()) requestNewItem();
        return QWidget::eventFilter(watched, event);
    }
    if (watched != m_search || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (m_barcode) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Space) {
            const QString code = m_search->text();
            if (!code.trimmed().isEmpty()) m_scanning.emplace(scan(code));
            // The key is consumed even when the box is empty: a Tab would move the focus away and
            // the next scan would land elsewhere, and a Space would become part of the code.
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    // Text mode: the arrows move through the rows while the focus stays in the box; Enter adds
    // the highlighted row (the first when none is).
    if ((key == Qt::Key_Down || key == Qt::Key_Up) && m_list->count() > 0) {
        const int current = m_list->currentRow();
        // With 10 rows, Down on row 9 gives 10, clamped back to 9, and Up on row 0 stays at 0.
        // With no current row either arrow selects the first.
        const int next = current < 0 ? 0 : std::clamp(current + (key == Qt::Key_Down ? 1 : -1), 0, m_list->count() - 1);
        m_list->setCurrentRow(next);
        m_list->scrollToItem(m_list->item(next));
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // The row is taken now: the list may be rebuilt while the code lookup runs.
        const QListWidgetItem* current = m_list->currentItem();
        m_choosing.emplace(chooseFromText(m_search->text(), current ? current->data(Qt::UserRole).toString() : QString()));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Asks for more rows when the scroll bar passes 95% of its range: with a maximum of 1000, from 950
// on. A maximum of 0 means that the rows all fit, and nothing is asked.
void ItemSearchView::nearEnd() {
    const QScrollBar* bar = m_list->verticalScrollBar();
    if (bar->maximum() <= 0 || bar->value() < bar->maximum() * 0.95) return;
    const std::int64_t now = m_clock.nowMs();
    // Scrolling near the end sends many value changes; at most one in 500 ms goes further. The
    // time is noted after the position test, so scrolling through the middle does not use up the
    // interval.
    if (now - m_lastScrollCheck < 500) return;
    m_lastScrollCheck = now;
    const auto& items = m_state.get<store::ItemsSlice>();
    const bool searching = !items.filters.value("text", std::string()).empty();
    // Only a text search over a catalogue still loading waits; browsing goes on reading the rows
    // that arrive.
    if (items.loadingPercent < 100 && searching && !items.hasMoreItems) return;
    m_more.emplace(more());
}

// Rebuilds the whole list from the items slice, carrying over the scroll position and the
// highlighted row. The row is remembered by id, since clear() deletes the row objects; if its item
// is no longer listed, no row is highlighted.
void ItemSearchView::showRows() {
    const auto& items = m_state.get<store::ItemsSlice>();
    const AuthSlice& auth = m_state.get<AuthSlice>();
    TileContext context;
    context.idWarehouse = m_catalogue.stationWarehouse();
    context.noIvaDay = isActiveNoIvaDay(auth);
    // The list has no ticket currency: amounts in the company's, as the ticket shows them.
    context.money = sale::screenMoneyFormat(auth, json());
    const int keep = m_list->verticalScrollBar()->value();
    const QString current = m_list->currentItem() ? m_list->currentItem()->data(Qt::UserRole).toString() : QString();
    m_list->clear();
    for (const auto& item : store::rowsOf(items)) {
        const QString id = textOf(item.value("id", json()));
        auto* row = new QListWidgetItem(m_list);
        row->setData(Qt::UserRole, id);
        auto* tile = new ItemTile(item, context, m_list);
        connect(tile, &ItemTile::favoriteToggled, this, [this, id] { m_toggling.emplace(toggle(id)); });
        if (!tile->imageAddress().isEmpty() && m_image) {
            const QImage image = m_image(tile->imageAddress());
            // The row is shown without its picture for now; applyThumbnail adds it once it has
            // been downloaded.
            if (image.isNull()) queueImage(tile->imageAddress());
            else tile->setThumbnail(image);
        }
        // A widget set on a row does not size it, so the row takes its height from the tile here.
        row->setSizeHint(tile->sizeHint());
        m_list->setItemWidget(row, tile);
        if (!current.isEmpty() && id == current) m_list->setCurrentItem(row);
    }
    m_list->verticalScrollBar()->setValue(keep);
    showNotice();
    fetchImages();
}

// Picks one message by rank: the refused new item, then the catalogue's error, then the empty
// result. The last needs a search text and no search in progress, so it does not flash up while an
// answer is on its way.
void ItemSearchView::showNotice() {
    const auto& items = m_state.get<store::ItemsSlice>();
    QString notice;
    if (m_newItemBlocked) {
        notice = tx(QStringLiteral("offileCreatingProductBlocked"), QStringLiteral("Necesitás tener conexión para crear productos."));
    } else if (!items.error.is_null()) {
        notice = textOf(items.error);
    } else if (items.ids.empty() && !items.filters.value("text", std::string()).empty() && !items.searching) {
        notice = capitalize(tx(QStringLiteral("noProductsSatisfySearch"), QStringLiteral("no hay productos que satisfacen la búsqueda")));
    }
    m_notice->setText(notice);
    m_notice->setVisible(!notice.isEmpty());
}

void ItemSearchView::queueImage(const QString& source) {
    // Items that share a picture queue it once while it waits.
    if (m_fetchImage && !m_pendingImages.contains(source)) m_pendingImages << source;
}

// One download at a time, newest rows last; the view may close while one runs.
void ItemSearchView::fetchImages() {
    // A running loop also takes addresses queued meanwhile, so a second one is not needed.
    if (m_fetchingImages || !m_fetchImage || m_pendingImages.isEmpty()) return;
    m_fetchingImages = true;
    // The lambda captures nothing and gets its values as parameters: these are copied into the
    // coroutine, while the lambda itself ends with this method.
    auto run = [](QPointer<ItemSearchView> self, ImageFetch fetch) -> QCoro::Task<void> {
        while (self && !self->m_pendingImages.isEmpty()) {
            const QString source = self->m_pendingImages.takeFirst();
            co_await fetch(source);
            // The view may have been destroyed during the download, so the pointer is tested again
            // before use.
            if (self) self->applyThumbnail(source);
        }
        if (self) self->m_fetchingImages = false;
    };
    m_imageRun.emplace(run(QPointer<ItemSearchView>(this), m_fetchImage));
}

void ItemSearchView::applyThumbnail(const QString& source) {
    if (!m_image) return;
    const QImage image = m_image(source);
    if (image.isNull()) return;
    // Tiles are matched by address because the rows may have been rebuilt during the download, and
    // the loop goes on after a match since several items can share one picture.
    for (int i = 0; i < m_list->count(); ++i) {
        auto* tile = qobject_cast<ItemTile*>(m_list->itemWidget(m_list->item(i)));
        if (tile && tile->imageAddress() == source) tile->setThumbnail(image);
    }
}

}  // namespace tendra
