/*
 * Runs the receipt template form and redraws a sample receipt as its fields change. The
 * constructor reads the permissions, company and country from the store, invents one sale, builds
 * the widgets and then loads the stored settings into them. Field edits arrive at onChanged, which
 * updates the phrase note and the save button, then has refreshPreview turn values() and the
 * invented sale into receipt blocks for the preview widget. Saving compares the form with
 * m_initial, hands a settings record to the save hook and moves m_initial forward when the hook
 * returns no error. The image is kept outside the widgets, in three strings that values(),
 * takeImage and deleteImage share.
 */
#include "print/PrintSettingsScreen.h"

#include "print/ImageCache.h"

#include "core/Auth.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/Requester.h"
#include "store/CompanyData.h"
#include "store/Context.h"
#include "store/Numerations.h"
#include "ui/Toast.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStyle>
#include <QtMath>
#include <QFormLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QToolButton>

namespace tendra::print {

using nlohmann::json;

// ---------- preview ----------

ReceiptPreview::ReceiptPreview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("printPreview"));
    // Height-for-width has to be switched on in the size policy, because a layout consults the
    // policy before it asks heightForWidth().
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Builds a fresh renderer for each change instead of altering the old one. The new receipt can
// differ in size, so the layout is told to ask for sizeHint() again before the repaint is queued.
void ReceiptPreview::setReceipt(Blocks blocks, PaperLayout paper, ImageResolver images) {
    m_renderer = std::make_unique<ReceiptRenderer>(std::move(blocks), paper, std::move(images));
    updateGeometry();
    update();
}

void ReceiptPreview::setZoom(double zoom) {
    // The limits live here, so callers may pass a value past either end: at 0.5, a further step
    // down asks for 0.0 and stays at 0.5.
    m_zoom = std::clamp(zoom, 0.5, 4.0);
    updateGeometry();
    update();
}

// The 16 extra pixels are the 8-pixel border that paintEvent leaves on each side. A 400-pixel
// paper at zoom 1.5 asks for 600 + 16 = 616 pixels of width. Rounding up keeps a fractional last
// pixel from being cut off. Before the first receipt arrives a fixed size stands in.
QSize ReceiptPreview::sizeHint() const {
    if (!m_renderer) return {320, 480};
    return QSize(qCeil(m_renderer->paper().widthPx() * m_zoom) + 16, qCeil(m_renderer->heightPx() * m_zoom) + 16);
}

// The width is ignored because the zoom alone sets the scale: a wider widget gets more background
// around the paper, not a larger receipt.
int ReceiptPreview::heightForWidth(int) const { return sizeHint().height(); }

void ReceiptPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    if (!m_renderer) return;
    const double w = m_renderer->paper().widthPx() * m_zoom;
    // Centres the paper but keeps at least the 8-pixel border. With a 600-pixel paper, a 700-pixel
    // widget gives x = 50, while a 500-pixel one would give -50 and is held at 8.
    const double x = std::max(8.0, (width() - w) / 2);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.fillRect(QRectF(x, 8, w, m_renderer->heightPx() * m_zoom), Qt::white);
    // The move comes before the scaling so that the offset stays in widget pixels and matches the
    // white sheet filled above. In the other order, an x of 8 at zoom 2 would land at 16.
    painter.translate(x, 8);
    painter.scale(m_zoom, m_zoom);
    m_renderer->paint(painter);
}

// ---------- the made-up sale ----------

