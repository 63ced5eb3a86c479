#pragma once

// The company's payment methods: state slice `paymentMethods`, mirrored in the local store of the
// same name so that a sale offline still offers them.

#include "core/CompanyLists.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tendra {
class Store;
namespace store {
struct Context;
class LocalDatabase;
}  // namespace store
}  // namespace tendra

namespace tendra::sale {

struct PaymentMethodsTag {
    static constexpr std::string_view kName = "paymentMethods";
    static constexpr int kVersion = 1;
};
// Records as stored: `id` is the service's `idLocal`, built-in names are translated ("cash", ...),
// custom methods keep their names.
using PaymentMethodsSlice = ListSlice<PaymentMethodsTag>;

// A service record as it is kept: `id` set to its `idLocal`, built-in names translated.
nlohmann::json localPaymentMethod(const nlohmann::json& serviceRecord);

// Fills the slice from the local store (at start, before the service answers).
void loadPaymentMethods(Store& state, store::LocalDatabase& db);
// Asks the service for the methods (`allSettingsPaymentMethods`), writes them to the local store,
// deletes the stored ones the service no longer lists, and fills the slice. A failure keeps the
// stored methods and records the message in the slice.
QCoro::Task<void> fetchPaymentMethods(store::Context& ctx);
// A method changed on this machine (enabled, disabled, edited): the stored record and the slice follow.
void updatePaymentMethodLocally(Store& state, store::LocalDatabase& db, const nlohmann::json& record);

bool isActive(const nlohmann::json& method);
// The active methods of the dialog's main row ("cash", "credit", "transfer", in that order, those
// that exist and are active) and of "other methods" (every other active one, custom ones included).
std::vector<nlohmann::json> mainMethods(const PaymentMethodsSlice& slice);
std::vector<nlohmann::json> otherMethods(const PaymentMethodsSlice& slice);

}  // namespace tendra::sale
