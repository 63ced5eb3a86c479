/*
 * Checks the numbering rules on small hand-made records, without a service. World builds the state
 * from a country, numerations and a station, and MemoryDb gives a queue held in memory; the case
 * tables that need one of them build a new one for each row, so rows cannot affect each other. The
 * tests go from the numeration list through blocking, predicted numbers and provisional numbers to
 * Spain's limit, the walk-in client and the shown number formats. Those that compare shown texts
 * use WithTexts, which loads the Spanish texts first.
 */
#include "store/Clients.h"
#include "store/LocalDatabase.h"
#include "store/NumberFormat.h"
#include "store/Numerations.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/Decimal.h"
#include "core/Store.h"
#include "core/Texts.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tendra;
using namespace tendra::store;
using nlohmann::json;

namespace {

// Gives a record that nothing blocks: active, next number 1, no maximum (empty text), no end date,
// not electronic. `extra` overwrites or adds fields, so a test names just those it is about. The
// id is JSON because numerations come with number ids and with text ids, and both forms must work.
json numeration(json id, const char* type, json extra = json::object()) {
    json n = {{"id", id},          {"name", "N" + id.dump()}, {"documentType", type}, {"status", "active"},
              {"autoincrement", true}, {"prefix", ""},       {"nextInvoiceNumber", 1}, {"maxInvoiceNumber", ""},
              {"endDate", nullptr},  {"isElectronic", false}, {"isDefault", false}};
    n.update(extra);
    return n;
}

struct WithTexts : ::testing::Test {
    // The texts are one shared instance, so the language is set before each test and the compared
    // sentences are the Spanish ones.
    void SetUp() override { tendra::Texts::instance().init(QStringLiteral("es")); }
};

// A signed-in company with its station and numerations, as the selectors read them.
struct World {
    Store state;
    explicit World(const char* country, json numerations, json station = json::object(), json companyExtra = json::object()) {
        // A slice has to be registered before it can be updated, so the registrations come before
        // the records are put in.
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.registerSlice<NumerationsSlice>();
        json company = {{"id", 7}, {"applicationVersion", country}, {"settings", {{"electronicInvoicing", true}}}};
        // update() replaces whole top-level fields: a `settings` object given in companyExtra
        // would take the place of the default one, electronicInvoicing included.
        company.update(companyExtra);
        state.update<AuthSlice>([&](AuthSlice& a) { a.user = {{"id", 1}, {"role", "admin"}, {"company", company}}; });
        // The station's id is 1 whatever the caller passes; callers give the numeration fields
        // only.
        station["id"] = 1;
        state.update<AppSlice>([&](AppSlice& a) { a.station = station; });
        state.update<NumerationsSlice>([&](NumerationsSlice& s) { setNumerations(s, numerations); });
    }
};

// A queue row whose numeration says next number 100. It has no predicted `number` unless `extra`
// gives one, which lets a test tell counting the rows apart from reading their numbers.
json queued(const char* id, json numerationId, const char* timestamp, json extra = json::object()) {
    json n = numeration(numerationId, "saleTicket", {{"nextInvoiceNumber", 100}});
    n.update(extra);
    return {{"id", id}, {"timestamp", timestamp}, {"numberTemplate", n}};
}

// The clock is declared before the database, which is initialised with it.
struct MemoryDb {
    VirtualClock clock;
    LocalDatabase db{clock};
    // The constructor uses EXPECT because ASSERT returns from the function it is in, which a
    // constructor does not allow.
    MemoryDb() { EXPECT_TRUE(db.startDB(QStringLiteral(":memory:"))); }
    // Gives the predicted number by document id, with -1 for a row that has none.
    std::map<std::string, long long> numbers() const {
        std::map<std::string, long long> out;
        for (const json& row : db.invoicesGetAll()) out[row.value("id", std::string())] = row.value("numberTemplate", json::object()).value("number", -1LL);
        return out;
    }
};

}  // namespace

TEST(NumerationFeed, AddsUpdatesAndRemovesByIdInEitherForm) {
    NumerationsSlice slice;
    // One id is a number and the other is text; the calls below then use the opposite form, "1"
    // for 1 and 2 for "2".
    setNumerations(slice, json::array({numeration(1, "saleTicket"), numeration("2", "invoice")}));
    addNumeration(slice, numeration(3, "saleTicket"));
    updateNumeration(slice, "1", {{"nextInvoiceNumber", 50}});
    updateNumeration(slice, 2, {{"status", "inactive"}});
    // The whole record is passed, since this id is not in the list yet and the update has to add
    // it complete.
    updateNumeration(slice, 4, numeration(4, "invoice"));
    removeNumeration(slice, "3");
    const json list = numerationList(slice);
    // Four numerations went in and two remain: 3 was removed by its id, and 2 left the list when
    // it became inactive.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], 1);
    EXPECT_EQ(list[0]["nextInvoiceNumber"], 50);
    EXPECT_EQ(list[0]["documentType"], "saleTicket") << "an update keeps the other fields";
    EXPECT_EQ(list[1]["id"], 4) << "an update of an unknown numeration adds it";
}

// ---- blocking ------------------------------------------------------------------------------------

