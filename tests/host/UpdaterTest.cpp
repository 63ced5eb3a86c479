/*
 * Covers the updater from its pure parts to the full flow: comparing versions, filling in the
 * manifest address, parsing the manifest, checking minisign signatures, and then whole checks
 * against an HTTP server on the loopback interface. In the flow tests `UpdateFeed` supplies signed
 * releases, `FeedServer` puts them on a socket and lets a test replace single answers, and
 * `UpdateFlow` runs an `Updater` whose question and launch callbacks only record what they are
 * given. These records pile up over a test, so tests that check more than once clear what they
 * count.
 */
#include "core/Minisign.h"
#include "host/Updater.h"
#include "sandbox/UpdateFeed.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using tendra::Updater;
using tendra::minisign::Verdict;
namespace minisign = tendra::minisign;

namespace {

// Reduces a comparison result to -1, 0 or 1, so the table relies only on its sign and not on its
// size.
int signOf(int value) { return (value > 0) - (value < 0); }

std::string toBase64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }
// Qt's default decoding skips characters outside the alphabet and reports no error, so this helper
// is only fit for text known to be base64.
QByteArray fromBase64(const std::string& text) { return QByteArray::fromBase64(QByteArray::fromStdString(text)); }

// ---- versions and addresses --------------------------------------------------------------------