json demoSale(const ReceiptContext& ctx, const json& stationNumbering, quint32 seed) {
    QRandomGenerator random(seed);
    static const char* products[] = {"Café de origen", "Pan artesanal", "Jugo natural", "Queso fresco", "Galletas de avena",
                                     "Chocolate amargo", "Té verde", "Miel de abejas", "Arroz integral", "Aceite de oliva"};
    // Gives a whole part from 99 to 1999 and a fraction from 10 to 99, so there are two decimal
    // digits without padding: draws of 401 and 25 make "500.35". The text is parsed afterwards, so
    // the document holds a number and not a string.
    const auto price = [&] { return std::to_string(99 + random.bounded(1901)) + "." + std::to_string(10 + random.bounded(90)); };
    const auto quantity = [&] { return 1 + int(random.bounded(10)); };
    const auto name = [&] { return std::string(products[random.bounded(10)]); };
    const auto iva = [](int id, int pct) { return json{{"id", id}, {"name", "IVA"}, {"type", "IVA"}, {"percentage", pct}, {"status", "active"}}; };
    json items = json::array();
    // The three lines differ on purpose in what they carry: this one has two taxes and a
    // description, the second a discount from 0 to 20, and the third neither unit nor product key.
    // That lets the switches show their effect on both filled and absent fields.
    items.push_back({{"id", "1"}, {"name", name()}, {"price", json::parse(price())}, {"quantity", quantity()},
                     {"tax", json::array({iva(1, 5), iva(2, 7)})}, {"unit", "Unidad"}, {"productKey", "50201706"},
                     {"description", "Producto de muestra"}});
    items.push_back({{"id", "2"}, {"name", name()}, {"price", json::parse(price())}, {"quantity", quantity()},
                     {"discount", int(random.bounded(21))}, {"tax", json::array({iva(3, 12)})}, {"unit", "Unidad"},
                     {"productKey", "50181900"}});
    items.push_back({{"id", "3"}, {"name", name()}, {"price", json::parse(price())}, {"quantity", quantity()},
                     {"tax", json::array({iva(2, 7)})}});
    json client;
    // The customer's identification follows the country. Outside Mexico it is an invented number
    // from 10000000 to 99999998, which keeps it at eight digits.
    if (ctx.country == QLatin1String("mexico"))
        client = {{"id", "1"}, {"name", "Público en general"}, {"identification", "XAXX010101000"}};
    else
        client = {{"id", "1"}, {"name", "María Fernanda Gómez"}, {"identification", std::to_string(10000000 + random.bounded(89999999))},
                  {"phonePrimary", "3001234567"}};
    // Works on a copy of the station's numbering, or on an empty object when there is none, so the
    // station's own record is not touched.
    json numbering = stationNumbering.is_object() ? stationNumbering : json::object();
    numbering["number"] = std::to_string(1 + random.bounded(99999));
    // A full number copied from the station would still hold the old number and contradict the
    // random one set above, so it is dropped.
    numbering.erase("fullNumber");
    numbering["branchOfficeCode"] = "001";
    json document = {{"id", "demo"},
                     {"items", items},
                     {"client", client},
                     {"seller", {{"id", "1"}, {"name", "Carlos Pérez"}}},
                     {"numberTemplate", numbering},
                     {"datetime", QDateTime::currentDateTime().toString(Qt::ISODate).toStdString()},
                     {"payments", json::array({json{{"paymentMethod", "cash"}, {"amount", 0}}})}};
    const json& prefs = ctx.company.is_object() ? ctx.company.value("invoicePreferences", json::object()) : json::object();
    // The default given to value() covers only a missing key. A key stored as null comes back as
    // null, hence this second check before reading from it.
    if (prefs.is_object()) {
        document["termsConditions"] = prefs.value("defaultTermsAndConditions", json(""));
        document["anotation"] = prefs.value("defaultAnotation", json(""));
    }
    const json settings = ctx.company.is_object() ? ctx.company.value("settings", json::object()) : json::object();
    // The stamp is added only for companies with electronic invoicing switched on. It reuses the
    // document's own date, so the two agree on the printed sample.
    if (settings.is_object() && settings.value("electronicInvoicing", false) == true)
        document["stamp"] = {{"cufe", "sample-cufe-0123456789abcdef"}, {"barCodeContent", "https://example.invalid/sample"},
                             {"date", document["datetime"]}};
    return document;
}

// ---------- saving ----------

QCoro::Task<QString> savePrintSettings(store::Context& ctx, json localSettings) {
    const QString fallback = tx(QStringLiteral("updateCompanyError"), QStringLiteral("Error al intentar actualizar los datos de la compañía"));
    json user = {{"company", {{"localSettings", std::move(localSettings)}}}};
    try {
        const json written = co_await store::writeUser(ctx, std::move(user));
        // An answer without an id is not taken as a user. Returning here, before setUser, leaves
        // the signed-in user as it was.
        if (written.value("id", json()).is_null()) co_return fallback;
        store::setUser(ctx, written);
    } catch (const services::ServiceFailure& failure) {
        co_return store::failureMessage(ctx, failure.error, fallback);
    }
    co_return QString();
}

