#include "sandbox/Sandbox.h"

#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <gtest/gtest.h>

TEST(Sandbox, AnswersTheHealthCheckOnLoopback) {
    tendra::sandbox::Sandbox sandbox;
    ASSERT_TRUE(sandbox.start());
    EXPECT_NE(sandbox.port(), 0);
    EXPECT_EQ(sandbox.baseUrl().host(), QStringLiteral("127.0.0.1"));

    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(sandbox.baseUrl().resolved(QUrl(QStringLiteral("/health")))));
    ASSERT_TRUE(tendra::test::waitFor([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_TRUE(reply->readAll().contains("\"ok\""));
    reply->deleteLater();
}