TEST(NumerationBlock, ByCountryDateMaximumAndConnection) {
    // The date and the zone are fixed, so the rows about expiry give the same result on any day
    // and on a machine in any zone.
    const QDate today(2026, 3, 10);
    const QTimeZone bogota("America/Bogota");
    struct Case {
        const char* name;
        const char* country;
        // Laid over the usable record, so a row shows just what differs from a numeration that can
        // be sold with.
        json changes;
        bool online, apiAvailable, offlineIssuing;
        const char* expected;  // reason key, or nullptr
    };
    const json electronic = {{"isElectronic", true}};
    // A numeration is blocked after its end date, not on it, and when its next number is above the
    // maximum: 501 of 500 is blocked, 500 of 500 is not. As text "1000" would sort before "999"
    // and slip through, so the values are compared as numbers. The rows also fix the order of the
    // reasons when several apply: connection first, then expiry, then the maximum. Offline issuing
    // lifts the block for a lost connection, but not the one for an unavailable service.
    const Case cases[] = {
        {"usable", "colombia", json::object(), true, true, false, nullptr},
        {"ends today: still usable", "colombia", {{"endDate", "2026-03-10"}}, true, true, false, nullptr},
        {"ended yesterday", "colombia", {{"endDate", "2026-03-09"}}, true, true, false, "NUMERATION_EXPIRED"},
        {"ends tomorrow", "usa", {{"endDate", "2026-03-11"}}, true, true, false, nullptr},
        {"ended yesterday, usa", "usa", {{"endDate", "2026-03-09"}}, true, true, false, "NUMERATION_EXPIRED"},
        // 03:00 UTC on the 10th is still the 9th in Bogotá: that was its last day.
        {"end as a UTC time, company day", "colombia", {{"endDate", "2026-03-10T03:00:00Z"}}, true, true, false, "NUMERATION_EXPIRED"},
        {"end as a local date-time", "colombia", {{"endDate", "2026-03-10T23:59:59"}}, true, true, false, nullptr},
        {"exhausted", "colombia", {{"nextInvoiceNumber", 501}, {"maxInvoiceNumber", "500"}}, true, true, false,
         "NUMERATION_MAX_NUMBER_REACHED"},
        {"last number left", "spain", {{"nextInvoiceNumber", 500}, {"maxInvoiceNumber", "500"}}, true, true, false, nullptr},
        {"compared as numbers, not text", "other", {{"nextInvoiceNumber", "1000"}, {"maxInvoiceNumber", "999"}}, true, true, false,
         "NUMERATION_MAX_NUMBER_REACHED"},
        {"text below the maximum", "other", {{"nextInvoiceNumber", "99"}, {"maxInvoiceNumber", "100"}}, true, true, false, nullptr},
        {"no maximum", "colombia", {{"nextInvoiceNumber", 99999}, {"maxInvoiceNumber", ""}}, true, true, false, nullptr},
        {"exhausted in Peru is left to the service", "peru", {{"nextInvoiceNumber", 501}, {"maxInvoiceNumber", "500"}}, true, true,
         false, nullptr},
        {"expired in Mexico is left to the service", "mexico", {{"endDate", "2025-01-01"}}, true, true, false, nullptr},
        {"electronic offline", "colombia", electronic, false, true, false, "NUMERATION_ELECTRONIC_OFFLINE"},
        {"electronic offline, offline issuing on", "colombia", electronic, false, true, true, nullptr},
        {"non-electronic offline", "colombia", json::object(), false, true, false, nullptr},
        {"electronic offline in the USA", "usa", electronic, false, false, false, nullptr},
        {"electronic, service unavailable", "colombia", electronic, true, false, false, "NUMERATION_ELECTRONIC_INTERMITENCE_ERROR"},
        {"service unavailable, offline issuing on", "colombia", electronic, true, false, true,
         "NUMERATION_ELECTRONIC_INTERMITENCE_ERROR"},
        {"offline comes before expired", "colombia", {{"isElectronic", true}, {"endDate", "2025-01-01"}}, false, true, false,
         "NUMERATION_ELECTRONIC_OFFLINE"},
        {"expired comes before exhausted", "spain",
         {{"endDate", "2025-01-01"}, {"nextInvoiceNumber", 501}, {"maxInvoiceNumber", "500"}}, true, true, false, "NUMERATION_EXPIRED"},
    };
    for (const Case& c : cases) {
        BlockContext context;
        context.country = QString::fromLatin1(c.country);
        context.today = today;
        context.zone = bogota;
        context.isOnline = c.online;
        context.isApiAvailable = c.apiAvailable;
        context.isElectronicOffline = c.offlineIssuing;
        const auto block = checkNumerationBlock(numeration(1, "saleTicket", c.changes), context);
        if (c.expected) {
            // ASSERT, because the next line reads through `block`, which is empty when nothing was
            // found.
            ASSERT_TRUE(block) << c.name;
            EXPECT_EQ(block->key, c.expected) << c.name;
        } else {
            // Prints the unexpected reason when the row fails; the condition keeps an empty result
            // from being read.
            EXPECT_FALSE(block) << c.name << ": " << (block ? block->key : "");
        }
    }
}

