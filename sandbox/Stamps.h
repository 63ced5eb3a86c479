#pragma once

// The electronic stamp the stand-in gives an accepted document: the fields each country's tax
// authority returns and the receipts print (codes, QR contents, dates, legal status). Pure: the
// same document, company and moment always give the same stamp.

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

namespace tendra::sandbox {

struct StampOptions {
    // The moment of stamping (the stand-in's clock), written in the company's local time as given.
    QDateTime now;
    // The issuing company's record: `identification` / `identificationObject`, `name`.
    nlohmann::json company;
    // The number prefix of the authorized provider in Panamanian authorization numbers.
    QString panamaAuthorizationPrefix = QStringLiteral("TND");
    // The tax authorities' look-up addresses the QR contents point to.
    QString colombiaLookup = QStringLiteral("https://catalogo-vpfe.dian.gov.co/document/searchqr?documentkey=");
    QString costaRicaLookup = QStringLiteral("https://comprobantes.hacienda.go.cr/consulta?clave=");
    QString peruLookup;  // Peru's QR holds the document's data, not an address
    QString panamaLookup = QStringLiteral("https://dgi-fep.mef.gob.pa/Consultas/FacturasPorQR");
    QString argentinaLookup = QStringLiteral("https://www.afip.gob.ar/fe/qr/");
    QString dominicanLookup = QStringLiteral("https://ecf.dgii.gov.do/ecf/ConsultaTimbre");
    QString dominicanConsumerLookup = QStringLiteral("https://fc.dgii.gov.do/ecf/ConsultaTimbreFC");
    QString spainLookup = QStringLiteral("https://batuz.eus/QRTBAI/");
    QString mexicoLookup = QStringLiteral("https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx");
};

// The stamp of `createdDocument` (the document as the service stores it: `id`, `numberTemplate`
// with `prefix`, `number`, `fullNumber`, `subDocumentType`, `client`, `total`, `currency`,
// `datetime`) for a company of `country` (an `applicationVersion`: colombia, costaRica, peru,
// panama, argentina, republicaDominicana, spain, mexico). Null for a country without electronic
// documents.
nlohmann::json stampFor(const QString& country, const nlohmann::json& createdDocument, const StampOptions& options);

// The CRC-8 (polynomial 0x07) that closes a TicketBAI identifier and its QR address, as three
// digits.
QString tbaiCrc(const QString& text);

}  // namespace tendra::sandbox
