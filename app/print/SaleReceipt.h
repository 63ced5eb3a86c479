#pragma once

// The sale receipt: the paper form of a sale document (and of the open ticket as a pre-invoice,
// and of a provisional ticket). The document's JSON is read once into a typed view; the receipt's
// terms (numbering, dates, line values, totals) are computed once from the view and the context;
// the sections are pure functions that append blocks.

#include "print/PrintSettings.h"
#include "print/ReceiptModel.h"
#include "sale/Totals.h"

#include <QDateTime>
#include <QTimeZone>
#include <QHash>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tendra::print {

// One line of the document as the receipt reads it.
struct ReceiptLine {
    sale::TicketLine line;     // name, price, quantity, discount, taxes, description
    QString unit;              // the line's `unit`, else `inventory.unit`
    QString productKey;        // the line's own `productKey`
    bool applyNoIvaDays = false;
};

struct ReceiptPayment {
    QString paymentMethod;
    Decimal amount;
};

struct ReceiptCharge {
    QString idCharge;
    Decimal amount;
};

// The document's numbering (`numberTemplate`) as it came with the document.
struct ReceiptNumbering {
    bool present = false;
    QString id;
    QString number;
    QString prefix;
    QString fullNumber;
    bool isElectronic = false;
    QString documentType;
    QString subDocumentType;   // the name of the sub-document type when it is a record
    QString branchOffice;
    QString branchOfficeCode;
    bool hasStamp = false;     // `numberTemplate.stamp` is present
    QString invoiceText;
    QString text;
    QString endDate;
    nlohmann::json record;     // the whole record, for the rarer members
};

// The typed view of a sale document (queued or as the service answered) or of the open ticket.
struct ReceiptDocument {
    QString id;
    QString originalInvoiceId;
    std::vector<ReceiptLine> lines;
    nlohmann::json client;          // null when the document has none
    QString clientId;
    std::vector<ReceiptPayment> payments;
    std::optional<Decimal> total;
    std::optional<Decimal> totalReceived;
    std::optional<Decimal> cashReturned;
    QString currencyCode;           // empty when the document has no currency
    QString currencySymbol;
    std::optional<Decimal> exchangeRate;
    ReceiptNumbering numbering;
    nlohmann::json numeration;      // `numeration`, when the document carries one
    nlohmann::json station;         // the document's `station` (tradeName, phone, email, address, city, department)
    QString sellerName;
    QString date;                   // `date` (YYYY-MM-DD)
    QString dueDate;
    QString saleCondition;
    QString saleConcept;
    QString paymentMethod;
    QString economicActivity;       // its `value` when it is a record
    QString regime;
    QString cfdiUse;
    QString termsConditions;
    QString anotation;
    std::vector<ReceiptCharge> additionalCharges;
    std::optional<sale::Tip> tip;   // open tickets only
    bool hasStamp = false;          // an electronic document
    nlohmann::json stamp;           // the electronic stamp as the service returned it
    QString barCodeContent;
    QString uniqueCode;
    QString qrCodeSelfInvoicingContent;
    QString validDateToAssociateInvoice;
    bool hasProvisionalTicket = false;
    QString provisionalTicketId;
    QString provisionalTicketNumber;
    QString datetime;
    QString createdAt;
    QString timestamp;
    nlohmann::json record;          // the whole document, for the rarer members
};

// Reads the members the receipt prints, once; anything unreadable takes its default.
ReceiptDocument documentView(const nlohmann::json& document);
// The open ticket (`activeInvoice` as JSON, with its `items`, `client`, `tip` ...) as a document.
ReceiptDocument ticketView(const nlohmann::json& ticket);

// Everything besides the document that the receipt reads.
struct ReceiptContext {
    PrintSettings settings;
    nlohmann::json company = nlohmann::json::object();   // the company record
    QString country;                                     // "colombia", "peru", ...
    nlohmann::json currentStation = nlohmann::json::object();
    std::vector<nlohmann::json> numerations;             // the numbering list
    QHash<QString, QString> units;                       // units catalogue: key -> printed value
    nlohmann::json fullClient;                           // from the client cache or the service; null when none
    QHash<QString, QString> productKeys;                 // item id -> productKey, from the item cache
    QString stationSalePrefix;                           // prefix of the station's sale numbering
    bool pendingInvoice = false;                         // the pre-invoice of an open ticket
    bool provisional = false;                            // printed as a provisional ticket
    bool printDemo = false;                              // the settings preview
    sale::PrecisionMode precision = sale::PrecisionMode::Full;
};

// The company's money format for receipts: its decimals and separator ("." groups with ",", ","
// groups with "."), prefixed with `symbol`.
MoneyFormat receiptMoney(const ReceiptContext& ctx, const QString& symbol);