TEST_F(WithTexts, TheSaleScreenShowsTheBlockOfTheTicketsNumeration) {
    const json list = json::array({numeration(1, "saleTicket", {{"nextInvoiceNumber", 501}, {"maxInvoiceNumber", "500"}}),
                                   numeration(2, "saleTicket", {{"isElectronic", true}}), numeration(3, "invoice")});
    // The station points to numeration 1, which is exhausted, so the screen is blocked until
    // something else is chosen.
    World world("colombia", list, {{"idNumberTemplate", "1"}});
    // The same context serves the whole test; the later steps change one flag at a time, so each
    // view differs from the one before for a known reason.
    BlockContext context = blockContext(world.state, QDate(2026, 3, 10), QTimeZone::utc(), true, true, false);

    // A null choice means that the cashier has picked nothing, and the station's numeration is
    // judged.
    const auto exhausted = saleNumerationView(world.state, nullptr, context);
    EXPECT_FALSE(exhausted.sellEnabled);
    EXPECT_TRUE(exhausted.fieldError);
    EXPECT_EQ(exhausted.fieldTooltip, QStringLiteral("La numeración se quedo sin consecutivos"));
    EXPECT_EQ(exhausted.sellTooltip, exhausted.fieldTooltip);
    EXPECT_EQ(exhausted.popoverTitle, QStringLiteral("La numeración se quedo sin consecutivos"));
    EXPECT_EQ(exhausted.popoverText, QStringLiteral("Elige otra numeración o solicita una nueva ante la DIAN para seguir facturando."));
    EXPECT_EQ(exhausted.popoverButton, QStringLiteral("Cómo solicitar otra"));
    // Only the start is compared, so the test holds no page address.
    EXPECT_TRUE(exhausted.helpPage.startsWith(QStringLiteral("https://")));

    const json electronic = numeration(2, "saleTicket", {{"isElectronic", true}});
    // From here on the connection is gone, and an electronic numeration cannot be used by itself.
    context.isOnline = false;
    const auto offline = saleNumerationView(world.state, electronic, context);
    EXPECT_FALSE(offline.sellEnabled);
    EXPECT_EQ(offline.sellTooltip, QStringLiteral("No puedes vender porque la numeración está en modo offline."));
    EXPECT_FALSE(offline.provisionalTicketWarning);

    // With offline issuing on, the same numeration becomes usable again, but the sale will get a
    // provisional number, so the view warns and does not show an error.
    context.isElectronicOffline = true;
    const auto provisional = saleNumerationView(world.state, electronic, context);
    EXPECT_TRUE(provisional.sellEnabled);
    EXPECT_FALSE(provisional.fieldError);
    EXPECT_TRUE(provisional.provisionalTicketWarning);
    EXPECT_EQ(provisional.warningTitle, QStringLiteral("Crearemos un ticket provisional 🔔"));

    // Still offline with offline issuing on: numeration 3 is not electronic, so it can be sold
    // with and needs no provisional ticket.
    const auto chosen = saleNumerationView(world.state, numeration(3, "invoice"), context);
    EXPECT_TRUE(chosen.sellEnabled) << "the cashier's choice replaces the station's exhausted numeration";
    EXPECT_FALSE(chosen.provisionalTicketWarning);
}

TEST_F(WithTexts, ThePickerGroupsTheUsableNumerationsAndSaysWhyOneIsDisabled) {
    // Five numerations, of which three are offered: 4 is not for sales and 5 is inactive. Number 3
    // is exhausted and has to stay visible but disabled.
    const json list = json::array({numeration(1, "saleTicket"), numeration(2, "invoice", {{"isElectronic", true}}),
                                   numeration(3, "saleTicket", {{"nextInvoiceNumber", 501}, {"maxInvoiceNumber", "500"}}),
                                   numeration(4, "transactionIn"), numeration(5, "saleTicket", {{"status", "inactive"}})});
    World colombia("colombia", list);
    const json groups = groupedNumerations(colombia.state, blockContext(colombia.state, QDate(2026, 3, 10), QTimeZone::utc(), true, true, false));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]["name"], "noElectronicNumerations");
    EXPECT_EQ(groups[0]["label"], "No electrónicas");
    EXPECT_EQ(groups[1]["name"], "electronicNumerations");
    ASSERT_EQ(groups[0]["options"].size(), 2u) << "only active sale numerations";
    EXPECT_EQ(groups[0]["options"][0]["isDisabled"], false);
    // Option 1 is numeration 3. It is shown with a reason and not dropped, so the cashier can see
    // why it is out of reach.
    EXPECT_EQ(groups[0]["options"][1]["isDisabled"], true);
    EXPECT_EQ(groups[0]["options"][1]["disabledReason"], "numerationMaxNumberReached");
    EXPECT_EQ(blockMessage({"NUMERATION_MAX_NUMBER_REACHED", "numerationMaxNumberReached"}),
              QStringLiteral("La numeración se quedo sin consecutivos"));

    World peru("peru", list);
    const json peruGroups = groupedNumerations(peru.state, blockContext(peru.state, QDate(2026, 3, 10), QTimeZone::utc(), true, true, false));
    // The same list and the same option as above; just the country differs.
    EXPECT_EQ(peruGroups[0]["options"][1]["isDisabled"], false) << "Peru leaves the maximum to the service";

    World mexico("mexico", list);
    const json mexicoGroups = groupedNumerations(mexico.state, blockContext(mexico.state, QDate(2026, 3, 10), QTimeZone::utc(), true, true, false));
    ASSERT_EQ(mexicoGroups.size(), 2u);
    // Mexico groups by kind of document, tickets and invoices, where Colombia groups by electronic
    // or not.
    EXPECT_EQ(mexicoGroups[0]["name"], "tickets");
    EXPECT_EQ(mexicoGroups[1]["name"], "invoices");
    EXPECT_EQ(mexicoGroups[1]["label"], "Facturas");
}

TEST(TicketNumeration, CashiersChoiceThenStationsThenTheOnlyOne) {
    // Numerations 1 and 2 can be used for sales; 5 and 6 belong to cash receipts, and only 6 is
    // the default.
    const json two = json::array({numeration(1, "saleTicket"), numeration(2, "invoice"), numeration(5, "transactionIn"),
                                  numeration(6, "transactionIn", {{"isDefault", true}})});
    struct Case {
        const char* name;
        json list;
        json station;
        json chosen;
        // The id of the numeration picked, or null when none may be picked.
        json expected;
    };
    // With two usable numerations and a station that points to an id not in the list, nothing is
    // picked and no guess is made. In the last row the station points to numeration 3, which is
    // inactive, so the single usable one, 1, takes its place.
    const Case cases[] = {
        {"the cashier's choice", two, {{"idNumberTemplate", "1"}}, numeration(2, "invoice"), 2},
        {"the station's, ids compared as numbers", two, {{"idNumberTemplate", 1}}, nullptr, 1},
        {"several usable and no station match", two, {{"idNumberTemplate", "9"}}, nullptr, nullptr},
        {"the only usable one", json::array({numeration(1, "saleTicket"), numeration(3, "saleTicket", {{"status", "inactive"}})}),
         {{"idNumberTemplate", "3"}}, nullptr, 1},
    };
    for (const Case& c : cases) {
        World world("colombia", c.list, c.station);
        const json chosen = ticketNumeration(world.state, c.chosen);
        // The id is turned into a number before comparing, so 1 and "1" count as the same; an id
        // that is no number would show as -1.
        EXPECT_EQ(chosen.is_null() ? json() : json(numberOf(chosen["id"]).value_or(-1)), c.expected) << c.name;
    }
    // The station names receipt numeration 9, which the list lacks. Two others could serve, 5 and
    // 6, and the default one wins.
    World receipts("colombia", two, {{"idCashReceiptNumberTemplate", "9"}});
    EXPECT_EQ(stationCashReceiptNumeration(receipts.state)["id"], 6) << "the default one before the single-numeration rule";
}

