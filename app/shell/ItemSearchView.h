#pragma once

#include "core/Clock.h"

#include <QWidget>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;

namespace tendra {

class Store;
class ToastOverlay;
namespace store {
class Catalogue;
}

// The sale screen's catalogue: a search box (by text, 500 ms after the last keystroke, or by
// scanned code on Enter, Tab or Space), the matching items with their favourite star, and more
// rows when the list is scrolled near its end. In text mode the arrows pick a row and Enter adds
// it (a scanned code typed there is still found by its barcode). It searches the local cache, so it works on a
// partly loaded catalogue.
class ItemSearchView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kDebounceMs = 500;

    ItemSearchView(Store& state, store::Catalogue& catalogue, Clock& clock, ToastOverlay& toasts, QWidget* parent = nullptr);
    ~ItemSearchView() override;

    QLineEdit* searchBox() const { return m_search; }
    QListWidget* list() const { return m_list; }
    bool barcodeMode() const { return m_barcode; }

Q_SIGNALS:
    // An item was chosen (clicked, or found by its code).
    void itemChosen(const nlohmann::json& item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setBarcodeMode(bool barcode);
    void scheduleSearch();
    void showRows();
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
    QLabel* m_notice;
    QListWidget* m_list;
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
