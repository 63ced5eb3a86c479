#include "core/Minisign.h"

#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tendra::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyLineBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_ed25519_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureLineBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_ed25519_BYTES;          // 74
constexpr std::size_t kHashBytes = crypto_generichash_BYTES_MAX;                                                // 64
// Real key and signature files are a few hundred bytes; anything far larger is refused before decoding.
constexpr std::size_t kMaxEncodedText = 64 * 1024;

static_assert(crypto_sign_ed25519_PUBLICKEYBYTES == 32);
static_assert(crypto_sign_ed25519_SECRETKEYBYTES == 64);
static_assert(crypto_sign_ed25519_BYTES == 64);
static_assert(kHashBytes == 64);

bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<QByteArray> decodeBase64(std::string_view text) {
    auto result = QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())),
                                                 QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return *result;
}

std::string encodeBase64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

std::string_view trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Splits at LF, drops a CR before each LF and the empty lines at the end.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

const unsigned char* bytes(const QByteArray& data) { return reinterpret_cast<const unsigned char*>(data.constData()); }

QByteArray blake2b512(const QByteArray& data) {
    QByteArray hash(qsizetype(kHashBytes), '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), kHashBytes, bytes(data),
                       static_cast<unsigned long long>(data.size()), nullptr, 0);
    return hash;
}

// The key id as minisign prints it: the 8 bytes read as a little-endian number, in upper-case hex.
std::string keyIdHex(const std::array<unsigned char, 8>& keyId) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (auto it = keyId.rbegin(); it != keyId.rend(); ++it) {
        hex.push_back(kDigits[*it >> 4]);
        hex.push_back(kDigits[*it & 0x0f]);
    }
    return hex;
}

}  // namespace

const char* verdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Valid: return "valid";
    case Verdict::Malformed: return "malformed signature";
    case Verdict::WrongKey: return "signed with another key";
    case Verdict::BadSignature: return "signature does not match the data";
    case Verdict::BadGlobalSignature: return "trusted comment altered";
    }
    return "unknown";
}

std::optional<PublicKey> parsePublicKeyFile(std::string_view fileText) {
    if (fileText.size() > kMaxEncodedText) return std::nullopt;
    const auto lines = splitLines(fileText);
    if (lines.size() != 2 || !startsWith(lines[0], kUntrustedPrefix)) return std::nullopt;
    const auto decoded = decodeBase64(trimmed(lines[1]));
    if (!decoded || std::size_t(decoded->size()) != kPublicKeyLineBytes) return std::nullopt;
    if (decoded->at(0) != 'E' || decoded->at(1) != 'd') return std::nullopt;
    PublicKey key;
    std::memcpy(key.keyId.data(), decoded->constData() + kAlgorithmBytes, kKeyIdBytes);
    std::memcpy(key.key.data(), decoded->constData() + kAlgorithmBytes + kKeyIdBytes, key.key.size());
    return key;
}

std::optional<PublicKey> parsePublicKeySetting(std::string_view base64Setting) {
    const auto setting = trimmed(base64Setting);
    if (setting.empty() || setting.size() > kMaxEncodedText) return std::nullopt;
    const auto fileText = decodeBase64(setting);
    if (!fileText) return std::nullopt;
    return parsePublicKeyFile(std::string_view(fileText->constData(), std::size_t(fileText->size())));
}