// ---------- the screen ----------

PrintSettingsScreen::PrintSettingsScreen(Store& state, PrintSettingsHooks hooks, QWidget* parent)
    : QWidget(parent), m_state(state), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("printSettingsScreen"));
    const AuthSlice& auth = state.get<AuthSlice>();
    // Both permissions are required. Without them the form still opens and the preview still
    // follows it, but the notice is visible and canSave() stays false.
    m_allowed = hasPermissionTo(auth, "edit", "company") && hasPermissionTo(auth, "edit-invoice-template", "company");
    m_context = ReceiptContext{};
    m_context.company = company(auth);
    m_context.country = country(auth);
    m_context.printDemo = true;
    // Needs the country and company assigned above, so it has to stay after them.
    m_context.precision = sale::precisionMode(m_context.country.toStdString(), m_context.company);
    json stationNumbering;
    // The numerations slice may be absent from the store. The value then stays null, and demoSale
    // starts from an empty numbering.
    if (state.has<store::NumerationsSlice>()) stationNumbering = store::stationInvoiceNumeration(state);
    m_demo = demoSale(m_context, stationNumbering, QRandomGenerator::global()->generate());
    m_initial = printSettingsOfCompany(m_context.company);
    // Set before setValues(), which uses the stored image only for the label. values() reads this
    // member, so leaving it empty would make a company with a stored image look changed from the
    // start.
    m_imageOrQr = m_initial.imageOrQr;
    // The widgets must exist before setValues() fills them, and setValues() ends by drawing the
    // first preview.
    build();
    setValues(m_initial);
}

PrintSettingsScreen::~PrintSettingsScreen() = default;

