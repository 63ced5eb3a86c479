/*
 * Shows the dialog in which a new item is typed, checks the values as they are edited and sends
 * them through createItem. The constructor builds the rows with addRow, which files input, row and
 * error label under one field name; the other methods find them again by that name. An edit marks
 * its field as touched and runs showErrors, which rebuilds the form with form() and validates it.
 * save() reads the outcome from the visible error labels and, if there are none, starts submit(),
 * which reports through signals and closes the dialog on success. m_submitting blocks a second
 * save and a cancel while the service answers.
 */
#include "NewItemDialog.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Station.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "store/Context.h"
#include "ui/Toast.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tendra::items {
namespace {

using nlohmann::json;

// The fallbacks hold accented letters, so they are decoded as UTF-8; the keys are plain ASCII.
QString label(const char* key, const char* fallback) { return tx(QString::fromLatin1(key), QString::fromUtf8(fallback)); }

// An amount as typed: digits with "." or "," as the decimal mark; nothing when blank or not a number.
std::optional<Decimal> typedAmount(const QLineEdit* input) {
    // A null input counts as blank, so a failed cast needs no check by the caller.
    if (!input) return std::nullopt;
    QString text = input->text().trimmed();
    if (text.isEmpty()) return std::nullopt;
    // Commas are converted only when there is no point: "12,5" is parsed as 12.5, while "1,234.5"
    // goes to the parser with its comma.
    if (!text.contains(QLatin1Char('.'))) text.replace(QLatin1Char(','), QLatin1Char('.'));
    return Decimal::parse(text.toStdString());
}

QString typeLabel(const QString& type) {
    if (type == QLatin1String("simple")) return label("itemType.simple", "Producto");
    if (type == QLatin1String("product")) return label("itemType.product", "Producto inventariable");
    if (type == QLatin1String("service")) return label("itemType.service", "Servicio");
    // A type without a label here is shown by its raw name rather than as an empty entry.
    return type;
}

QString taxLabel(const json& tax) {
    const QString name = textOf(tax.value("name", json()));
    const QString percentage = textOf(tax.value("percentage", json()));
    const json raw = tax.value("percentage", json());
    const QString shown = raw.is_number() ? QString::fromStdString(Decimal::fromJson(raw, Decimal()).toString()) : percentage;
    // Name "IVA" with percentage "19" gives "IVA (19%)". The two-argument arg() fills both places
    // in one pass, so a name that itself contains "%2" is not filled again.
    return shown.isEmpty() ? name : QStringLiteral("%1 (%2%)").arg(name, shown);
}

// The form field an error belongs to in this dialog (the price is typed once).
QString shownField(const QString& field) {
    // form() copies the one typed price into both `price` and `salePrice`, and there is no `price`
    // row, so its error has to appear under `salePrice`.
    if (field == QLatin1String("price")) return QStringLiteral("salePrice");
    return field;
}

}  // namespace

// Only the exact status "offline" refuses. createItem tests it again, since the connection can
// drop while the dialog is open.
bool canCreateItems(const Store& state) { return state.get<AppSlice>().networkStatus != "offline"; }

QString createItemsBlockedText() {
    return tx(QStringLiteral("offileCreatingProductBlocked"), QStringLiteral("Necesitás tener conexión para crear productos."));
}

