/*
 * Works out which settings pages an operation needs and saves the answers. The asked item names
 * drive it: steps() groups them into pages, fields() gives a page's choices with the station's
 * present value, and missing() names the answers still empty. submit() then makes up to three
 * writes in a fixed order, the station, the company's shift answer and the shift itself, and stops
 * with a message at the first service failure. What succeeded is kept in m_savedFields,
 * m_savedShiftAnswer and m_shiftOpened, so a retry has to go through the same object.
 */
#include "StationSettingsFlow.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Decimal.h"
#include "core/Station.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/Requester.h"
#include "shifts/Shifts.h"
#include "store/CompanyData.h"
#include "store/Numerations.h"

#include <QLoggingCategory>

namespace tendra {
namespace {
Q_LOGGING_CATEGORY(lcStationSettings, "tendra.stationsettings")

using nlohmann::json;

// json::value() throws on anything but an object, so a setting that resolves to no record must be
// caught here; it gives a null id, which Field::initial takes as no choice.
json idOf(const json& record) { return record.is_object() ? record.value("id", json()) : json(); }

// Only null and the empty string count as unanswered; a numeric id, even 0, is an answer.
bool isEmptyAnswer(const json& value) { return value.is_null() || (value.is_string() && value.get<std::string>().empty()); }

}  // namespace

StationSettingsFlow::StationSettingsFlow(store::Context& ctx, QStringList asked) : m_ctx(ctx), m_asked(std::move(asked)) {}

// Pages come out in the order of these tests, not in the order asked, and an item named in no test
// adds no page. Asked {"openShift", "debitBank"}, the result is Banks, then Shift.
std::vector<StationSettingsFlow::Step> StationSettingsFlow::steps() const {
    auto any = [this](std::initializer_list<const char*> items) {
        for (const char* item : items) {
            if (m_asked.contains(QLatin1String(item))) return true;
        }
        return false;
    };
    std::vector<Step> out;
    if (any({"debitBank", "creditBank", "transferBank", "closeBank", "baseBank"})) out.push_back(Step::Banks);
    if (any({"invoiceNumeration", "refundNumeration", "cashReceiptNumeration"})) out.push_back(Step::Numerations);
    if (any({"warehouse"})) out.push_back(Step::Warehouse);
    if (any({"configureShift", "openShift"})) out.push_back(Step::Shift);
    return out;
}

QString StationSettingsFlow::stepTitleKey(Step step) {
    switch (step) {
    case Step::Banks: return QStringLiteral("banksSetting");
    case Step::Numerations: return QStringLiteral("numerationsSetting");
    case Step::Warehouse: return QStringLiteral("warehouseSetting");
    case Step::Shift: return QStringLiteral("shiftSetting");
    }
    return {};
}

QString StationSettingsFlow::stepTitleDefault(Step step) {
    switch (step) {
    case Step::Banks: return QStringLiteral("configuración de bancos");
    case Step::Numerations: return QStringLiteral("configuración de numeraciones");
    case Step::Warehouse: return QStringLiteral("configuración de bodega");
    case Step::Shift: return QStringLiteral("configuración de turnos");
    }
    return {};
}

std::vector<StationSettingsFlow::Field> StationSettingsFlow::fields(Step step) const {
    const Store& state = m_ctx.state;
    const json banks = activeRecords(state.get<BanksSlice>().data);
    std::vector<Field> out;
    // Drops an item that was not asked, so a page with one asked bank has one field. The order of
    // the calls below is the order of the result, and missing() reports in that order too.
    auto add = [&](const char* item, const char* stationField, const char* key, const char* fallback, json options, json initial) {
        if (!m_asked.contains(QLatin1String(item))) return;
        out.push_back({QString::fromLatin1(item), stationField, QString::fromLatin1(key), QString::fromUtf8(fallback),
                       std::move(options), std::move(initial)});
    };
    switch (step) {
    case Step::Banks:
        add("debitBank", "idDebit", "debitBank", "banco débito", banks, idOf(stationDebitBank(state)));
        add("creditBank", "idCredit", "creditBank", "banco crédito", banks, idOf(stationCreditBank(state)));
        add("transferBank", "idTransfer", "transferBank", "banco transferencia", banks, idOf(stationTransferBank(state)));
        add("closeBank", "closeBank", "closeBank", "banco de cierre", banks, idOf(stationCloseBank(state)));
        add("baseBank", "baseBank", "baseBank", "banco de apertura", banks, idOf(stationBaseBank(state)));
        break;
    case Step::Numerations:
        add("invoiceNumeration", "idNumberTemplate", "invoiceNumbering", "numeración de facturas",
            store::getInvoiceNumerations(state), idOf(store::stationInvoiceNumeration(state)));
        add("cashReceiptNumeration", "idCashReceiptNumberTemplate", "receiptNumbering", "numeración de recibos de caja",
            store::getCashReceiptNumerations(state), idOf(store::stationCashReceiptNumeration(state)));
        add("refundNumeration", "idRefundNumberTemplate", "refundNumbering", "numeración de devolución",
            store::getRefundNumerations(state), idOf(store::stationRefundNumeration(state)));
        break;
    case Step::Warehouse:
        add("warehouse", "idWarehouse", "warehouse", "bodega", activeRecords(state.get<WarehousesSlice>().data),
            idOf(stationWarehouse(state)));
        break;
    // This field is added whatever was asked. Its stationField is empty because the bank travels
    // in Answers::baseBank, and submit() decides whether it also goes to the station.
    case Step::Shift:
        // The switch, the base and the base bank are laid out by the dialog; the base bank offers
        // the active accounts starting at the station's.
        out.push_back({QStringLiteral("shiftBaseBank"), {}, QStringLiteral("baseBank"), QStringLiteral("banco base"), banks,
                       idOf(stationBaseBank(state))});
        break;
    }
    return out;
}

std::optional<Decimal> StationSettingsFlow::typedBase(const Answers& answers) const {
    return shifts::readTypedAmount(answers.base, decimalSeparator(m_ctx.state.get<AuthSlice>()), shifts::typedAmountDecimals(m_ctx.state))
        .value;
}

// The switch outranks the request to open a shift: with both "configureShift" and "openShift"
// asked and the switch off or unanswered, no base is needed. Without the shift question,
// "openShift" alone decides.
bool StationSettingsFlow::needsBase(const Answers& answers) const {
    if (asksShiftQuestion()) return answers.shiftsEnabled.value_or(false);
    return asksOpenShift();
}

QStringList StationSettingsFlow::missing(Step step, const Answers& answers) const {
    QStringList out;
    if (step == Step::Shift) {
        if (!needsBase(answers)) return out;
        // Tests whether an amount could be read, not its size, so a base read as zero is not
        // missing.
        if (!typedBase(answers)) out << QStringLiteral("base");
        if (isEmptyAnswer(answers.baseBank)) out << QStringLiteral("shiftBaseBank");
        return out;
    }
    // Answers are looked up by station field but reported by item: with no "idDebit" among them,
    // "debitBank" is returned.
    for (const Field& field : fields(step)) {
        const json value = answers.fields.value(field.stationField, json());
        if (isEmptyAnswer(value)) out << field.item;
    }
    return out;
}

// The coroutine has its own copy of the answers, which it changes below, but it uses the flow and
// its context after each suspension, so both must outlive the task. It does not call missing();
// the pages have to be checked beforehand.
QCoro::Task<std::optional<QString>> StationSettingsFlow::submit(Answers answers) {
    const QString fallback = tx(QStringLiteral("updateRequiredSettingsError"), QStringLiteral("Error al guardar los valores"));

    // The base bank chosen for the shift becomes the station's, so the next operation does not
    // ask for it again.
    if (needsBase(answers) && !isEmptyAnswer(answers.baseBank)) {
        const json station = m_ctx.state.get<AppSlice>().station;
        const json current = station.is_object() ? station.value("baseBank", json()) : json();
        // Keeps a retry from writing the station again. Say the station had bank 3 and 7 was
        // chosen: the first attempt saves {"baseBank": 7} and the store then holds 7. On the retry
        // the two banks match, and without this flag "baseBank" would be left out, making the
        // fields differ from m_savedFields.
        const bool savedBefore = m_savedFields && m_savedFields->contains("baseBank");
        // If the Banks page set "baseBank" as well, the bank chosen for the shift replaces it.
        if (textOf(current) != textOf(answers.baseBank) || answers.fields.contains("baseBank") || savedBefore) {
            answers.fields["baseBank"] = answers.baseBank;
        }
    }

    // 1. The station with the chosen fields; the others stay as they are.
    if (!m_savedFields || *m_savedFields != answers.fields) {
        json station = m_ctx.state.get<AppSlice>().station;
        if (!station.is_object()) co_return fallback;
        for (auto it = answers.fields.begin(); it != answers.fields.end(); ++it) station[it.key()] = it.value();
        try {
            const json written = co_await store::writeStation(m_ctx, station);
            co_await store::updateStation(m_ctx, written);
            // Remembered only once both calls have finished, so a failure in either makes the next
            // submission write the station again. So does any changed choice, as the whole object
            // is compared.
            m_savedFields = answers.fields;
        } catch (const services::ServiceFailure& failure) {
            co_return store::failureMessage(m_ctx, failure.error, fallback);
        }
    }

    // 2. The company's answer to the shift question.
    if (asksShiftQuestion()) {
        const bool enabled = answers.shiftsEnabled.value_or(false);
        // An unset optional differs from both bools, so the first answer is written even when it
        // is "off"; later only a changed one is.
        if (m_savedShiftAnswer != enabled) {
            json user = json::object();
            // Declining shifts is an answer too, so shiftsConfigured becomes true either way.
            user["company"]["localSettings"]["shiftsConfigured"] = true;
            user["company"]["localSettings"]["shiftsEnabled"] = enabled;
            try {
                const json written = co_await store::writeUser(m_ctx, user);
                store::setUser(m_ctx, written);
                m_savedShiftAnswer = enabled;
            } catch (const services::ServiceFailure& failure) {
                co_return store::failureMessage(m_ctx, failure.error, fallback);
            }
        }
    }

    // 3. The shift, unless shifts were just left off; never twice.
    if (needsBase(answers) && !m_shiftOpened) {
        const QString base = QString::fromStdString(typedBase(answers).value_or(Decimal()).toString());
        try {
            co_await shifts::openShift(m_ctx, m_ctx.state.get<AppSlice>().station.value("id", json()), base, answers.baseBank);
            // Set before the status is read below, so trouble in that read cannot lead a later
            // submission to open a second shift.
            m_shiftOpened = true;
        } catch (const services::ServiceFailure& failure) {
            qCInfo(lcStationSettings) << "pos-shift-opened failed";
            co_return store::failureMessage(m_ctx, failure.error, fallback);
        }
        qCInfo(lcStationSettings) << "pos-shift-opened";
        co_await shifts::getShiftStatus(m_ctx);
    }
    co_return std::nullopt;
}

}  // namespace tendra