Verdict verify(const QByteArray& data, std::string_view signatureBase64, const PublicKey& key) {
    const auto encoded = trimmed(signatureBase64);
    if (encoded.empty() || encoded.size() > kMaxEncodedText) return Verdict::Malformed;
    const auto text = decodeBase64(encoded);
    if (!text) return Verdict::Malformed;
    const auto lines = splitLines(std::string_view(text->constData(), std::size_t(text->size())));
    if (lines.size() != 4 || !startsWith(lines[0], kUntrustedPrefix) || !startsWith(lines[2], kTrustedPrefix)) {
        return Verdict::Malformed;
    }
    const auto signatureLine = decodeBase64(trimmed(lines[1]));
    const auto globalSignature = decodeBase64(trimmed(lines[3]));
    if (!signatureLine || std::size_t(signatureLine->size()) != kSignatureLineBytes || !globalSignature ||
        std::size_t(globalSignature->size()) != crypto_sign_ed25519_BYTES) {
        return Verdict::Malformed;
    }
    const char first = signatureLine->at(0);
    const char second = signatureLine->at(1);
    if (first != 'E' || (second != 'd' && second != 'D')) return Verdict::Malformed;
    const bool prehashed = second == 'D';

    if (std::memcmp(signatureLine->constData() + kAlgorithmBytes, key.keyId.data(), kKeyIdBytes) != 0) {
        return Verdict::WrongKey;
    }
    if (!sodiumReady()) return Verdict::BadSignature;

    const QByteArray signature = signatureLine->mid(qsizetype(kAlgorithmBytes + kKeyIdBytes));
    const QByteArray message = prehashed ? blake2b512(data) : data;
    if (crypto_sign_ed25519_verify_detached(bytes(signature), bytes(message),
                                            static_cast<unsigned long long>(message.size()), key.key.data()) != 0) {
        return Verdict::BadSignature;
    }

    const std::string_view trustedComment = lines[2].substr(kTrustedPrefix.size());
    QByteArray globalMessage = signature;
    globalMessage.append(trustedComment.data(), qsizetype(trustedComment.size()));
    if (crypto_sign_ed25519_verify_detached(bytes(*globalSignature), bytes(globalMessage),
                                            static_cast<unsigned long long>(globalMessage.size()),
                                            key.key.data()) != 0) {
        return Verdict::BadGlobalSignature;
    }
    return Verdict::Valid;
}

std::pair<PublicKey, SecretKey> generateKeyPair() {
    if (!sodiumReady()) throw std::runtime_error("libsodium could not be initialised");
    PublicKey publicKey;
    SecretKey secretKey;
    randombytes_buf(publicKey.keyId.data(), publicKey.keyId.size());
    secretKey.keyId = publicKey.keyId;
    crypto_sign_ed25519_keypair(publicKey.key.data(), secretKey.key.data());
    return {publicKey, secretKey};
}

std::string publicKeySetting(const PublicKey& key) {
    QByteArray line("Ed");
    line.append(reinterpret_cast<const char*>(key.keyId.data()), qsizetype(key.keyId.size()));
    line.append(reinterpret_cast<const char*>(key.key.data()), qsizetype(key.key.size()));
    const std::string file = std::string(kUntrustedPrefix) + "minisign public key " + keyIdHex(key.keyId) + "\n" +
                             encodeBase64(line) + "\n";
    return encodeBase64(QByteArray::fromStdString(file));
}

std::string sign(const QByteArray& data, const SecretKey& key, const std::string& trustedComment, bool prehashed) {
    if (!sodiumReady()) throw std::runtime_error("libsodium could not be initialised");
    std::string comment = trustedComment;
    for (char& c : comment) {
        if (c == '\n' || c == '\r') c = ' ';
    }

    const QByteArray message = prehashed ? blake2b512(data) : data;
    QByteArray signature(qsizetype(crypto_sign_ed25519_BYTES), '\0');
    crypto_sign_ed25519_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, bytes(message),
                                 static_cast<unsigned long long>(message.size()), key.key.data());

    QByteArray globalMessage = signature;
    globalMessage.append(comment.data(), qsizetype(comment.size()));
    QByteArray globalSignature(qsizetype(crypto_sign_ed25519_BYTES), '\0');
    crypto_sign_ed25519_detached(reinterpret_cast<unsigned char*>(globalSignature.data()), nullptr,
                                 bytes(globalMessage), static_cast<unsigned long long>(globalMessage.size()),
                                 key.key.data());

    QByteArray signatureLine(prehashed ? "ED" : "Ed");
    signatureLine.append(reinterpret_cast<const char*>(key.keyId.data()), qsizetype(key.keyId.size()));
    signatureLine.append(signature);

    const std::string file = std::string(kUntrustedPrefix) + "signature from the Tendra update key\n" +
                             encodeBase64(signatureLine) + "\n" + std::string(kTrustedPrefix) + comment + "\n" +
                             encodeBase64(globalSignature) + "\n";
    return encodeBase64(QByteArray::fromStdString(file));
}

}  // namespace tendra::minisign