TEST(CompareVersions, OrdersDottedNumbersPreReleasesAndRejectsNonVersions) {
    // `expected` is the sign of comparing `a` with `b`.
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Missing parts count as zero, so 1.0 equals 1.0.0 while 0.4.5 is below 0.4.5.1. A pre-release
    // sorts below its release, and build data after `+` does not count. The long pair lies on both
    // sides of 2^64, so the parts cannot be compared as 64-bit integers. Text that is not a
    // version sorts below even 0.0.1, which keeps it from ever being offered as an update.
    const Case cases[] = {
        {"1.0.0", "1.0.0", 0},
        {"v1.2.3", "1.2.3", 0},
        {"V1.2.3", "1.2.3", 0},
        {"1.0", "1.0.0", 0},
        {"01.2", "1.2", 0},
        {"1.0.0+build.7", "1.0.0", 0},
        {"0.4.5", "0.4.10", -1},  // by number, not by text
        {"0.10.0", "0.9.9", 1},
        {"0.4.5", "0.4.5.1", -1},
        {"18446744073709551616.0", "18446744073709551615.9", 1},  // beyond 64 bits
        {"1.0.0-beta.1", "1.0.0", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-beta", -1},
        {"1.0.0-1", "1.0.0-alpha", -1},  // numeric identifiers before words
        {"1.0.0-rc.1", "0.9.9", 1},
        {"0.4.6-beta.1", "0.4.5", 1},
        {"latest", "0.0.1", -1},  // not a version: never newer than a version
        {"", "0.0.1", -1},
        {"1..2", "0.0.1", -1},
        {"1.2.3-", "0.0.1", -1},
        {"1.2.x", "0.0.1", -1},
        {"../1.2", "0.0.1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(signOf(tendra::compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b))), c.expected);
        // The reverse order must give the opposite sign, which catches a comparison that handles
        // only one side as the malformed or shorter one.
        EXPECT_EQ(signOf(tendra::compareVersions(QString::fromUtf8(c.b), QString::fromUtf8(c.a))), -c.expected);
    }
}

TEST(ManifestUrl, ReplacesPlaceholdersWithEncodedValuesOnce) {
    const QString plain = QStringLiteral(
        "https://updates.example.test/prod/get-current-version?target={{target}}&version={{current_version}}&arch={{arch}}");
    struct Case {
        const char* name;
        QString templateUrl;
        QString target;
        QString version;
        QString expected;  // empty: invalid address
    };
    // The second row passes the template through QUrl, which writes the braces as `%7B` and `%7D`,
    // so placeholders must be found in that form too. A `+` in a value has to become `%2B`, since
    // servers commonly read a plain one as a blank. The target `{{arch}}` has to come out encoded
    // and not as x86_64, so all placeholders are replaced in one pass and never in a value already
    // inserted.
    const Case cases[] = {
        {"plain template", plain, "linux", "0.4.5",
         "https://updates.example.test/prod/get-current-version?target=linux&version=0.4.5&arch=x86_64"},
        {"template that went through a URL parser", QString::fromUtf8(QUrl(plain).toEncoded()), "windows", "0.4.5",
         "https://updates.example.test/prod/get-current-version?target=windows&version=0.4.5&arch=x86_64"},
        {"values are percent-encoded", plain, "a&b=c", "1.0.0+b",
         "https://updates.example.test/prod/get-current-version?target=a%26b%3Dc&version=1.0.0%2Bb&arch=x86_64"},
        {"a value is never expanded again", plain, "{{arch}}", "0.4.5",
         "https://updates.example.test/prod/get-current-version?target=%7B%7Barch%7D%7D&version=0.4.5&arch=x86_64"},
        {"not an address", "get-current-version?target={{target}}", "linux", "0.4.5", ""},
        {"empty", "", "linux", "0.4.5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl url = tendra::manifestUrl(c.templateUrl, c.target, QStringLiteral("x86_64"), c.version);
        if (c.expected.isEmpty()) {
            // Without a scheme and host there is nothing to ask, so the function returns an
            // invalid URL and not a relative one.
            EXPECT_FALSE(url.isValid()) << url.toString().toStdString();
        } else {
            // Compared in fully encoded form, because a prettier form could decode the very
            // escapes under test.
            EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), c.expected.toStdString());
        }
    }
}

// ---- manifest ----------------------------------------------------------------------------------

TEST(ParseManifest, ReadsEitherFormAndRejectsUnusableManifests) {
    // A row with a null `version` must be rejected, and `errorPart` must then occur in the
    // message; otherwise `version` and `url` are the values expected back.
    struct Case {
        const char* name;
        QByteArray body;
        const char* version;  // nullptr: rejected
        const char* url;
        const char* errorPart;
    };
    const QByteArray topLevel =
        R"({"version":"v1.2.0","notes":"Fixes","pub_date":"2024-01-02T03:04:05Z","url":"https://cdn.test/p.exe","signature":"c2ln"})";
    // The two systems differ in address and signature, so picking the wrong entry shows in the
    // result.
    const QByteArray platforms = R"({"version":"1.2.0","notes":"n","pub_date":"d","platforms":{
        "windows-x86_64":{"url":"https://cdn.test/win.msi","signature":"d2lu","with_elevated_task":true},
        "linux-x86_64":{"url":"https://cdn.test/linux","signature":"bGlu","with_elevated_task":false}}})";
    // An entry for the running system wins, and the top level is the fallback. Every rejection has
    // to name what was wrong, such as the missing system or field. The deeply nested row must end
    // in a parse error and not exhaust the stack. The last row is well-formed JSON whose padding
    // alone is as long as the cap, so only the size can be the reason to refuse it.
    const Case cases[] = {
        {"top-level form", topLevel, "v1.2.0", "https://cdn.test/p.exe", ""},
        {"platforms form picks this system", platforms, "1.2.0", "https://cdn.test/linux", ""},
        {"platforms without this system fall back to the top level",
         R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://cdn.test/w","signature":"a"}},"url":"https://cdn.test/t","signature":"b"})",
         "1.2.0", "https://cdn.test/t", ""},
        {"notes and date are optional", R"({"version":"1.2.0","url":"http://cdn.test/p","signature":"a"})", "1.2.0",
         "http://cdn.test/p", ""},
        {"platforms without this system and no top level",
         R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://cdn.test/w","signature":"a"}}})", nullptr,
         nullptr, "linux-x86_64"},
        {"platform entry not an object", R"({"version":"1.2.0","platforms":{"linux-x86_64":"https://cdn.test/w"}})",
         nullptr, nullptr, "linux-x86_64"},
        {"missing version", R"({"url":"https://cdn.test/p","signature":"a"})", nullptr, nullptr, "version"},
        {"version is not a version", R"({"version":"latest","url":"https://cdn.test/p","signature":"a"})", nullptr,
         nullptr, "version"},
        {"version with path parts", R"({"version":"../../1.2.0","url":"https://cdn.test/p","signature":"a"})", nullptr,
         nullptr, "version"},
        {"version is a number", R"({"version":1.2,"url":"https://cdn.test/p","signature":"a"})", nullptr, nullptr,
         "version"},
        {"missing url", R"({"version":"1.2.0","signature":"a"})", nullptr, nullptr, "url"},
        {"missing signature", R"({"version":"1.2.0","url":"https://cdn.test/p"})", nullptr, nullptr, "signature"},
        {"empty signature", R"({"version":"1.2.0","url":"https://cdn.test/p","signature":""})", nullptr, nullptr,
         "signature"},
        {"notes not text", R"({"version":"1.2.0","notes":5,"url":"https://cdn.test/p","signature":"a"})", nullptr,
         nullptr, "notes"},
        {"file address", R"({"version":"1.2.0","url":"file:///etc/passwd","signature":"a"})", nullptr, nullptr, "http"},
        {"address without host", R"({"version":"1.2.0","url":"https:///p.exe","signature":"a"})", nullptr, nullptr,
         "http"},
        {"not JSON", "<html>503</html>", nullptr, nullptr, "JSON"},
        {"JSON array", "[1,2]", nullptr, nullptr, "JSON"},
        {"empty body", "", nullptr, nullptr, "JSON"},
        {"deep nesting", QByteArray(100000, '[') + QByteArray(100000, ']'), nullptr, nullptr, "JSON"},
        {"larger than the cap",
         R"({"version":"1.2.0","url":"https://cdn.test/p","signature":"a","pad":")" +
             QByteArray(Updater::kMaxManifestBytes, 'x') + "\"}",
         nullptr, nullptr, "larger"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        // The system is passed in and not detected, so the table gives the same results on any
        // machine.
        const auto release = tendra::parseManifest(c.body, QStringLiteral("linux"), QStringLiteral("x86_64"), &error);
        if (c.version) {
            ASSERT_TRUE(release.has_value()) << error.toStdString();
            // The version is returned as written: a leading `v` is accepted and kept, not
            // stripped.
            EXPECT_EQ(release->version.toStdString(), c.version);
            EXPECT_EQ(release->url.toStdString(), c.url);
            EXPECT_FALSE(release->signature.isEmpty());
        } else {
            EXPECT_FALSE(release.has_value());
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.errorPart))) << error.toStdString();
        }
    }

    // Also shows that a null error pointer is accepted by callers who do not need the reason.
    const auto full = tendra::parseManifest(topLevel, QStringLiteral("linux"), QStringLiteral("x86_64"), nullptr);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->notes, QStringLiteral("Fixes"));
    EXPECT_EQ(full->pubDate, QStringLiteral("2024-01-02T03:04:05Z"));
    EXPECT_EQ(full->signature, QStringLiteral("c2ln"));
    // The same body as in the table, read for the other system, gives the other entry.
    const auto windows = tendra::parseManifest(platforms, QStringLiteral("windows"), QStringLiteral("x86_64"), nullptr);
    ASSERT_TRUE(windows.has_value());
    EXPECT_EQ(windows->url, QStringLiteral("https://cdn.test/win.msi"));
    EXPECT_EQ(windows->signature, QStringLiteral("d2lu"));
}

TEST(UpdateQuestion, TitleAndTextAreExact) {
    // The title ends with a blank, and that blank is part of the expected text.
    EXPECT_EQ(tendra::updateQuestionTitle(QStringLiteral("Tendra POS")),
              QStringLiteral("A new version of Tendra POS is available! "));
    // The new version is named first and the running one second; the release notes follow
    // unchanged after an empty line.
    EXPECT_EQ(tendra::updateQuestionText(QStringLiteral("Tendra POS"), QStringLiteral("0.5.0"), QStringLiteral("0.4.5"),
                                         QStringLiteral("- Faster printing\n- New reports")),
              QStringLiteral("Tendra POS 0.5.0 is now available -- you have 0.4.5.\n\nWould you like to install it now?"
                             "\n\nRelease Notes:\n- Faster printing\n- New reports"));
}