// ---- predicted numbers ----------------------------------------------------------------------------

TEST(PredictedNumber, ANewDocumentComesAfterEveryQueuedOne) {
    MemoryDb m;
    const json n = numeration(1, "saleTicket", {{"nextInvoiceNumber", 100}});
    EXPECT_EQ(prepareNumeration(m.db, n)["number"], 100) << "empty queue";
    // No numeration gives null back, not a record with an invented number.
    EXPECT_TRUE(prepareNumeration(m.db, nullptr).is_null());

    ASSERT_TRUE(m.db.invoicesPut(queued("a", 1, "2026-03-10 09:00:00")));
    ASSERT_TRUE(m.db.invoicesPut(queued("b", "1", "2026-03-10 09:30:00")));
    // Belongs to numeration 2, so it must not count for numeration 1: 100 plus the two documents
    // "a" and "b" gives 102. Their ids are 1 and "1", and both are counted.
    ASSERT_TRUE(m.db.invoicesPut(queued("c", 2, "2026-03-10 09:45:00")));
    EXPECT_EQ(prepareNumeration(m.db, n)["number"], 102);
    EXPECT_EQ(prepareNumeration(m.db, numeration(1, "saleTicket", {{"nextInvoiceNumber", "100"}}))["number"], 102)
        << "a next number given as text";
    // The count of queued documents is still added: 0 plus 2 gives 2.
    EXPECT_EQ(prepareNumeration(m.db, numeration(1, "saleTicket", {{"nextInvoiceNumber", nullptr}}))["number"], 2)
        << "without a next number it counts from 0";

    // Documents made one after the other (the same second, then a clock moved back an hour): each
    // is queued before the next is prepared, and each gets the next number.
    std::vector<long long> numbers;
    // Each round adds one row for numeration 1, so the count grows from 2 to 4 and the numbers run
    // 102, 103, 104. The timestamps play no part in it.
    for (const auto& [id, timestamp] : {std::pair{"d", "2026-03-10 10:00:00"}, {"e", "2026-03-10 10:00:00"}, {"f", "2026-03-10 09:10:00"}}) {
        json document = queued(id, 1, timestamp);
        document["numberTemplate"] = prepareNumeration(m.db, n);
        numbers.push_back(document["numberTemplate"]["number"].get<long long>());
        ASSERT_TRUE(m.db.invoicesPut(document));
    }
    EXPECT_EQ(numbers, (std::vector<long long>{102, 103, 104}));
    std::vector<std::string> order;
    for (const json& row : m.db.invoicesGetAll()) order.push_back(row["id"]);
    // "f" carries 09:10, earlier than "b" with 09:30, and still comes last.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"})) << "the queue keeps the order of arrival";
}

// After an acceptance whose numerations could not be read again, the list's next number is behind
// the queue: the queue's own numbers decide.
TEST(PredictedNumber, NeverAtOrBelowANumberTheQueueHolds) {
    struct Case {
        const char* name;
        long long next;
        std::vector<long long> queued;
        long long expected;
    };
    // The expected value is the larger of two: the next number plus the queued documents, and the
    // highest queued number plus one. With next 100 and 101 and 102 queued, the count alone would
    // give 102, a number already in use, so 102 + 1 = 103 wins. With next 120 the count gives 122
    // and wins.
    const Case cases[] = {
        {"the list moved on", 101, {101, 102}, 103},
        {"the reload failed: the list still says 100", 100, {101, 102}, 103},
        {"another station took numbers: the list is ahead", 120, {101, 102}, 122},
    };
    for (const Case& c : cases) {
        MemoryDb m;
        int i = 0;
        for (long long number : c.queued) {
            // Different ids keep both rows in the queue. The temporary string behind c_str() lives
            // until the end of the full expression, and by then its text has been copied into the
            // record.
            ASSERT_TRUE(m.db.invoicesPut(queued(std::to_string(i++).c_str(), 1, "2026-03-10 10:00:00", {{"number", number}})));
        }
        EXPECT_EQ(prepareNumeration(m.db, numeration(1, "saleTicket", {{"nextInvoiceNumber", c.next}}))["number"], c.expected) << c.name;
    }
}

// The ticket holds the numeration it was given; payment reads the list's record, which moves on.
TEST(PredictedNumber, TheTicketsNumerationIsReadFromTheList) {
    World world("colombia", json::array({numeration(1, "saleTicket", {{"nextInvoiceNumber", 150}})}));
    // The same numeration as in the list, but an older copy: it says 100 where the list says 150,
    // and the list wins.
    const json held = numeration(1, "saleTicket", {{"nextInvoiceNumber", 100}});
    EXPECT_EQ(ticketNumeration(world.state, held)["nextInvoiceNumber"], 150);
    const json gone = numeration(9, "saleTicket", {{"nextInvoiceNumber", 5}});
    EXPECT_EQ(ticketNumeration(world.state, gone)["nextInvoiceNumber"], 5) << "a numeration the list lacks stays as held";
}

