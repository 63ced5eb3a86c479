/*
 * Turns one item record into the row shown for it in the catalogue list. Free functions read the
 * stock, tag, price, reference and picture address out of the JSON, and the constructor lays their
 * results out as labels. Reads go through a lookup that tolerates absent fields, so an incomplete
 * record yields empty texts instead of an exception. The tile keeps the picture address but not
 * the record, so it is a snapshot: the picture is set later through a separate call, and a click
 * on the star is just passed on as a signal.
 */
#include "ItemTile.h"

#include "core/Auth.h"
#include "core/Decimal.h"
#include "core/Texts.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace tendra {
namespace {

using nlohmann::json;

// Answers with a shared null value when the record is not an object or lacks the key, so calls can
// be nested without a check at each level. The result is a reference into the record, valid as
// long as the record is alive and unchanged.
const json& member(const json& record, const char* key) {
    static const json none;
    if (!record.is_object()) return none;
    const auto it = record.find(key);
    return it == record.end() ? none : *it;
}

// Kits sell from their components and services hold no stock: only products run out.
bool isProduct(const json& item) {
    // A record without a type counts as a product. A type that is present must be the string
    // "product" or "variant", and even then the unit "service" rules it out.
    const json& type = member(item, "type");
    if (type.is_null()) return true;
    if (!type.is_string()) return false;
    const std::string text = type.get<std::string>();
    if (text != "product" && text != "variant") return false;
    return textOf(member(member(item, "inventory"), "unit")) != QLatin1String("service");
}

// Plain text format keeps Qt from reading markup in catalogue data: a name holding "<b>" shows
// those characters as they are.
QLabel* plainLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// Walks the warehouses until the station's own entry is met. That first match decides the answer,
// even when its quantity cannot be read, and later entries are not consulted.
QString tileStockText(const json& item, const TileContext& context) {
    const json& inventory = member(item, "inventory");
    const json& warehouses = member(inventory, "warehouses");
    if (!warehouses.is_array() || context.idWarehouse.isEmpty()) return {};
    for (const json& warehouse : warehouses) {
        if (textOf(member(warehouse, "id")) != context.idWarehouse) continue;
        const auto available = Decimal::fromJson(member(warehouse, "availableQuantity"));
        if (!available) return {};
        // Negative sales are allowed unless the item says otherwise.
        const bool negativeSale = member(inventory, "negativeSale") != json(false);
        // Only a literal false blocks sales below zero; a missing field reads as null, which
        // differs from false. With quantity 0 and negativeSale false a product shows the sold out
        // text, while the same item without the field shows its quantity.
        if (isProduct(item) && !negativeSale && *available <= Decimal(0)) {
            return tx(QStringLiteral("outOfStock"), QStringLiteral("Agotado"));
        }
        // The decimals shown follow the scale of the stripped quantity, and a negative scale is
        // raised to 0 before it is used as a count of decimals.
        const Decimal shown = available->stripped();
        return QStringLiteral("Inv ") + QString::fromStdString(formatNumber(shown, std::max(shown.scale(), 0),
                                                                            context.money.decimalSeparator,
                                                                            context.money.thousandSeparator));
    }
    return {};
}

bool tileShowsNoIvaDay(const json& item, const TileContext& context) {
    return context.noIvaDay && member(item, "hasNoIvaDays") == json(true);
}

QString tilePrice(const json& item, const TileContext& context) {
    const json& prices = member(item, "price");
    // Takes a copy, since the other branch is a temporary null. The emptiness check comes first
    // because indexing a const empty array is undefined.
    const json first = prices.is_array() && !prices.empty() ? prices[0] : json();
    const auto value = Decimal::fromJson(member(first, "price"));
    return value ? QString::fromStdString(formatMoney(*value, context.money)) : QString();
}

QString tileReference(const json& item) {
    const json& reference = member(item, "reference");
    return reference.is_object() ? textOf(member(reference, "reference")) : textOf(reference);
}

QString tileImageAddress(const json& item) {
    // An entry is read with back(), which needs a non-empty array, hence the early return.
    const json& images = member(item, "images");
    if (!images.is_array() || images.empty()) return {};
    return textOf(member(images.back(), "url"));
}

// The item and context are read during construction and not stored, so a changed favourite, price
// or stock needs a new tile.
ItemTile::ItemTile(const json& item, const TileContext& context, QWidget* parent)
    : QWidget(parent), m_imageAddress(tileImageAddress(item)) {
    setObjectName(QStringLiteral("itemTile"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(8, 4, 8, 4);

    m_star = new QPushButton(member(item, "isFavorite") == json(true) ? QStringLiteral("★") : QStringLiteral("☆"), this);
    m_star->setObjectName(QStringLiteral("favoriteStar"));
    m_star->setFlat(true);
    m_star->setFixedWidth(32);
    // The keys stay in the search box: the star is for the mouse.
    m_star->setFocusPolicy(Qt::NoFocus);
    // The signal carries no item id and the star's glyph is not changed here; the receiver has to
    // know which item the tile stands for.
    connect(m_star, &QPushButton::clicked, this, &ItemTile::favoriteToggled);
    line->addWidget(m_star);

    m_thumbnail = new QLabel(this);
    m_thumbnail->setObjectName(QStringLiteral("itemThumbnail"));
    // The fixed square holds its place while empty, so the texts do not shift when the picture
    // arrives.
    m_thumbnail->setFixedSize(kThumbnailSize, kThumbnailSize);
    m_thumbnail->setAlignment(Qt::AlignCenter);
    line->addWidget(m_thumbnail);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = plainLabel(textOf(member(item, "name")), "itemName", this);
    name->setToolTip(name->text());
    // Long names are cut inside their row; the price stays in sight without a sideways scroll.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(name);
    auto* details = new QHBoxLayout;
    details->setSpacing(8);
    details->addWidget(plainLabel(tileReference(item), "itemReference", this));
    const QString stock = tileStockText(item, context);
    // The label is left out altogether when there is no stock text, so a lookup by its object name
    // can find nothing.
    if (!stock.isEmpty()) details->addWidget(plainLabel(stock, "itemStock", this));
    if (tileShowsNoIvaDay(item, context)) {
        details->addWidget(plainLabel(tx(QStringLiteral("noIvaDay"), QStringLiteral("Día sin IVA")), "itemNoIvaDayTag", this));
    }
    details->addStretch(1);
    texts->addLayout(details);
    // The stretch factor gives the spare width to the text column, which pushes the price to the
    // right edge.
    line->addLayout(texts, 1);

    line->addWidget(plainLabel(tilePrice(item, context), "itemPrice", this));
}

// The picture keeps its proportions: one of 200 by 100 becomes 40 by 20 and is centred in the
// square by the label's alignment.
void ItemTile::setThumbnail(const QImage& image) {
    if (image.isNull()) return;
    m_thumbnail->setPixmap(QPixmap::fromImage(
        image.scaled(kThumbnailSize, kThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

bool ItemTile::hasThumbnail() const { return !m_thumbnail->pixmap().isNull(); }

}  // namespace tendra
