#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

namespace tendra::sandbox {

// The shape of the `invoice` argument of `createInvoice` (`InvoiceInput`): unknown members,
// missing required members and members of the wrong kind are refused with a message naming the
// member ("items[2].quantity"); nothing otherwise. Values are not judged here.
std::optional<QString> checkInvoiceInput(const nlohmann::json& invoice);

}  // namespace tendra::sandbox
