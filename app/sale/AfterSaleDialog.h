#pragma once

// The dialog after a sale: total and change, a new sale (Enter), printing and the sales history.

#include "core/Decimal.h"
#include "ui/Dialog.h"

#include <nlohmann/json.hpp>

#include <functional>

class QLabel;
class QPushButton;

namespace tendra::sale {

struct AfterSale {
    Decimal total;
    Decimal change;
    std::function<QString(const Decimal&)> money;
    nlohmann::json document;
};

class AfterSaleDialog : public Dialog {
    Q_OBJECT
public:
    explicit AfterSaleDialog(AfterSale sale, QWidget* parent = nullptr);

    QPushButton* newSaleButton() const { return m_newSale; }
    QPushButton* printButton() const { return m_print; }
    QLabel* totalLabel() const { return m_total; }
    QLabel* changeLabel() const { return m_change; }
    const nlohmann::json& document() const { return m_sale.document; }

Q_SIGNALS:
    // "Nueva venta": the dialog closes and the search box takes the focus.
    void newSaleRequested();
    // "Imprimir": the document goes to the printer (print type `invoice`).
    void printRequested(const nlohmann::json& document);
    void salesHistoryRequested();

private:
    AfterSale m_sale;
    QLabel* m_total;
    QLabel* m_change;
    QPushButton* m_newSale;
    QPushButton* m_print;
};

}  // namespace tendra::sale
