// The stored `globalState` as a damaged or hostile profile holds it: restored into every slice of
// the application, then written again as the snapshot writer does.
#include "core/AppSlice.h"
#include "core/CompanyLists.h"
#include "core/DeviceSettings.h"
#include "core/Snapshot.h"
#include "core/Store.h"
#include "shifts/Shifts.h"
#include "store/CatalogueSlices.h"
#include "store/Numerations.h"
#include "store/ProvisionalConsecutive.h"
#include "store/TotalToCollect.h"

#include <cstdint>

using nlohmann::json;
using namespace tendra;

namespace {
// Every slice of the application, registered once; each restore sets all of them again.
Store& applicationStore() {
    static Store store;
    return store;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Store& store = applicationStore();
    store.registerSlice<AppSlice>();
    registerCompanySlices(store);
    store.registerSlice<DeviceSettingsSlice>();
    store.registerSlice<store::NumerationsSlice>();
    store.registerSlice<shifts::ShiftsSlice>();
    store.registerSlice<store::ItemsSlice>();
    store.registerSlice<store::ClientsSlice>();
    store.registerSlice<store::TotalToCollectSlice>();
    store.registerSlice<store::ProvisionalConsecutiveSlice>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Store& store = applicationStore();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    snapshot::restore(store, text, OfflineCapability{});
    const json state = store.toJson();
    const json written = snapshot::build(state, state.value("items", json()));
    (void)written.dump(-1, ' ', false, json::error_handler_t::replace);
    return 0;
}
