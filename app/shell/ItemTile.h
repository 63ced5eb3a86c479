#pragma once

// One row of the sale screen's catalogue: picture, favourite star, name, reference, price, the
// station's stock and the no-IVA day tag. The texts are free functions of the item record so the
// list and its tests read them the same way.

#include "core/MoneyFormat.h"

#include <QString>
#include <QWidget>

#include <nlohmann/json_fwd.hpp>

class QLabel;
class QPushButton;

namespace tendra {

// What every tile of one list shares: read once per rebuild, not once per row.
struct TileContext {
    QString idWarehouse;       // the station's warehouse
    bool noIvaDay = false;     // the company has an active no-IVA day shown on items
    MoneyFormat money;         // the sale screen's amount format
};

// "Inv " and the station warehouse's available quantity when it is known; "Agotado" instead for a
// product (not a kit or a service) whose quantity is used up and that may not be sold below zero;
// empty when the station's quantity is unknown (no inventory, no entry for the warehouse, no
// quantity).
QString tileStockText(const nlohmann::json& item, const TileContext& context);
// Whether the tile carries the no-IVA day tag.
bool tileShowsNoIvaDay(const nlohmann::json& item, const TileContext& context);
// The first price list price in the screen's format; empty when the item has none.
QString tilePrice(const nlohmann::json& item, const TileContext& context);
// The reference text (a nested `reference.reference` when present).
QString tileReference(const nlohmann::json& item);
// The picture shown: the `url` of the last entry of `images`; empty when there is none.
QString tileImageAddress(const nlohmann::json& item);

class ItemTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kThumbnailSize = 40;

    ItemTile(const nlohmann::json& item, const TileContext& context, QWidget* parent = nullptr);

    QString imageAddress() const { return m_imageAddress; }
    // Shows the picture scaled into the thumbnail square; a null image leaves the placeholder.
    void setThumbnail(const QImage& image);
    bool hasThumbnail() const;
    QPushButton* star() const { return m_star; }

Q_SIGNALS:
    void favoriteToggled();

private:
    QString m_imageAddress;
    QLabel* m_thumbnail;
    QPushButton* m_star;
};

}  // namespace tendra
