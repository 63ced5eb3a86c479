#pragma once

// The new item dialog of the sale screen: a cashier whose scan found nothing creates the item
// and sells it at once. Keyboard first: the name takes the focus, Enter creates when the form is
// valid, Escape cancels.

#include "items/ItemService.h"
#include "ui/Dialog.h"
#include "ui/Toast.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace tendra::items {

// Whether items can be created now (a connection is needed), and the reason shown when not.
bool canCreateItems(const Store& state);
QString createItemsBlockedText();

class NewItemDialog : public Dialog {
    Q_OBJECT
public:
    NewItemDialog(ItemContext& items, QWidget* parent = nullptr);
    ~NewItemDialog() override;

    // The form as the fields hold it.
    ItemForm form() const;
    // The message under a field (empty when none is shown).
    QString fieldError(const QString& field) const;
    // A field's input by its form name ("name", "salePrice", "type", "tax", "reference", "barcode",
    // "unit", "unitCost", "negativeSale", "initialQuantity", "productKey", "cf<id>").
    QWidget* field(const QString& name) const { return m_fields.value(name); }
    QPushButton* saveButton() const { return m_save; }
    bool submitting() const { return m_submitting; }
    // The outcome of the last create (nothing before the first).
    const std::optional<CreateOutcome>& lastOutcome() const { return m_outcome; }

    // Checks the form and, when valid, creates the item.
    void save();
    void reject() override;

Q_SIGNALS:
    void created(const nlohmann::json& item);
    // A toast to show: the success, or a refusal of the service.
    void toastRequested(const tendra::ToastMessage& message);

private:
    void addRow(const QString& name, const QString& label, QWidget* input);
    void showErrors(bool all);
    void updateTypeFields();
    QCoro::Task<void> submit(ItemForm form);

    ItemContext& m_items;
    ItemFormContext m_rules;
    QHash<QString, QWidget*> m_fields;
    QStringList m_order;  // field names top to bottom
    QHash<QString, QWidget*> m_rows;
    QHash<QString, QLabel*> m_errors;
    QHash<QString, bool> m_touched;
    nlohmann::json m_taxes = nlohmann::json::array();
    nlohmann::json m_units = nlohmann::json::array();
    nlohmann::json m_barcodeField;  // the company's barcode custom field, null when not offered
    nlohmann::json m_requiredFields = nlohmann::json::array();
    QPushButton* m_save = nullptr;
    bool m_submitting = false;
    bool m_saveTried = false;
    std::optional<CreateOutcome> m_outcome;
    std::optional<QCoro::Task<void>> m_running;
};

// Opens the dialog over `parent` (offline it only shows why it cannot); `created` receives the
// service's item once it is stored, `toast` shows the messages. Returns the open dialog, or
// nullptr when none was opened. The dialog deletes itself when closed.
NewItemDialog* openNewItemDialog(ItemContext& items, QWidget* parent, std::function<void(const nlohmann::json& item)> created,
                                 std::function<void(const ToastMessage&)> toast = {});

}  // namespace tendra::items
