#pragma once

#include <QByteArray>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Ed25519 signatures in the minisign file format, used to check update packages before they run.
//
// Public key file (two lines):  "untrusted comment: ..." and base64("Ed" || key id[8] || key[32]).
// Signature file (four lines):  "untrusted comment: ...", base64(algorithm[2] || key id[8] || sig[64]),
//                               "trusted comment: <text>", base64(global sig[64]).
// The algorithm is "Ed" (the signature covers the data) or "ED" (it covers BLAKE2b-512 of the data).
// The global signature covers sig[64] || <text>, so the trusted comment cannot be altered.
namespace tendra::minisign {

struct PublicKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 32> key{};
};

struct SecretKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 64> key{};  // libsodium Ed25519 secret key (seed || public key)
};

// The setting form: base64 of the two-line public key file ("untrusted comment: ..." then the
// base64 key line). Surrounding white space is ignored. nullopt when it is not a usable key.
std::optional<PublicKey> parsePublicKeySetting(std::string_view base64Setting);
// The two-line public key file itself (LF or CRLF line ends).
std::optional<PublicKey> parsePublicKeyFile(std::string_view fileText);

enum class Verdict { Valid, Malformed, WrongKey, BadSignature, BadGlobalSignature };
const char* verdictName(Verdict verdict);

// `signatureBase64`: base64 of the .minisig file. Checks, in order, the form, the key id, the
// signature over the data (or over its BLAKE2b-512 hash for "ED") and the global signature over
// the signature bytes and the trusted comment. Only Valid means the data may be trusted.
Verdict verify(const QByteArray& data, std::string_view signatureBase64, const PublicKey& key);

// Key generation and signing, for the stand-in update service and for tests.
std::pair<PublicKey, SecretKey> generateKeyPair();
// The one-line base64 setting form of `key` (152 characters).
std::string publicKeySetting(const PublicKey& key);
// Base64 of the .minisig text for `data`. Line breaks in `trustedComment` become spaces.
std::string sign(const QByteArray& data, const SecretKey& key, const std::string& trustedComment,
                 bool prehashed = true);

}  // namespace tendra::minisign
