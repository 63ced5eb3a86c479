/*
 * Checks the pure rules of the checkout with tables of cases: amounts offered and due, form
 * validation, the hand-over to the sale, country rules, button states and the WhatsApp link.
 * Nothing here needs a service, a clock or a database. The form tests follow the path of a
 * payment: picking a method fills a form, validation accepts or refuses it, and transform turns it
 * into the values handed over; the split into payment entries is checked on its own input. Most
 * tables carry a case name that is printed on failure, and a null text in a row means that the
 * value is absent.
 */
#include "sale/Checkout.h"

#include <QUrlQuery>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using tendra::Decimal;
using nlohmann::json;
using namespace tendra::sale;

// Amounts are written as text so that values such as 99.95 never pass through a binary floating
// point number.
Decimal D(const char* text) { return Decimal::fromText(text); }
// Null gives no amount at all, which the rules treat differently from "0": zero cash is an entered
// value, missing cash is an error.
std::optional<Decimal> A(const char* text) {
    if (!text) return std::nullopt;
    return Decimal::fromText(text);
}

// Comparing texts checks the printed form as well as the value, and a failure shows readable
// amounts.
std::vector<std::string> texts(const std::vector<Decimal>& values) {
    std::vector<std::string> out;
    for (const Decimal& v : values) out.push_back(v.toString());
    return out;
}

