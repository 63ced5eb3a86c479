#pragma once

// Checkout on the sale screen: what pressing sell does (the country checks, then the payment
// dialog built from the state), what a paid sale leaves (the ticket cleared, the after-sale
// dialog) and what closing without paying resets.

#include "sale/AfterSaleDialog.h"
#include "sale/PaymentDialog.h"
#include "sale/Ticket.h"
#include "store/Numerations.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

namespace tendra::store {
struct Context;
}

namespace tendra::sale {

class Sale;
class TicketModel;

// What checkout takes from the rest of the program.
struct CheckoutHooks {
    // The submission of the document (`payInvoice`). Unset: no sale can be submitted yet.
    std::function<QCoro::Task<SubmitOutcome>(HandOver, bool provisional)> payInvoice;
    // The station check for an invoice.
    std::function<QCoro::Task<bool>()> stationCheck;
    // Puts the focus back into the item search.
    std::function<void()> focusSearch;
    // The item search box: what is typed while the after-sale dialog shows goes there (unset: to
    // the widget with the focus once `focusSearch` ran).
    std::function<QWidget*()> searchBox;
    // Prints a document (print type `invoice`); unset: the after-sale dialog offers no printing.
    std::function<void(const nlohmann::json& document)> print;
    // Prints a document as a provisional ticket (print type `provisionalInvoice`: "Sin valor
    // fiscal" and the portal's QR code); unset: the provisional-ticket dialog offers no printing.
    std::function<void(const nlohmann::json& document)> printProvisional;
    // The client-edit address of the service's web application (the id is appended encoded).
    std::string clientEditUrlBase;
    // Opens an address in the browser (the host's `open_url`); unset: links do nothing.
    std::function<void(const QUrl&)> openUrl;
    // The help page on creating numerations.
    QUrl numerationHelpUrl;
    // The customer portal's base address (shared documents are linked under it).
    QUrl portalUrl;
    // A station with parked tickets hands the paid ticket to them; unset: the paid ticket is
    // cleared like any other, so it can never be sold twice.
    std::function<void()> parkedTicketPaid;
};

class CheckoutFlow : public QObject {
    Q_OBJECT
public:
    CheckoutFlow(store::Context& ctx, Sale& sale, TicketModel& model, CheckoutHooks hooks, QWidget* window,
                 QObject* parent = nullptr);

    // What the sell button looks at now.
    SellCheckInput sellInput() const;
    // The numeration block's context now: the company's day and zone, the connection.
    store::BlockContext numerationContext() const;
    // Pressing sell (button or shortcut): the same checks and blocks either way.
    void sell();
    // The dialog's values from the state.
    CheckoutSetup setup() const;

    PaymentDialog* paymentDialog() const { return m_dialog; }
    AfterSaleDialog* afterSaleDialog() const { return m_afterSale; }

Q_SIGNALS:
    // A country check stopped the sale before the dialog.
    void blocked(const tendra::sale::Notice& notice);
    void changeToOrdinaryNumerationRequested();
    void updateSpainClientRequested(const QString& status, const nlohmann::json& address, const QString& clientId);
    void provisionalTicketSaved(const tendra::sale::SubmitOutcome& outcome);
    // Sharing by e-mail needs the company's e-mail first (the company e-mail dialog).
    void companyEmailRequired();

private:
    void openPaymentDialog();
    void proposeOrdinaryNumeration();
    void showProvisionalTicket(const SubmitOutcome& outcome);
    void onPaid(const HandOver& handOver, const SubmitOutcome& outcome);
    // Back to the item search, ready for the next scan.
    void backToSearch();

    store::Context& m_ctx;
    Sale& m_sale;
    TicketModel& m_model;
    CheckoutHooks m_hooks;
    QWidget* m_window;
    QPointer<PaymentDialog> m_dialog;
    QPointer<AfterSaleDialog> m_afterSale;
    // Spain: "Continuar venta" was chosen for this press of sell.
    bool m_ordinaryAnswered = false;
    // A provider payment approved for the open ticket and not saved yet: a dialog opened again
    // takes it instead of charging the client a second time.
    std::optional<ApprovedPayment> m_approved;
};

}  // namespace tendra::sale