// Creates the form on the left and the preview on the right, and connects the change signals last.
// Labels go through tx() with a Spanish text as its second argument.
void PrintSettingsScreen::build() {
    auto* row = new QHBoxLayout(this);
    auto* formScroll = new QScrollArea(this);
    formScroll->setWidgetResizable(true);
    auto* formHost = new QWidget(formScroll);
    auto* column = new QVBoxLayout(formHost);
    auto* title = new QLabel(tx(QStringLiteral("invoicePrintSetting"), QStringLiteral("Configura tu plantilla de impresión")), formHost);
    title->setObjectName(QStringLiteral("screenTitle"));
    column->addWidget(title);
    auto* subtitle = new QLabel(tx(QStringLiteral("invoicePrintSettingSubtitle"), QStringLiteral("Elige los parámetros que utilizarás y serán visibles en tus facturas.")), formHost);
    subtitle->setWordWrap(true);
    column->addWidget(subtitle);
    m_notice = new QLabel(tx(QStringLiteral("userNotAllowed.company.edit-invoice-template"),
                             QStringLiteral("no tienes permisos suficientes para editar la información de impresión de tu compañía")), formHost);
    m_notice->setObjectName(QStringLiteral("permissionNotice"));
    m_notice->setWordWrap(true);
    m_notice->setVisible(!m_allowed);
    column->addWidget(m_notice);

    auto* form = new QFormLayout;
    column->addLayout(form);
    m_template = new QComboBox(formHost);
    m_template->addItem(tx(QStringLiteral("classic"), QStringLiteral("Clásico")), QStringLiteral("classic"));
    m_template->addItem(tx(QStringLiteral("simple"), QStringLiteral("Simple")), QStringLiteral("simple"));
    m_template->addItem(tx(QStringLiteral("modern"), QStringLiteral("Moderno")), QStringLiteral("modern"));
    m_template->setToolTip(tx(QStringLiteral("printTemplateHelp"), QStringLiteral("Selecciona la plantilla para la impresión de tus facturas.")));
    form->addRow(tx(QStringLiteral("printTemplateField"), QStringLiteral("Tipo de tirilla")), m_template);

    auto* alignRow = new QHBoxLayout;
    m_align = new QButtonGroup(this);
    int i = 0;
    // The button ids run 0, 1, 2 for left, center, right. values() indexes its own array with them
    // and setValues() maps back to them, so the three places must keep the same order.
    for (auto [value, icon] : {std::pair{"left", QStyle::SP_ArrowLeft}, std::pair{"center", QStyle::SP_ArrowUp}, std::pair{"right", QStyle::SP_ArrowRight}}) {
        auto* button = new QToolButton(formHost);
        button->setCheckable(true);
        button->setIcon(style()->standardIcon(icon));
        button->setObjectName(QStringLiteral("align-") + QLatin1String(value));
        button->setProperty("align", QLatin1String(value));
        m_align->addButton(button, i++);
        alignRow->addWidget(button);
    }
    alignRow->addStretch();
    form->addRow(tx(QStringLiteral("printAlign"), QStringLiteral("Alineación del encabezado")), alignRow);

    // Takes the member pointer by reference so that one call both creates the box and stores it.
    // The key serves as translation key and object name alike. Labels are read as UTF-8 because
    // they contain accented letters.
    const auto addSwitch = [&](QCheckBox*& box, const char* key, const char* label, const char* helpKey, const char* help) {
        box = new QCheckBox(tx(QString::fromLatin1(key), QString::fromUtf8(label)), formHost);
        box->setObjectName(QString::fromLatin1(key));
        if (helpKey) box->setToolTip(tx(QString::fromLatin1(helpKey), QString::fromUtf8(help)));
        form->addRow(box);
    };
    const bool dominican = m_context.country == QLatin1String("republicaDominicana");
    addSwitch(m_description, "printDescription", "Incluir descripción de tus productos en tus facturas", nullptr, nullptr);
    addSwitch(m_unitPrice, "printUnitPrice", "Mostrar precio unitario de tus productos en tus facturas", "printUnitPriceHelp",
              "Esta opción mostrará el precio unitario de los productos en la impresión");
    if (dominican) m_unitPrice->setText(m_unitPrice->text() + QStringLiteral(" *"));
    addSwitch(m_logo, "printLogo", "Agregar tu logo en la impresión de tus facturas", nullptr, nullptr);
    addSwitch(m_fullLine, "printItemFullLine", "Agrupar en una columna los datos del producto", "printItemFullLineHelp",
              "Activa para mostrar el nombre, cantidad y precio en una sola columna.");
    addSwitch(m_unitOfMeasure, "printMeasurement", "Incluir la unidad de medida en tus ventas", "printMeasurementHelp",
              "Has visible la unidad de medida de tus productos y servicios.");
    // Dominican companies fall under this condition too, so whenever the unit price label has its
    // asterisk, the footnote further down is shown as well.
    const bool alwaysUnit = dominican || (m_context.country == QLatin1String("colombia") && electronicInvoicing(m_state.get<AuthSlice>()));
    if (alwaysUnit) m_unitOfMeasure->setText(m_unitOfMeasure->text() + QStringLiteral(" *"));
    addSwitch(m_totalLines, "printLines", "Mostrar total de líneas y productos en tus facturas", "printLinesHelp",
              "Incluye el número de líneas de tu factura y el total de productos vendidos.");
    addSwitch(m_taxesIncluded, "taxesIncludedInTotal", "Impuestos incluidos", "taxesIncludedInTotalHelp",
              "Esta opción mostrará los precios de tus productos con impuestos");
    // Hidden rather than left out for other countries: the box still exists, so values() and
    // setValues() can use it without a null check and a stored value survives a save.
    m_taxesIncluded->setVisible(dominican);

    column->addWidget(new QLabel(tx(QStringLiteral("printFormat"), QStringLiteral("Formato de impresión")), formHost));
    auto* sizes = new QFormLayout;
    column->addLayout(sizes);
    m_format = new QComboBox(formHost);
    m_format->setObjectName(QStringLiteral("printSize"));
    // The item data is the paper width that values() returns. setValues() picks by position
    // instead, 0 for 57 and 1 for the rest, so a new size needs a change there too.
    m_format->addItem(QStringLiteral("57mm"), 57);
    m_format->addItem(QStringLiteral("80mm"), 80);
    sizes->addRow(capitalize(tx(QStringLiteral("printSize"), QStringLiteral("tamaño de tirilla"))), m_format);
    // Loops over the addresses of the two members, so each new spin box is written straight into
    // its field. The range also limits what setValues() can load, since a spin box pulls values
    // into 0 to 20.
    for (auto [box, key, label] : {std::tuple{&m_left, "printLeftMargin", "Márgen izquierdo"}, std::tuple{&m_right, "printRightMargin", "Márgen derecho"}}) {
        *box = new QDoubleSpinBox(formHost);
        (*box)->setRange(0, 20);
        (*box)->setSingleStep(0.5);
        (*box)->setSuffix(QStringLiteral(" mm"));
        (*box)->setObjectName(QString::fromLatin1(key));
        sizes->addRow(tx(QString::fromLatin1(key), QString::fromUtf8(label)), *box);
    }
    if (alwaysUnit) {
        auto* note = new QLabel(QStringLiteral("* ") + tx(QStringLiteral("alwaysVisibleInFE"), QStringLiteral("Siempre será visible en tus facturas electrónicas")), formHost);
        note->setWordWrap(true);
        column->addWidget(note);
    }

    column->addWidget(new QLabel(tx(QStringLiteral("printPersonalizedInvoices"), QStringLiteral("Personalización de facturas")), formHost));
    auto* phraseRow = new QHBoxLayout;
    // The field has no maximum length. A phrase that is too long stays in place with its error
    // shown, and canSave() refuses it until it is shortened.
    m_phrase = new QLineEdit(formHost);
    m_phrase->setObjectName(QStringLiteral("customPhrase"));
    m_phrase->setPlaceholderText(tx(QStringLiteral("printCustomPhrasePlaceholder"), QStringLiteral("Procura que quede en máximo 200 caracteres")));
    phraseRow->addWidget(m_phrase, 1);
    auto* clearPhrase = new QToolButton(formHost);
    clearPhrase->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    // Clearing the field emits textChanged, so the counter, button and preview follow without a
    // call of their own.
    connect(clearPhrase, &QToolButton::clicked, m_phrase, &QLineEdit::clear);
    phraseRow->addWidget(clearPhrase);
    column->addWidget(new QLabel(tx(QStringLiteral("printCustomPhrase"), QStringLiteral("Frase Personalizada:")), formHost));
    column->addLayout(phraseRow);
    m_phraseNote = new QLabel(formHost);
    m_phraseNote->setObjectName(QStringLiteral("phraseNote"));
    m_phraseNote->setAlignment(Qt::AlignRight);
    column->addWidget(m_phraseNote);

    column->addWidget(new QLabel(tx(QStringLiteral("printImageOrQr"), QStringLiteral("Imagen o QR")), formHost));
    auto* imageRow = new QHBoxLayout;
    auto* pick = new QPushButton(tx(QStringLiteral("chooseImage"), QStringLiteral("Elegir imagen")), formHost);
    pick->setObjectName(QStringLiteral("pickImage"));
    connect(pick, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tx(QStringLiteral("printImageOrQr"), QStringLiteral("Imagen o QR")), {},
                                                          QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp)"));
        // An empty path means the dialog was cancelled, so the image already chosen is kept.
        if (path.isEmpty()) return;
        const QString error = takeImage(path);
        if (!error.isEmpty()) m_formError->setText(error);
    });
    m_imageName = new QLabel(formHost);
    m_imageName->setObjectName(QStringLiteral("imageName"));
    // The picked file's name is outside text: shown as written, never as markup.
    m_imageName->setTextFormat(Qt::PlainText);
    auto* removeImage = new QToolButton(formHost);
    removeImage->setObjectName(QStringLiteral("deleteImage"));
    removeImage->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    connect(removeImage, &QToolButton::clicked, this, &PrintSettingsScreen::deleteImage);
    imageRow->addWidget(pick);
    imageRow->addWidget(m_imageName, 1);
    imageRow->addWidget(removeImage);
    column->addLayout(imageRow);

    m_formError = new QLabel(formHost);
    m_formError->setObjectName(QStringLiteral("formError"));
    // The service's message: shown as written, never as markup.
    m_formError->setTextFormat(Qt::PlainText);
    m_formError->setWordWrap(true);
    column->addWidget(m_formError);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(tx(QStringLiteral("cancel"), QStringLiteral("Cancelar")), formHost);
    connect(cancel, &QPushButton::clicked, this, [this] { if (m_hooks.navigate) m_hooks.navigate(QStringLiteral("/settings")); });
    m_save = new QPushButton(tx(QStringLiteral("save"), QStringLiteral("Guardar")), formHost);
    m_save->setObjectName(QStringLiteral("savePrintSettings"));
    // The task is not awaited here. A QCoro task starts at once and runs on after its handle is
    // dropped, so the click handler can return while the save is under way.
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);
    column->addStretch();
    formScroll->setWidget(formHost);
    row->addWidget(formScroll, 1);

    auto* previewColumn = new QVBoxLayout;
    auto* zoomRow = new QHBoxLayout;
    auto* zoomOut = new QToolButton(this);
    zoomOut->setText(QStringLiteral("−"));
    auto* zoomIn = new QToolButton(this);
    zoomIn->setText(QStringLiteral("+"));
    zoomRow->addStretch();
    zoomRow->addWidget(zoomOut);
    zoomRow->addWidget(zoomIn);
    previewColumn->addLayout(zoomRow);
    auto* previewScroll = new QScrollArea(this);
    previewScroll->setObjectName(QStringLiteral("printPreviewArea"));
    previewScroll->setWidgetResizable(true);
    m_preview = new ReceiptPreview(previewScroll);
    previewScroll->setWidget(m_preview);
    previewColumn->addWidget(previewScroll, 1);
    // No limit is checked here because setZoom() clamps the result.
    connect(zoomIn, &QToolButton::clicked, this, [this] { m_preview->setZoom(m_preview->zoom() + 0.5); });
    connect(zoomOut, &QToolButton::clicked, this, [this] { m_preview->setZoom(m_preview->zoom() - 0.5); });
    row->addLayout(previewColumn, 1);

    // Connected only now because onChanged() uses the note, the save button and the preview. The
    // combo boxes also emit currentIndexChanged when their first item is added, which would have
    // reached it while those pointers were still null.
    for (QCheckBox* box : {m_description, m_unitPrice, m_logo, m_fullLine, m_unitOfMeasure, m_totalLines, m_taxesIncluded})
        connect(box, &QCheckBox::toggled, this, &PrintSettingsScreen::onChanged);
    connect(m_template, &QComboBox::currentIndexChanged, this, &PrintSettingsScreen::onChanged);
    connect(m_format, &QComboBox::currentIndexChanged, this, &PrintSettingsScreen::onChanged);
    connect(m_left, &QDoubleSpinBox::valueChanged, this, &PrintSettingsScreen::onChanged);
    connect(m_right, &QDoubleSpinBox::valueChanged, this, &PrintSettingsScreen::onChanged);
    connect(m_phrase, &QLineEdit::textChanged, this, &PrintSettingsScreen::onChanged);
    // idClicked reports user clicks only. Checking a button from code does not emit it, which is
    // one reason why setValues() calls onChanged() itself.
    connect(m_align, &QButtonGroup::idClicked, this, &PrintSettingsScreen::onChanged);
}