TEST(PredictedNumber, RenumberingAfterAnAcceptanceStartsFromTheFreshNextNumber) {
    struct Case {
        const char* name;
        // What a reload returned. A list that still says 100 stands for a reload that failed after
        // number 100 was accepted.
        json fresh;     // numerations as loaded again
        json accepted;  // the service's answer
        // The numbers of the remaining documents. The accepted one, "a", is left out.
        std::map<std::string, long long> expected;
    };
    const json acceptedA = {{"id", "a"}, {"numberTemplate", {{"id", 1}, {"number", 100}}}};
    // The service may answer with an id of its own: the queued copy is known by the id it was sent under.
    const json answeredWithOwnId = {{"id", "srv-77"}, {"numberTemplate", {{"id", 1}, {"number", 100}}}};
    // The sequence starts at the fresh next number or at the accepted number plus one, whichever
    // is higher: fresh 101 gives "b" 101 and "c" 102, fresh 120 gives 120 and 121, and a stale 100
    // still starts at 100 + 1 = 101. Document "x" uses numeration 2: it becomes 40 when the fresh
    // list has that numeration, and otherwise gets 7, the next number in its own copy.
    const Case cases[] = {
        {"one acceptance", json::array({numeration(1, "saleTicket", {{"nextInvoiceNumber", 101}}),
                                        numeration(2, "saleTicket", {{"nextInvoiceNumber", 40}})}),
         acceptedA, {{"b", 101}, {"c", 102}, {"x", 40}}},
        {"another station used numbers meanwhile", json::array({numeration(1, "saleTicket", {{"nextInvoiceNumber", 120}})}),
         acceptedA, {{"b", 120}, {"c", 121}, {"x", 7}}},
        {"the reload failed: never at or below the accepted number",
         json::array({numeration(1, "saleTicket", {{"nextInvoiceNumber", 100}})}), acceptedA, {{"b", 101}, {"c", 102}, {"x", 7}}},
        {"numbers as text", json::array({numeration("1", "saleTicket", {{"nextInvoiceNumber", "101"}})}), acceptedA,
         {{"b", 101}, {"c", 102}, {"x", 7}}},
        {"the service answered with its own id", json::array({numeration(1, "saleTicket", {{"nextInvoiceNumber", 101}})}),
         answeredWithOwnId, {{"b", 101}, {"c", 102}, {"x", 7}}},
    };
    for (const Case& c : cases) {
        MemoryDb m;
        // Stored values are stale: each document still says 90.
        for (const char* id : {"a", "b", "c"}) {
            ASSERT_TRUE(m.db.invoicesPut(queued(id, 1, "2026-03-10 10:00:00", {{"nextInvoiceNumber", 90}, {"number", 90}})));
        }
        // A document of another numeration, without a predicted number. It shows that the
        // acceptance for numeration 1 does not shift the numbers of numeration 2.
        ASSERT_TRUE(m.db.invoicesPut(queued("x", 2, "2026-03-10 09:00:00", {{"nextInvoiceNumber", 7}})));
        // The id the document was queued under is passed apart from the answer, since the answer
        // may carry a different id.
        EXPECT_TRUE(updateNumerations(m.db, c.fresh, QStringLiteral("a"), c.accepted).has_value()) << c.name;
        auto numbers = m.numbers();
        // "a" is still in the queue, as removing it is a separate step after renumbering, so its
        // number is left out of the comparison.
        numbers.erase("a");
        EXPECT_EQ(numbers, c.expected) << c.name;
    }
}

TEST(PredictedNumber, ThePaymentStopsBeyondTheMaximumWhetherOrNotTheNumerationIsBlocked) {
    // Next number 499 is within the maximum, so numeration 1 is not blocked by itself. Queued
    // documents can still push a prediction past it: 499 plus two queued gives 501.
    const json list = json::array({numeration(1, "saleTicket", {{"nextInvoiceNumber", 499}, {"maxInvoiceNumber", "500"}}),
                                   numeration(2, "saleTicket", {{"nextInvoiceNumber", 499}, {"maxInvoiceNumber", ""}})});
    struct Case {
        const char* country;
        json numberTemplate;
        bool stops;
    };
    // 501 stops the payment and 500, the last allowed number, does not. Peru stops too, although
    // its numerations are not blocked for being exhausted. There is no stop without a maximum (2),
    // for a numeration the list lacks (9), or for a document without a predicted number.
    const Case cases[] = {
        {"peru", {{"id", 1}, {"number", 501}}, true},
        {"colombia", {{"id", "1"}, {"number", 501}}, true},
        {"colombia", {{"id", 1}, {"number", 500}}, false},
        {"colombia", {{"id", 2}, {"number", 9999}}, false},
        {"colombia", {{"id", 9}, {"number", 9999}}, false},
        {"colombia", {{"id", 1}}, false},
    };
    for (const Case& c : cases) {
        World world(c.country, list);
        const auto stop = checkPredictedNumber(world.state, json{{"numberTemplate", c.numberTemplate}});
        EXPECT_EQ(stop.has_value(), c.stops) << c.country << " " << c.numberTemplate.dump();
        // The reason can be read only when there is one; for the other rows the comparison above
        // is the whole check.
        if (stop) {
            EXPECT_EQ(*stop, QStringLiteral("numerationMaxNumberReached"));
        }
    }
}

// ---- provisional numbers --------------------------------------------------------------------------