// The first option is the exact total, the second the next multiple of the currency's step
// strictly above it, the third one step more. With a step of 1000, 12300 COP gives 13000 and
// 14000; with 20, 123.5 MXN gives 140 and 160. A total of 0 USD gives 5 and 10.
TEST(Checkout, QuickCashOptionsPerCurrency) {
    struct Case {
        const char* total;
        const char* currency;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"12300", "COP", {"12300", "13000", "14000"}},
        {"13000", "COP", {"13000", "14000", "15000"}},  // a round total still offers two more
        {"1500", "CRC", {"1500", "2000", "3000"}},
        {"1500", "CLP", {"1500", "2000", "3000"}},
        {"123.5", "DOP", {"123.5", "140", "160"}},
        {"123.5", "MXN", {"123.5", "140", "160"}},
        {"37.9", "PEN", {"37.9", "40", "50"}},
        {"37.9", "ARS", {"37.9", "40", "60"}},  // Argentina's currency code
        {"37.9", "ARL", {"37.9", "40", "45"}},  // not a currency: the default 5
        {"37.9", "USD", {"37.9", "40", "45"}},
        {"0", "USD", {"0", "5", "10"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(quickOptions(D(c.total), c.currency)), c.options) << c.total << " " << c.currency;
}

// The amount is never negative; the kind tells the direction. Change needs more received than due,
// so an exact payment is a receivable of 0.
TEST(Checkout, ChangeAndReceivable) {
    struct Case {
        const char* total;
        const char* received;
        Difference::Kind kind;
        const char* amount;
    };
    const Case cases[] = {
        {"100", "150", Difference::Kind::Change, "50"},
        {"100", "50", Difference::Kind::Receivable, "50"},
        {"100", "100", Difference::Kind::Receivable, "0"},
        {"99.95", "100", Difference::Kind::Change, "0.05"},
        {"100", "0", Difference::Kind::Receivable, "100"},
    };
    for (const Case& c : cases) {
        const Difference d = paymentDifference(D(c.total), D(c.received));
        EXPECT_EQ(d.kind, c.kind) << c.total << " " << c.received;
        EXPECT_EQ(d.amount, D(c.amount)) << c.total << " " << c.received;
    }
}

// A sale passes while balance + total - received stays at or below the limit: 900 + 100 - 0 = 1000
// fits into 1000, and 901 does not. Money that covers the total passes whatever the limit. An
// absent limit or an unknown balance passes too, whereas a limit of 0 refuses any unpaid part.
TEST(Checkout, CreditLimit) {
    struct Case {
        const char* name;
        const char* limit;    // null: no limit
        const char* balance;  // null: no balance known
        const char* total;
        const char* received;
        bool allowed;
    };
    const Case cases[] = {
        {"no limit", nullptr, "900", "100", "0", true},
        {"received covers the total", "0", "900", "100", "100", true},
        {"no balance", "10", nullptr, "100", "0", true},
        {"limit 0 on credit", "0", "0", "100", "0", false},
        {"limit 0 with part paid", "0", "0", "100", "40", false},
        {"within the limit", "1000", "900", "100", "0", true},
        {"over the limit", "1000", "901", "100", "0", false},
        {"part paid keeps it within", "1000", "950", "100", "50", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(creditAllowed(A(c.limit), A(c.balance), D(c.total), D(c.received)), c.allowed) << c.name;
    // Whether the limit counts at all is a separate question, decided by country.
    EXPECT_TRUE(creditLimitApplies("colombia"));
    EXPECT_TRUE(creditLimitApplies("costaRica"));
    EXPECT_FALSE(creditLimitApplies("mexico"));
}

TEST(Checkout, DominicanAnotationLimit) {
    const std::string long300(300, 'a');
    std::string accented;
    // Two bytes a character in UTF-8, so a limit that counted bytes would wrongly refuse this
    // text.
    for (int i = 0; i < 250; ++i) accented += "é";  // 250 characters, 500 bytes
    // Three things have to hold together: the Dominican country, the flag set to true, and more
    // than 250 characters. The cases below take away one at a time.
    EXPECT_TRUE(anotationTooLong("republicaDominicana", true, long300));
    EXPECT_FALSE(anotationTooLong("republicaDominicana", true, accented));
    EXPECT_FALSE(anotationTooLong("republicaDominicana", false, long300));
    EXPECT_FALSE(anotationTooLong("colombia", true, long300));
    EXPECT_FALSE(anotationTooLong("republicaDominicana", true, std::nullopt));

    PaymentForm form;
    form.method = "cash";
    form.anotation = long300;
    // size() counts bytes, which equals characters here because the text is plain ASCII. The cut
    // applies to the Dominican country; Colombia keeps all 300.
    EXPECT_EQ(transform(form, "republicaDominicana", nullptr).anotation->size(), 250u);
    EXPECT_EQ(transform(form, "colombia", nullptr).anotation->size(), 300u);
    // 251 characters in 501 bytes. The cut has to fall between characters, so that the result is
    // exactly the first 250 and no half of a two-byte letter remains.
    form.anotation = accented + "ó";
    EXPECT_EQ(*transform(form, "republicaDominicana", nullptr).anotation, accented);
    form.anotation.reset();
    EXPECT_FALSE(transform(form, "republicaDominicana", nullptr).anotation.has_value());
}

struct ValidationCase {
    const char* name;
    std::string method;
    // The order is cash, debit, credit, transfer, unlike PaymentsCase further down, which has
    // credit before debit. Null leaves the form field empty.
    const char *cash, *debit, *credit, *transfer;
    const char* total;
    int decimal;
    PrecisionMode mode;
    // Names of the fields with an error, in the order in which the result lists them.
    std::vector<std::string> fieldErrors;
    const char* formError;  // key, or null
};

TEST(Checkout, Validation) {
    using P = PrecisionMode;
    // Cash may exceed the total, since change is given; electronic amounts may not, and they are
    // added up: debit 60 + transfer 50 = 110 is refused for 100. In Full mode with decimals both
    // sides are compared rounded: 10.004 and 10.001 are both 10.00 and pass, while 10.005 becomes
    // 10.01 against 10.00 and fails. Rounded mode, or 0 decimals, compares the amounts as they
    // are.
    const ValidationCase cases[] = {
        {"cash entered", "cash", "150", nullptr, nullptr, nullptr, "100", 0, P::Full, {}, nullptr},
        {"cash missing", "cash", nullptr, nullptr, nullptr, nullptr, "100", 0, P::Full, {"cash"}, nullptr},
        {"zero cash is a value", "cash", "0", nullptr, nullptr, nullptr, "100", 0, P::Full, {}, nullptr},
        {"debit missing", "debit", nullptr, nullptr, nullptr, nullptr, "100", 0, P::Full, {"debit"}, nullptr},
        {"QR needs the transfer", "bancolombiaQR", nullptr, nullptr, nullptr, nullptr, "100", 0, P::Full,
         {"transfer"}, nullptr},
        {"combined empty", "combined", nullptr, nullptr, nullptr, nullptr, "100", 0, P::Full, {},
         "youNeedToAddThePaymentValue"},
        {"combined cash 60 transfer 40", "combined", "60", nullptr, nullptr, "40", "100", 0, P::Full, {}, nullptr},
        {"combined debit 60 transfer 50", "combined", nullptr, "60", nullptr, "50", "100", 0, P::Full, {},
         "electronicPaymentsTotalMustBeLTETotal"},
        {"transfer at the total", "transfer", nullptr, nullptr, nullptr, "100", "100", 0, P::Full, {}, nullptr},
        {"transfer above the total", "transfer", nullptr, nullptr, nullptr, "100.01", "100", 2, P::Rounded, {},
         "electronicPaymentsTotalMustBeLTETotal"},
        // Full precision: a total of 10.004 shows as 10.00; paying 10.001 more is equal at 2 places.
        {"equal at the precision", "transfer", nullptr, nullptr, nullptr, "10.005", "10.004", 2, P::Full, {},
         "electronicPaymentsTotalMustBeLTETotal"},
        {"equal at the precision rounds alike", "transfer", nullptr, nullptr, nullptr, "10.004", "10.001", 2,
         P::Full, {}, nullptr},
        {"rounded mode has no tolerance", "transfer", nullptr, nullptr, nullptr, "10.004", "10.001", 2,
         P::Rounded, {}, "electronicPaymentsTotalMustBeLTETotal"},
        {"no tolerance without decimals", "transfer", nullptr, nullptr, nullptr, "100.4", "100.2", 0, P::Full, {},
         "electronicPaymentsTotalMustBeLTETotal"},
        {"custom method paid as transfer", "Bono regalo", nullptr, nullptr, nullptr, "100", "100", 0, P::Full, {},
         nullptr},
        {"custom method without amount", "Bono regalo", nullptr, nullptr, nullptr, nullptr, "100", 0, P::Full,
         {"transfer"}, nullptr},
        {"no method picked", "", "100", nullptr, nullptr, nullptr, "100", 0, P::Full, {},
         "youNeedToAddThePaymentValue"},
    };
    for (const ValidationCase& c : cases) {
        PaymentForm form;
        form.method = c.method;
        form.cash = A(c.cash);
        form.debit = A(c.debit);
        form.credit = A(c.credit);
        form.transfer = A(c.transfer);
        const ValidationErrors errors = validate(form, {D(c.total), c.decimal, c.mode});
        std::vector<std::string> fields;
        for (const auto& [field, message] : errors.fields) fields.push_back(field);
        EXPECT_EQ(fields, c.fieldErrors) << c.name;
        // A dash stands for no form error on both sides, so that absence can be compared and
        // printed like a key.
        EXPECT_EQ(errors.form ? errors.form->key.toStdString() : std::string("-"),
                  c.formError ? std::string(c.formError) : std::string("-"))
            << c.name;
    }
}

TEST(Checkout, PickingMethodsFillsTheTotal) {
    struct Case {
        const char* method;
        const char* filled;  // the amount field holding the total, or null
    };
    // Electronic methods are filled with the full total, and a custom method uses the transfer
    // field. Cash and combined stay empty for the cashier to enter, and nequiPush stays empty as
    // well.
    const Case cases[] = {{"cash", nullptr},      {"combined", nullptr}, {"debit", "debit"},
                          {"credit", "credit"},   {"transfer", "transfer"}, {"Bono regalo", "transfer"},
                          {"nequiPush", nullptr}};
    for (const Case& c : cases) {
        PaymentForm form;
        pickMethod(form, c.method, c.method, D("250"));
        const std::pair<const char*, std::optional<Decimal>> amounts[] = {
            {"cash", form.cash}, {"debit", form.debit}, {"credit", form.credit}, {"transfer", form.transfer}};
        for (const auto& [field, amount] : amounts) {
            // The null check has to come first, because a string_view cannot be built from a null
            // pointer.
            const bool filled = c.filled && std::string_view(c.filled) == field;
            // All four amounts are checked, so a total that also landed in a second field would be
            // noticed.
            EXPECT_EQ(amount.has_value(), filled) << c.method << " " << field;
            if (filled) EXPECT_EQ(*amount, D("250")) << c.method;
        }
        EXPECT_EQ(form.paymentMethodSelected, c.method);
        // Clearing has to empty the amounts along with the method; otherwise a leftover total
        // would count as received for the next choice.
        clearMethod(form);
        EXPECT_TRUE(form.method.empty());
        EXPECT_TRUE(receivedAmount(form).isZero());
    }
}

TEST(Checkout, CustomMethodHandOver) {
    const std::vector<json> methods = {
        {{"id", "1"}, {"idLocal", 1}, {"name", "cash"}},
        {{"id", "7"}, {"idLocal", 7}, {"name", "Bono regalo"}},
    };
    PaymentForm form;
    // A custom method has no amount field of its own, so the 80.50 goes into transfer.
    pickMethod(form, "Bono regalo", "Bono regalo", D("80.50"));
    ASSERT_TRUE(validate(form, {D("80.50"), 2, PrecisionMode::Full}).ok());
    // The local id is found by matching the picked name against the method list, here "Bono
    // regalo" with idLocal 7.
    const HandOver h = transform(form, "colombia", idPaymentMethodLocalFor(methods, form.paymentMethodSelected));
    EXPECT_EQ(h.payments.transfer, D("80.5"));
    EXPECT_TRUE(h.payments.cash.isZero());
    // The provider is the generic "transfer", so the local id is what still tells this custom
    // method from a plain transfer. The external id stays empty because the form has no qrId.
    EXPECT_EQ(h.externalPayment.provider, "transfer");
    EXPECT_FALSE(h.externalPayment.id.has_value());
    EXPECT_EQ(h.idPaymentMethodLocal, json(7));
    const json j = toJson(h);
    // Unused means are written as 0, not left out. The JSON library sorts object keys, which makes
    // the dumped text stable enough to compare.
    EXPECT_EQ(j["payments"].dump(), R"({"cash":0,"credit":0,"debit":0,"transfer":80.5})");
    EXPECT_EQ(j["idPaymentMethodLocal"], 7);
    // A name that is not in the list gives null, not an error.
    EXPECT_EQ(idPaymentMethodLocalFor(methods, std::string("Otro")), json());
}

TEST(Checkout, TransformCarriesTheFormValues) {
    PaymentForm form;
    form.method = "nequiPush";
    form.transfer = D("5000");
    // The id of the provider's payment; it becomes the external payment's id in the hand-over.
    form.qrId = "pay-9";
    form.seller = {{"id", "3"}, {"name", "Ana"}};
    form.use = {{"key", "G03"}, {"value", "Gastos en general"}};
    form.transferBank = {{"id", "12"}, {"name", "Banco"}};
    form.cashBank = {{"id", "5"}};
    form.numeration = {{"id", "2"}, {"prefix", "FE"}};
    // Objects are handed over in two ways: seller and numeration whole, but the CFDI use only by
    // its key and the banks only by their id.
    const HandOver h = transform(form, "colombia", nullptr);
    EXPECT_EQ(h.externalPayment.id, "pay-9");
    EXPECT_EQ(h.externalPayment.provider, "nequiPush");
    EXPECT_EQ(h.cfdiUse, "G03");
    EXPECT_EQ(h.banks.transfer, json("12"));
    EXPECT_EQ(h.banks.cash, json("5"));
    EXPECT_TRUE(h.banks.debit.is_null());
    EXPECT_EQ(h.seller["name"], "Ana");
    EXPECT_EQ(h.numeration["prefix"], "FE");

    PaymentForm none;
    // An untouched form is valid input for transform: what was not chosen comes out as an empty
    // optional or a JSON null.
    const HandOver empty = transform(none, "colombia", nullptr);
    EXPECT_FALSE(empty.externalPayment.provider.has_value());
    EXPECT_FALSE(empty.cfdiUse.has_value());
    EXPECT_TRUE(empty.seller.is_null());
}

struct PaymentsCase {
    const char* name;
    // The order is cash, credit, debit, transfer, the same as in PaymentsInput's payments.
    const char *cash, *credit, *debit, *transfer;
    const char* total;
    int decimal;
    const char* original;  // null: none
    // One entry for each means with an amount above zero, in the order cash, credit-card,
    // debit-card, transfer.
    std::vector<std::pair<std::string, std::string>> entries;  // paymentMethod, amount
    const char* received;
    const char* returned;
};

TEST(Checkout, CalculatePayments) {
    // Change is taken out of the cash entry: cash 100 + debit 30 = 130 for a total of 110 returns
    // 20 and books cash as 80. The original method is the means with the largest amount, and the
    // earlier one wins a tie. In the rounding case 10.005 counts as 10.01 received, so 0.01 goes
    // back and 10 is booked.
    const PaymentsCase cases[] = {
        {"cash with change kept out", "150", "0", "0", "0", "100", 0, "cash", {{"cash", "100"}}, "150", "50"},
        {"largest means wins", "20", "0", "30", "50", "100", 0, "transfer",
         {{"cash", "20"}, {"debit-card", "30"}, {"transfer", "50"}}, "100", "0"},
        {"first wins a tie", "50", "0", "0", "50", "100", 0, "cash", {{"cash", "50"}, {"transfer", "50"}}, "100", "0"},
        {"credit before debit on a tie", "0", "40", "40", "0", "80", 0, "credit-card",
         {{"credit-card", "40"}, {"debit-card", "40"}}, "80", "0"},
        {"change with a card part", "100", "0", "30", "0", "110", 0, "cash", {{"cash", "80"}, {"debit-card", "30"}},
         "130", "20"},
        {"amounts rounded to the decimals", "10.005", "0", "0", "0", "10", 2, "cash", {{"cash", "10"}}, "10.01",
         "0.01"},
        {"nothing received", "0", "0", "0", "0", "100", 0, nullptr, {}, "0", "0"},
    };
    for (const PaymentsCase& c : cases) {
        PaymentsInput in;
        // Filled by position. Credit comes before debit here, while the banks on the next line are
        // labelled debit before credit, so swapping values between the two lists is easy to miss.
        in.payments = {D(c.cash), D(c.credit), D(c.debit), D(c.transfer)};
        in.banks = {json(), json("b-debit"), json("b-credit"), json{{"id", "b-transfer"}}};
        in.total = D(c.total);
        in.subtotal = D(c.total);
        in.date = "2026-12-14";
        in.decimal = c.decimal;
        const PaymentsResult r = calculatePayments(in);
        std::vector<std::pair<std::string, std::string>> entries;
        for (const PaymentEntry& e : r.payments) entries.emplace_back(e.paymentMethod, e.amount.toString());
        EXPECT_EQ(entries, c.entries) << c.name;
        EXPECT_EQ(r.originalPaymentMethod.value_or("-"), c.original ? c.original : "-") << c.name;
        EXPECT_EQ(r.totalReceived, D(c.received)) << c.name;
        EXPECT_EQ(r.cashReturned, D(c.returned)) << c.name;
    }
}

TEST(Checkout, PaymentEntriesCarryAccountsTemplateAndCurrency) {
    PaymentsInput in;
    in.payments = {D("10"), D("0"), D("0"), D("5")};
    // Cash gets an account too, in order to check below that its entry does not carry it.
    in.banks = {json{{"id", "9"}}, json(), json(), json{{"id", "b-transfer"}}};
    in.total = D("15");
    in.date = "2026-12-14";
    in.cashReceiptNumeration = {{"id", "rc"}};
    // The symbol is there to be dropped: an entry keeps only the code and the exchange rate.
    in.currency = {{"code", "USD"}, {"exchangeRate", 3900}, {"symbol", "$"}};
    // The rule for method codes is passed in by the caller. An empty optional does not equal
    // "cash" and so yields "OTHER".
    in.paymentMethodCode = [](const std::optional<std::string>& m) { return json(m == "cash" ? "CASH" : "OTHER"); };
    const PaymentsResult r = calculatePayments(in);
    ASSERT_EQ(r.payments.size(), 2u);
    // The whole entry is compared as text, so an additional or renamed key fails as well. The
    // account is null although a cash bank was given, while the transfer entry below carries its
    // bank.
    EXPECT_EQ(toJson(r.payments[0]).dump(),
              R"({"account":null,"amount":10,"currency":{"code":"USD","exchangeRate":3900},"date":"2026-12-14",)"
              R"("numberTemplate":{"id":"rc"},"paymentMethod":"cash"})");
    EXPECT_EQ(toJson(r.payments[1])["account"], (json{{"id", "b-transfer"}}));
    // Cash is the larger part, 10 against 5, so the code is asked for cash.
    EXPECT_EQ(r.paymentMethod, "CASH");

    // A currency with a code but no exchange rate is not written into the entries.
    in.currency = {{"code", "COP"}};
    EXPECT_TRUE(calculatePayments(in).payments[0].currency.is_null());
}

// The checks run in a fixed order and the first one that fails gives the warning: taxes on the
// lines, then a missing client for E31, then incomplete client data. Each step below repairs one
// problem to reach the next.
TEST(Checkout, DominicanChecksBeforeCreation) {
    auto itbis = [](const char* id) {
        Tax t;
        t.id = id;
        t.type = "ITBIS";
        return t;
    };
    TicketLine doubleTaxed;
    doubleTaxed.name = "Café";
    doubleTaxed.taxes = {itbis("1"), itbis("2")};
    TicketLine single;
    single.taxes = {itbis("1")};

    PreviousCreationInput in;
    in.country = "republicaDominicana";
    in.numeration = {{"prefix", "E31"}};
    in.clientEditUrlBase = "https://app.example.test/client/edit";
    // The faulty line comes second, so the check has to look beyond the first line, and the
    // warning must name only "Café".
    in.lines = {single, doubleTaxed};
    auto w = validationPreviousCreation(in);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->text.key, "emissionError");
    EXPECT_EQ(w->items, QStringList{"El item Café solo puede tener un impuesto de tipo ITBIS o EXENTO asociado!"});

    in.lines = {single};
    w = validationPreviousCreation(in);  // E31 to the walk-in client
    ASSERT_TRUE(w);
    EXPECT_EQ(w->text.key, "electronicInvoiceToFinalConsumer");

    // The client has an identification type but no number. Its id contains / and ?, which must be
    // percent-encoded in the link; left as they are, they would split the path and start a query.
    in.client = {{"id", "a/b?c"}, {"name", "Cliente"}, {"identificationObject", {{"type", "RNC"}}}};
    w = validationPreviousCreation(in);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title.key, "editAndCompleteClientData");
    EXPECT_EQ(w->link, "https://app.example.test/client/edit/a%2Fb%3Fc");

    in.client["identification"] = "101010101";
    EXPECT_FALSE(validationPreviousCreation(in));
    // The E32 prefix does not need a client, so a null one passes here where E31 was refused.
    in.numeration = {{"prefix", "E32"}};
    in.client = nullptr;
    EXPECT_FALSE(validationPreviousCreation(in));
    // The doubly taxed line that failed at the start passes now, because these checks apply to the
    // Dominican country alone.
    in.country = "colombia";
    in.lines = {doubleTaxed};
    EXPECT_FALSE(validationPreviousCreation(in));
}

// The names are matched by their exact Spanish text; any other name is taken as a custom method
// and returned unchanged.
TEST(Checkout, BuiltInMethodNames) {
    EXPECT_EQ(translatedMethodName("Efectivo"), "cash");
    EXPECT_EQ(translatedMethodName("Tarjeta débito"), "debit");
    EXPECT_EQ(translatedMethodName("Tarjeta crédito"), "credit");
    EXPECT_EQ(translatedMethodName("Transferencia"), "transfer");
    EXPECT_EQ(translatedMethodName("Combinado"), "combined");
    EXPECT_EQ(translatedMethodName("Bono regalo"), "Bono regalo");
}

}  // namespace