// Reads the whole form into a fresh record, which serves the preview, the comparison in changed()
// and the save.
PrintSettings PrintSettingsScreen::values() const {
    PrintSettings s;
    s.templateName = m_template->currentData().toString();
    static const char* aligns[] = {"left", "center", "right"};
    const int id = m_align->checkedId();
    // checkedId() is -1 when no button is checked; that counts as left instead of indexing before
    // the array.
    s.align = QLatin1String(aligns[id < 0 ? 0 : id]);
    s.description = m_description->isChecked();
    s.unitPrice = m_unitPrice->isChecked();
    s.logo = m_logo->isChecked();
    s.printItemFullLine = m_fullLine->isChecked();
    s.unitOfMeasure = m_unitOfMeasure->isChecked();
    s.totalLines = m_totalLines->isChecked();
    s.taxesIncludedInTotal = m_taxesIncluded->isChecked();
    s.format = m_format->currentData().toInt();
    s.leftMargin = m_left->value();
    s.rightMargin = m_right->value();
    s.customPhrase = m_phrase->text();
    // A newly picked image wins over the stored one. With neither, the value is empty, which is
    // how a deleted image is saved.
    s.imageOrQr = m_imageInfo.isEmpty() ? m_imageOrQr : m_imageInfo;
    return s;
}

