#pragma once

#include "core/Clock.h"

#include <QImage>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tendra {

class Store;
class ToastOverlay;
namespace store {
class Catalogue;
}

// The sale screen's catalogue: a search box (by text, 500 ms after the last keystroke, or by
// scanned code on Enter, Tab or Space), a category choice, a button asking for a new item, and the
// matching items as tiles (picture, favourite star, name, reference, price, the station's stock,
// the no-IVA day tag), with more rows when the list is scrolled near its end. In text mode the
// arrows pick a row and Enter adds it (a scanned code typed there is still found by its barcode).
// It searches the local cache, so it works on a partly loaded catalogue. Tiles are built for the
// rows shown only.
class ItemSearchView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kDebounceMs = 500;

    ItemSearchView(Store& state, store::Catalogue& catalogue, Clock& clock, ToastOverlay& toasts, QWidget* parent = nullptr);
    ~ItemSearchView() override;

    // Pictures of the tiles: `image` answers with a picture at hand (null when there is none yet),
    // `fetch` downloads one; tiles whose picture arrives later are updated then. What they reach
    // (the image cache) must outlive the view. Without them tiles show no picture.
    using ImageLookup = std::function<QImage(const QString& source)>;
    using ImageFetch = std::function<QCoro::Task<void>(QString source)>;
    void setImageSource(ImageLookup image, ImageFetch fetch);

    QLineEdit* searchBox() const { return m_search; }
    QListWidget* list() const { return m_list; }
    QComboBox* categoryBox() const { return m_categories; }
    QPushButton* newItemButton() const { return m_newItem; }
    QLabel* notice() const { return m_notice; }
    bool barcodeMode() const { return m_barcode; }
    // The category chosen ("" for all).
    QString category() const { return m_category; }

public Q_SLOTS:
    // The button or its shortcut: asks for the new item form; offline only says why it cannot.
    void requestNewItem();

Q_SIGNALS:
    // An item was chosen (clicked, or found by its code).
    void itemChosen(const nlohmann::json& item);
    // The cashier asked to create an item (only while online).
    void newItemRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The active dictionary changed: the fixed texts are set again.
    void changeEvent(QEvent* event) override;

private:
    void setBarcodeMode(bool barcode);
    void scheduleSearch();
    void showRows();
    void showNotice();
    void showCategories();
    // Sets the fixed texts again in the active language.
    void retranslate();
    // The new item button: disabled offline, with the reason as its tooltip.
    void showNewItemState();
    void chooseCategory(int index);
    void followNetwork();
    void queueImage(const QString& source);
    void fetchImages();
    void applyThumbnail(const QString& source);
    void nearEnd();
    QCoro::Task<void> runSearch(QString text);
    QCoro::Task<void> scan(QString code);
    QCoro::Task<void> chooseFromText(QString text, QString highlighted);
    QCoro::Task<void> more();
    QCoro::Task<void> toggle(QString id);

    Store& m_state;
    store::Catalogue& m_catalogue;
    Clock& m_clock;
    ToastOverlay& m_toasts;
    QLineEdit* m_search;
    QLabel* m_mode;
    QPushButton* m_newItem;
    QComboBox* m_categories;
    QLabel* m_notice;
    QListWidget* m_list;
    QString m_category;
    bool m_offline = false;
    bool m_newItemBlocked = false;  // the offline refusal is in the notice line
    ImageLookup m_image;
    ImageFetch m_fetchImage;
    QStringList m_pendingImages;
    bool m_fetchingImages = false;
    std::optional<QCoro::Task<void>> m_imageRun;
    bool m_barcode = false;
    std::string m_lastModeRequest;
    std::optional<Clock::TimerId> m_debounce;
    std::int64_t m_lastScrollCheck = 0;
    std::optional<QCoro::Task<void>> m_running;
    std::optional<QCoro::Task<void>> m_scanning;
    std::optional<QCoro::Task<void>> m_choosing;
    std::optional<QCoro::Task<void>> m_more;
    std::optional<QCoro::Task<void>> m_toggling;
};

}  // namespace tendra
