#pragma once

// The shifts screen (/shifts): the history of the station's closed shifts on the left, and on the
// right the open shift's running totals (or the invitation to open one) or a closed shift's detail.

#include "shifts/ShiftDialogs.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

class QGridLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tendra::shifts {

class ShiftsScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 20;

    ShiftsScreen(store::Context& ctx, ShiftHooks hooks, QWidget* parent = nullptr);

    // Reads the page of the history starting at `start` (newest first).
    void loadPage(int start);
    // Shows the open shift (or the invitation to open one).
    void showCurrent();
    // Shows the closed shift at `row` of the page.
    void selectShift(int row);
    const std::vector<nlohmann::json>& page() const { return m_page; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshCurrent();
    void refreshHistory();
    void refreshOnline();
    void fillLines(QGridLayout* grid, QWidget* owner, const nlohmann::json& shift, bool closed);
    QCoro::Task<void> runLoad(int start);

    store::Context& m_ctx;
    ShiftHooks m_hooks;
    QStackedWidget* m_online;    // the screen, or the offline notice
    QPushButton* m_currentButton;
    QLabel* m_currentBadge;
    QListWidget* m_list;
    QLabel* m_historyMessage;
    QPushButton* m_retry;
    QPushButton* m_previous;
    QPushButton* m_next;
    QStackedWidget* m_detail;    // open shift, closed state, or a closed shift's detail
    QWidget* m_openView;
    QGridLayout* m_openLines;
    QLabel* m_openError;
    QPushButton* m_reloadTotals;
    QWidget* m_closedView;
    QWidget* m_shiftView;
    QVBoxLayout* m_shiftLayout;
    std::vector<nlohmann::json> m_page;
    int m_start = 0;
    int m_total = 0;
    bool m_showingCurrent = true;
    std::optional<bool> m_lastOpen;
    std::optional<QCoro::Task<void>> m_loadRun;
    std::optional<QCoro::Task<bool>> m_totalsRun;
    unsigned m_loadGeneration = 0;
};

}  // namespace tendra::shifts