// Fills the widgets from a record. A template name that is not in the list selects the first
// entry, and an unknown alignment selects left.
void PrintSettingsScreen::setValues(const PrintSettings& s) {
    // Each setter below may emit a change signal. The flag makes onChanged() return early, so the
    // preview is built once from the complete set and not repeatedly from a mix of old and new
    // values.
    m_loading = true;
    m_template->setCurrentIndex(std::max(0, m_template->findData(s.templateName)));
    const int align = s.align == QLatin1String("center") ? 1 : s.align == QLatin1String("right") ? 2 : 0;
    m_align->button(align)->setChecked(true);
    m_description->setChecked(s.description);
    m_unitPrice->setChecked(s.unitPrice);
    m_logo->setChecked(s.logo);
    m_fullLine->setChecked(s.printItemFullLine);
    m_unitOfMeasure->setChecked(s.unitOfMeasure);
    m_totalLines->setChecked(s.totalLines);
    m_taxesIncluded->setChecked(s.taxesIncludedInTotal);
    m_format->setCurrentIndex(s.format == 57 ? 0 : 1);
    m_left->setValue(s.leftMargin);
    m_right->setValue(s.rightMargin);
    m_phrase->setText(s.customPhrase);
    // The stored value brings no file name to this point, so a general label only tells that an
    // image is set.
    m_imageName->setText(s.imageOrQr.isEmpty() ? QString() : tx(QStringLiteral("printImageOrQr"), QStringLiteral("Imagen o QR")));
    m_loading = false;
    onChanged();
}

