/*
 * Drives a sale from the sell button to the start of the next one. A press gathers the ticket and
 * session state into one input, runs the blocking checks on it, and then refuses, asks for
 * something, or opens the payment dialog with a prepared setup. The dialogs open without blocking,
 * so what follows runs in signal handlers: payment reads what it needs from the ticket, empties or
 * parks it, and shows the after-sale dialog. Ticket edits go through the sale object, while
 * screen-specific actions come from optional hooks that are tested before they are called. An
 * approved provider payment is held here between dialogs until the ticket is paid or emptied.
 */
#include "CheckoutFlow.h"

#include "sale/AfterSaleDialog.h"
#include "sale/CheckoutNotices.h"
#include "sale/PaymentMethods.h"
#include "sale/Sharing.h"
#include "sale/Sale.h"
#include "sale/SaleScreen.h"

#include "core/AppSlice.h"
#include "core/Clock.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Station.h"
#include "core/Texts.h"
#include "core/Store.h"
#include "core/services/ServiceClients.h"
#include "store/Context.h"
#include "store/Numerations.h"
#include "store/TotalToCollect.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLoggingCategory>

#include <utility>

namespace tendra::sale {
namespace {
// One line is logged for each sell attempt that reaches the checks, with a fixed outcome text and
// no ticket or client data.
Q_LOGGING_CATEGORY(lcCheckout, "tendra.checkout")

using nlohmann::json;

// Null or any other non-array value gives an empty list, so callers can pass a slice's data before
// it has loaded.
std::vector<json> listOf(const json& data) {
    return data.is_array() ? std::vector<json>(data.begin(), data.end()) : std::vector<json>();
}

// Returns an empty string for a non-object record or a missing key. Callers rely on that to chain
// fallbacks, such as mobile and then main phone.
std::string member(const json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it == record.end() ? std::string() : textOf(*it);
}

// The client is taken by value because the coroutine can suspend and outlive the caller's copy;
// the context is only referenced and must stay alive until it finishes. A null amount becomes an
// empty optional, which means no balance is known, not a balance of zero.
QCoro::Task<std::optional<Decimal>> readBalance(store::Context& ctx, json client, bool online) {
    const json amount = co_await store::clientTotalToCollect(ctx.state, ctx.db, ctx.services.web, client, online);
    if (amount.is_null()) co_return std::nullopt;
    co_return Decimal::fromJson(amount);
}
}  // namespace

CheckoutFlow::CheckoutFlow(store::Context& ctx, Sale& sale, TicketModel& model, CheckoutHooks hooks, QWidget* window,
                           QObject* parent)
    : QObject(parent), m_ctx(ctx), m_sale(sale), m_model(model), m_hooks(std::move(hooks)), m_window(window) {
    // An approval belongs to the ticket it paid: once the ticket is emptied (sold, cleared) it is
    // offered no more.
    connect(&m_model, &TicketModel::changed, this, [this] {
        if (m_model.ticket().items.empty()) m_approved.reset();
    });
}

// The window is activated before focus moves, since a focused search box receives keys only while
// its window is the active one.
void CheckoutFlow::backToSearch() {
    if (m_window) m_window->window()->activateWindow();
    if (m_hooks.focusSearch) m_hooks.focusSearch();
}

store::BlockContext CheckoutFlow::numerationContext() const {
    return saleBlockContext(m_ctx.state, m_ctx.clock, m_ctx.ticketOfflineCompanies);
}

// Takes a fresh picture of the ticket and session on every call, used both by the sell checks and
// by the dialog's setup. The answer to the ordinary numeration proposal is left at its default of
// false here; sell() fills it in.
SellCheckInput CheckoutFlow::sellInput() const {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const ActiveInvoice& ticket = m_model.ticket();
    SellCheckInput in;
    in.country = country(auth).toStdString();
    in.total = m_model.totals().total;
    in.numeration = effectiveNumeration(ticket, m_model.context());
    in.client = ticket.client;
    // The object test comes first because value() throws on a null client. A record without the
    // flag yields null, which is not equal to true, so it counts as a synced client.
    in.clientOffline = ticket.client.is_object() && ticket.client.value("offline", json()) == true;
    in.serviceUnavailable = m_ctx.state.get<AppSlice>().networkStatus == "offline";
    in.canIndexNumerations = hasPermissionTo(auth, "index", "number-templates");
    in.electronicOfflineGroup = store::isElectronicOfflineEnabled(auth, m_ctx.ticketOfflineCompanies);
    // Reads the numeration stored in the input above, so it must stay after that assignment.
    in.numerationBlocked = store::checkNumerationBlock(in.numeration, numerationContext()).has_value();
    in.ticketBai = ticketBaiEnabled(auth);
    in.companyRegime = member(company(auth), "regime");
    in.lines = ticket.items;
    return in;
}

// Builds what the payment dialog works with. Most fields are copies frozen at this moment, but
// currentTotal, methodPicked, fetchBalance and the service and clock pointers reach live objects,
// which must therefore outlive the dialog.
CheckoutSetup CheckoutFlow::setup() const {
    const Store& state = m_ctx.state;
    const AuthSlice& auth = state.get<AuthSlice>();
    const ActiveInvoice& ticket = m_model.ticket();
    const SellCheckInput in = sellInput();
    CheckoutSetup s;
    s.country = in.country;
    s.total = m_model.totals().total;
    s.mode = m_model.mode();
    // One rounding for the total, the payments and their check.
    s.decimal = paymentDecimals(s.country, s.mode, m_model.context().decimal);
    s.currencyCode = member(ticket.currency, "code");
    // The ticket's own currency wins; the company's is used only when the ticket carries no code.
    if (s.currencyCode.empty()) s.currencyCode = member(currency(auth), "code");
    TicketModel* model = &m_model;
    MoneyFormat format = m_model.format();
    // The model's format has its own decimals, so they are replaced to show amounts with the same
    // precision the payments are checked in. For Mexico in full precision that means cents, even
    // for a company set to 0 decimals.
    format.decimals = s.decimal;
    s.money = [format](const Decimal& v) { return QString::fromStdString(formatMoney(v, format)); };
    // Unlike the total copied above, this reads the model at the time of the call, so the dialog
    // can notice a ticket that changed underneath it.
    s.currentTotal = [model] { return model->totals().total; };
    // An approval obtained in an earlier dialog that closed before the sale was completed is
    // handed to the new one.
    s.approved = m_approved;
    s.numeration = in.numeration;
    s.client = ticket.client;
    s.clientSyncing = in.clientOffline;
    // Both conditions are needed: a client still waiting for the service, and a company in the
    // electronic offline group.
    s.provisional = in.clientOffline && in.electronicOfflineGroup;
    s.lines = ticket.items;
    s.clientEditUrlBase = m_hooks.clientEditUrlBase;
    if (state.has<PaymentMethodsSlice>()) {
        const PaymentMethodsSlice& methods = state.get<PaymentMethodsSlice>();
        s.paymentMethods = listOf(methods.data);
        s.mainMethods = mainMethods(methods);
        s.otherMethods = otherMethods(methods);
    }
    s.externalProviders = isExternalPaymentsActive(auth);
    s.sellers = listOf(activeRecords(state.get<SellersSlice>().data));
    s.seller = stationSeller(state);
    s.banks = listOf(activeRecords(state.get<BanksSlice>().data));
    s.cashBank = stationCashBank(state);
    s.debitBank = stationDebitBank(state);
    s.creditBank = stationCreditBank(state);
    s.transferBank = stationTransferBank(state);
    const json preferences = company(auth).value("invoicePreferences", json());
    if (preferences.is_object() && preferences.value("defaultAnotation", json()).is_string())
        s.anotation = preferences["defaultAnotation"].get<std::string>();
    // Without a client record the limit, the balance fetch and the email all stay unset. A record
    // whose limit is null or missing still gets a balance fetch.
    if (ticket.client.is_object()) {
        const json limit = ticket.client.value("creditLimit", json());
        if (!limit.is_null()) s.creditLimit = Decimal::fromJson(limit);
        store::Context* ctx = &m_ctx;
        const json client = ticket.client;
        // Decided once at setup, so a later change of network status does not alter this dialog's
        // fetch. A client created offline counts as not online even with a connection, because the
        // service does not have it yet.
        const bool online = state.get<AppSlice>().networkStatus != "offline" && !in.clientOffline;
        s.fetchBalance = [ctx, client, online]() { return readBalance(*ctx, client, online); };
        s.customerEmail = QString::fromStdString(member(ticket.client, "email"));
    }
    if (asksCfdiUse(s.country, s.numeration)) s.cfdiUses = cfdiUses();
    s.stationCheck = m_hooks.stationCheck;
    s.payInvoice = m_hooks.payInvoice;
    Sale* sale = &m_sale;
    // An empty pick clears the method and its selected flag together, so the two cannot disagree
    // on the ticket.
    s.methodPicked = [sale](std::optional<std::string> picked) {
        sale->apply([&picked](ActiveInvoice& t, const TicketContext&) {
            setPaymentMethod(t, picked);
            setIsPaymentMethodSelected(t, picked.has_value());
        });
    };
    s.graphql = &m_ctx.services.graphql;
    s.clock = &m_ctx.clock;
    s.stationId = QString::fromStdString(member(selectedStation(state), "id"));
    return s;
}

// Entry point for the button, the shortcut and the retries from the ordinary numeration dialog.
// Each retry runs every check again with current data, and only a ticket that passes them all
// reaches the payment dialog.
void CheckoutFlow::sell() {
    // A second press brings the open dialog forward instead of creating another. This depends on
    // the pointer turning null once the closed dialog has deleted itself.
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    const ActiveInvoice& ticket = m_model.ticket();
    SellCheckInput in = sellInput();
    // The answer is consumed by this attempt, even if a check below stops it, so it never carries
    // over to a later sale.
    in.ordinaryProposalAnswered = std::exchange(m_ordinaryAnswered, false);
    const SellBlock block = sellBlock(in);
    // The shortcut meets the same blocks as the button.
    if (ticket.items.empty() || !ticket.itemsOutOfStock.empty() || block.disabled) {
        qCInfo(lcCheckout) << "invoice-creation-attempted" << "blocked";
        return;
    }
    const BeforeDialog before = beforeDialog(in);
    // Every case except OpenDialog ends the attempt here. Nothing resumes by itself: the sale goes
    // on only through a new call to sell().
    switch (before.kind) {
        case BeforeDialog::Kind::ClientIdentificationError: {
            Notice notice;
            notice.kind = Notice::Kind::Error;
            notice.titleKey = QStringLiteral("noClientIdentificationError");
            notice.title = QStringLiteral("Elige un cliente con identificación");
            notice.textKey = QStringLiteral("noClientIdentificationErrorSubtitle");
            notice.text = QStringLiteral("En facturas con un valor superior a RD$ 250,000 debes elegir un cliente con RNC o cédula.");
            qCInfo(lcCheckout) << "invoice-creation-attempted" << "client identification required";
            Q_EMIT blocked(notice);
            return;
        }
        case BeforeDialog::Kind::ChangeToOrdinaryNumeration:
            qCInfo(lcCheckout) << "invoice-creation-attempted" << "ordinary numeration proposed";
            proposeOrdinaryNumeration();
            Q_EMIT changeToOrdinaryNumerationRequested();
            return;
        case BeforeDialog::Kind::UpdateSpainClient:
            qCInfo(lcCheckout) << "invoice-creation-attempted" << "client address required";
            Q_EMIT updateSpainClientRequested(QString::fromStdString(before.addressStatus),
                                              ticket.client.value("address", json()),
                                              QString::fromStdString(member(ticket.client, "id")));
            return;
        case BeforeDialog::Kind::OpenDialog: break;
    }
    openPaymentDialog();
}

// Continuing keeps the numeration and sells again, changing sets the proposed one and sells again
// if the client allows it, and dismissing returns to the search without touching the ticket.
void CheckoutFlow::proposeOrdinaryNumeration() {
    const store::OrdinaryNumerationDialog content = store::ordinaryNumerationDialog(m_ctx.state);
    auto* dialog = new OrdinaryNumerationDialog(content.title, content.message, content.helpLink, content.numeration, m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &OrdinaryNumerationDialog::helpRequested, this, [this] {
        if (m_hooks.openUrl && m_hooks.numerationHelpUrl.isValid()) m_hooks.openUrl(m_hooks.numerationHelpUrl);
    });
    connect(dialog, &OrdinaryNumerationDialog::continueRequested, this, [this] {
        // Must be set before sell(), which reads and clears it; otherwise the same proposal would
        // appear again.
        m_ordinaryAnswered = true;
        sell();
    });
    connect(dialog, &OrdinaryNumerationDialog::changeRequested, this, [this](const json& numeration) {
        // The numeration is applied first so that the sell() below builds its input from the new
        // one. The answered flag stays false, because the changed ticket has to pass the check on
        // its own.
        m_sale.apply([&](ActiveInvoice& t, const TicketContext&) { setNumeration(t, numeration); });
        // Without a named client (or with the walk-in one) the cashier picks one first.
        if (store::continuesAfterOrdinaryChange(m_model.ticket().client)) sell();
        else if (m_hooks.focusSearch) m_hooks.focusSearch();
    });
    connect(dialog, &QDialog::rejected, this, [this] {
        if (m_hooks.focusSearch) m_hooks.focusSearch();
    });
    dialog->open();
    dialog->activateWindow();
}

// The ticket is edited before setup() runs, so the dialog is built from the ticket as it will be
// issued.
void CheckoutFlow::openPaymentDialog() {
    qCInfo(lcCheckout) << "invoice-creation-attempted" << "payment dialog opened";
    // Costa Rica: a ticket without a chosen activity is issued under the company's main one.
    m_sale.apply([](ActiveInvoice& t, const TicketContext& c) {
        if (c.country == "costaRica" && !t.economicActivity.is_object() && c.mainEconomicActivity.is_object())
            t.economicActivity = c.mainEconomicActivity;
    });
    m_dialog = new PaymentDialog(setup(), m_window);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_dialog, &PaymentDialog::paid, this, &CheckoutFlow::onPaid);
    // Kept outside the dialog, which is deleted on closing. If the cashier closes it after the
    // provider approved, the next setup() offers the approval again.
    connect(m_dialog, &PaymentDialog::providerApproved, this, [this](const ApprovedPayment& payment) { m_approved = payment; });
    // Closed without paying: back to the search, ready for the next scan.
    connect(m_dialog, &QDialog::rejected, this, &CheckoutFlow::backToSearch);
    // The ticket is emptied before the notice opens, so a new sale can start from it. What the
    // notice shows and prints comes from the outcome, not from the ticket.
    connect(m_dialog, &PaymentDialog::provisionalTicketSaved, this, [this](const SubmitOutcome& outcome) {
        m_approved.reset();
        m_sale.apply([](ActiveInvoice& t, const TicketContext&) { clear(t); });
        showProvisionalTicket(outcome);
        Q_EMIT provisionalTicketSaved(outcome);
    });
    m_dialog->open();
    m_dialog->activateWindow();
}