// ---- minisign ----------------------------------------------------------------------------------

// Produced once with the reference minisign tool (0.11): a key, and two signatures of the same
// data, one prehashed (the tool's default) and one legacy. They pin the byte layouts.
const QByteArray kVectorData = "tendra package bytes\n";
// The setting is the whole public key file in base64, comment line included, and not just the key
// line from it.
const std::string kVectorKeySetting =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzYxMkVEOURCNEQyMzYxNwpSV1FYTnRLMG5lMFNkdVF4b0dES2VaaFArUzg3a2F5"
    "VkNBZHJPcEF5Yzk3N0Z6c2dpT204L0pVOAo=";
// Like the key setting, a signature is the complete signature file encoded once more, so the
// base64 lines inside it are encoded twice.
const std::string kVectorPrehashed =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVRWE50SzBuZTBTZGhkMUtTVDFNNUcxbDdhZzROei9x"
    "RTlaVDNVNnZ2MmRmUUtOU2VpWnpLQUhRYXBaOGRxN1lMbXNUaGE0WFZiVFhZR2ZMaVFqc1o2UE81M3RqeUE2UmdvPQp0cnVzdGVkIGNvbW1lbnQ6IHRp"
    "bWVzdGFtcDoxNzAwMDAwMDAwCWZpbGU6cGtnLmJpbgpRN200OFNpQkUrdGhDb2FVaUVnckdreWlqaENYeDRkVU9ZdTJsU3dkUDN5d0Q5bnRoRmttVFgy"
    "S1pML25aSEM4VURpZkZsd3JrOUxqL0NZaEtxb0ZBQT09Cg==";
// Signs the data itself and not a hash of it. `verify` has to tell the two kinds apart by the
// algorithm bytes in the signature line.
const std::string kVectorLegacy =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUldRWE50SzBuZTBTZGh2ejcxTUVKOVhNaHhqaG03cUtN"
    "MExqcDVpMXZGMFpNY2pScHNYYWRkNzBtSmxzQy9UZFhWODQxZ0dzeEhSYkt1ZE9aZUZYcW1QR0tOS1BoT1BGZ3d3PQp0cnVzdGVkIGNvbW1lbnQ6IGxl"
    "Z2FjeSB0ZXN0CmlOak5VNUZrU09qTjdGeUgvT1QxL1FYQWRWU0dKY1JNY1o0Ni93aUlyckFFK0ZRbUd0WUZZYldPaTdnS1lHUkNMd1pOc1RpMForWENa"
    "aXpEeTVQYUN3PT0K";

TEST(Minisign, AcceptsSignaturesOfTheReferenceTool) {
    const auto key = minisign::parsePublicKeySetting(kVectorKeySetting);
    ASSERT_TRUE(key.has_value());
    // The setting written for a key is the same text the tool writes, comment included.
    EXPECT_EQ(minisign::publicKeySetting(*key), kVectorKeySetting);
    // Base64 makes four characters from each started group of three bytes, so 152 characters stand
    // for a file of 112 to 114 bytes.
    EXPECT_EQ(kVectorKeySetting.size(), 152u);

    EXPECT_EQ(minisign::verify(kVectorData, kVectorPrehashed, *key), Verdict::Valid);
    EXPECT_EQ(minisign::verify(kVectorData, kVectorLegacy, *key), Verdict::Valid);
    // The altered text has the same length as the signed one and differs only in its last byte, so
    // a check of the size alone would not notice it.
    EXPECT_EQ(minisign::verify("tendra package bytes!", kVectorPrehashed, *key), Verdict::BadSignature);
    EXPECT_EQ(minisign::verify("tendra package bytes!", kVectorLegacy, *key), Verdict::BadSignature);
}

// Rewrites one line of a base64 .minisig text.
std::string withLine(const std::string& signature, int index, const QByteArray& line) {
    // Counts from 0: the untrusted comment, the signature line, the trusted comment and the global
    // signature. The text ends with a line feed, so `split` gives an empty last element and `join`
    // puts that line feed back. The index has to exist, as it is not checked.
    QList<QByteArray> lines = fromBase64(signature).split('\n');
    lines[index] = line;
    return toBase64(lines.join('\n'));
}

class MinisignVerify : public ::testing::Test {
protected:
    // Every test gets two new, unrelated key pairs: `ours` is the configured key and `other`
    // belongs to somebody else.
    void SetUp() override {
        std::tie(ours, oursSecret) = minisign::generateKeyPair();
        std::tie(other, otherSecret) = minisign::generateKeyPair();
    }
    minisign::PublicKey ours, other;
    minisign::SecretKey oursSecret, otherSecret;
    // The byte 0 at the end would be lost if the data were handled as a C string anywhere on the
    // way.
    const QByteArray data = QByteArray("installer bytes ") + QByteArray(1000, '\x7f') + QByteArray(1, '\0');
};

