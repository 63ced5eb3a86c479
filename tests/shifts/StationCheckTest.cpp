/*
 * Checks which steps an operation must ask of the cashier and which station values can be filled
 * in without asking. World holds a company, station and lists that satisfy the rules; a case
 * changes one aspect of it, and plan() loads the result into a fresh store and runs the planning
 * function, with no service involved. The plan has two parts that are compared separately:
 * `asked`, the steps in order, and `fields`, the values to set on the station.
 */
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Store.h"
#include "shifts/Shifts.h"
#include "shifts/StationCheck.h"
#include "store/Numerations.h"

#include <gtest/gtest.h>

using namespace tendra;
using nlohmann::json;

namespace {

// The id doubles as the name, and each entry is active, so only its type and its presence in the
// list decide whether it can be used.
json numeration(const char* id, const char* type) {
    return {{"id", id}, {"documentType", type}, {"status", "active"}, {"autoincrement", true}, {"name", id}};
}

// A company and a station that pass every rule; each case changes one thing.
struct World {
    // The version matters for receipts: under "colombia" an incoming payment needs a numeration of
    // its own.
    json company = {{"id", 1}, {"applicationVersion", "panama"},
                    {"localSettings", {{"shiftsConfigured", true}, {"shiftsEnabled", true}}}};
    // Each id here points to an active entry in the lists below; a case breaks a link by using an
    // id that is in none of them, such as 7, 9 or 99.
    json station = {{"id", "1"}, {"idCompany", 1}, {"idNumberTemplate", "10"}, {"idWarehouse", "1"},
                    {"idDebit", "1"}, {"idCredit", "1"}, {"idTransfer", "2"}, {"baseBank", "1"}, {"closeBank", "2"}};
    json banks = json::array({{{"id", "1"}, {"status", "active"}}, {{"id", "2"}, {"status", "active"}}});
    json warehouses = json::array({{{"id", "1"}, {"status", "active"}}, {{"id", "2"}, {"status", "active"}}});
    // Cases remove entries by position: erase(1) drops the sale ticket 11 and leaves 10 as the
    // only one for sales, while erase(2) drops the receipt numeration 20.
    json numerations = json::array({numeration("10", "invoice"), numeration("11", "saleTicket"),
                                    numeration("20", "transactionIn"), numeration("30", "creditNote")});
    json shiftStatus = {{"id", 5}, {"status", "open"}};

    // Builds a new store on each call, so nothing carries over from one plan to the next. The
    // slices are registered before they are filled, and the numerations go in through
    // setNumerations instead of being assigned.
    shifts::StationCheckPlan plan(const char* type, const json& values = json::object()) const {
        Store state;
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.registerSlice<store::NumerationsSlice>();
        state.registerSlice<shifts::ShiftsSlice>();
        state.update<AuthSlice>([&](AuthSlice& a) { a.user = {{"id", 1}, {"role", "admin"}, {"company", company}}; });
        state.update<AppSlice>([&](AppSlice& a) { a.station = station; });
        state.update<BanksSlice>([&](BanksSlice& s) { s.data = banks; });
        state.update<WarehousesSlice>([&](WarehousesSlice& s) { s.data = warehouses; });
        state.update<store::NumerationsSlice>([&](store::NumerationsSlice& s) { store::setNumerations(s, numerations); });
        state.update<shifts::ShiftsSlice>([&](shifts::ShiftsSlice& s) { s.currentShiftStatus = shiftStatus; });
        return shifts::planStationCheck(state, QString::fromLatin1(type), values);
    }
};

}  // namespace

