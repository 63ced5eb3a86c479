#pragma once

// The print request (`setTypeToPrint`): the kind is set, the document of that kind is copied, what
// the receipt looks up (the full client, product keys, pictures) is awaited, the receipt is built
// and laid out on a page as wide as the paper and as tall as its content, and the system print
// dialog opens. Nothing is printed unless the cashier confirms that dialog (its print-to-file
// gives a PDF).

#include "print/ImageCache.h"
#include "print/SaleReceipt.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QPrinter;

namespace tendra {
class Store;
}

namespace tendra::print {

struct PrintHooks {
    // The open ticket (`activeInvoice` as JSON) for the pre-invoice.
    std::function<nlohmann::json()> openTicket;
    // The full client by id: the client cache, else the service; null when neither has it.
    std::function<QCoro::Task<nlohmann::json>(QString clientId)> fullClient;
    // Product keys of the cached items, by item id.
    std::function<QHash<QString, QString>(const QStringList& itemIds)> productKeys;
    // Shows the system print dialog for `printer`; true when the cashier chose to print. Unset:
    // QPrintDialog on the window.
    std::function<bool(QPrinter& printer)> confirm;
};

// The receipt's context from the state: company, country, print settings, station, numbering
// list, units and precision mode (decided as the sale screen and the document decide it, with the
// deployment's rounded-precision rules).
ReceiptContext receiptContext(const Store& state, const sale::PrecisionRules& precision = {});

// The paper of a receipt context.
PaperLayout paperOf(const PrintSettings& settings);

class PrintPipeline : public QObject {
    Q_OBJECT
public:
    PrintPipeline(Store& state, ImageCache& images, PrintHooks hooks, QWidget* window, QObject* parent = nullptr);

    // The print request; returns at once, the dialog opens when the receipt is ready.
    void setTypeToPrint(const QString& kind);
    // The same, awaitable: true when something was sent to the printer.
    QCoro::Task<bool> request(QString kind);
    // The receipt of a kind as it would print now: the document copied, lookups awaited.
    QCoro::Task<Blocks> prepare(QString kind);

    ImageCache& images() { return m_images; }
    // The deployment's rounded-precision rules, the ones the sale screen and the document use.
    void setPrecisionRules(sale::PrecisionRules rules) { m_precision = std::move(rules); }
    // The window the print dialog opens over.
    void setWindow(QWidget* window) { m_window = window; }

Q_SIGNALS:
    // A receipt was laid out for a request (before the dialog), as its text dump.
    void receiptReady(const QString& kind, const QString& text);
    // The dialog closed: printed or cancelled.
    void finished(const QString& kind, bool printed);

private:
    Store& m_state;
    ImageCache& m_images;
    PrintHooks m_hooks;
    QPointer<QWidget> m_window;
    sale::PrecisionRules m_precision;
};

}  // namespace tendra::print
