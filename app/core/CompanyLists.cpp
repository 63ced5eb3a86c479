/*
 * Registers the user slice and the company's list slices with a store in one call. A new list
 * needs its type declared in the header and its own line here, or the store won't get it from this
 * function.
 */
#include "CompanyLists.h"

#include "Auth.h"
#include "Store.h"

namespace tendra {

void registerCompanySlices(Store& store) {
    store.registerSlice<AuthSlice>();
    // The list slices share one template and differ only in name and version.
    store.registerSlice<StationsSlice>();
    store.registerSlice<UsersSlice>();
    store.registerSlice<SellersSlice>();
    store.registerSlice<PriceListsSlice>();
    store.registerSlice<BanksSlice>();
    store.registerSlice<CostCentersSlice>();
    store.registerSlice<AccountingCategoriesSlice>();
    store.registerSlice<ContactAccountingCategoriesSlice>();
    store.registerSlice<TaxesSlice>();
    store.registerSlice<CurrenciesSlice>();
    store.registerSlice<VariantAttributesSlice>();
    store.registerSlice<WarehousesSlice>();
    store.registerSlice<CategoriesSlice>();
    store.registerSlice<CustomFieldsSlice>();
    store.registerSlice<PaymentTermsSlice>();
    store.registerSlice<RegimesSlice>();
    store.registerSlice<UnitsSlice>();
}

}  // namespace tendra