// The order of the addRow calls is the order on screen and the order in which save() looks for the
// first error. The rows must exist before the loop that connects their signals and before
// updateTypeFields, which reads them without null checks. m_rules is taken once here; createItem
// takes its own for sending.
NewItemDialog::NewItemDialog(ItemContext& items, QWidget* parent)
    : Dialog(label("itemForm.title", "Nuevo producto"), parent), m_items(items), m_rules(itemFormContext(items.ctx.state)) {
    setObjectName(QStringLiteral("newItemDialog"));
    const Store& state = items.ctx.state;
    const AuthSlice& auth = state.get<AuthSlice>();

    auto* name = new QLineEdit(this);
    name->setMaxLength(400);
    addRow(QStringLiteral("name"), label("itemForm.name", "Nombre"), name);

    auto* type = new QComboBox(this);
    for (const QString& choice : itemTypeChoices(m_rules.country)) type->addItem(typeLabel(choice), choice);
    // findData gives -1 when the country's default is not among the choices; the first entry is
    // then selected.
    type->setCurrentIndex(std::max(0, type->findData(defaultItemType(m_rules.country))));
    addRow(QStringLiteral("type"), label("itemForm.type", "Tipo"), type);

    auto* price = new QLineEdit(this);
    // The hint only steers on-screen keyboards and restricts nothing, so showErrors still has to
    // check the typed text.
    price->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    addRow(QStringLiteral("salePrice"), label("itemForm.salePrice", "Precio de venta"), price);

    // The company's active taxes, after the "no tax" entry.
    auto* tax = new QComboBox(this);
    // This entry has no record in m_taxes, so form() finds no match for "-1" and leaves the tax
    // list empty.
    tax->addItem(label("itemForm.noTax", "Ninguno"), QStringLiteral("-1"));
    for (const json& record : activeRecords(state.get<TaxesSlice>().data)) {
        if (!record.is_object()) continue;
        // The whole record is kept because the form carries full tax records, while the combo box
        // holds only the id as text.
        m_taxes.push_back(record);
        tax->addItem(taxLabel(record), textOf(record.value("id", json())));
    }
    addRow(QStringLiteral("tax"), label("itemForm.tax", "Impuesto"), tax);

    addRow(QStringLiteral("reference"), label("itemForm.reference", "Referencia"), new QLineEdit(this));

    // The barcode is stored as a custom field whose key is "barcode". If several active fields
    // have that key, the last one is used; if there is none, m_barcodeField stays null and no row
    // is added.
    if (barcodeEnabled(auth) && m_rules.customFields.is_array()) {
        for (const json& field : m_rules.customFields) {
            if (field.is_object() && field.value("key", json()) == "barcode" && isActiveRecord(field)) m_barcodeField = field;
        }
    }
    if (!m_barcodeField.is_null()) addRow(QStringLiteral("barcode"), label("itemForm.barcode", "Código de barras"), new QLineEdit(this));

    // Elsewhere this row does not exist, so form() must cope with a missing input.
    if (m_rules.country == QLatin1String("mexico") || (m_rules.country == QLatin1String("costaRica") && m_rules.electronic)) {
        addRow(QStringLiteral("productKey"), label("itemForm.productKey", "Código del producto"), new QLineEdit(this));
    }

    // Stock of products: unit, cost, negative sale and the quantity in the station's warehouse.
    auto* unit = new QComboBox(this);
    m_units = activeRecords(state.get<UnitsSlice>().data);
    // Without unit records the combo box would be empty and a product could not get a unit, so one
    // default entry stands in.
    if (!m_units.is_array() || m_units.empty()) m_units = json::array({json{{"key", "unit"}, {"value", "Unidad"}}});
    for (const json& record : m_units) {
        const QString key = textOf(record.value("key", json()));
        const QString text = textOf(record.value("value", json()));
        unit->addItem(text.isEmpty() ? key : text, key);
    }
    unit->setCurrentIndex(std::max(0, unit->findData(QStringLiteral("unit"))));
    addRow(QStringLiteral("unit"), label("itemForm.unit", "Unidad de medida"), unit);
    addRow(QStringLiteral("unitCost"), label("itemForm.unitCost", "Costo inicial"), new QLineEdit(this));
    addRow(QStringLiteral("initialQuantity"), label("itemForm.initialQuantity", "Cantidad inicial"), new QLineEdit(this));
    auto* negative = new QCheckBox(label("itemForm.negativeSale", "Venta en negativo"), this);
    // The caption is empty because the check box carries its own text; addRow then creates no
    // label.
    addRow(QStringLiteral("negativeSale"), QString(), negative);

    // The custom fields the company requires.
    if (m_rules.customFields.is_array()) {
        for (const json& field : m_rules.customFields) {
            // The barcode has its own row above and must not appear twice.
            if (!customFieldRequired(field) || field.value("key", json()) == "barcode") continue;
            m_requiredFields.push_back(field);
            // A field with id 7 becomes "cf7", the same name validateItemForm uses for its errors,
            // so the message finds its row without any mapping.
            const QString key = QStringLiteral("cf") + textOf(field.value("id", json()));
            QWidget* input = nullptr;
            const json options = field.value("options", json());
            if (field.value("type", json()) == "optionsList" && options.is_array()) {
                auto* combo = new QComboBox(this);
                // The blank first entry means nothing is chosen yet; form() leaves the field out
                // while it is selected.
                combo->addItem(QString(), QString());
                for (const json& option : options) {
                    // An option may be a record with `value` or the bare value itself.
                    const QString value = textOf(option.is_object() ? option.value("value", json()) : option);
                    if (!value.isEmpty()) combo->addItem(value, value);
                }
                input = combo;
            } else {
                input = new QLineEdit(this);
            }
            addRow(key, textOf(field.value("name", json())), input);
        }
    }

    auto* cancel = addButton(tx(QStringLiteral("cancel"), QStringLiteral("Cancelar")));
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &QPushButton::clicked, this, &NewItemDialog::reject);
    m_save = addButton(label("itemForm.create", "Crear producto"), true);
    m_save->setObjectName(QStringLiteral("save"));
    connect(m_save, &QPushButton::clicked, this, &NewItemDialog::save);

    // Connected only now, after the initial selections, because currentIndexChanged also fires for
    // changes made by code and would mark fields as touched before the user did anything.
    // textEdited fires only for typing.
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        const QString key = it.key();
        auto touch = [this, key] {
            m_touched[key] = true;
            // Until the first save attempt only touched fields show their errors; from then on
            // m_saveTried brings up the rest.
            showErrors(m_saveTried);
        };
        if (auto* line = qobject_cast<QLineEdit*>(it.value())) connect(line, &QLineEdit::textEdited, this, touch);
        if (auto* combo = qobject_cast<QComboBox*>(it.value())) connect(combo, &QComboBox::currentIndexChanged, this, touch);
    }
    // Slots run in the order they were connected, so on a type change this runs after the touch
    // handler and refreshes the errors against the new set of visible rows.
    connect(type, &QComboBox::currentIndexChanged, this, [this] { updateTypeFields(); });
    updateTypeFields();
    name->setFocus();
}

