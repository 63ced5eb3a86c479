/*
 * Takes a print request from the stored state to the printer. The request marks its kind in the
 * print slice, awaits the blocks of the matching receipt, lays them out, announces their text,
 * asks for confirmation and only then prints. Settings and document are copied before the first
 * wait, so one request prints one consistent picture of the state. The pipeline can be destroyed
 * during a wait or while the dialog is open, so a guarded pointer is checked before its members
 * are used again.
 */
#include "print/PrintPipeline.h"

#include "print/PaymentReceipt.h"
#include "print/PrintSlice.h"
#include "print/RefundReceipt.h"
#include "print/ShiftReport.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Station.h"
#include "core/Store.h"
#include "store/Numerations.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QWidget>

#include "core/Texts.h"

#include <memory>

namespace tendra::print {

using nlohmann::json;

// The auth slice is read without a check, so the state must hold it. The app, numerations and
// units slices are optional: without one, its part of the context keeps its default.
ReceiptContext receiptContext(const Store& state, const sale::PrecisionRules& precision) {
    ReceiptContext ctx;
    const AuthSlice& auth = state.get<AuthSlice>();
    ctx.company = company(auth);
    ctx.country = country(auth);
    ctx.settings = printSettingsOfCompany(ctx.company);
    if (state.has<AppSlice>()) ctx.currentStation = selectedStation(state);
    if (!ctx.currentStation.is_object()) ctx.currentStation = json::object();
    if (state.has<store::NumerationsSlice>()) {
        const auto& n = state.get<store::NumerationsSlice>();
        // The id list gives the order and the entity map the records. A text id is used bare
        // because dump() would wrap it in quotes, while a numeric 7 becomes the key "7". Ids with
        // no record are skipped.
        for (const json& id : n.ids) {
            const std::string key = id.is_string() ? id.get<std::string>() : id.dump();
            auto it = n.entities.find(key);
            if (it != n.entities.end()) ctx.numerations.push_back(*it);
        }
        const json stationNumbering = store::stationInvoiceNumeration(state);
        if (stationNumbering.is_object()) ctx.stationSalePrefix = QString::fromStdString(sale::textOf(stationNumbering.value("prefix", json())));
    }
    if (state.has<UnitsSlice>()) {
        for (const json& unit : state.get<UnitsSlice>().data) {
            // value() throws on anything but an object, so other entries are passed over.
            if (!unit.is_object()) continue;
            ctx.units.insert(QString::fromStdString(sale::textOf(unit.value("key", json()))),
                             QString::fromStdString(sale::textOf(unit.value("value", json()))));
        }
    }
    ctx.precision = sale::precisionMode(ctx.country.toStdString(), ctx.company, precision);
    return ctx;
}

PaperLayout paperOf(const PrintSettings& s) { return PaperLayout{s.format, s.leftMargin, s.rightMargin}; }

// The state and the image cache are held by reference and must outlive the pipeline; the window is
// held by a guarded pointer and may go first.
PrintPipeline::PrintPipeline(Store& state, ImageCache& images, PrintHooks hooks, QWidget* window, QObject* parent)
    : QObject(parent), m_state(state), m_images(images), m_hooks(std::move(hooks)), m_window(window) {}

void PrintPipeline::setTypeToPrint(const QString& kind) {
    // The pipeline and the kind are passed as parameters, not captured: a coroutine keeps its
    // parameters in its own frame, while captures would die with this temporary lambda at the
    // first suspension. The result is dropped here; listeners learn it from `finished`.
    [](PrintPipeline* self, QString k) -> QCoro::Task<void> { co_await self->request(std::move(k)); }(this, kind);
}

QCoro::Task<Blocks> PrintPipeline::prepare(QString kind) {
    // Everything the receipt reads is copied now: a later sale or sync changing the state while
    // the lookups run does not change what this request prints.
    ReceiptContext ctx = receiptContext(m_state, m_precision);
    const PrintSlice slice = m_state.get<PrintSlice>();
    Blocks blocks;
    if (kind == QLatin1String("shift") || kind == QLatin1String("payment")) {
        // An empty slot prints an empty page.
        const json& record = kind == QLatin1String("shift") ? slice.shift : slice.payment;
        if (!record.is_object() || record.empty()) co_return Blocks{};
        if (kind == QLatin1String("shift")) blocks = buildShiftReport(record, shiftReportContext(ctx));
        else blocks = buildPaymentReceipt(cashMovementView(record), ctx);
    } else if (kind == QLatin1String("preInvoice") || kind == QLatin1String("invoice") || kind == QLatin1String("provisionalInvoice")) {
        ReceiptDocument doc;
        if (kind == QLatin1String("preInvoice")) {
            // Without the hook, the pre-invoice is built from an empty record.
            doc = ticketView(m_hooks.openTicket ? m_hooks.openTicket() : json::object());
            ctx.pendingInvoice = true;
        } else {
            doc = documentView(slice.invoice);
            ctx.provisional = kind == QLatin1String("provisionalInvoice");
        }
        // The client lookup may outlast the pipeline. The guard is tested right after it, before
        // the hooks and the image cache are used again.
        QPointer<PrintPipeline> self(this);
        if (!doc.clientId.isEmpty() && m_hooks.fullClient) {
            json full = co_await m_hooks.fullClient(doc.clientId);
            if (!self) co_return Blocks{};
            ctx.fullClient = std::move(full);
        }
        if (m_hooks.productKeys) {
            QStringList ids;
            // Only lines that lack a product key but have an item id are looked up, and the hook
            // is not called when no such line exists.
            for (const ReceiptLine& l : doc.lines)
                if (l.productKey.isEmpty() && !l.line.id.empty()) ids << QString::fromStdString(l.line.id);
            if (!ids.isEmpty()) ctx.productKeys = m_hooks.productKeys(ids);
        }
        blocks = buildSaleReceipt(doc, ctx);
    } else if (kind == QLatin1String("refund")) {
        // Only Colombian and Spanish refunds have a receipt; an empty slot prints an empty page.
        if (!slice.refund.is_object() || slice.refund.empty() || !printsRefundReceipt(ctx.country)) co_return Blocks{};
        const json taxes = m_state.has<TaxesSlice>() ? m_state.get<TaxesSlice>().data : json::array();
        const RefundReceiptView refund = refundReceiptView(slice.refund, taxes);
        if (m_hooks.productKeys) {
            QStringList ids;
            for (const ReceiptLine& l : refund.lines)
                if (l.productKey.isEmpty() && !l.line.id.empty()) ids << QString::fromStdString(l.line.id);
            if (!ids.isEmpty()) ctx.productKeys = m_hooks.productKeys(ids);
        }
        blocks = buildRefundReceipt(refund, ctx);
    } else {
        // An unknown kind gives no blocks, but the request still goes on to the dialog.
        co_return Blocks{};
    }
    // Pictures are fetched before layout because the resolver only returns what is already at
    // hand. One that cannot be fetched does not stop the receipt.
    QStringList pictures;
    for (const Block& b : blocks)
        if (b.kind == Block::Kind::Image) pictures << b.source;
    co_await m_images.fetchAll(pictures);
    co_return blocks;
}

QCoro::Task<bool> PrintPipeline::request(QString kind) {
    m_state.update<PrintSlice>([&](PrintSlice& s) { setType(s, kind.toStdString()); });
    QPointer<PrintPipeline> self(this);
    // Read before the wait, like the context that `prepare` copies, so the paper and the blocks
    // follow the same settings even if these change meanwhile.
    const PrintSettings settings = printSettingsOfCompany(company(m_state.get<AuthSlice>()));
    Blocks blocks = co_await prepare(kind);
    if (!self) co_return false;
    // The shift report has its own narrow margins; the other documents take the settings'.
    const PaperLayout paper = kind == QLatin1String("shift") ? shiftReportPaper(settings.format) : paperOf(settings);
    const ReceiptRenderer renderer(std::move(blocks), paper, m_images.resolver());
    Q_EMIT receiptReady(kind, toText(renderer.blocks()));

    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setFullPage(true);
    // The printer's own margins are zero because the side margins are already part of the paper
    // layout given to the renderer.
    printer->setPageLayout(QPageLayout(QPageSize(renderer.pageSizeMm(), QPageSize::Millimeter), QPageLayout::Portrait, QMarginsF()));
    printer->setDocName(kind);
    bool confirmed = false;
    if (m_hooks.confirm) {
        confirmed = m_hooks.confirm(*printer);
    } else {
        // On the heap and guarded: the window (its parent) may close while the dialog is open, and
        // then takes the dialog with it.
        QPointer<QPrintDialog> dialog = new QPrintDialog(printer.get(), m_window);
        dialog->setWindowTitle(tx(QStringLiteral("print"), QStringLiteral("Imprimir")));
        const int answer = dialog->exec();
        // A dialog destroyed along with its window counts as cancelled; the delete below then gets
        // a null pointer, which does nothing.
        confirmed = dialog && answer == QDialog::Accepted;
        delete dialog.data();
    }
    // The dialog runs its own event loop, so the pipeline may have gone while it was open. In that
    // case `finished` is not emitted.
    if (!self) co_return false;
    const bool printed = confirmed && renderer.print(*printer);
    Q_EMIT finished(kind, printed);
    co_return printed;
}

}  // namespace tendra::print
