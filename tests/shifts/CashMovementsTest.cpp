/*
 * Checks the rules behind cash movements without a service or a window, by calling the functions
 * on hand-built JSON, forms and slices. They follow a movement's life: the typed amount is read,
 * the form is validated against the shift's cash, and the record to send is built. Then come the
 * accounts on offer, the permissions, the slice that holds the list, and the number and date as
 * shown. Most rules are tables of cases, with SCOPED_TRACE naming the one that failed.
 */
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "shifts/CashMovements.h"
#include "shifts/Shifts.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tendra;
using namespace tendra::shifts;
using nlohmann::json;

namespace {

// A chart of accounts as the service lists it: flat, in tree order, linked by `idParent`.
json chart() {
    // A root is given a null parent, which must become a JSON null: building a JSON string from a
    // null pointer is not allowed.
    auto account = [](const char* id, const char* parent, const char* name, const char* type, bool readOnly,
                      const char* blocked = "no") {
        return json{{"id", id},       {"idParent", parent ? json(parent) : json()}, {"name", name}, {"type", type},
                    {"readOnly", readOnly}, {"blocked", blocked}, {"status", "active"}};
    };
    // Covers each reason for leaving an account out: the readOnly ones only group others, and 5066
    // is blocked. 5093 can be picked and has a child of its own, so a parent is not always a mere
    // heading.
    return json::array({
        account("1", nullptr, "Activos", "asset", true),
        account("5020", "1", "Cuentas por cobrar", "asset", false),
        account("4", nullptr, "Ingresos", "income", true),
        account("5065", "4", "Otros ingresos", "income", false),
        account("5066", "4", "Reintegros de caja", "income", false, "yes"),
        account("5", nullptr, "Gastos", "expense", true),
        account("5090", "5", "Gastos generales", "expense", true),
        account("5093", "5090", "Otros gastos generales", "expense", false),
        account("5099", "5093", "Gastos menores", "expense", false),
        account("5094", "5090", "Aseo y cafetería", "expense", false),
        // Filed under expenses but typed as income: offered with the income accounts.
        account("5098", "5", "Recuperaciones", "income", false),
    });
}

// Flattens the groups into one list of texts, so that a single comparison checks the headings, the
// order, the indentation and the ids.
std::vector<std::string> labels(const std::vector<AccountGroup>& groups) {
    std::vector<std::string> out;
    for (const AccountGroup& group : groups) {
        out.push_back("[" + group.name.toStdString() + "]");
        for (const AccountOption& option : group.options) out.push_back(option.label().toStdString() + "=" + option.id.toStdString());
    }
    return out;
}

// Puts in the store what cashMovementLimits reads: whether the company uses shifts, the status of
// the current one, and its totals. The slices must be registered before they are updated.
void fillShiftState(Store& state, bool shiftsEnabled, const char* status) {
    state.registerSlice<AppSlice>();
    registerCompanySlices(state);
    state.registerSlice<ShiftsSlice>();
    json company = {{"id", 1}, {"applicationVersion", "colombia"},
                    {"localSettings", {{"shiftsConfigured", true}, {"shiftsEnabled", shiftsEnabled}}}};
    state.update<AuthSlice>([&](AuthSlice& a) { a.user = {{"id", 1}, {"company", company}}; });
    state.update<ShiftsSlice>([&](ShiftsSlice& s) {
        s.currentShiftStatus = {{"id", 7}, {"status", status}, {"startingAmount", 100}};
        // base 100 + cash 50 + in 10 − out 30 − refunds 10: 120 available (the tips stay out).
        s.currentShiftPayments["payments"]["cash"] = 50;
        s.currentShiftPayments["payments"]["inPayment"] = 10;
        s.currentShiftPayments["payments"]["outPayment"] = 30;
        s.currentShiftPayments["payments"]["refunds"] = 10;
        s.currentShiftPayments["payments"]["tipsTotalCash"] = 40;
    });
}

}  // namespace