// Compares whole records, so putting a field back to its loaded value makes the form count as
// unchanged again.
bool PrintSettingsScreen::changed() const { return !(values() == m_initial); }

QString PrintSettingsScreen::phraseError() const { return customPhraseError(m_phrase->text()); }

bool PrintSettingsScreen::canSave() const { return m_allowed && changed() && phraseError().isEmpty(); }

// The single place where an edit takes effect. An invalid phrase blocks saving but not the
// preview, which is redrawn in either case.
void PrintSettingsScreen::onChanged() {
    if (m_loading) return;
    const QString error = phraseError();
    if (!error.isEmpty()) {
        m_phraseNote->setText(error);
        m_phraseNote->setProperty("error", true);
    } else {
        // The counter uses the same words as the error.
        m_phraseNote->setText(m_phrase->text().isEmpty() ? QString()
                                                         : QStringLiteral("%1 %2 %3 %4")
                                                               .arg(m_phrase->text().size())
                                                               .arg(tx(QStringLiteral("of"), QStringLiteral("de")))
                                                               .arg(kCustomPhraseLimit)
                                                               .arg(tx(QStringLiteral("characters"), QStringLiteral("carecteres"))));
        m_phraseNote->setProperty("error", false);
    }
    m_save->setEnabled(canSave());
    refreshPreview();
}

void PrintSettingsScreen::refreshPreview() {
    // Works on a copy, so m_context keeps describing the company as loaded and unsaved edits
    // remain in the form.
    ReceiptContext ctx = m_context;
    ctx.settings = values();
    // For a picked image, values() yields a JSON description with name and type. The preview gets
    // the bare data address in its place.
    if (!m_imagePreview.isEmpty()) ctx.settings.imageOrQr = m_imagePreview;
    m_preview->setReceipt(buildSaleReceipt(documentView(m_demo), ctx), PaperLayout{ctx.settings.format, ctx.settings.leftMargin, ctx.settings.rightMargin},
                          m_hooks.images);
}

