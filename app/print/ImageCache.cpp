#include "print/ImageCache.h"

#include <QtGlobal>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <QCoro/QCoroNetworkReply>

namespace tendra::print {

namespace {

// Holds a reply and deletes it on the next turn of the event loop, unless its parent, the network
// manager, already did.
struct ReplyDeletedLater {
    explicit ReplyDeletedLater(QNetworkReply* r) : reply(r) {}
    ReplyDeletedLater(const ReplyDeletedLater&) = delete;
    ReplyDeletedLater& operator=(const ReplyDeletedLater&) = delete;
    ~ReplyDeletedLater() {
        if (reply) reply->deleteLater();
    }
    QPointer<QNetworkReply> reply;
    QNetworkReply* get() const { return reply.data(); }
    QNetworkReply* operator->() const { return reply.data(); }
};

}  // namespace

QImage decodeDataAddress(const QString& source, qint64 maxBytes) {
    if (!source.startsWith(QLatin1String("data:image/"))) return {};
    const int comma = source.indexOf(QLatin1Char(','));
    if (comma < 0) return {};
    const QStringView head = QStringView(source).left(comma);
    if (!head.endsWith(QLatin1String(";base64"))) return {};
    // Base64 grows by a third: refuse before decoding what would be too large anyway.
    if ((source.size() - comma - 1) / 4 * 3 > maxBytes + 3) return {};
    const QByteArray bytes = QByteArray::fromBase64(QStringView(source).mid(comma + 1).toLatin1());
    if (bytes.isEmpty() || bytes.size() > maxBytes) return {};
    QImage image;
    if (!image.loadFromData(bytes)) return {};
    return image;
}

ImageCache::ImageCache(QNetworkAccessManager* network, QStringList origins, QString cacheDir, QObject* parent)
    : QObject(parent), m_network(network), m_origins(std::move(origins)), m_cacheDir(std::move(cacheDir)) {}

bool ImageCache::allowed(const QString& source) const {
    if (source.startsWith(QLatin1String("data:image/"))) return true;
    const QUrl url(source);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) return false;
    for (const QString& origin : m_origins) {
        const QUrl o(origin);
        if (o.scheme() == url.scheme() && o.host() == url.host() && o.port() == url.port()) return true;
    }
    return false;
}

QString ImageCache::cacheFile(const QString& source) const {
    if (m_cacheDir.isEmpty()) return {};
    return QDir(m_cacheDir).filePath(QString::fromLatin1(QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha256).toHex()));
}

QImage ImageCache::image(const QString& source) {
    if (source.isEmpty()) return {};
    if (auto it = m_images.constFind(source); it != m_images.constEnd()) return *it;
    QImage image;
    if (source.startsWith(QLatin1String("data:"))) {
        image = decodeDataAddress(source);
    } else if (allowed(source)) {
        const QString file = cacheFile(source);
        QFile f(file);
        if (!file.isEmpty() && f.open(QIODevice::ReadOnly) && f.size() <= kMaxImageBytes) image.loadFromData(f.readAll());
    }
    if (!image.isNull()) m_images.insert(source, image);
    return image;
}

QCoro::Task<void> ImageCache::fetch(QString source) {
    if (source.isEmpty() || source.startsWith(QLatin1String("data:")) || !image(source).isNull()) co_return;
    if (!allowed(source) || !m_network || m_tried.value(source)) co_return;
    m_tried.insert(source, true);
    QNetworkRequest request{QUrl(source)};
    request.setMaximumRedirectsAllowed(0);
    // Deleted later, never here: this call resumes from inside the reply's own signal when the
    // reply is aborted (over the cap below, or when the network is closed at shutdown), and the
    // reply is still emitting then. The network manager may also take it first, as its parent.
    const ReplyDeletedLater reply(m_network->get(request));
    const QPointer<ImageCache> self(this);
    // Stop reading once the picture passes the cap.
    connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), [r = reply.get()](qint64 received, qint64) {
        if (received > kMaxImageBytes) r->abort();
    });
    co_await reply.get();
    if (!self || !reply.get()) co_return;
    if (reply->error() != QNetworkReply::NoError) {
        qWarning("print: image not fetched: %s", qPrintable(reply->errorString()));
        co_return;
    }
    const QByteArray bytes = reply->readAll();
    QImage image;
    if (bytes.size() > kMaxImageBytes || !image.loadFromData(bytes)) co_return;
    m_images.insert(source, image);
    const QString file = cacheFile(source);
    if (!file.isEmpty()) {
        QDir().mkpath(m_cacheDir);
        QSaveFile out(file);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(bytes);
            out.commit();
        }
    }
}

QCoro::Task<void> ImageCache::fetchAll(QStringList sources) {
    for (const QString& s : sources) co_await fetch(s);
}

ImageResolver ImageCache::resolver() {
    return [this](const QString& source) { return image(source); };
}

}  // namespace tendra::print
