#pragma once

// Pictures printed on receipts (the company logo, the custom image). A source is accepted only as
// a `data:` address holding an image, an address under one of the service origins the program
// talks to, or a file of the local image cache. Each picture is fetched once, kept in memory and
// on disk, and refused above a size cap.

#include "print/ReceiptRenderer.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QStringList>

class QNetworkAccessManager;

namespace tendra::print {

inline constexpr qint64 kMaxImageBytes = 2 * 1024 * 1024;

// The picture of a `data:image/...;base64,` address; null when it is not one, is larger than
// `maxBytes` once decoded, or does not decode.
QImage decodeDataAddress(const QString& source, qint64 maxBytes = kMaxImageBytes);

class ImageCache : public QObject {
    Q_OBJECT
public:
    // `origins`: the service addresses (scheme, host and port) pictures may come from; `cacheDir`:
    // where fetched pictures are kept between runs (empty: memory only).
    ImageCache(QNetworkAccessManager* network, QStringList origins, QString cacheDir, QObject* parent = nullptr);

    // Whether a source may be read at all.
    bool allowed(const QString& source) const;
    // The picture when it is at hand (decoded data address, fetched or cached file); null otherwise.
    QImage image(const QString& source);
    // Fetches a remote picture once (later calls for the same source return at once).
    QCoro::Task<void> fetch(QString source);
    QCoro::Task<void> fetchAll(QStringList sources);
    ImageResolver resolver();

private:
    QString cacheFile(const QString& source) const;

    QNetworkAccessManager* m_network;
    QStringList m_origins;
    QString m_cacheDir;
    QHash<QString, QImage> m_images;
    QHash<QString, bool> m_tried;
};

}  // namespace tendra::print