TEST(ProvisionalNumber, TakingANumberAndQueueingItsDocumentIsOneStepThatSurvivesARestart) {
    // A real directory, because the test opens the same file twice; it is declared first and so
    // outlives both databases.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("posv2.sqlite"));
    // Called with the counter row and the number being taken; what it returns is stored with the
    // document as its provisional ticket.
    auto ticket = [](const json& counter, long long number) {
        return json{{"number", counter["prefix"].get<std::string>() + std::to_string(number)}};
    };
    {
        // The inner block closes this database before the second one opens the file, so what is
        // read later was written to disk and not kept in memory.
        VirtualClock clock;
        LocalDatabase db(clock);
        ASSERT_TRUE(db.startDB(path));
        // `current` is the last number given out, so the first ticket from 41 is 42.
        ASSERT_TRUE(db.provisionalConsecutivePut({{"id", "01J0"}, {"idStation", 1}, {"idDevice", "01JD"}, {"prefix", "P"}, {"current", 41}}));
        // The service may write the counter as a float or as text with a fraction: still 41.
        for (const json& current : {json(41.0), json("41.0")}) {
            // The same id is written in both rounds, which puts the counter back to 41; without
            // that the second round would give Q43.
            ASSERT_TRUE(db.provisionalConsecutivePut({{"id", "01JX"}, {"idStation", 2}, {"prefix", "Q"}, {"current", current}}));
            EXPECT_EQ((*db.queueWithProvisionalTicket({{"id", "x-" + current.dump()}}, QStringLiteral("01JX"), ticket))["number"], "Q42")
                << current.dump();
            // Takes the trial document out again, so the queue checked at the end holds just "s1",
            // "s2" and "s3".
            ASSERT_TRUE(db.invoicesRemove(QString::fromStdString("x-" + current.dump())) == std::nullopt);
        }
        EXPECT_EQ((*db.queueWithProvisionalTicket({{"id", "s1"}}, QStringLiteral("01J0"), ticket))["number"], "P42");
        EXPECT_EQ((*db.queueWithProvisionalTicket({{"id", "s2"}}, QStringLiteral("01J0"), ticket))["number"], "P43");
        // A document that cannot be written leaves the number untaken.
        EXPECT_FALSE(db.queueWithProvisionalTicket({{"name", "no id"}}, QStringLiteral("01J0"), ticket));
        // An unknown counter queues nothing: "s9" is not among the three documents found after the
        // reopening.
        EXPECT_FALSE(db.queueWithProvisionalTicket({{"id", "s9"}}, QStringLiteral("missing"), ticket));
    }
    VirtualClock clock;
    LocalDatabase db(clock);
    ASSERT_TRUE(db.startDB(path));
    // Two tickets after 41 make 43. The document without an id was turned down and used no number,
    // so the next one is P44 with no gap.
    EXPECT_EQ(db.provisionalConsecutiveGetAll()[0]["current"], 43);
    EXPECT_EQ((*db.queueWithProvisionalTicket({{"id", "s3"}}, QStringLiteral("01J0"), ticket))["number"], "P44");
    const auto queue = db.invoicesGetAll();
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[0]["provisionalTicket"]["number"], "P42");
    // The document was passed with an id only, so the offline status and the process status were
    // added when it was queued.
    EXPECT_EQ(queue[0]["offlineStatus"], "pending");
    EXPECT_EQ(queue[0]["statusInProcess"], 1);
}

// ---- Spain: sales of 400 or more -----------------------------------------------------------------