namespace {
TicketLine taxedLine(const char* type, const char* reference = "") {
    TicketLine line;
    line.name = "Artículo";
    line.reference = reference;
    // A null type leaves the line without any tax, which is not the same as a line with a tax of
    // the wrong type.
    if (type) {
        Tax t;
        t.id = "1";
        t.type = type;
        line.taxes = {t};
    }
    return line;
}
// Shared by cases of several countries; the E31 prefix matters to the Dominican ones.
const json kElectronicInvoice = {{"documentType", "invoice"}, {"isElectronic", true}, {"prefix", "E31"}};
const json kElectronicTicket = {{"documentType", "saleTicket"}, {"isElectronic", true}, {"prefix", "E32"}};
// The number sits inside identificationObject and there is no top-level identification. The large
// Dominican sale further down accepts this as identified.
const json kRucClient = {{"id", "5"}, {"identificationObject", {{"type", "RUC"}, {"number", "20100"}}}};
const json kDniClient = {{"id", "6"}, {"identificationObject", {{"type", "DNI"}, {"number", "4455"}}}};
}  // namespace

// Blocking and explaining are separate results: an offline electronic document shows a tooltip but
// can still be sold, while a blocked numeration stops the sale without a tooltip. When several
// reasons apply, the first tooltip in the order of the checks is shown.
TEST(Checkout, SellButtonBlocksAndItsFirstTooltip) {
    struct Case {
        const char* name;
        SellCheckInput in;
        bool disabled;
        const char* tooltip;  // key or null
    };
    // Sets what every case needs and leaves the remaining flags at their defaults; the inputs
    // below change single flags afterwards.
    auto input = [](const char* country, json numeration, json client, std::vector<TicketLine> lines) {
        SellCheckInput in;
        in.country = country;
        in.numeration = std::move(numeration);
        in.client = std::move(client);
        in.lines = std::move(lines);
        return in;
    };
    SellCheckInput offline = input("colombia", kElectronicTicket, nullptr, {taxedLine("IVA")});
    offline.clientOffline = true;
    // Two reasons at once: no right to the numerations and an unavailable service. The button is
    // blocked, and the offline tooltip is the one shown.
    SellCheckInput noRight = input("colombia", kElectronicTicket, nullptr, {taxedLine("IVA")});
    noRight.canIndexNumerations = false;
    noRight.serviceUnavailable = true;
    SellCheckInput blocked = input("mexico", json::object(), nullptr, {taxedLine("IVA")});
    blocked.numerationBlocked = true;
    // The line does carry a tax, but IGIC does not count as the IVA that TicketBAI asks for.
    SellCheckInput ticketBai = input("spain", kElectronicInvoice, kRucClient, {taxedLine("IGIC")});
    ticketBai.ticketBai = true;
    const Case cases[] = {
        {"plain sale", input("colombia", kElectronicTicket, nullptr, {taxedLine("IVA")}), false, nullptr},
        {"offline electronic: tooltip only", offline, false, "numerationElectronicOffline"},
        {"the offline tooltip comes first", noRight, true, "numerationElectronicOffline"},
        {"Dominican line without ITBIS", input("republicaDominicana", kElectronicTicket, nullptr, {taxedLine("IVA")}),
         true, "noItbisWarning.summary"},
        {"Dominican E31 without client", input("republicaDominicana", kElectronicInvoice, nullptr, {taxedLine("ITBIS")}),
         true, nullptr},
        {"Spanish invoice without client", input("spain", {{"documentType", "invoice"}}, nullptr, {taxedLine("IVA")}),
         true, nullptr},
        {"Panama line without taxes", input("panama", kElectronicInvoice, nullptr, {taxedLine(nullptr)}), true,
         "noItbmsWarning.summary"},
        {"Peru invoice to a DNI client", input("peru", kElectronicInvoice, kDniClient, {}), true,
         "identificationNotAvailable.new.summary"},
        {"Peru sale ticket to a RUC client", input("peru", kElectronicTicket, kRucClient, {}), true,
         "rucNotAvailable.new.summary"},
        {"Peru invoice to a RUC client", input("peru", kElectronicInvoice, kRucClient, {}), false, nullptr},
        {"Costa Rica long reference", input("costaRica", kElectronicTicket, nullptr, {taxedLine("IVA", "REF-0123456789-ABCDEFG")}),
         true, "itemsInSaleExceededReference"},
        {"Spain TicketBAI without IVA", ticketBai, true, "noIVAWarning.summary"},
        {"blocked numeration", blocked, true, nullptr},
    };
    EXPECT_FALSE(provisionalTicketNotice(offline)) << "the company does not issue provisional tickets";
    // The table above holds a copy of offline, so changing it here does not affect the cases that
    // run afterwards.
    offline.electronicOfflineGroup = true;
    EXPECT_TRUE(provisionalTicketNotice(offline));
    // Replaces the whole numeration, which also removes the isElectronic flag.
    offline.numeration = {{"documentType", "saleTicket"}};
    EXPECT_FALSE(provisionalTicketNotice(offline)) << "only electronic documents become provisional tickets";
    for (const Case& c : cases) {
        const SellBlock block = sellBlock(c.in);
        EXPECT_EQ(block.disabled, c.disabled) << c.name;
        EXPECT_EQ(block.tooltip ? block.tooltip->key.toStdString() : std::string("-"),
                  c.tooltip ? std::string(c.tooltip) : std::string("-"))
            << c.name;
    }
}

