#pragma once

// The dialogs pressing sell or paying may lead to besides the payment dialog: Spain's proposal of
// an ordinary-invoice numeration for sales of 400 or more, and the notice of a provisional ticket
// issued while the tax authority could not be reached.

#include "ui/Dialog.h"

#include <nlohmann/json.hpp>

class QPushButton;

namespace tendra::sale {

class OrdinaryNumerationDialog : public Dialog {
    Q_OBJECT
public:
    // `numeration`: the company's active default numeration of type "invoice", or null (then the
    // dialog explains how to create one and offers only to go on).
    OrdinaryNumerationDialog(const QString& title, const QString& message, const QString& helpLink,
                             const nlohmann::json& numeration, QWidget* parent = nullptr);

    QPushButton* changeButton() const { return m_change; }
    QPushButton* continueButton() const { return m_continue; }

Q_SIGNALS:
    void changeRequested(const nlohmann::json& numeration);
    void continueRequested();
    void helpRequested();

private:
    QPushButton* m_change = nullptr;
    QPushButton* m_continue = nullptr;
};

class ProvisionalTicketDialog : public Dialog {
    Q_OBJECT
public:
    // `message`: the failure that made the sale a provisional ticket; `canPrint`: printing exists.
    ProvisionalTicketDialog(const QString& message, bool canPrint, QWidget* parent = nullptr);

    QPushButton* newSaleButton() const { return m_newSale; }
    QPushButton* printButton() const { return m_print; }

Q_SIGNALS:
    void printRequested();
    void newSaleRequested();

private:
    QPushButton* m_newSale = nullptr;
    QPushButton* m_print = nullptr;
};

}  // namespace tendra::sale