TEST(StationCheck, AsksWhatIsMissingAndSetsWhatResolvesByItself) {
    struct Case {
        const char* name;
        std::function<void(World&)> change;
        const char* type;
        json values;
        QStringList asked;
        json fields;
    };
    // The rule behind these cases is that one usable choice is set without asking, while several
    // are asked. With 99 gone from the station, 10 and 11 both fit a sale, so the numeration is
    // asked; with 11 removed as well, 10 goes into fields. Warehouses follow the same rule.
    const Case cases[] = {
        {"everything in place", [](World&) {}, "invoice", json::object(), {}, json::object()},
        {"shifts never configured", [](World& w) { w.company["localSettings"]["shiftsConfigured"] = false; }, "invoice",
         json::object(), {"configureShift"}, json::object()},
        {"no shift status yet", [](World& w) { w.shiftStatus = json::object(); }, "refund", json::object(), {"openShift"},
         json::object()},
        {"the shift is closed", [](World& w) { w.shiftStatus["status"] = "closed"; }, "payment", json::object(), {"openShift"},
         json::object()},
        {"shifts off need no shift", [](World& w) {
             // The status is emptied too, so the case shows that it is not looked at while shifts
             // are off.
             w.company["localSettings"]["shiftsEnabled"] = false;
             w.shiftStatus = json::object();
         }, "invoice", json::object(), {}, json::object()},
        {"base bank deleted", [](World& w) { w.station["baseBank"] = "9"; }, "invoice", json::object(), {"baseBank"},
         json::object()},
        {"sale numeration deleted with several left", [](World& w) { w.station["idNumberTemplate"] = "99"; }, "invoice",
         json::object(), {"invoiceNumeration"}, json::object()},
        {"sale numeration deleted with one left", [](World& w) {
             // Without this change the station would keep a valid 10 and there would be nothing to
             // resolve.
             w.station["idNumberTemplate"] = "99";
             w.numerations.erase(1);
         }, "invoice", json::object(), {}, {{"idNumberTemplate", "10"}}},
        {"a card payment without a debit bank", [](World& w) { w.station["idDebit"] = nullptr; }, "invoice",
         {{"debit", "25.50"}, {"cash", 0}}, {"debitBank"}, json::object()},
        {"a zero card amount needs no bank", [](World& w) { w.station["idDebit"] = nullptr; }, "invoice", {{"debit", "0"}},
         {}, json::object()},
        {"the warehouse resolves to the only active one", [](World& w) {
             // Warehouse 7 does not exist, and making the second one inactive leaves 1 as the only
             // candidate.
             w.station["idWarehouse"] = "7";
             w.warehouses[1]["status"] = "inactive";
         }, "invoice", json::object(), {}, {{"idWarehouse", "1"}}},
        {"no warehouse resolves", [](World& w) { w.station["idWarehouse"] = "7"; }, "refund", json::object(), {"warehouse"},
         json::object()},
        {"closing without a close bank", [](World& w) { w.station["closeBank"] = "9"; }, "closeShift", json::object(),
         {"closeBank"}, json::object()},
        {"cash receipts numbered apart take the only one", [](World& w) { w.company["applicationVersion"] = "colombia"; },
         "payment", {{"type", "in"}}, {}, {{"idCashReceiptNumberTemplate", "20"}}},
        {"an outgoing movement needs no receipt numeration", [](World& w) {
             // With the receipt numeration removed, an incoming payment would have nothing to use;
             // the outgoing one must still pass with nothing asked.
             w.company["applicationVersion"] = "colombia";
             w.numerations.erase(2);
         }, "payment", {{"type", "out"}}, {}, json::object()},
        {"an edited document's transfer without a bank", [](World& w) { w.station["idTransfer"] = "9"; }, "edit-invoice",
         {{"payments", {{"transfer", 10}}}}, {"transferBank"}, json::object()},
        {"any other operation", [](World& w) { w.company["localSettings"]["shiftsConfigured"] = false; }, "report",
         json::object(), {}, json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new World for each case, because the change edits it in place and would otherwise
        // reach the cases after it.
        World world;
        c.change(world);
        const auto plan = world.plan(c.type, c.values);
        // Compares the whole list, so an extra step or a different order fails as well as a
        // missing one.
        EXPECT_EQ(plan.asked, c.asked);
        EXPECT_EQ(plan.fields, c.fields);
    }
}
