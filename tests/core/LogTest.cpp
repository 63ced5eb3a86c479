/*
 * Exercises the masking of tokens in log text, first by calling redact() on plain strings and then
 * by logging a URL to a real file and reading it back. Registered secrets and the installed log
 * path outlast the call that sets them, so the tests that set them also undo them.
 */
#include "core/Log.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

using tendra::log::redact;

TEST(LogRedaction, TokenValuesNeverSurvive) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // The rows show both sides of the match. The name counts in upper case and after a hyphen, but
    // accesstoken, csrf_token and the bare word in a sentence are left alone. The scheme word
    // Basic stays readable and only what follows it is masked.
    const Case cases[] = {
        {"tendra-pos://open?token=abc123&tendra-auth-token=xyz789", "tendra-pos://open?token=***&tendra-auth-token=***"},
        {"GET https://api.example.test/v1/items?token=s3cr%2Bt&limit=30", "GET https://api.example.test/v1/items?token=***&limit=30"},
        {"headers {\"token\":\"Basic c2VjcmV0\",\"x\":1}", "headers {\"token\":\"Basic ***\",\"x\":1}"},
        {"token: Basic c2VjcmV0", "token: Basic ***"},
        {"TOKEN=UPPER", "TOKEN=***"},
        {"the token expired", "the token expired"},
        {"accesstoken=keep&csrf_token=keep", "accesstoken=keep&csrf_token=keep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(redact(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
    }
}

TEST(LogRedaction, RegisteredSecretsAreRedactedAnywhere) {
    tendra::log::registerSecret(QStringLiteral("tok/en+value"));
    EXPECT_EQ(redact(QStringLiteral("failed for tok/en+value in body")), QStringLiteral("failed for *** in body"));
    // Registering the raw secret also covers its percent-encoded form, in which / is %2F and + is
    // %2B; a search for the raw text would miss it.
    EXPECT_EQ(redact(QStringLiteral("path=tok%2Fen%2Bvalue")), QStringLiteral("path=***"));
    tendra::log::clearSecrets();
}

TEST(LogFile, TokenNeverReachesTheLogFile) {
    tendra::test::TempDir dir;
    const QString path = dir.file(QStringLiteral("diagnostic.log"));
    tendra::log::install(path);
    const QUrl url(QStringLiteral("tendra-pos://open?token=SESSIONVALUE1&tendra-auth-token=AUTHVALUE2"));
    // The same URL is logged through QUrl's debug output and as plain text, since the two take
    // different ways into the message.
    qWarning() << "scheme request" << url;
    qInfo("request %s", qPrintable(url.toString()));
    tendra::log::install(QString());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    // Shows that the line was really written; an empty file would pass the two checks for absence
    // below.
    EXPECT_TRUE(contents.contains("scheme request"));
    EXPECT_FALSE(contents.contains("SESSIONVALUE1"));
    EXPECT_FALSE(contents.contains("AUTHVALUE2"));
    EXPECT_TRUE(contents.contains("token=***"));
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                     QFileDevice::WriteOther),
              QFileDevice::Permissions())
        << "the log is readable by its user only";
}