TEST(CashMovementRules, ValidationInOrderWithTheAvailableCash) {
    Texts::instance().init(QStringLiteral("es"));
    const QString required = QStringLiteral("Este campo es obligatorio");
    const QString positive = QStringLiteral("El valor de los pagos debe ser mayor que cero");
    const QString noCash = QStringLiteral("El valor del retiro debe ser menor al efectivo disponible en caja");
    struct Case {
        const char* name;
        bool shifts;
        const char* status;
        const char* type;
        std::optional<const char*> amount;
        const char* account;
        QString amountError;
        QString accountError;
    };
    // The limit includes its own value: 120 passes and 120.01 does not. It applies only to money
    // going out, and only while shifts are in use and the shift is open. The last case shows that
    // both fields are checked, so one error does not hide the other.
    const Case cases[] = {
        {"all the available cash out", true, "open", "out", "120", "5093", {}, {}},
        {"a cent above the available cash", true, "open", "out", "120.01", "5093", noCash, {}},
        {"cash in is not limited", true, "open", "in", "5000", "5065", {}, {}},
        {"shifts not in use: any amount", false, "open", "out", "99999", "5093", {}, {}},
        {"a closed shift limits nothing", true, "closed", "out", "500", "5093", {}, {}},
        {"no amount", true, "open", "out", std::nullopt, "5093", required, {}},
        {"zero", false, "open", "out", "0", "5093", positive, {}},
        {"negative", false, "open", "in", "-5", "5065", positive, {}},
        {"no account", true, "open", "out", "10", "", {}, required},
        {"no account and above the available cash", true, "open", "out", "121", "", noCash, required},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so no shift status or total is carried over from the one
        // before.
        Store state;
        fillShiftState(state, c.shifts, c.status);
        CashMovementForm form;
        form.type = QString::fromLatin1(c.type);
        // A missing amount stays empty rather than zero, because the two give different messages.
        if (c.amount) form.amount = Decimal::parse(*c.amount);
        form.account = QString::fromLatin1(c.account);
        const CashMovementErrors errors = validateCashMovement(form, cashMovementLimits(state));
        EXPECT_EQ(errors.amount, c.amountError);
        EXPECT_EQ(errors.account, c.accountError);
    }
}

TEST(CashMovementRules, AmountAsTypedWithTheCompanySeparator) {
    struct Case {
        const char* typed;
        const char* separator;
        int decimals;
        std::optional<const char*> value;
        bool invalid;
        bool tooManyDecimals;
    };
    // The three results are kept apart: a value, text that is no number, and too many decimals.
    // With a limit of 6, the seven decimals of 0,1234567 set only the last flag and give no value.
    // Empty text sets no flag, which leaves it to validation to say that the field is required.
    const Case cases[] = {
        {"12,5", ",", 6, "12.5", false, false},
        {"12.5", ",", 6, std::nullopt, true, false},  // the other mark is refused, never read as grouping
        {"0,1234567", ",", 6, std::nullopt, false, true},
        {"0.1234567", ".", -1, "0.1234567", false, false},  // no limit without the decimal handling
        {"-5", ".", 6, "-5", false, false},  // read, so that the form says it must be above zero
        {"-", ".", 6, std::nullopt, true, false},
        {"--5", ".", 6, std::nullopt, true, false},
        {"", ",", 6, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const TypedAmount amount = readCashAmount(QString::fromUtf8(c.typed), QString::fromLatin1(c.separator), c.decimals);
        EXPECT_EQ(amount.invalid, c.invalid);
        EXPECT_EQ(amount.tooManyDecimals, c.tooManyDecimals);
        // An ASSERT, because the value is dereferenced just below.
        ASSERT_EQ(amount.value.has_value(), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(*amount.value, *Decimal::parse(*c.value));
        }
    }
}

TEST(CashMovementRules, TheRecordSentCarriesTheCashReceiptNumberingWhereTheCountryNumbersIt) {
    const json station = {{"id", "3"}, {"idCostCenter", "2"}, {"idCashReceiptNumberTemplate", "20"}};
    struct Case {
        const char* country;
        const char* type;
        json numberTemplate;
    };
    // Only cash in gets a numbering, and here only in Colombia and Peru. The station has template
    // 20 in every case, so a null comes from the country or the type and not from a missing
    // setting.
    const Case cases[] = {
        {"colombia", "in", {{"id", "20"}}},
        {"colombia", "out", nullptr},
        {"peru", "in", {{"id", "20"}}},
        {"mexico", "in", nullptr},
        {"spain", "in", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.country) + " " + c.type);
        PaymentInputContext context;
        context.country = QString::fromLatin1(c.country);
        context.station = station;
        // 13:05:09 in the company's zone: the control time is written on a 12-hour clock.
        context.companyNow = QDateTime(QDate(2026, 3, 5), QTime(13, 5, 9), QTimeZone("America/Bogota"));
        CashMovementForm form;
        form.type = QString::fromLatin1(c.type);
        form.amount = Decimal::parse("25.5");
        form.account = QStringLiteral("5093");
        // The form holds the whole client, but only the id 44 is expected in the record.
        form.client = {{"id", 44}, {"name", "Ana"}};
        // Only blanks, which must be sent as null and not as text.
        form.observations = QStringLiteral("  ");
        form.localId = QStringLiteral("01JTEST");
        const json input = paymentInput(form, context);
        // The record is const, and reading a missing key from const JSON with brackets is not
        // allowed. The key must therefore be there even when its value is null.
        EXPECT_EQ(input["numberTemplate"], c.numberTemplate);
        EXPECT_EQ(input["idStation"], "3");
        EXPECT_EQ(input["type"], c.type);
        EXPECT_EQ(input["date"], "2026-03-05");
        EXPECT_EQ(input["control"], "2026-03-05 01:05:09");
        EXPECT_EQ(input["paymentMethod"], "cash");
        EXPECT_EQ(input["costCenter"], "2");
        EXPECT_EQ(input["client"], 44);
        EXPECT_TRUE(input["observations"].is_null());
        // The amount has no field of its own in this check: it travels as the price of a single
        // category with quantity 1, whose id is the account.
        EXPECT_EQ(input["categories"], json::array({{{"id", "5093"}, {"price", 25.5}, {"quantity", 1}, {"observations", nullptr}}}));
        EXPECT_EQ(input["localId"], "01JTEST");
    }
    // Half past midnight is 12:30 on the control's clock.
    PaymentInputContext midnight;
    // On a 12-hour clock the hour 0 is written as 12, so 00:30:00 becomes 12:30:00, just as
    // 13:05:09 became 01:05:09 above. The form is empty, so the control time depends on the
    // context alone.
    midnight.companyNow = QDateTime(QDate(2026, 3, 5), QTime(0, 30, 0), QTimeZone::utc());
    EXPECT_EQ(paymentInput(CashMovementForm{}, midnight)["control"], "2026-03-05 12:30:00");
}

