#include "AfterSaleDialog.h"

#include "core/Texts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tendra::sale {

AfterSaleDialog::AfterSaleDialog(AfterSale sale, QWidget* parent)
    : Dialog(tx(QStringLiteral("invoiceCreatedSuccessfully"), QStringLiteral("¡Muy bien!")), parent),
      m_sale(std::move(sale)) {
    setObjectName(QStringLiteral("afterSaleDialog"));
    auto money = [this](const Decimal& v) {
        return m_sale.money ? m_sale.money(v) : QString::fromStdString(v.toString());
    };
    auto* saved = new QLabel(tx(QStringLiteral("yourSaleWasSavedSuccessfully"), QStringLiteral("Tu venta se guardó con éxito")), this);
    body()->addWidget(saved);
    m_total = new QLabel(tx(QStringLiteral("total"), QStringLiteral("Total")) + QStringLiteral(": ") + money(m_sale.total), this);
    m_total->setObjectName(QStringLiteral("afterSaleTotal"));
    m_total->setTextFormat(Qt::PlainText);
    body()->addWidget(m_total);
    m_change = new QLabel(tx(QStringLiteral("change"), QStringLiteral("cambio")) + QStringLiteral(": ") + money(m_sale.change), this);
    m_change->setObjectName(QStringLiteral("afterSaleChange"));
    m_change->setTextFormat(Qt::PlainText);
    body()->addWidget(m_change);

    auto* history = new QPushButton(tx(QStringLiteral("salesHistoryLink"), QStringLiteral("Historial de ventas →")), this);
    history->setObjectName(QStringLiteral("salesHistoryLink"));
    history->setFlat(true);
    history->setAutoDefault(false);
    connect(history, &QPushButton::clicked, this, [this] {
        Q_EMIT salesHistoryRequested();
        accept();
    });
    body()->addWidget(history, 0, Qt::AlignLeft);

    m_print = addButton(tx(QStringLiteral("print"), QStringLiteral("Imprimir")));
    m_print->setObjectName(QStringLiteral("afterSalePrint"));
    connect(m_print, &QPushButton::clicked, this, [this] { Q_EMIT printRequested(m_sale.document); });
    m_newSale = addButton(tx(QStringLiteral("newSale"), QStringLiteral("Nueva venta")), true);
    m_newSale->setObjectName(QStringLiteral("afterSaleNewSale"));
    connect(m_newSale, &QPushButton::clicked, this, [this] {
        accept();
        Q_EMIT newSaleRequested();
    });
    m_newSale->setFocus();
}

}  // namespace tendra::sale