// Each case leads to one next step: open the dialog, ask for an identification, change the
// numeration, or complete a Spanish client.
TEST(Checkout, ChecksBeforeThePaymentDialog) {
    using K = BeforeDialog::Kind;
    struct Case {
        const char* name;
        const char* country;
        const char* total;
        json numeration;
        json client;
        bool ticketBai;
        K kind;
        const char* status;
    };
    // An empty identification counts as none.
    const json noIdentification = {{"id", "9"}, {"identification", ""}};
    // The two limits treat their edge differently. The Dominican check starts above 250000, so
    // exactly 250000 still opens the dialog; the Spanish one includes 400, so 399.99 is the last
    // amount in cents that opens it. A TicketBAI address is "empty" when nothing is there and
    // "incomplete" when only part of city, province and address is.
    const Case cases[] = {
        {"Dominican large sale without identification", "republicaDominicana", "250001", kElectronicTicket,
         noIdentification, false, K::ClientIdentificationError, ""},
        {"Dominican at the threshold", "republicaDominicana", "250000", kElectronicTicket, noIdentification, false,
         K::OpenDialog, ""},
        {"Dominican large sale with identification", "republicaDominicana", "300000", kElectronicTicket, kRucClient,
         false, K::OpenDialog, ""},
        {"Spain 400 on a ticket", "spain", "400", {{"documentType", "saleTicket"}}, nullptr, false,
         K::ChangeToOrdinaryNumeration, ""},
        {"Spain 400 without numeration", "spain", "400", nullptr, nullptr, false, K::ChangeToOrdinaryNumeration, ""},
        {"Spain 399.99 on a ticket", "spain", "399.99", {{"documentType", "saleTicket"}}, nullptr, false, K::OpenDialog, ""},
        {"TicketBAI client without address", "spain", "10", {{"documentType", "invoice"}}, {{"id", "1"}}, true,
         K::UpdateSpainClient, "empty"},
        {"TicketBAI client with part of it", "spain", "10", {{"documentType", "invoice"}},
         {{"id", "1"}, {"address", {{"city", "Bilbao"}}}}, true, K::UpdateSpainClient, "incomplete"},
        {"TicketBAI client complete", "spain", "10", {{"documentType", "invoice"}},
         {{"id", "1"}, {"address", {{"city", "Bilbao"}, {"province", "Bizkaia"}, {"address", "Gran Vía 1"}}}}, true,
         K::OpenDialog, ""},
    };
    for (const Case& c : cases) {
        SellCheckInput in;
        in.country = c.country;
        in.total = D(c.total);
        in.numeration = c.numeration;
        in.client = c.client;
        in.ticketBai = c.ticketBai;
        const BeforeDialog result = beforeDialog(in);
        EXPECT_EQ(result.kind, c.kind) << c.name;
        // The status is filled only when a Spanish client has to be updated; otherwise it is an
        // empty text.
        EXPECT_EQ(result.addressStatus, c.status) << c.name;
    }
}