TEST_F(MinisignVerify, OnlyAnIntactSignatureByTheConfiguredKeyIsValid) {
    const std::string prehashed = minisign::sign(data, oursSecret, "timestamp:1\tfile:a");
    // The last argument switches off the prehashing, which gives the legacy kind of signature.
    const std::string plain = minisign::sign(data, oursSecret, "timestamp:1\tfile:a", false);
    // Another key that claims our key id: only the signature check can tell.
    minisign::SecretKey forged = otherSecret;
    // With its own id this key would already be turned down as `WrongKey`, and the signature check
    // would not be reached.
    forged.keyId = oursSecret.keyId;
    // Still base64 text; rows that change its bytes decode it first and encode it again
    // afterwards.
    const QByteArray signatureLine = fromBase64(prehashed).split('\n')[1];

    struct Case {
        const char* name;
        QByteArray data;
        std::string signature;
        Verdict expected;
    };
    // The verdicts reflect the order of the checks: the format first, then the key id, then the
    // signature over the data, then the one over the trusted comment. Changing the comment from
    // timestamp 1 to 2 leaves the data signature intact, so only the global one can fail. Cutting
    // 8 characters from the 100 of the signature line leaves 69 of its 74 bytes, which is
    // malformed and not merely wrong. With the algorithm switched, a signature made over the hash
    // is compared with the raw data.
    const Case cases[] = {
        {"valid prehashed", data, prehashed, Verdict::Valid},
        {"valid plain", data, plain, Verdict::Valid},
        {"valid with CRLF line ends", data, toBase64(fromBase64(prehashed).replace("\n", "\r\n")), Verdict::Valid},
        {"empty data signed", QByteArray(), minisign::sign(QByteArray(), oursSecret, "t"), Verdict::Valid},
        {"tampered data, prehashed", data + "x", prehashed, Verdict::BadSignature},
        {"tampered data, plain", QByteArray(data).replace(0, 1, "I"), plain, Verdict::BadSignature},
        {"tampered trusted comment", data, withLine(prehashed, 2, "trusted comment: timestamp:2\tfile:a"),
         Verdict::BadGlobalSignature},
        {"algorithm switched to plain", data,
         withLine(prehashed, 1, QByteArray::fromBase64(signatureLine).replace(0, 2, "Ed").toBase64()), Verdict::BadSignature},
        {"signed with another key", data, minisign::sign(data, otherSecret, "t"), Verdict::WrongKey},
        {"forged key id", data, minisign::sign(data, forged, "t"), Verdict::BadSignature},
        {"not base64", data, "this is not base64 %%%", Verdict::Malformed},
        {"empty", data, "", Verdict::Malformed},
        {"truncated text", data, toBase64(fromBase64(prehashed).left(80)), Verdict::Malformed},
        {"signature line cut short", data, withLine(prehashed, 1, signatureLine.left(signatureLine.size() - 8)),
         Verdict::Malformed},
        {"signature line not base64", data, withLine(prehashed, 1, "!!!!"), Verdict::Malformed},
        {"unknown algorithm", data,
         withLine(prehashed, 1, QByteArray::fromBase64(signatureLine).replace(0, 2, "Xy").toBase64()), Verdict::Malformed},
        {"global signature missing", data, withLine(prehashed, 3, ""), Verdict::Malformed},
        {"trusted comment line missing its prefix", data, withLine(prehashed, 2, "comment: timestamp:1\tfile:a"),
         Verdict::Malformed},
        {"only the base64 line", data, toBase64(signatureLine), Verdict::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(minisign::verify(c.data, c.signature, ours), c.expected);
    }
}

TEST_F(MinisignVerify, TrustedCommentLineBreaksCannotAddLines) {
    // If the break were written as it stands, the text after it would form a line of its own and
    // shift the global signature out of its place.
    const std::string signature = minisign::sign(data, oursSecret, "line one\nuntrusted comment: two\r");
    // Four line feeds are the four regular lines, each with its own end, so nothing was added.
    EXPECT_EQ(fromBase64(signature).count('\n'), 4);
    // The global signature covers the trusted comment, so it must have been made over the comment
    // as it was finally written, without the breaks.
    EXPECT_EQ(minisign::verify(data, signature, ours), Verdict::Valid);
}

TEST(MinisignKey, SettingRoundTripsAndGarbageIsRefused) {
    const auto [publicKey, secretKey] = minisign::generateKeyPair();
    const std::string setting = minisign::publicKeySetting(publicKey);
    EXPECT_EQ(setting.size(), 152u);
    // Blanks and a line feed around the setting are tolerated, as they easily come along when it
    // is pasted into a configuration file.
    const auto parsed = minisign::parsePublicKeySetting("  " + setting + "\n");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->keyId, publicKey.keyId);
    EXPECT_EQ(parsed->key, publicKey.key);
    // Equal fields are not enough: the key that was read back must also accept a signature made
    // with its secret half.
    EXPECT_EQ(minisign::verify("x", minisign::sign("x", secretKey, "t"), *parsed), Verdict::Valid);

    const QByteArray file = fromBase64(setting);
    const QByteArray keyLine = file.split('\n')[1];
    const QByteArray keyBytes = QByteArray::fromBase64(keyLine);
    // Most rows start from a valid key and break one thing. A key line holds 42 bytes, so 41 and
    // 43 must both be refused, the longer one not cut to size. The last row is valid base64 that
    // decodes to 75000 bytes without a single line break.
    const std::string garbage[] = {
        "",
        "garbage",
        "%%%%",
        toBase64("hello world"),
        toBase64(keyLine),                                                            // key line without the comment
        toBase64("untrusted comment: k\n" + keyBytes.left(41).toBase64() + "\n"),     // short key
        toBase64("untrusted comment: k\n" + (keyBytes + "x").toBase64() + "\n"),      // long key
        toBase64("untrusted comment: k\n" + ("Ee" + keyBytes.mid(2)).toBase64() + "\n"),  // wrong algorithm
        toBase64("comment: k\n" + keyLine + "\n"),
        toBase64(file + "extra line\n"),
        std::string(100000, 'A'),
    };
    for (const auto& text : garbage) {
        // Only the start is shown, so that a failure does not print the row of 100000 characters.
        SCOPED_TRACE(text.substr(0, 60));
        EXPECT_FALSE(minisign::parsePublicKeySetting(text).has_value());
    }
    // The decoded file is accepted as it is: `parsePublicKeyFile` takes the plain text, while the
    // setting has base64 around it.
    EXPECT_TRUE(minisign::parsePublicKeyFile(std::string_view(file.constData(), file.size())).has_value());
}