TEST(CashMovementRules, AccountOptionsGroupedByRootInTreeOrder) {
    // The dashes give the depth below the root, less one. 5020 lies directly under its root and
    // has none; 5093 lies under 5090 and has one, although 5090 itself is not offered; 5099 is one
    // level deeper and has two. 5098 follows the accounts that were filed under income from the
    // start.
    const std::vector<std::string> expected = {
        "[Activos]",  "Cuentas por cobrar=5020",
        "[Ingresos]", "Otros ingresos=5065", "Recuperaciones=5098",
        "[Gastos]",   "-Otros gastos generales=5093", "--Gastos menores=5099", "-Aseo y cafetería=5094",
    };
    EXPECT_EQ(labels(accountOptions(chart())), expected);

    // The same chart given as a tree of `children`, out of list order, reads the same.
    json byId = json::object();
    // Indexed by id so that the tree below can reuse the same records, and the two forms differ
    // only in how they are linked.
    for (const json& record : chart()) byId[record["id"].get<std::string>()] = record;
    // Works on a copy and removes idParent, so that nesting is the only link left between the
    // accounts.
    auto node = [&byId](const char* id, json children = json::array()) {
        json record = byId[id];
        record.erase("idParent");
        record["children"] = std::move(children);
        return record;
    };
    const json tree = json::array({
        node("1", json::array({node("5020")})),
        node("4", json::array({node("5065"), node("5066")})),
        node("5", json::array({node("5090", json::array({node("5093", json::array({node("5099")})), node("5094")})),
                               node("5098")})),
    });
    EXPECT_EQ(labels(accountOptions(tree)), expected);
    // The name is found three levels below the root, so the search goes down through the children.
    EXPECT_EQ(accountName(tree, QStringLiteral("5099")), QStringLiteral("Gastos menores"));
}