// Checks the file step by step and returns the first problem as text. The members are assigned
// only after the last check, so a refused file leaves the previous image, its label and the
// preview as they were.
QString PrintSettingsScreen::takeImage(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return tx(QStringLiteral("imageNotRead"), QStringLiteral("No se pudo leer la imagen"));
    // Tested before reading, so an oversized file is not loaded into memory. A file of exactly the
    // limit is accepted.
    if (info.size() > kMaxImageBytes)
        return tx(QStringLiteral("imageTooLarge"), QStringLiteral("La imagen supera el tamaño permitido (2 MB)"));
    // The type is judged from the content, so a text file renamed to .png is refused. SVG is ruled
    // out separately below because its type also starts with "image/".
    const QString type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchContent).name();
    if (!type.startsWith(QLatin1String("image/")) || type == QLatin1String("image/svg+xml"))
        return tx(QStringLiteral("imageOnly"), QStringLiteral("Solo se permiten imágenes"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return tx(QStringLiteral("imageNotRead"), QStringLiteral("No se pudo leer la imagen"));
    const QByteArray bytes = file.readAll();
    QImage probe;
    // A matching type does not prove that the data can be decoded, so the image is loaded once as
    // a trial. The original bytes are kept, not the decoded picture.
    if (!probe.loadFromData(bytes)) return tx(QStringLiteral("imageOnly"), QStringLiteral("Solo se permiten imágenes"));
    // Base64 writes four characters for every three bytes, so a 3000-byte file becomes 4000
    // characters plus the prefix. The size limit applies to the file, not to this longer text.
    m_imagePreview = QStringLiteral("data:") + type + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
    const json description = {{"image", m_imagePreview.toStdString()}, {"name", info.fileName().toStdString()}, {"type", type.toStdString()}};
    m_imageInfo = QString::fromStdString(description.dump());
    m_imageName->setText(info.fileName());
    m_formError->clear();
    onChanged();
    return {};
}

// All three strings must go. If m_imageOrQr stayed, values() would fall back to the stored image;
// if m_imagePreview stayed, the receipt would still show the picked one.
void PrintSettingsScreen::deleteImage() {
    m_imageInfo.clear();
    m_imagePreview.clear();
    m_imageOrQr.clear();
    m_imageName->clear();
    onChanged();
}

// Resolves to true when the settings were stored. It checks canSave() itself, so calling it
// directly is bound by the same rules as the button.
QCoro::Task<bool> PrintSettingsScreen::save() {
    if (!canSave() || !m_hooks.save) co_return false;
    // Taken before the wait, so m_initial later receives what was actually sent. Edits made
    // meanwhile still count as changes.
    const PrintSettings s = values();
    const json current = m_context.company.is_object() ? m_context.company.value("localSettings", json::object()) : json::object();
    // The user may leave while the service is answering, which can destroy this widget. After the
    // wait only local variables are used until the pointer has been checked.
    QPointer<PrintSettingsScreen> self(this);
    m_save->setEnabled(false);
    const QString error = co_await m_hooks.save(localSettingsRecord(s, current));
    if (!self) co_return error.isEmpty();
    if (!error.isEmpty()) {
        m_formError->setText(error);
        // Asks canSave() again instead of simply enabling the button, since the form may have been
        // edited during the wait.
        m_save->setEnabled(canSave());
        co_return false;
    }
    m_initial = s;
    if (m_hooks.toast) {
        ToastMessage toast;
        toast.kind = ToastMessage::Kind::Success;
        toast.title = tx(QStringLiteral("companyUpdatedSuccessfullyPrintTitle"), QStringLiteral("¡Ya está! 🎨"));
        toast.text = tx(QStringLiteral("companyUpdatedSuccessfullyPrintSubTitle"), QStringLiteral("La plantilla de tus documentos de venta se editó con éxito."));
        m_hooks.toast(toast);
    }
    qInfo("analytics: pos-print-template-configured");
    // Comes last because it leads away from this screen; no member is used after it.
    if (m_hooks.navigate) m_hooks.navigate(QStringLiteral("/settings"));
    co_return true;
}

}  // namespace tendra::print
