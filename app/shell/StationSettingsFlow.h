#pragma once

#include "core/Decimal.h"
#include "store/Context.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tendra {

// The station settings dialog's steps and its submission, apart from the widgets.
//
// The three writes go one after another: the station, then the company's shift answer, then the
// shift. Each success is applied locally at once and remembered, so a retry after a failure sends
// only what is still missing: a shift is never opened twice and a saved change is never lost.
class StationSettingsFlow {
public:
    enum class Step { Banks, Numerations, Warehouse, Shift };

    // A field of a step: the station field it sets (or a shift answer), its text key and the
    // records offered.
    struct Field {
        QString item;       // the asked item: "debitBank", "invoiceNumeration", "warehouse", "base", ...
        std::string stationField;  // "idDebit", "idNumberTemplate", ...; empty for shift answers
        QString labelKey;
        QString labelDefault;
        nlohmann::json options;    // records to choose from (id, name)
        nlohmann::json initial;    // the id chosen at first (null: none)
    };

    struct Answers {
        nlohmann::json fields = nlohmann::json::object();  // station field → chosen id
        std::optional<bool> shiftsEnabled;                  // the switch, when the shift question is asked
        QString base;                                        // the opening base, as typed
        nlohmann::json baseBank;                             // the base bank's id
    };

    StationSettingsFlow(store::Context& ctx, QStringList asked);

    const QStringList& asked() const { return m_asked; }
    std::vector<Step> steps() const;
    std::vector<Field> fields(Step step) const;
    bool asksShiftQuestion() const { return m_asked.contains(QStringLiteral("configureShift")); }
    bool asksOpenShift() const { return m_asked.contains(QStringLiteral("openShift")); }
    // Whether the base and base bank are needed for these answers.
    bool needsBase(const Answers& answers) const;
    // The typed base read in the company's decimal separator; none when empty or not an amount.
    std::optional<Decimal> typedBase(const Answers& answers) const;
    static QString stepTitleKey(Step step);
    static QString stepTitleDefault(Step step);

    // Missing required answers of a step: the items left empty.
    QStringList missing(Step step, const Answers& answers) const;

    // Writes what is still to write; the failure's message when one stops it.
    QCoro::Task<std::optional<QString>> submit(Answers answers);

    bool stationSaved() const { return m_savedFields.has_value(); }
    bool userSaved() const { return m_savedShiftAnswer.has_value(); }
    bool shiftOpened() const { return m_shiftOpened; }

private:
    store::Context& m_ctx;
    QStringList m_asked;
    std::optional<nlohmann::json> m_savedFields;
    std::optional<bool> m_savedShiftAnswer;
    bool m_shiftOpened = false;
};

}  // namespace tendra
