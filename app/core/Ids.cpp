/*
 * Generates random UUIDs and time-ordered ULIDs, the latter filled from right to left, 5 bits per
 * character.
 */
#include "Ids.h"

#include <QRandomGenerator>
#include <QUuid>

namespace tendra::ids {

QString uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString ulid(std::int64_t nowMs) {
    static constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    QString out(26, QLatin1Char('0'));
    // Negative times count as 0. The 48 bits fill ten characters, so the first is at most '7'.
    auto time = static_cast<std::uint64_t>(nowMs < 0 ? 0 : nowMs) & ((std::uint64_t{1} << 48) - 1);
    for (int i = 9; i >= 0; --i) {
        out[i] = QLatin1Char(alphabet[time & 31]);
        time >>= 5;
    }
    // 80 random bits: 16 characters of 5 bits.
    quint32 words[3];
    QRandomGenerator::system()->fillRange(words);
    // Each half takes one full word plus its own byte of the third.
    std::uint64_t high = (std::uint64_t{words[0]} << 8) | (words[2] & 0xff);   // 40 bits
    std::uint64_t low = (std::uint64_t{words[1]} << 8) | ((words[2] >> 8) & 0xff);  // 40 bits
    for (int i = 17; i >= 10; --i) {
        out[i] = QLatin1Char(alphabet[high & 31]);
        high >>= 5;
    }
    for (int i = 25; i >= 18; --i) {
        out[i] = QLatin1Char(alphabet[low & 31]);
        low >>= 5;
    }
    return out;
}

}  // namespace tendra::ids