// The receipt's terms, computed once per receipt.
struct ReceiptTerms {
    // The numbering: the document's, with documentType, subDocumentType, isElectronic, endDate and
    // branchOffice from the list entry of the same id; `listed` false when the list has none.
    ReceiptNumbering numbering;
    bool listed = false;
    bool electronic = false;            // the document has a stamp
    QTimeZone zone;                     // dates and times print on this zone's clock
    QDateTime documentDate;             // on `zone`'s clock; invalid when none or unreadable
    QString documentDateText;           // as stored
    bool panamaNewLayout = false;
    bool electronicPOS = false;         // Colombia
    bool foreignCurrency = false;
    bool taxesResponsible = false;      // Colombia
    bool accepted = false;              // Argentina
    QString subtype;                    // Argentina: A, B, C, X or empty
    bool dominicanElectronicOrder = false;  // E31 / E32
    QString companyCurrencyCode;
    QString companyCurrencySymbol;
    int decimals = 2;
    std::vector<sale::LineValues> lineValues;  // one per document line
    sale::TicketTotals totals;
    Decimal tip;
    MoneyFormat itemMoney;              // the document currency's symbol, no prefix when none
    MoneyFormat totalsMoney;            // the document currency's symbol, else the company's
};
// The sale receipt counts a line's disabled taxes too; `countDisabledTaxes` false counts only its
// active ones (the refund receipt).
ReceiptTerms receiptTerms(const ReceiptDocument& doc, const ReceiptContext& ctx, bool countDisabledTaxes = true);

// The whole receipt.
Blocks buildSaleReceipt(const ReceiptDocument& doc, const ReceiptContext& ctx);

// Sections, exposed for tests and for the other receipts that share them.
void appendTitle(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);
void appendLogo(Blocks& out, const ReceiptContext& ctx);
void appendCompany(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);
void appendInfo(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);
void appendClient(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);
void appendItems(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);

// Helpers shared with the totals and electronic sections.
QString documentTypeText(const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);
QString documentNumberText(const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);
QString identificationText(const nlohmann::json& record);
QString addressText(const nlohmann::json& address, const QString& country);
// The Colombian NIT check digit; empty for an empty number or one longer than 15 characters.
QString nitCheckDigit(const QString& number);
// The letter of a tax in Colombia, Spain and Argentina ("A" for id 1, "NI" for 14 outside Argentina).
QString taxLetter(const QString& taxId, const QString& country);
// The names of the company's known Colombian fiscal responsibilities (5, 7, 12, 114), in its order.
QStringList fiscalResponsibilityNames(const nlohmann::json& company);
// Argentina's company lines: IVA condition, activity start (company date format, on `zone`'s day)
// and gross-income condition, each when the company has it.
void appendArgentineConditions(Blocks& out, const ReceiptContext& ctx, const QTimeZone& zone, Align align);

// Pieces of the items section shared with the refund receipt.
// The line's unit as the units catalogue prints it (the key itself in the settings preview).
QString receiptLineUnit(const ReceiptLine& line, const ReceiptContext& ctx);
// The line's product key, else the cached item's.
QString receiptLineProductKey(const ReceiptLine& line, const ReceiptContext& ctx);
// The unit price with the tax per unit (and, with `minusDiscount`, without the discount per unit).
Decimal unitPriceWithTax(const sale::LineValues& values, int decimals, bool minusDiscount);
// "- Bien cubierto -" under a line of the company's no-IVA day, when the company shows it on items.
void appendNoIvaDayRow(Blocks& out, const ReceiptLine& line, const ReceiptContext& ctx);
// The row under a discounted line: "Descuento N%" and the discount amount preceded by "-".
void appendLineDiscountRow(Blocks& out, const sale::LineValues& values, const MoneyFormat& money, const ReceiptContext& ctx);
// The one-column layout (`printItemFullLine`): the "Item" / "Total" header, then per line the name,
// quantity, unit and price, the total and discount, the tax letters where the country prints
// them (Spain's only with `spanishTaxLetters`), and the description.
void appendOneColumnItems(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx,
                          bool spanishTaxLetters = true);

}  // namespace tendra::print

namespace tendra::print {

// Addresses printed as QR codes: each path segment and each query value is percent-encoded, so a
// value holding "/", "?", "&", "#" or blanks (an e-mail such as "a+b@x.co", a document number with
// a slash) cannot change the address's shape.
QString addressWithSegments(const QString& base, const QStringList& segments);
QString addressWithQuery(const QString& base, const QList<std::pair<QString, QString>>& query);

}  // namespace tendra::print