NewItemDialog::~NewItemDialog() = default;

void NewItemDialog::addRow(const QString& name, const QString& text, QWidget* input) {
    auto* row = new QWidget(this);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (!text.isEmpty()) {
        auto* caption = new QLabel(text, row);
        // Captions can come from the company's custom field names; plain text keeps Qt from
        // reading them as markup.
        caption->setTextFormat(Qt::PlainText);
        caption->setBuddy(input);
        layout->addWidget(caption);
    }
    input->setParent(row);
    input->setObjectName(name);
    layout->addWidget(input);
    auto* error = new QLabel(row);
    error->setObjectName(QStringLiteral("fieldError"));
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    // The hidden state of this label is what save() and fieldError() read as "no error".
    error->hide();
    layout->addWidget(error);
    body()->addWidget(row);
    m_fields.insert(name, input);
    // m_order remembers the top to bottom order, which the containers keyed by name do not.
    m_order.push_back(name);
    m_rows.insert(name, row);
    m_errors.insert(name, error);
}

// A product shows the four stock rows, "simple" only quantity and negative sale, a service none.
// Hidden inputs keep their text, so form() decides by type what is read. The errors are refreshed
// last because showErrors depends on row visibility.
void NewItemDialog::updateTypeFields() {
    const QString type = form().type;
    const bool stocked = type == QLatin1String("product") || type == QLatin1String("simple");
    const bool product = type == QLatin1String("product");
    m_rows.value(QStringLiteral("unit"))->setVisible(product);
    m_rows.value(QStringLiteral("unitCost"))->setVisible(product);
    m_rows.value(QStringLiteral("initialQuantity"))->setVisible(stocked);
    m_rows.value(QStringLiteral("negativeSale"))->setVisible(stocked);
    showErrors(m_saveTried);
}