// ---- the flow against a local stand-in -----------------------------------------------------------

// A minimal HTTP/1.1 responder on the loopback interface: one request per connection, answered
// by `route` (or by the update feed under /prod), then the connection is closed.
class FeedServer {
public:
    // The parts of a request that the tests look at; other headers are read and dropped.
    struct Request {
        QString path;
        QUrlQuery query;
        QByteArray accept;
    };
    using Answer = tendra::sandbox::UpdateFeed::Answer;
    using Route = std::function<std::optional<Answer>(const Request&)>;

    // The feed is kept by reference and has to outlive the server. One signal may stand for
    // several waiting connections, so the loop takes them until none is left.
    explicit FeedServer(tendra::sandbox::UpdateFeed& feed) : m_feed(feed) {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) serve(socket);
        });
    }
    // No port is given, so the system picks a free one and parallel runs do not collide. `base()`
    // is only meaningful after this has succeeded.
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/prod").arg(m_server.serverPort()); }

    Route route;  // consulted first; nullopt falls through to the feed
    bool announceLength = true;  // false: no Content-Length, the body ends when the connection closes
    // Kept in order of arrival over all connections. Nothing here empties it; tests clear it when
    // they want to count from zero.
    std::vector<Request> requests;

private:
    void serve(QTcpSocket* socket) {
        // The header may arrive in pieces, so the bytes are collected over several `readyRead`
        // signals. The lambda shares ownership, and the buffer goes away with the socket's
        // connection.
        auto buffer = std::make_shared<QByteArray>();
        // The sockets belong to the server object and would otherwise pile up until it is
        // destroyed.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            // The empty line that ends the header has not arrived yet, so wait for more. A request
            // body would not be read; the updater only fetches.
            if (end < 0) return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            // `value()` gives an empty element where a part is missing, so a broken request line
            // leads to an empty method or path and not to an index out of range. From `GET
            // /prod/packages/0.5.0 HTTP/1.1` the parts 0 and 1 are used.
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            const QUrl target(QString::fromLatin1(requestLine.value(1)));
            Request request{target.path(), QUrlQuery(target), {}};
            for (const QByteArray& line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                // Header names are case-insensitive in HTTP, hence the lower case. `lines` was
                // split at the line feed only, and `trimmed` removes the carriage return that is
                // left.
                if (colon > 0 && line.left(colon).trimmed().toLower() == "accept") request.accept = line.mid(colon + 1).trimmed();
            }
            // Recorded before it is answered, so a request that ends in 404 or is taken over by
            // `route` counts as well.
            requests.push_back(request);
            reply(socket, answerFor(QString::fromLatin1(requestLine.value(0)), request));
            // The request is answered; bytes that still arrive must not make the same header match
            // again.
            buffer->clear();
        });
    }

    // Asks the test's own route first, then the feed for paths below /prod, and answers 404 if
    // neither wants the request. A route can therefore replace one answer and leave the others to
    // the feed.
    Answer answerFor(const QString& method, const Request& request) {
        if (route) {
            if (auto answer = route(request)) return *answer;
        }
        if (request.path.startsWith(QLatin1String("/prod/"))) {
            // `mid(5)` cuts off `/prod` but keeps the slash after it: `/prod/packages/0.5.0`
            // becomes `/packages/0.5.0`. The base address is passed along so that the package
            // address in the manifest leads back to this server.
            if (auto answer = m_feed.answer(method, request.path.mid(5), request.query, base())) return *answer;
        }
        return {404, "not found", "text/plain"};
    }

    void reply(QTcpSocket* socket, const Answer& answer) const {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\nConnection: close\r\n";
        // A 204 answer has no body by the rules of HTTP, so type and length are left out.
        if (answer.status != 204) {
            head += "Content-Type: " + answer.contentType + "\r\n";
            // Without a length the client learns the end of the body only from the closing
            // connection, so it cannot know the size in advance.
            if (announceLength) head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        }
        socket->write(head + "\r\n" + answer.body);
        // Closes only after the written bytes have gone out, so the answer is not cut off.
        socket->disconnectFromHost();
    }

    tendra::sandbox::UpdateFeed& m_feed;
    QTcpServer m_server;
};

// Runs complete update checks against the local server. The callbacks given to the updater answer
// from `acceptUpdate` and `launchSucceeds` and write down what they were called with, so no dialog
// opens and no package is executed.
class UpdateFlow : public ::testing::Test {
protected:
    // Listening comes first because every address in `config()` contains the port. A proxy set on
    // the machine could otherwise take the loopback requests, so it is switched off.
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        ASSERT_TRUE(downloads.isValid());
        network.setProxy(QNetworkProxy::NoProxy);
    }

    // Built anew for each check, so a test can change its copy without affecting the next one. The
    // version 0.4.5 set here is the one that the releases published by the tests are measured
    // against.
    Updater::Config config() const {
        Updater::Config config;
        config.manifestTemplate =
            server.base() + QStringLiteral("/get-current-version?target={{target}}&version={{current_version}}&arch={{arch}}");
        config.publicKeySetting = QString::fromStdString(feed.publicKeySetting());
        config.currentVersion = QStringLiteral("0.4.5");
        config.target = QStringLiteral("linux");
        config.downloadDir = downloads.path();
        return config;
    }

    // Runs one check to its end and returns its outcome. Updater and callbacks live only for this
    // call, while what they record stays in the fixture.
    Updater::Outcome check(const Updater::Config& settings) {
        Updater updater(
            network, settings,
            [this](const QString& title, const QString& text) {
                // Title and text are joined with a bar, so that a single string shows both and
                // their order.
                questions.push_back(title + QStringLiteral("|") + text);
                return acceptUpdate;
            },
            [this](const QString& path) {
                // The file is read right here, during the launch, because the updater may delete
                // it as soon as this callback returns false.
                launched.push_back(path);
                QFile file(path);
                launchedBytes.push_back(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
                return launchSucceeds;
            });
        QObject::connect(&updater, &Updater::finished, &updater,
                         [this](Updater::Outcome outcome, const QString&) { signalled.push_back(outcome); });
        auto task = updater.check();
        const Updater::Outcome outcome = QCoro::waitFor(task);
        // `finished` must be emitted exactly once and with the same outcome as the task returns.
        // The list is not cleared here, so a test has to empty `signalled` before it checks a
        // second time.
        EXPECT_EQ(signalled, std::vector<Updater::Outcome>{outcome});
        return outcome;
    }
    Updater::Outcome check() { return check(config()); }

    // Tells whether the updater went as far as the download, whatever the answer to it was.
    bool packageRequested() const {
        for (const auto& request : server.requests) {
            if (request.path.contains(QLatin1String("/packages/"))) return true;
        }
        return false;
    }
    // Hidden files are listed too, so a partial download under a dotted name would not go
    // unnoticed.
    QStringList downloadedFiles() const { return QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden); }

    // Declared before the server, which holds a reference to it, and therefore destroyed after it.
    tendra::sandbox::UpdateFeed feed;
    FeedServer server{feed};
    QNetworkAccessManager network;
    QTemporaryDir downloads;
    // Starts like a shell script but is never run; the launch callback only reads it.
    const QByteArray package = QByteArray("#!/bin/sh\necho installing\n") + QByteArray(200000, 'p');

    bool acceptUpdate = true;
    bool launchSucceeds = true;
    std::vector<QString> questions;
    std::vector<QString> launched;
    std::vector<QByteArray> launchedBytes;
    std::vector<Updater::Outcome> signalled;
};