// The title depends on country and numeration, while the button text also takes the method and the
// provisional flag into account. For the same Colombian ticket, cash gives "emit", nequiPush gives
// "savePayment" and a provisional ticket gives "checkIn".
TEST(Checkout, DialogTitleAndSubmitTexts) {
    struct Case {
        const char* country;
        json numeration;
        const char* method;
        bool provisional;
        const char* title;
        const char* submit;
    };
    // Has no isElectronic flag. Mexico still offers "stamp" for it, Argentina offers "continue",
    // and neither title gets the electronic ending.
    const json invoice = {{"documentType", "invoice"}};
    const Case cases[] = {
        {"colombia", kElectronicTicket, "cash", false, "newInvoiceModal.title.documentoPOS", "emit"},
        {"colombia", kElectronicTicket, "nequiPush", false, "newInvoiceModal.title.documentoPOS", "savePayment"},
        {"colombia", kElectronicTicket, "cash", true, "newInvoiceModal.title.documentoPOS", "checkIn"},
        {"mexico", invoice, "cash", false, "invoiceModalTitle.invoice", "stamp"},
        {"mexico", {{"documentType", "saleTicket"}}, "cash", false, "invoiceModalTitle.saleTicket", "continue"},
        {"panama", kElectronicInvoice, "cash", false, "invoiceModalTitle.invoice.electronic", "emit"},
        {"peru", kElectronicTicket, "cash", false, "newInvoiceModal.title.saleTicket", "emit"},
        {"argentina", invoice, "cash", false, "invoiceModalTitle.invoice", "continue"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(documentName(c.country, c.numeration).key.toStdString(), c.title) << c.country;
        EXPECT_EQ(submitText(c.country, c.numeration, c.method, c.provisional).key.toStdString(), c.submit)
            << c.country << " " << c.method;
    }
}

TEST(Checkout, SubmitDisabledStates) {
    // The smallest state that can be submitted. It has to be enabled itself, or the cases below
    // would prove nothing about the single change each of them makes.
    SubmitState ready;
    ready.method = "cash";
    ready.cashTyped = true;
    EXPECT_FALSE(submitDisabled(ready));
    struct Case {
        const char* name;
        std::function<void(SubmitState&)> change;
    };
    // Typed cash is enough only while the method is cash: the two QR cases keep cashTyped set and
    // are still blocked, because they need a transfer amount.
    const Case cases[] = {
        {"decimals error", [](SubmitState& s) { s.decimalsError = true; }},
        {"balance loading", [](SubmitState& s) { s.balanceLoading = true; }},
        {"submitting", [](SubmitState& s) { s.submitting = true; }},
        {"client syncing, electronic", [](SubmitState& s) { s.clientSyncing = s.electronic = true; }},
        {"annotation too long", [](SubmitState& s) { s.anotationTooLong = true; }},
        {"no CFDI use", [](SubmitState& s) { s.cfdiUseMissing = true; }},
        {"credit refused", [](SubmitState& s) { s.creditRefused = true; }},
        {"no method", [](SubmitState& s) { s.method.clear(); }},
        {"cash not typed", [](SubmitState& s) { s.cashTyped = false; }},
        {"QR without transfer", [](SubmitState& s) { s.method = "bancolombiaQR"; }},
        {"Nequi QR without transfer", [](SubmitState& s) { s.method = "nequi"; }},
    };
    for (const Case& c : cases) {
        // Every case changes its own copy, so no change carries over to the next one.
        SubmitState s = ready;
        c.change(s);
        EXPECT_TRUE(submitDisabled(s)) << c.name;
    }
    SubmitState syncingTicket = ready;
    syncingTicket.clientSyncing = true;
    EXPECT_FALSE(submitDisabled(syncingTicket)) << "a syncing client blocks only electronic documents";
}

#include "sale/Sharing.h"

TEST(Sharing, WhatsAppAddressKeepsItsHostAndEncodesEveryValue) {
    struct Case {
        const char* name;
        QString prefix;
        QString number;
        QString message;
        const char* expected;
    };
    // The phone is the prefix and number reduced to their digits: "+57" and "300&text=otro#x" give
    // 57300, so & and # from a number never reach the query. The message is percent-encoded as
    // UTF-8, where & becomes %26, a line break %0A and the emoji four bytes.
    const Case cases[] = {
        {"plain", "+57", "300 555 0101", "Hola", "https://api.whatsapp.com/send?phone=573005550101&text=Hola"},
        {"message with separators", "+1", "(809) 555-0101", "Total: $1.290 & más #1 ?x=y",
         "https://api.whatsapp.com/send?phone=18095550101&text=Total%3A%20%241.290%20%26%20m%C3%A1s%20%231%20%3Fx%3Dy"},
        {"a number cannot add parameters", "+57", "300&text=otro#x", "Hola",
         "https://api.whatsapp.com/send?phone=57300&text=Hola"},
        {"emoji and new lines", "+34", "600000000", "¡Gracias! 😉\nFactura",
         "https://api.whatsapp.com/send?phone=34600000000&text=%C2%A1Gracias%21%20%F0%9F%98%89%0AFactura"},
    };
    for (const Case& c : cases) {
        const QUrl url = whatsappShareUrl(c.prefix, c.number, c.message);
        // The fully encoded form is compared, because a decoded one would hide whether separators
        // in the message were escaped.
        EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), c.expected) << c.name;
        EXPECT_EQ(url.host(), QStringLiteral("api.whatsapp.com")) << c.name;
        // Decoding the parameter has to give back the very message, which shows that nothing was
        // cut off at &, # or ? and nothing was encoded twice.
        EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded), c.message) << c.name;
    }
    EXPECT_EQ(diallingPrefix("costaRica"), "+506");
    EXPECT_EQ(diallingPrefix("republicaDominicana"), "+1");
    EXPECT_EQ(diallingPrefix("panama"), "+507");
    // An unknown country falls back to +1, the same prefix the Dominican one has.
    EXPECT_EQ(diallingPrefix("elsewhere"), "+1");
}