TEST(OrdinaryNumeration, SpainAsksForAnInvoiceNumerationFrom400) {
    // The two kinds the rule tells apart: a ticket numeration, which is not enough from 400 on,
    // and an invoice numeration, which is.
    const json simplified = numeration(1, "saleTicket");
    const json ordinary = numeration(2, "invoice");
    struct Case {
        const char* country;
        const char* total;
        json chosen;
        bool opens;
    };
    // The limit itself counts: 400.00 opens the dialog and 399.99 does not. The totals are read
    // from text as decimals, so no rounding can move a value across the limit. A sale with no
    // numeration chosen also opens it, one that already has an invoice numeration does not, and
    // neither does a Colombian sale of 5000.
    const Case cases[] = {
        {"spain", "400.00", simplified, true},  {"spain", "399.99", simplified, false}, {"spain", "1250", nullptr, true},
        {"spain", "400", ordinary, false},      {"colombia", "5000", simplified, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(needsOrdinaryNumeration(QString::fromLatin1(c.country), Decimal::fromText(c.total), c.chosen), c.opens)
            << c.country << " " << c.total;
    }
    // Two invoice numerations are marked as default; 4 is inactive, so 3 is the one to offer.
    World spain("spain", json::array({simplified, ordinary, numeration(3, "invoice", {{"isDefault", true}}),
                                      numeration(4, "invoice", {{"isDefault", true}, {"status", "inactive"}})}));
    EXPECT_EQ(defaultInvoiceNumeration(spain.state)["id"], 3);
    // Numeration 2 is an active invoice numeration but not the default, and it is not offered in
    // place of one.
    World none("spain", json::array({simplified, ordinary}));
    EXPECT_TRUE(defaultInvoiceNumeration(none.state).is_null());

    EXPECT_FALSE(continuesAfterOrdinaryChange(nullptr)) << "no client: choose one first";
    // The identification is that of Spain's walk-in client, which is not enough to go on. It is
    // recognised both as plain text and inside identificationObject.
    EXPECT_FALSE(continuesAfterOrdinaryChange({{"id", 1}, {"identification", "X0101010Y"}}));
    EXPECT_FALSE(continuesAfterOrdinaryChange({{"id", 1}, {"identificationObject", {{"number", "X0101010Y"}}}}));
    // A client with an identification of their own lets the sale continue at once.
    EXPECT_TRUE(continuesAfterOrdinaryChange({{"id", 2}, {"identification", "B12345678"}}));
}

// The one walk-in client rule the receipts, checkout and submission share, on records shaped as
// the service keeps them.
TEST(WalkInClient, RecognisedByNameAndIdentification) {
    struct Case {
        const char* country;
        json client;
        bool walkIn;
    };
    // The name alone does not decide: the same name with another identification is a real client,
    // as in the second row. Nor does the number alone: a Colombian company with the same digits
    // under a longer name and type NIT is no walk-in. The identification may be text, an object,
    // null or absent. In the Dominican Republic the walk-in client has none, so the same name with
    // an identification is a real client. A null client is not a walk-in.
    const Case cases[] = {
        {"spain", {{"id", "1"}, {"name", "Público en general"}, {"identification", "X0101010Y"},
                   {"identificationObject", {{"number", "X0101010Y"}, {"type", "NIF"}}}}, true},
        {"spain", {{"id", "2"}, {"name", "Público en general"}, {"identification", "B12345678"}}, false},
        {"colombia", {{"id", "1"}, {"name", "Consumidor final"}, {"identification", "222222222222"},
                      {"identificationObject", {{"type", "CC"}, {"number", "222222222222"}}}}, true},
        {"colombia", {{"id", "3"}, {"name", "Consumidor final SAS"}, {"identificationObject", {{"type", "NIT"}, {"number", "222222222222"}}}}, false},
        {"mexico", {{"id", "1"}, {"name", "Público en General"}, {"identification", "XAXX010101000"}}, true},
        {"mexico", {{"id", "4"}, {"name", "Público en General"}, {"identification", "GOMA800101AB1"}}, false},
        {"peru", {{"id", "1"}, {"name", "Cliente General"}, {"identificationObject", {{"type", "DNI"}, {"number", "00000000"}}}}, true},
        {"argentina", {{"id", "1"}, {"name", "Consumidor final"}, {"identification", {{"type", "DNI"}, {"number", "1"}}}}, true},
        {"republicaDominicana", {{"id", "1"}, {"name", "Consumidor final"}, {"identification", nullptr}}, true},
        {"republicaDominicana", {{"id", "5"}, {"name", "Consumidor final"}, {"identification", "131000001"}}, false},
        {"panama", {{"id", "1"}, {"name", "Consumidor final"}}, true},
        {"other", {{"id", "1"}, {"name", "POS"}}, true},
        {"other", nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isWalkInClient(QString::fromLatin1(c.country), c.client), c.walkIn) << c.country << " " << c.client.dump();
    }
}

TEST_F(WithTexts, TheOrdinaryNumerationDialogOffersTheDefaultInvoiceNumeration) {
    // Numeration 3 is an invoice numeration and the default, so the dialog can offer the change
    // itself and needs no help link.
    World withDefault("spain", json::array({numeration(1, "saleTicket"), numeration(3, "invoice", {{"isDefault", true}})}));
    const auto change = ordinaryNumerationDialog(withDefault.state);
    EXPECT_EQ(change.title, QStringLiteral("La venta supera €400."));
    EXPECT_EQ(change.message,
              QStringLiteral("Según Hacienda, las ventas que superen este valor deben crearse con una numeración de factura ordinaria."));
    EXPECT_TRUE(change.helpLink.isEmpty());
    EXPECT_EQ(change.numeration["id"], 3);

    // There is an invoice numeration, but it is not the default. The dialog then has nothing to
    // change to and gives the text of a help link in its place.
    World withoutDefault("spain", json::array({numeration(1, "saleTicket"), numeration(2, "invoice")}));
    const auto help = ordinaryNumerationDialog(withoutDefault.state);
    EXPECT_TRUE(help.numeration.is_null()) << "no numeration to change to";
    EXPECT_EQ(help.helpLink, QStringLiteral("cómo crear numeraciones"));
}

// ---- number formats --------------------------------------------------------------------------------

TEST_F(WithTexts, NumbersAreShownByCountry) {
    // Wraps a template as a sale holds it, since the number of a sale is read from numberTemplate.
    auto sale = [](json numberTemplate) { return json{{"numberTemplate", numberTemplate}}; };
    const json plain = {{"number", 45}, {"prefix", ""}, {"documentType", "saleTicket"}};
    struct Case {
        const char* name;
        const char* country;
        json invoice;
        // A refund is read from its own number and prefix: the last row shows BC01 and 5, not the
        // 99 and B001 of the template inside it.
        bool refund;
        // Matters in the row "Spain kind by type", where REST turns a ticket numeration from
        // Simplificada into Ordinaria; an empty type leaves the choice to the numeration.
        const char* type;
        // In Peru the first letter of the prefix picks the word: B gives Boleta, F gives Factura,
        // others give Venta. Where no full number is given, 45 is filled up to 00000045. In the
        // Dominican Republic prefix and digits are joined without a dash, so B02 and 12 become
        // B0200000012.
        const char* number;           // getNumber
        // Puts a dash between prefix and number, even when the prefix ends with one: "001-001-"
        // and 45 give "001-001--45". Without a prefix there is no dash. A full number is taken as
        // it is in several rows, such as FEV3, while Panama builds its own from prefix and number.
        const char* numberAndPrefix;  // getNumberAndPrefix
    };
    // The number of digits depends on more than the country. A Dominican number has eight, but ten
    // when it is electronic or its prefix is E31. Costa Rica fills up to ten when the sale has a
    // stamp and shows the bare 3 when it has none. Colombia, Mexico, Spain and the USA show the
    // number without zeros.
    const Case cases[] = {
        {"Peru receipt series", "peru", sale({{"number", 45}, {"prefix", "B001"}}), false, "", "Boleta B001-00000045",
         "Boleta B001-00000045"},
        {"Peru invoice series", "peru", sale({{"number", 7}, {"prefix", "F001"}}), false, "", "Factura F001-00000007",
         "Factura F001-00000007"},
        {"Peru other series", "peru", sale({{"number", 7}, {"prefix", "NV1"}}), false, "", "Venta NV1-00000007", "Venta NV1-00000007"},
        {"Peru full number", "peru", sale({{"number", 7}, {"prefix", "B001"}, {"fullNumber", "B001-7"}}), false, "", "Boleta B001-7",
         "Boleta B001-7"},
        {"Argentina without prefix", "argentina", sale({{"number", 7}, {"prefix", ""}}), false, "", "Número 00000007", "Número 00000007"},
        {"Argentina with prefix", "argentina", sale({{"number", 7}, {"prefix", "00003"}}), false, "", "Número 00003-00000007",
         "Número 00003-00000007"},
        {"Dominican Republic", "republicaDominicana", sale({{"number", 12}, {"prefix", "B02"}}), false, "", "Número B0200000012",
         "Número B02-00000012"},
        // An e-NCF: "E", two digits of type and ten of sequence.
        {"Dominican Republic electronic", "republicaDominicana", sale({{"number", 12}, {"prefix", "E32"}, {"isElectronic", true}}),
         false, "", "Número E320000000012", "Número E32-0000000012"},
        {"Dominican Republic electronic prefix", "republicaDominicana", sale({{"number", 12}, {"prefix", "E31"}}), false, "",
         "Número E310000000012", "Número E31-0000000012"},
        {"Costa Rica with stamp", "costaRica", sale({{"number", 3}, {"prefix", "TE"}, {"stamp", {{"version", "4.4"}}}}), false, "",
         "Número TE0000000003", "Número TE-0000000003"},
        {"Costa Rica without stamp", "costaRica", sale({{"number", 3}, {"prefix", "TI"}, {"stamp", nullptr}}), false, "", "Número TI3",
         "Número TI-3"},
        {"Colombia POS", "colombia", sale({{"number", 3}, {"prefix", "POS"}, {"documentType", "saleTicket"}}), false, "",
         "Número POS3", "Documento POS POS-3"},
        {"Colombia electronic POS", "colombia",
         sale({{"number", 3}, {"prefix", "EPOS"}, {"documentType", "saleTicket"}, {"isElectronic", true}}), false, "",
         "Número EPOS3", "Documento POS electrónico EPOS-3"},
        {"Colombia electronic invoice, full number", "colombia",
         sale({{"number", 3}, {"prefix", "FEV"}, {"documentType", "invoice"}, {"isElectronic", true}, {"fullNumber", "FEV3"}}), false,
         "", "Número FEV3", "Factura de venta electrónica FEV3"},
        {"Colombia invoice", "colombia", sale({{"number", 3}, {"prefix", ""}, {"documentType", "invoice"}}), false, "", "Número 3",
         "Factura de venta 3"},
        {"Mexico ticket", "mexico", sale({{"number", 9}, {"prefix", "T"}, {"documentType", "saleTicket"}}), false, "", "Ticket T9",
         "Número T-9"},
        {"Mexico invoice", "mexico", sale({{"number", 9}, {"prefix", "A"}, {"documentType", "invoice"}}), false, "",
         "Factura de venta A9", "Número A-9"},
        {"Panama ignores the full number", "panama", sale({{"number", 9}, {"prefix", "TK"}, {"fullNumber", "TK-0009"}}), false, "",
         "Número TK-9", "Número TK-9"},
        {"Spain simplified", "spain", sale({{"number", 12}, {"prefix", "FS"}, {"documentType", "saleTicket"}, {"fullNumber", "FS12"}}),
         false, "", "Factura Simplificada FS -12", "Número FS12"},
        {"Spain ordinary", "spain", sale({{"number", 12}, {"prefix", ""}, {"documentType", "invoice"}}), false, "",
         "Factura Ordinaria 12", "Número 12"},
        {"Spain kind by type", "spain", sale({{"number", 12}, {"prefix", "R"}, {"documentType", "saleTicket"}}), false, "REST",
         "Factura Ordinaria R -12", "Número R-12"},
        {"USA", "usa", sale(plain), false, "", "Número 45", "Número 45"},
        {"international", "other", sale({{"number", 45}, {"prefix", "001-001-"}}), false, "", "Número 001-001-45",
         "Número 001-001--45"},
        {"a refund carries its own number", "peru",
         {{"number", 5}, {"prefix", "BC01"}, {"numberTemplate", {{"number", 99}, {"prefix", "B001"}}}}, true, "",
         "Boleta BC01-00000005", "Boleta BC01-00000005"},
    };
    for (const Case& c : cases) {
        const QString country = QString::fromLatin1(c.country);
        // The expected texts hold accented letters and are read as UTF-8; country and type are
        // plain ASCII, where Latin-1 gives the same result.
        EXPECT_EQ(getNumber(c.invoice, country, c.refund, QString::fromLatin1(c.type)), QString::fromUtf8(c.number)) << c.name;
        EXPECT_EQ(getNumberAndPrefix(c.invoice, country, c.refund), QString::fromUtf8(c.numberAndPrefix)) << c.name;
    }
    const json pos = sale({{"number", 3}, {"prefix", "POS"}, {"documentType", "saleTicket"}});
    // The short form drops the word "Documento" that getNumberAndPrefix puts before the same
    // number.
    EXPECT_EQ(getNumberAndPrefixSimplified(pos, QStringLiteral("colombia")), QStringLiteral("POS POS-3"));
    const json epos = sale({{"number", 3}, {"prefix", "EPOS"}, {"documentType", "saleTicket"}, {"isElectronic", true}});
    EXPECT_EQ(getNumberAndPrefixSimplified(epos, QStringLiteral("colombia")), QStringLiteral("POS electrónico EPOS-3"));
    // A longer number is never cut; a number given as text is padded the same way.
    EXPECT_EQ(getFormattedNumber(sale(plain), 123456789, QStringLiteral("peru")), QStringLiteral("123456789"));
    // The number to format is the second argument, not the 45 inside the sale. Eight digits are a
    // minimum width: "45" gets six zeros, and the nine digits above stay as they are.
    EXPECT_EQ(getFormattedNumber(sale(plain), "45", QStringLiteral("argentina")), QStringLiteral("00000045"));
    // Colombia does not fill up with zeros, so the same 45 comes back unchanged.
    EXPECT_EQ(getFormattedNumber(sale(plain), 45, QStringLiteral("colombia")), QStringLiteral("45"));
}