TEST(CashMovementRules, DefaultAccountsAndPermissions) {
    AuthSlice auth;
    // Only the income default is set by the company. Cash out therefore falls back to 5093, even
    // though localSettings exists.
    auth.user = {{"id", 1}, {"company", {{"localSettings", {{"idCategoryDefaultIncome", "5066"}}}}}};
    EXPECT_EQ(defaultAccount(auth, QStringLiteral("in")), QStringLiteral("5066"));
    EXPECT_EQ(defaultAccount(auth, QStringLiteral("out")), QStringLiteral("5093"));
    // With no settings at all, cash in falls back to 5065 in the same way.
    auth.user["company"] = json::object();
    EXPECT_EQ(defaultAccount(auth, QStringLiteral("in")), QStringLiteral("5065"));

    // Adding needs `add` and the type's own right; the list `retrieve-in` or `index` on `payment`.
    auth.user["permissions"] = {{"payments", {{"add", "allow"}, {"in", "allow"}, {"out", "deny"}, {"retrieve-in", "deny"}}},
                                {"payment", {{"index", "deny"}}}};
    EXPECT_TRUE(canCreatePayment(auth, QStringLiteral("in")));
    EXPECT_FALSE(canCreatePayment(auth, QStringLiteral("out")));
    EXPECT_FALSE(canListPayments(auth));
    EXPECT_TRUE(canViewPayment(auth));  // `viewin` and `viewout` are absent: allowed
    auth.user["permissions"]["payments"]["viewin"] = "deny";
    auth.user["permissions"]["payments"]["viewout"] = "deny";
    EXPECT_FALSE(canViewPayment(auth));
    // One of the two rights is enough: `retrieve-in` is still denied when the list becomes
    // available.
    auth.user["permissions"]["payment"]["index"] = "allow";
    EXPECT_TRUE(canListPayments(auth));
}

TEST(CashMovementRules, SliceKeepsThePageHighestIdFirst) {
    PaymentsSlice slice;
    // The ids come as numbers and as text but are kept as text. They are still ordered by value,
    // so 10 goes before 9, which a comparison of texts would reverse. The record without an id is
    // dropped, as it could not be found again.
    receivePayments(slice, {{{"id", 9}, {"amount", 1}}, {{"id", 10}, {"amount", 2}}, {{"amount", 3}}, {{"id", "8"}}});
    EXPECT_EQ(slice.ids, json::array({"10", "9", "8"}));

    // A swapped movement keeps its place under its new id.
    replacePayment(slice, 9, {{"id", 12}, {"amount", 5}});
    EXPECT_EQ(slice.ids, json::array({"10", "12", "8"}));
    EXPECT_FALSE(slice.entities.contains("9"));
    // A change is merged into the stored movement: the status is added and the amount kept. The id
    // 99 inside it is ignored, so the entry always matches the key it is stored under.
    updatePayment(slice, 12, {{"status", "void"}, {"id", 99}});
    EXPECT_EQ(slice.entities["12"], json({{"id", 12}, {"amount", 5}, {"status", "void"}}));
    // A negative total is raised to zero.
    setTotal(slice, -3);
    EXPECT_EQ(slice.total, 0);

    // The snapshot holds it as it is.
    const PaymentsSlice restored = json(slice).get<PaymentsSlice>();
    EXPECT_EQ(restored, slice);
}

TEST(CashMovementRules, NumberAndDateAsListed) {
    // The numbering's own prefix and number win when there is one, giving RC-15 and not X7. With a
    // null template the movement's own fields are joined, giving AF7.
    const json numbered = {{"number", "7"}, {"prefix", "X"}, {"numberTemplate", {{"prefix", "RC-"}, {"number", 15}}}, {"date", "2026-03-05"}};
    const json plain = {{"number", 7}, {"prefix", "AF"}, {"numberTemplate", nullptr}, {"date", "2026-03-05"}};
    EXPECT_EQ(movementNumber(numbered), QStringLiteral("RC-15"));
    EXPECT_EQ(movementNumber(plain), QStringLiteral("AF7"));
    // Without a format in the settings the day comes first. The next line gives one, with `mm`
    // standing for the month.
    EXPECT_EQ(movementDate(plain, json::object()), QStringLiteral("05/03/2026"));
    EXPECT_EQ(movementDate(plain, {{"dateFormat", "yyyy-mm-dd"}}), QStringLiteral("2026-03-05"));
}