TEST_F(UpdateFlow, NothingNewerMeansUpToDateWithoutAQuestion) {
    struct Case {
        const char* name;
        const char* published;  // nullptr: withdrawn
    };
    // The last row relies on the order of pre-releases: 0.4.5-beta.1 comes before 0.4.5 and so is
    // not an update.
    for (const Case& c : {Case{"no release", nullptr}, Case{"same version", "0.4.5"}, Case{"older version", "0.4.4"},
                          Case{"pre-release of the running version", "0.4.5-beta.1"}}) {
        SCOPED_TRACE(c.name);
        if (c.published) {
            feed.publish(c.published, "notes", package);
        } else {
            feed.withdraw();
        }
        EXPECT_EQ(check(), Updater::Outcome::UpToDate);
        // `check()` expects to find only its own signal in the list.
        signalled.clear();
    }
    // Checked after the loop, since questions and requests have been collected over all rows.
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(packageRequested());
    ASSERT_FALSE(server.requests.empty());
    // Shows the template as it arrives at the server, with the three placeholders filled in from
    // the configuration and the system.
    const auto& first = server.requests.front();
    EXPECT_EQ(first.path, QStringLiteral("/prod/get-current-version"));
    EXPECT_EQ(first.query.queryItemValue(QStringLiteral("target")), QStringLiteral("linux"));
    EXPECT_EQ(first.query.queryItemValue(QStringLiteral("version")), QStringLiteral("0.4.5"));
    EXPECT_EQ(first.query.queryItemValue(QStringLiteral("arch")), QStringLiteral("x86_64"));
}

TEST_F(UpdateFlow, ManifestOfferingNoNewerVersionIsIgnored) {
    // A service that answers with a manifest rather than 204 for the running version.
    feed.publish("0.4.5", "same", package);
    // Replaces only the manifest answer. Other paths fall through to the feed, where a package
    // with this version is in fact published.
    server.route = [this](const FeedServer::Request& request) -> std::optional<FeedServer::Answer> {
        if (!request.path.endsWith(QLatin1String("get-current-version"))) return std::nullopt;
        // The fields are complete, signature included, so the manifest parses and only the
        // updater's own comparison of versions can stop the update.
        const QByteArray body = R"({"version":"0.4.5","notes":"","pub_date":"","url":")" + server.base().toUtf8() +
                                R"(/packages/0.4.5","signature":"eA=="})";
        return FeedServer::Answer{200, body, "application/json"};
    };
    EXPECT_EQ(check(), Updater::Outcome::UpToDate);
    EXPECT_TRUE(questions.empty());
}

TEST_F(UpdateFlow, AcceptedSignedPackageIsStoredAndLaunched) {
    // Both manifest forms must lead to the same result, down to the file name and the number of
    // requests.
    for (const bool platformsForm : {false, true}) {
        SCOPED_TRACE(platformsForm ? "platforms form" : "top-level form");
        feed.publish("0.5.0", "- Faster printing", package, platformsForm);
        // The fixture lives for the whole test, so the records of the first round are removed
        // before the second is counted.
        questions.clear();
        launched.clear();
        launchedBytes.clear();
        signalled.clear();
        server.requests.clear();

        EXPECT_EQ(check(), Updater::Outcome::Installed);

        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0], tendra::updateQuestionTitle(QStringLiteral("Tendra POS")) + QStringLiteral("|") +
                                    tendra::updateQuestionText(QStringLiteral("Tendra POS"), QStringLiteral("0.5.0"),
                                                               QStringLiteral("0.4.5"), QStringLiteral("- Faster printing")));
        ASSERT_EQ(launched.size(), 1u);
        // The whole content is compared at the moment of launching, so the file must be completely
        // written by then.
        EXPECT_EQ(launchedBytes[0], package);
        const QFileInfo file(launched[0]);
        // Equal to the download folder itself, so no subfolder was made from parts of the address.
        EXPECT_EQ(file.absolutePath(), QDir(downloads.path()).absolutePath());
        EXPECT_EQ(file.fileName(), QStringLiteral("tendra-pos-update-0.5.0"));
        // One request for the manifest and one for the package: no retry and no second look at the
        // manifest.
        ASSERT_EQ(server.requests.size(), 2u);
        EXPECT_EQ(server.requests[1].path, QStringLiteral("/prod/packages/0.5.0"));
        // The download asks for binary data; the manifest request is not checked for its header
        // here.
        EXPECT_EQ(server.requests[1].accept, QByteArray("application/octet-stream"));
    }
}

