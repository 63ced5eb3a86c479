// A service answer as the program reads it: the bounded reader, then the readers that turn
// records into slices (the user and company, list slices, catalogue rows, permissions).
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Json.h"
#include "core/Station.h"
#include "core/Store.h"
#include "store/CatalogueSlices.h"

#include <cstdint>

using nlohmann::json;
using namespace tendra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json answer = parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (answer.is_discarded()) return 0;

    // getUser: the user record with its company.
    AuthSlice auth;
    auth.user = normalizeUserRecord(answer);
    (void)company(auth);
    (void)hasUser(auth);
    (void)isAdmin(auth);
    (void)multicurrency(auth);
    (void)shiftsEnabled(auth);
    (void)isTicketOfflineEnabled(auth);
    (void)hasPermissionTo(auth, "edit", "pos-station");
    (void)canUseStation(auth, answer);
    (void)isActiveRecord(answer);
    (void)sameStation(answer, answer);
    (void)textOf(answer);
    (void)numberOf(answer);

    // A list query's answer into the list slices and the catalogue rows.
    static Store& store = *[] {
        auto* s = new Store;
        registerCompanySlices(*s);
        s->registerSlice<store::ItemsSlice>();
        s->registerSlice<store::ClientsSlice>();
        return s;
    }();
    store.setSliceJson("stations", json{{"data", answer}});
    store.setSliceJson("auth", answer);
    const std::vector<json> rows = store::rowsOfAnswer(answer);
    (void)store::totalOfAnswer(answer);
    store.update<store::ItemsSlice>([&rows](store::ItemsSlice& s) { store::setRows(s, rows); });
    store.update<store::ClientsSlice>([&rows](store::ClientsSlice& s) { store::setRows(s, rows); });
    (void)store::rowsOf(store.get<store::ItemsSlice>());
    (void)store.toJson().dump(-1, ' ', false, json::error_handler_t::replace);
    return 0;
}