// Builds a fresh form from the inputs and changes nothing, so it can run on each edit as well as
// on save.
ItemForm NewItemDialog::form() const {
    // An unknown name yields a null pointer, and the cast passes it on. That is why optional rows
    // such as productKey and barcode are tested below, while the rows that are always built are
    // used directly.
    auto line = [this](const char* name) { return qobject_cast<QLineEdit*>(m_fields.value(QString::fromLatin1(name))); };
    auto combo = [this](const char* name) { return qobject_cast<QComboBox*>(m_fields.value(QString::fromLatin1(name))); };
    ItemForm form;
    form.name = line("name")->text();
    form.type = combo("type")->currentData().toString();
    form.salePrice = typedAmount(line("salePrice"));
    form.price = form.salePrice;
    const QString taxId = combo("tax")->currentData().toString();
    for (const json& tax : m_taxes) {
        if (textOf(tax.value("id", json())) == taxId) form.tax.push_back(tax);
    }
    form.reference = line("reference")->text();
    if (QLineEdit* key = line("productKey"); key && !key->text().trimmed().isEmpty()) {
        form.productKey = json{{"key", key->text().trimmed().toStdString()}};
    }
    if (QLineEdit* barcode = line("barcode"); barcode && !barcode->text().trimmed().isEmpty()) {
        // Sent like any other custom field, under "cf" plus its id, although its row is named
        // "barcode".
        form.customFields[QStringLiteral("cf") + textOf(m_barcodeField.value("id", json()))] = barcode->text().trimmed().toStdString();
    }
    for (const json& field : m_requiredFields) {
        const QString key = QStringLiteral("cf") + textOf(field.value("id", json()));
        // One of the two casts fits the widget built for the field: typed text is stored as a
        // string, a chosen option as a record with `value`. Blank inputs add no entry.
        if (auto* input = qobject_cast<QLineEdit*>(m_fields.value(key)); input && !input->text().trimmed().isEmpty()) {
            form.customFields[key] = input->text().trimmed().toStdString();
        }
        if (auto* input = qobject_cast<QComboBox*>(m_fields.value(key)); input && !input->currentData().toString().isEmpty()) {
            form.customFields[key] = json{{"value", input->currentData().toString().toStdString()}};
        }
    }
    const bool stocked = form.type == QLatin1String("product") || form.type == QLatin1String("simple");
    // A cost typed before switching from "product" to "simple" stays in its hidden row but is not
    // put into the form.
    if (form.type == QLatin1String("product")) {
        const QString unit = combo("unit")->currentData().toString();
        if (!unit.isEmpty()) form.unit = json{{"key", unit.toStdString()}};
        form.unitCost = typedAmount(line("unitCost"));
    }
    if (stocked) {
        // For a service this optional stays unset, which differs from an unchecked box giving
        // false.
        form.negativeSale = qobject_cast<QCheckBox*>(m_fields.value(QStringLiteral("negativeSale")))->isChecked();
        // A quantity goes to the station's warehouse, where the cashier sells it. Without one the
        // item has no stock to count yet: it is created without inventory, so the cashier who
        // created it in the middle of a sale can sell it at once.
        const std::optional<Decimal> quantity = typedAmount(line("initialQuantity"));
        // With station warehouse "3" and "10" typed, the form gets one warehouse entry with id "3"
        // and quantity 10, and form.initialQuantity stays unset. Without a station warehouse the
        // 10 goes there instead.
        if (quantity && !m_rules.stationWarehouse.isEmpty()) {
            WarehouseEntry entry;
            entry.warehouse = json{{"id", m_rules.stationWarehouse.toStdString()}};
            entry.initialQuantity = *quantity;
            form.warehouses.push_back(entry);
        } else if (quantity) {
            form.initialQuantity = *quantity;
        }
    }
    return form;
}

QString NewItemDialog::fieldError(const QString& field) const {
    const QLabel* error = m_errors.value(field);
    // isHidden reports the label's own state, so this also works before the dialog is on screen.
    return error && !error->isHidden() ? error->text() : QString();
}

// Collects the messages from validateItemForm, overrides those for amounts that cannot be used,
// merges them per row and then updates the labels. With all false, only touched fields show
// theirs.
void NewItemDialog::showErrors(bool all) {
    std::map<QString, QString> errors = validateItemForm(form(), m_rules);
    // Amounts that are typed but are not numbers.
    for (const char* name : {"salePrice", "unitCost", "initialQuantity"}) {
        const auto* input = qobject_cast<QLineEdit*>(m_fields.value(QString::fromLatin1(name)));
        // A blank amount is left to validateItemForm, which knows whether the field is required.
        if (!input || input->text().trimmed().isEmpty()) continue;
        // "abc" gives no amount and the invalid number message, "-2" parses but is refused as
        // negative, and "3,5" passes.
        const std::optional<Decimal> amount = typedAmount(input);
        QString message;
        if (!amount) {
            message = label("itemForm.invalidNumber", "Ingresa un número válido");
        } else if (amount->isNegative()) {
            message = label("itemForm.negativeNumber", "Ingresa un número mayor o igual a cero");
        } else {
            continue;
        }
        // Said instead of "required": the field is not empty.
        if (QLatin1String(name) == QLatin1String("salePrice")) errors.erase(QStringLiteral("price"));
        errors[QString::fromLatin1(name)] = message;
    }
    QHash<QString, QString> shown;
    for (const auto& [field, message] : errors) {
        const QString target = shownField(field);
        // The first message for a row wins. The map is ordered by name, so `price` comes before
        // `salePrice`; this is why a leftover `price` error had to be erased above for a mistyped
        // price.
        if (!shown.contains(target)) shown.insert(target, message);
    }
    for (auto it = m_errors.cbegin(); it != m_errors.cend(); ++it) {
        // isVisibleTo is used because the constructor gets here before the dialog is shown, when
        // isVisible would be false for the rows. A message in a row hidden for the current type
        // stays hidden and so does not stop save().
        const bool visible = shown.contains(it.key()) && (all || m_touched.value(it.key())) && m_rows.value(it.key())->isVisibleTo(this);
        it.value()->setText(shown.value(it.key()));
        it.value()->setVisible(visible);
    }
}