TEST_F(UpdateFlow, DeclinedUpdateDownloadsNothing) {
    feed.publish("0.5.0", "notes", package);
    // The question callback will answer no; the package must not be fetched before the answer is
    // known.
    acceptUpdate = false;
    EXPECT_EQ(check(), Updater::Outcome::Declined);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_FALSE(packageRequested());
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(downloadedFiles().isEmpty());
}

TEST_F(UpdateFlow, UntrustedPackageIsNeitherKeptNorLaunched) {
    const minisign::SecretKey otherSecret = minisign::generateKeyPair().second;
    minisign::SecretKey forged = otherSecret;
    // Gives the foreign key the id of the feed's key. The updater then finds a matching id and has
    // to rely on the signature itself.
    forged.keyId = minisign::parsePublicKeySetting(feed.publicKeySetting())->keyId;

    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // The first two rows publish a package signed with a foreign key, one in each manifest form.
    // The last two leave the manifest as it is and change only the answer for the package, so the
    // signature in the manifest is good but what arrives does not match it or is missing.
    const Case cases[] = {
        {"signed with another key", [&] { feed.publish("0.5.0", "n", package, false, &otherSecret); }},
        {"another key claiming the feed's key id", [&] { feed.publish("0.5.0", "n", package, true, &forged); }},
        {"package altered on the way",
         [&] {
             feed.publish("0.5.0", "n", package);
             server.route = [this](const FeedServer::Request& request) -> std::optional<FeedServer::Answer> {
                 // The manifest still comes from the feed, so the signature belongs to the
                 // unaltered package.
                 if (!request.path.contains(QLatin1String("/packages/"))) return std::nullopt;
                 return FeedServer::Answer{200, package + "; rm -rf ~", "application/octet-stream"};
             };
         }},
        {"package missing",
         [&] {
             feed.publish("0.5.0", "n", package);
             server.route = [](const FeedServer::Request& request) -> std::optional<FeedServer::Answer> {
                 if (!request.path.contains(QLatin1String("/packages/"))) return std::nullopt;
                 return FeedServer::Answer{404, "gone", "text/plain"};
             };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A route from the row before must not reach into this one; `arrange` sets a new one where
        // it is needed.
        server.route = nullptr;
        signalled.clear();
        c.arrange();
        EXPECT_EQ(check(), Updater::Outcome::Failed);
        // Proves that the failure came with the download or after it. A check that stopped earlier
        // would also leave no file and would make the next lines meaningless.
        EXPECT_TRUE(packageRequested());
        EXPECT_TRUE(launched.empty());
        EXPECT_TRUE(downloadedFiles().isEmpty()) << downloadedFiles().join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(UpdateFlow, InstallerThatDoesNotStartLeavesNoFile) {
    feed.publish("0.5.0", "n", package);
    launchSucceeds = false;
    EXPECT_EQ(check(), Updater::Outcome::Failed);
    // The launch was tried once, so the file had existed by then and was removed because of the
    // failed start.
    EXPECT_EQ(launched.size(), 1u);
    EXPECT_TRUE(downloadedFiles().isEmpty());
}

TEST_F(UpdateFlow, PackageAddressDoesNotShapeTheFilePath) {
    feed.publish("0.5.0", "n", package);
    server.route = [this](const FeedServer::Request& request) -> std::optional<FeedServer::Answer> {
        if (request.path.endsWith(QLatin1String("get-current-version"))) {
            // Starts from the feed's real answer and exchanges only the package address, so
            // version and signature still match the package and the update goes through.
            auto answer = feed.answer(QStringLiteral("GET"), QStringLiteral("/get-current-version"), request.query, server.base());
            const QByteArray hostile = server.base().toUtf8() + "/packages/..%2F..%2F..%2Fevil/tendra.exe";
            answer->body.replace(QByteArray(server.base().toUtf8() + "/packages/0.5.0"), hostile);
            return answer;
        }
        // Every other path gets the package, because the updater will ask for the odd address and
        // the feed does not know it.
        return FeedServer::Answer{200, package, "application/octet-stream"};
    };
    EXPECT_EQ(check(), Updater::Outcome::Installed);
    ASSERT_EQ(launched.size(), 1u);
    // The escaped slashes in the address, once decoded, would climb out of the folder; the file
    // has to lie directly in it all the same.
    EXPECT_EQ(QFileInfo(launched[0]).absolutePath(), QDir(downloads.path()).absolutePath());
    // The name is built from a fixed prefix and the version in the manifest. Only the ending
    // `.exe` is taken from the address.
    EXPECT_EQ(QFileInfo(launched[0]).fileName(), QStringLiteral("tendra-pos-update-0.5.0.exe"));
}

TEST_F(UpdateFlow, FailuresBeforeTheQuestionAskNothing) {
    // Listening for a moment yields a port that was free just now; after closing it nothing
    // answers there, and the connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    feed.publish("0.5.0", "n", package);
    // `configure` changes the configuration, `route` the answers, and either may be empty.
    // `reachesServer` says whether the server should see a request at all.
    struct Case {
        const char* name;
        std::function<void(Updater::Config&)> configure;
        FeedServer::Route route;
        bool reachesServer;
        bool announceLength = true;
    };
    // Makes a route that gives this answer for the manifest and leaves other paths to the feed.
    // The answer is captured by value, because the route is stored in the table and used after
    // this call has ended.
    const auto manifestAnswer = [this](FeedServer::Answer answer) {
        return [this, answer](const FeedServer::Request& request) -> std::optional<FeedServer::Answer> {
            if (request.path.endsWith(QLatin1String("get-current-version"))) return answer;
            return std::nullopt;
        };
    };
    // A missing or unusable key, or an address that is not http, has to stop the check before
    // anything is sent. Of the two oversized manifests the first announces its length, while the
    // second does not and can only be noticed by counting the bytes as they arrive. In the last
    // row the manifest itself is fine and the package address is refused.
    const Case cases[] = {
        {"connection refused",
         [&](Updater::Config& c) {
             c.manifestTemplate = QStringLiteral("http://127.0.0.1:%1/prod/get-current-version?version={{current_version}}")
                                      .arg(closedPort);
         },
         nullptr, false},
        {"no public key configured", [](Updater::Config& c) { c.publicKeySetting.clear(); }, nullptr, false},
        {"unusable public key", [](Updater::Config& c) { c.publicKeySetting = QStringLiteral("bm90IGEga2V5"); }, nullptr,
         false},
        {"manifest address not http", [](Updater::Config& c) { c.manifestTemplate = QStringLiteral("file:///etc/passwd"); },
         nullptr, false},
        {"server error", nullptr, manifestAnswer({500, "boom", "text/plain"}), true},
        {"manifest not JSON", nullptr, manifestAnswer({200, "<html>maintenance</html>", "text/html"}), true},
        {"manifest larger than the cap", nullptr,
         manifestAnswer({200, QByteArray(Updater::kMaxManifestBytes + 4096, ' '), "application/json"}), true},
        {"manifest larger than the cap, length not announced", nullptr,
         manifestAnswer({200, QByteArray(Updater::kMaxManifestBytes + 4096, ' '), "application/json"}), true, false},
        {"package address not http", nullptr,
         manifestAnswer({200, R"({"version":"0.5.0","url":"file:///bin/sh","signature":"eA=="})", "application/json"}),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.requests.clear();
        // Both settings are assigned for every row, so that nothing carries over from the one
        // before.
        server.route = c.route;
        server.announceLength = c.announceLength;
        signalled.clear();
        Updater::Config settings = config();
        // Rows without a change to the configuration hold an empty function, and calling that
        // would throw.
        if (c.configure) c.configure(settings);
        EXPECT_EQ(check(settings), Updater::Outcome::Failed);
        EXPECT_EQ(!server.requests.empty(), c.reachesServer);
        // The release in the feed is newer and could be fetched, so a check that went on in spite
        // of the failure would show up here.
        EXPECT_FALSE(packageRequested());
    }
    // The three records have been collected over all rows, so one check after the loop covers them
    // together.
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(downloadedFiles().isEmpty());
}

TEST(UpdateFeedAnswers, ServesManifestPackagesAndNothingElse) {
    tendra::sandbox::UpdateFeed feed;
    // Only used as text to build addresses from. The feed is called directly here and nothing
    // connects to this port.
    const QString base = QStringLiteral("http://127.0.0.1:9/prod");
    const QUrlQuery older(QStringLiteral("target=windows&version=0.4.5&arch=x86_64"));
    // The last argument chooses the platforms form, so the parser below has to find the entry for
    // windows in it.
    feed.publish("0.5.0", "n", "bytes", true);

    const auto manifest = feed.answer(QStringLiteral("GET"), QStringLiteral("/get-current-version"), older, base);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->status, 200);
    QString error;
    const auto release = tendra::parseManifest(manifest->body, QStringLiteral("windows"), QStringLiteral("x86_64"), &error);
    ASSERT_TRUE(release.has_value()) << error.toStdString();
    EXPECT_EQ(release->url, base + QStringLiteral("/packages/0.5.0"));
    const auto key = minisign::parsePublicKeySetting(feed.publicKeySetting());
    ASSERT_TRUE(key.has_value());
    // Closes the circle between feed and updater: the key that the feed gives out accepts the
    // signature in the manifest that the feed answers with.
    EXPECT_EQ(minisign::verify("bytes", release->signature.toStdString(), *key), Verdict::Valid);

    struct Case {
        const char* name;
        QString method;
        QString path;
        QUrlQuery query;
        int status;  // 0: not the feed's path
    };
    // The running version is compared with the published 0.5.0: an equal one and `v0.6` both get
    // 204, the prefix being allowed. A request without a version is a client error, 400, and not
    // treated as an old version. Paths that are not the feed's give no answer, so `FeedServer` can
    // go on to its own 404.
    const Case cases[] = {
        {"package", "GET", "/packages/0.5.0", {}, 200},
        {"other version's package", "GET", "/packages/0.4.0", {}, 404},
        {"package path escape", "GET", "/packages/../../etc/passwd", {}, 404},
        {"running the published version", "GET", "/get-current-version",
         QUrlQuery(QStringLiteral("target=windows&version=0.5.0&arch=x86_64")), 204},
        {"running a newer version", "GET", "/get-current-version",
         QUrlQuery(QStringLiteral("target=windows&version=v0.6&arch=x86_64")), 204},
        {"missing version", "GET", "/get-current-version", QUrlQuery(QStringLiteral("target=windows&arch=x86_64")), 400},
        {"wrong method", "POST", "/get-current-version", older, 405},
        {"not the feed's", "GET", "/graphql", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = feed.answer(c.method, c.path, c.query, base);
        if (c.status == 0) {
            // No answer is different from a 404 answer: the feed does not claim this path.
            EXPECT_FALSE(answer.has_value());
            continue;
        }
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, c.status);
    }
    EXPECT_EQ(feed.answer(QStringLiteral("GET"), QStringLiteral("/packages/0.5.0"), {}, base)->body, QByteArray("bytes"));

    feed.withdraw();
    // The same query that received a manifest before now gets 204, so a withdrawn release looks
    // like being up to date and not like an error.
    EXPECT_EQ(feed.answer(QStringLiteral("GET"), QStringLiteral("/get-current-version"), older, base)->status, 204);
    // The package goes together with the release, so a client that still has the old manifest
    // cannot fetch it any more.
    EXPECT_EQ(feed.answer(QStringLiteral("GET"), QStringLiteral("/packages/0.5.0"), {}, base)->status, 404);
}

}  // namespace