void CheckoutFlow::showProvisionalTicket(const SubmitOutcome& outcome) {
    auto* dialog = new ProvisionalTicketDialog(outcome.message, static_cast<bool>(m_hooks.printProvisional), m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Copied because open() returns at once, while printing may be requested after the outcome
    // reference has gone.
    const json document = outcome.document;
    connect(dialog, &ProvisionalTicketDialog::printRequested, this, [this, document] {
        if (m_hooks.printProvisional && document.is_object()) m_hooks.printProvisional(document);
    });
    connect(dialog, &ProvisionalTicketDialog::newSaleRequested, this, &CheckoutFlow::backToSearch);
    connect(dialog, &QDialog::rejected, this, &CheckoutFlow::backToSearch);
    dialog->open();
    dialog->activateWindow();
}

// The total, client and numeration are read first, since the ticket is emptied or handed to the
// parked-ticket hook a few steps later. Anything new that the after-sale dialog needs from the
// ticket must also be taken before that point.
void CheckoutFlow::onPaid(const HandOver& handOver, const SubmitOutcome& outcome) {
    m_approved.reset();
    const Decimal total = m_model.totals().total;
    const Decimal received = handOver.payments.cash + handOver.payments.debit + handOver.payments.credit +
                             handOver.payments.transfer;
    const Difference difference = paymentDifference(total, received);
    const json client = m_model.ticket().client;
    const json numeration = m_model.ticket().numeration;
    const QString clientEmail = QString::fromStdString(member(client, "email"));
    const json station = selectedStation(m_ctx.state);
    // Parking needs both the station's setting and a hook to do it. Without the hook, the ticket
    // is cleared like any other.
    const bool parked = parkedTicketsEnabled(station) &&
                        static_cast<bool>(m_hooks.parkedTicketPaid);
    if (parked) {
        m_hooks.parkedTicketPaid();
    } else {
        const bool resetActivity = country(m_ctx.state.get<AuthSlice>()) == QLatin1String("costaRica");
        const json mainActivity = mainEconomicActivity(company(m_ctx.state.get<AuthSlice>()));
        // Clearing comes first, then the main activity is put back; in the reverse order the
        // clearing could wipe it.
        m_sale.apply([&](ActiveInvoice& t, const TicketContext&) {
            clear(t);
            if (resetActivity && !mainActivity.is_null()) t.economicActivity = mainActivity;
        });
    }
    store::Context* ctx = &m_ctx;
    AfterSale after;
    after.total = total;
    // With a total of 18,500 and 20,000 received the difference is a change of 1,500. With 10,000
    // received it is a receivable of 8,500, and the change shown is zero.
    after.change = difference.kind == Difference::Kind::Change ? difference.amount : Decimal();
    {
        MoneyFormat format = m_model.format();
        format.decimals = paymentDecimals(m_model.context().country, m_model.mode(), m_model.context().decimal);
        after.money = [format](const Decimal& v) { return QString::fromStdString(formatMoney(v, format)); };
    }
    after.document = outcome.document;
    // A document waiting in the queue ("pending", or issued offline) has no id on the service yet:
    // it is not offered for sharing.
    const json& document = outcome.document;
    // A document without a status or offline field passes both tests, because the null default
    // differs from either value.
    if (document.is_object() && document.value("status", json()) != "pending" && document.value("offline", json()) != true)
        after.serviceId = QString::fromStdString(member(document, "id"));
    after.clientEmail = clientEmail;
    after.sendEmail = [ctx](QString id, QStringList emails) { return sendInvoice(*ctx, std::move(id), std::move(emails)); };
    // WhatsApp: the client's mobile, else its main phone, and a message with the document's
    // portal address.
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const json& companyRecord = company(auth);
    const std::string countryName = country(auth).toStdString();
    after.whatsappPrefix = diallingPrefix(countryName);
    after.whatsappPhone = QString::fromStdString(member(client, "mobile"));
    if (after.whatsappPhone.isEmpty()) after.whatsappPhone = QString::fromStdString(member(client, "phonePrimary"));
    // The WhatsApp message and portal link are offered only when there is a way to open addresses,
    // a valid portal address and a document record.
    if (m_hooks.openUrl && m_hooks.portalUrl.isValid() && document.is_object()) {
        bool clientOk = false, invoiceOk = false, companyOk = false;
        // The client id comes from the issued document, while the name and phones come from the
        // ticket's client. An empty or non-numeric id fails the conversion, and one failure among
        // the three leaves out the link, the message and the opener together.
        const qint64 idClient = QString::fromStdString(member(document.value("client", json()), "id")).toLongLong(&clientOk);
        const qint64 idInvoice = QString::fromStdString(member(document, "id")).toLongLong(&invoiceOk);
        const qint64 idCompany = QString::fromStdString(member(companyRecord, "id")).toLongLong(&companyOk);
        if (clientOk && invoiceOk && companyOk) {
            const QUrl portal = m_hooks.portalUrl;
            after.portalLink = [ctx, portal, idClient, idInvoice, idCompany] {
                return invoicePortalLink(*ctx, portal, idClient, idInvoice, idCompany);
            };
            WhatsappValues values;
            values.client = QString::fromStdString(member(client, "name"));
            values.company = QString::fromStdString(member(companyRecord, "name"));
            {
                const Message name = documentName(countryName, numeration);
                values.document = tx(name.key, name.text).toLower();
            }
            values.total = m_model.money(total);
            const json settings = companyRecord.value("settings", json());
            const QString companyTemplate =
                settings.is_object() ? QString::fromStdString(member(settings, "whatsappTemplate")) : QString();
            // Mutable because the link arrives only when the message is built: each call writes it
            // into the lambda's own copy of the values, replacing the previous one.
            after.whatsappMessage = [values, companyTemplate](const QString& link) mutable {
                values.link = link;
                return whatsappInvoiceMessage(companyTemplate, values);
            };
            after.openUrl = m_hooks.openUrl;
        }
    }
    // The data is moved into the dialog, so nothing below may read it.
    m_afterSale = new AfterSaleDialog(std::move(after), m_window);
    m_afterSale->setAttribute(Qt::WA_DeleteOnClose);
    // Hidden rather than disabled when no print hook is set; the handler below tests the hook
    // again before calling it.
    m_afterSale->printButton()->setVisible(static_cast<bool>(m_hooks.print));
    connect(m_afterSale, &AfterSaleDialog::companyEmailRequired, this, &CheckoutFlow::companyEmailRequired);
    connect(m_afterSale, &AfterSaleDialog::printRequested, this, [this](const json& document) {
        if (m_hooks.print) m_hooks.print(document);
    });
    connect(m_afterSale, &AfterSaleDialog::newSaleRequested, this, &CheckoutFlow::backToSearch);
    connect(m_afterSale, &QDialog::rejected, this, &CheckoutFlow::backToSearch);
    // A scan (or a search) typed while the dialog shows starts the next sale: the dialog has
    // closed, and the key goes on to the search box.
    connect(m_afterSale, &AfterSaleDialog::typedAhead, this,
            [this](int key, Qt::KeyboardModifiers modifiers, const QString& text) {
                // Focus has to move first, because the fallback on the next line takes whichever
                // widget holds it at that moment.
                backToSearch();
                QWidget* target = m_hooks.searchBox ? m_hooks.searchBox() : QApplication::focusWidget();
                if (!target) return;
                // The first key has already been taken by the dialog, so it is replayed as a press
                // and a release; without this a scan of 7702 would reach the search box as 702.
                // sendEvent delivers synchronously, which is why events on the stack are enough.
                QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
                QApplication::sendEvent(target, &press);
                QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
                QApplication::sendEvent(target, &release);
            });
    m_afterSale->open();
    m_afterSale->activateWindow();
    // Focus goes to the new sale button last, once the dialog is open and active, so the keyboard
    // starts there.
    m_afterSale->newSaleButton()->setFocus();
}

}  // namespace tendra::sale