void NewItemDialog::save() {
    if (m_submitting) return;
    // Set before checking, so that later edits keep showing errors for untouched fields too.
    m_saveTried = true;
    showErrors(true);
    for (const QString& name : std::as_const(m_order)) {
        if (!m_errors.value(name)->isHidden()) {
            // The first field to correct, top to bottom, takes the focus.
            m_fields.value(name)->setFocus();
            return;
        }
    }
    // The member keeps the task for as long as the request runs. The m_submitting check at the top
    // ensures that emplace does not replace a task still waiting for the service.
    m_running.emplace(submit(form()));
}

// Takes the form by value, so edits made while the service answers do not change what is sent.
QCoro::Task<void> NewItemDialog::submit(ItemForm form) {
    m_submitting = true;
    m_save->setEnabled(false);
    setError(QString());
    // The window may close the dialog while the service answers: the create still ends (and
    // stores what the service accepted), the dialog is not touched any more.
    const QPointer<NewItemDialog> self(this);
    CreateOutcome outcome = co_await createItem(m_items, std::move(form));
    // After the await this may be gone, so no member can be touched before this check.
    if (!self) co_return;
    m_submitting = false;
    m_save->setEnabled(true);
    m_outcome = outcome;
    ToastMessage toast;
    toast.title = outcome.title;
    toast.text = outcome.text;
    // 0 means the outcome has no wish of its own, and the toast keeps its default duration.
    if (outcome.durationMs > 0) toast.durationMs = outcome.durationMs;
    if (!outcome.ok) {
        // The dialog stays open with what was typed, so the cashier corrects and tries again.
        setError(outcome.text.isEmpty() ? outcome.title : outcome.title + QLatin1Char('\n') + outcome.text);
        toast.kind = ToastMessage::Kind::Error;
        Q_EMIT toastRequested(toast);
        co_return;
    }
    toast.kind = ToastMessage::Kind::Success;
    Q_EMIT toastRequested(toast);
    // Emitted before accept(), because a dialog from openNewItemDialog is deleted once it closes.
    // By now createItem has already tried to store the item locally.
    Q_EMIT created(outcome.item);
    accept();
}

void NewItemDialog::reject() {
    // A create under way ends first: its answer decides what is stored.
    if (m_submitting) return;
    Dialog::reject();
}

// Returns at once with the open dialog; results arrive through the callbacks. The result is null
// when offline, so callers must check it. The dialog deletes itself on closing and must not be
// deleted or used after that.
NewItemDialog* openNewItemDialog(ItemContext& items, QWidget* parent, std::function<void(const json& item)> created,
                                 std::function<void(const ToastMessage&)> toast) {
    if (!canCreateItems(items.ctx.state)) {
        // Both callbacks are optional, and calling an empty std::function throws.
        if (toast) {
            ToastMessage message;
            message.title = createItemsBlockedText();
            message.kind = ToastMessage::Kind::Warning;
            toast(message);
        }
        return nullptr;
    }
    auto* dialog = new NewItemDialog(items, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is both sender and context, so the connection and the copied callback go away
    // with it. Whatever the callback refers to must live at least as long as the dialog.
    if (created) QObject::connect(dialog, &NewItemDialog::created, dialog, [created](const json& item) { created(item); });
    if (toast) QObject::connect(dialog, &NewItemDialog::toastRequested, dialog, [toast](const ToastMessage& m) { toast(m); });
    dialog->open();
    dialog->field(QStringLiteral("name"))->setFocus();
    return dialog;
}

}  // namespace tendra::items
