#pragma once

// The cash movement dialog: the cashier puts cash into the drawer or takes it out, booked to an
// accounting account, optionally for a client. Keyboard first: the amount takes the focus, Enter
// saves when the form is valid, Escape cancels (not while saving).

#include "core/Clock.h"
#include "shifts/CashMovements.h"
#include "ui/Dialog.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tendra::store {
class ClientCache;
}

namespace tendra::shifts {

struct CashMovementDialogOptions {
    QString type = QStringLiteral("out");  // the type chosen at first: "out" or "in"
    QString origin = QString::fromLatin1(kOriginCashManagement);
    // The client search; without one the client field offers nothing.
    store::ClientCache* clients = nullptr;
};

class CashMovementDialog : public Dialog {
    Q_OBJECT
public:
    CashMovementDialog(store::Context& ctx, CashMovementDialogOptions options, QWidget* parent = nullptr);
    ~CashMovementDialog() override;

    // The form as the fields hold it (without its local id).
    CashMovementForm form() const;
    QString type() const { return m_type; }
    // Chooses a type; the account becomes that type's default account.
    void setType(const QString& type);

    QLineEdit* amountField() const { return m_amount; }
    QComboBox* accountField() const { return m_account; }
    QLineEdit* clientSearchField() const { return m_clientSearch; }
    QListWidget* clientResults() const { return m_clientResults; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* typeButton(const QString& type) const;
    // The message under the amount / the account (empty when none is shown).
    QString amountError() const;
    QString accountError() const;
    // The note above the buttons: why saving is not possible (permission, shift totals).
    QString notice() const;
    QString clientNote() const;
    bool saving() const { return m_saving; }
    // Whether nothing but the form holds saving up: no save under way, the user may create this
    // type, and the running totals an outgoing movement is checked against have been read. The
    // save button is enabled when this holds and the form is valid.
    bool canSave() const;
    // The local id of the last attempt (empty before the first).
    QString localId() const { return m_localId; }

    // Checks the form and, when it can be saved, runs the station check and creates the movement.
    void save();
    void reject() override;

Q_SIGNALS:
    void created(const nlohmann::json& movement);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class Totals { NotNeeded, Loading, Failed, Ready };
    void buildAccounts();
    void refresh();
    bool formValid() const;
    void formEdited();
    void scheduleSearch();
    void runSearch();
    void pickClient(int row);
    void clearClient();
    void setTexts();
    QCoro::Task<void> loadTotals();
    QCoro::Task<void> submit(CashMovementForm form);

    store::Context& m_ctx;
    CashMovementDialogOptions m_options;
    int m_maxDecimals = -1;  // -1: any number of decimals
    QString m_type;
    nlohmann::json m_client;
    std::vector<nlohmann::json> m_found;
    bool m_saving = false;
    bool m_saveTried = false;
    bool m_amountTouched = false;
    Totals m_totals = Totals::NotNeeded;
    QString m_localId;
    std::optional<CashMovementForm> m_sent;  // the form of the last attempt, without its local id
    Clock::TimerId m_searchTimer = 0;

    QPushButton* m_outButton = nullptr;
    QPushButton* m_inButton = nullptr;
    QLabel* m_amountLabel = nullptr;
    QLineEdit* m_amount = nullptr;
    QLabel* m_amountError = nullptr;
    QLabel* m_accountLabel = nullptr;
    QComboBox* m_account = nullptr;
    QLabel* m_accountError = nullptr;
    QLabel* m_clientLabel = nullptr;
    QLabel* m_clientHelp = nullptr;
    QLineEdit* m_clientSearch = nullptr;
    QListWidget* m_clientResults = nullptr;
    QLabel* m_clientNote = nullptr;
    QLabel* m_observationsLabel = nullptr;
    QLineEdit* m_observations = nullptr;
    QLabel* m_notice = nullptr;
    QPushButton* m_retryTotals = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    std::optional<QCoro::Task<void>> m_totalsRun;
    std::optional<QCoro::Task<void>> m_saveRun;
};

// Opens the dialog over `parent` with a first type ("out" or "in") and the origin the analytics
// report; `created` receives the service's movement. The dialog deletes itself when closed.
CashMovementDialog* openCashMovementDialog(store::Context& ctx, QWidget* parent, QString type, QString origin,
                                           std::function<void(const nlohmann::json&)> created,
                                           store::ClientCache* clients = nullptr);

}  // namespace tendra::shifts
