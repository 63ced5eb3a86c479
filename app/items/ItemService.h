#pragma once

// Creating a catalogue item through the service, and what follows locally: the station's item
// store and the catalogue shown take the new item at once, so the cashier can sell it.

#include "items/ItemForm.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

namespace tendra {
class Store;
namespace store {
class Catalogue;
struct Context;
}  // namespace store
}  // namespace tendra

namespace tendra::items {

// The service's error code for a barcode another item already carries.
inline constexpr const char* kBarcodeInUseCode = "1820";

// What the item screens and dialogs reach.
struct ItemContext {
    store::Context& ctx;
    // The catalogue cache the new item is shown in; without one the item is only stored.
    store::Catalogue* catalogue = nullptr;
};

// The outcome of a create: the created item, or the message to show (title and text).
struct CreateOutcome {
    bool ok = false;
    nlohmann::json item;  // the service's record on success
    QString title;        // toast title (success) or error message
    QString text;         // toast text; empty when none
    int durationMs = 0;   // how long the toast stays; 0 for the default
    bool offline = false; // refused without asking the service
};

// The rules' view of the signed-in company and station.
ItemFormContext itemFormContext(const Store& state);

// The item kind as the success message names it ("producto", "servicio", "combo").
QString itemKindText(const QString& type);

// Sends the form as the GraphQL mutation `createItem`. On success the item goes into the local
// item store (id as text) when it belongs to this station, and the catalogue shown is refreshed.
// Refused at once while offline; when the service refuses, nothing is written locally. Never
// throws.
QCoro::Task<CreateOutcome> createItem(ItemContext& items, ItemForm form);

}  // namespace tendra::items
