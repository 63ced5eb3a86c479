#pragma once

// The open-shift and close-shift dialogs, and what they and the shift screens need from the
// application.

#include "ui/Dialog.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tendra {
struct ToastMessage;
namespace store {
struct Context;
}
}  // namespace tendra

namespace tendra::shifts {

// What the shift dialogs and screens reach in the application.
struct ShiftHooks {
    std::function<void(const ToastMessage&)> toast;
    // Prints a closed shift's report.
    std::function<void(const nlohmann::json& shift)> print;
    // Opens the cash movement dialog over `parent` on `type` ("in", "out"; empty: the dialog's
    // first), with the origin of the attempt.
    std::function<void(QWidget* parent, const QString& type, const QString& origin)> newCashMovement;
    std::function<void(const QUrl&)> openUrl;
    // Goes to a screen of the application ("/", "/settings").
    std::function<void(const QString& path)> navigate;
    QUrl helpUrl;  // the help page about shifts
};

// "Abrir turno": the base in the company's decimal separator and the base bank. Saving opens the
// shift, reads the status again and closes the dialog with a toast.
class OpenShiftDialog : public Dialog {
    Q_OBJECT
public:
    OpenShiftDialog(store::Context& ctx, ShiftHooks hooks, QWidget* parent = nullptr);

    void save();
    // The field messages shown now, by field ("base", "baseBank").
    QString fieldError(const QString& field) const;

Q_SIGNALS:
    void opened();

private:
    void validate(bool showAll);
    QCoro::Task<void> runSave();

    store::Context& m_ctx;
    ShiftHooks m_hooks;
    QLineEdit* m_base;
    QComboBox* m_bank;
    QLabel* m_baseError;
    QLabel* m_bankError;
    QPushButton* m_save;
    bool m_allowed = true;
    bool m_saving = false;
    bool m_touched = false;
    std::optional<QCoro::Task<void>> m_run;
};

// "Cerrar turno": the summary of the open shift from its running totals (read again as it opens),
// the counted cash, the close bank when the station's is missing, and the observations. The shift
// closes only when the counted cash equals the expected cash.
class CloseShiftDialog : public Dialog {
    Q_OBJECT
public:
    CloseShiftDialog(store::Context& ctx, ShiftHooks hooks, QWidget* parent = nullptr);
    ~CloseShiftDialog() override;

    void save();
    // Why saving is disabled now (empty when it is enabled).
    QString blockedReason() const;
    bool closeBankAsked() const;

Q_SIGNALS:
    void closed(const nlohmann::json& shift);

private:
    void refresh();
    void refreshSummary();
    QCoro::Task<void> load();
    QCoro::Task<void> runSave();

    store::Context& m_ctx;
    ShiftHooks m_hooks;
    bool m_earlier = false;
    QWidget* m_summary;
    QGridLayout* m_summaryGrid;
    QLineEdit* m_counted;
    QLabel* m_countedError;
    QWidget* m_bankRow;
    QComboBox* m_bank;
    QLabel* m_bankNote;
    QLineEdit* m_observations;
    QLabel* m_blocked;
    QPushButton* m_save;
    bool m_bankMissing = false;
    bool m_readingBank = true;
    bool m_saving = false;
    bool m_attempted = false;
    QString m_localId;  // kept across retries: the service closes once per id
    int m_observer = -1;
    std::optional<QCoro::Task<void>> m_loadRun;
    std::optional<QCoro::Task<void>> m_run;
};

// Opens the matching dialog over `parent` and deletes it when closed.
void openOpenShiftDialog(store::Context& ctx, const ShiftHooks& hooks, QWidget* parent);
void openCloseShiftDialog(store::Context& ctx, const ShiftHooks& hooks, QWidget* parent);

}  // namespace tendra::shifts
