/*
 * Tests the settings store together with its file-based secret store: what survives reopening,
 * which file a value ends up in, which changes are announced, and what happens when the settings
 * file cannot be opened. Callers use one interface for ordinary values and tokens, and the store
 * sends the tokens to the secret store. Several tests therefore look at the files directly as well
 * as through the store.
 */
#include "core/SecretStore.h"
#include "core/SettingsStore.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

using tendra::FileSecretStore;
using tendra::SettingsStore;

namespace {

struct Profile {
    tendra::test::TempDir dir;
    QString settingsPath() const { return dir.file(QStringLiteral("settings.sqlite")); }
    QString secretsPath() const { return dir.file(QStringLiteral("secrets.json")); }
    // Each call builds a new store over the same two files, so calling it again acts as a restart
    // of the program.
    std::unique_ptr<SettingsStore> open() const {
        return std::make_unique<SettingsStore>(settingsPath(), std::make_unique<FileSecretStore>(secretsPath()));
    }
};

QByteArray readAll(const QString& path) {
    QByteArray out;
    // SQLite in write-ahead mode can keep recent changes in the -wal file, so looking at the main
    // file alone could miss a token written there. A file that does not exist adds nothing.
    for (const QString& file : {path, path + QStringLiteral("-wal")}) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) out += f.readAll();
    }
    return out;
}

}  // namespace

TEST(SettingsStore, ValuesSurviveReopenAndClearRemovesEverything) {
    Profile profile;
    {
        auto settings = profile.open();
        EXPECT_TRUE(settings->isPersistent());
        settings->setValue(SettingsStore::kStation, QStringLiteral("{\"id\":\"3\"}"));
        settings->setValue(SettingsStore::kToken, QStringLiteral("session-token-1"));
        settings->setValue(SettingsStore::kAuthToken, QStringLiteral("auth-token-2"));
        settings->setValue(SettingsStore::kStation, QStringLiteral("{\"id\":\"4\"}"));
    }
    // The first store is destroyed at the end of the block above, so these values come from disk.
    // The station was written twice, and the later value counts.
    auto settings = profile.open();
    EXPECT_EQ(settings->value(SettingsStore::kStation), QStringLiteral("{\"id\":\"4\"}"));
    EXPECT_EQ(settings->value(SettingsStore::kToken), QStringLiteral("session-token-1"));
    EXPECT_EQ(settings->value(SettingsStore::kAuthToken), QStringLiteral("auth-token-2"));
    EXPECT_FALSE(settings->value(SettingsStore::kGlobalState).has_value());

    QSignalSpy spy(settings.get(), &SettingsStore::changed);
    settings->clear();
    // Clearing sends one signal for the whole store, not one for each key.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(settings->keys().isEmpty());
    EXPECT_FALSE(settings->value(SettingsStore::kToken).has_value());

    // A fresh store shows that the files were emptied, not just the values held in memory.
    auto reopened = profile.open();
    EXPECT_TRUE(reopened->keys().isEmpty());
}

TEST(SettingsStore, TokensStayOutOfTheSettingsFileAndTheFallbackIsUserOnly) {
    Profile profile;
    auto settings = profile.open();
    settings->setValue(SettingsStore::kToken, QStringLiteral("VERY-SECRET-SESSION"));
    settings->setValue(SettingsStore::kAuthToken, QStringLiteral("VERY-SECRET-AUTH"));
    settings->setValue(SettingsStore::kSettings, QStringLiteral("{}"));

    const QByteArray settingsBytes = readAll(profile.settingsPath());
    EXPECT_FALSE(settingsBytes.contains("VERY-SECRET-SESSION"));
    EXPECT_FALSE(settingsBytes.contains("VERY-SECRET-AUTH"));
    // Finding the token here proves that it was saved, so its absence above is not due to a lost
    // write.
    EXPECT_TRUE(readAll(profile.secretsPath()).contains("VERY-SECRET-SESSION"));

    const auto permissions = QFile::permissions(profile.secretsPath());
    // Only the group and other bits are kept by the mask, so the result is empty whatever the
    // owner may do.
    EXPECT_EQ(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                             QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_EQ(QFile::permissions(profile.settingsPath()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
}

TEST(SettingsStore, ChangeNotificationNamesTheKey) {
    Profile profile;
    auto settings = profile.open();
    QSignalSpy spy(settings.get(), &SettingsStore::changed);
    settings->setValue(SettingsStore::kLastSyncDatetime, QStringLiteral("2026-01-01"));
    settings->remove(SettingsStore::kLastSyncDatetime);
    settings->setValue(SettingsStore::kToken, QStringLiteral("t0k3n-value"));
    // Removing a key is announced just like setting it, and a token kept in the secret store is
    // announced too.
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toString(), SettingsStore::kLastSyncDatetime);
    EXPECT_EQ(spy.at(1).at(0).toString(), SettingsStore::kLastSyncDatetime);
    EXPECT_EQ(spy.at(2).at(0).toString(), SettingsStore::kToken);
    EXPECT_FALSE(settings->contains(SettingsStore::kLastSyncDatetime));
}

TEST(SettingsStore, UnopenableFileStillGivesAWorkingStore) {
    Profile profile;
    // A directory where the file should be: SQLite cannot open it.
    QDir().mkpath(profile.settingsPath());
    auto settings = profile.open();
    // The store reports that it will not persist but goes on answering from what was set, so
    // callers need no separate path for this case.
    EXPECT_FALSE(settings->isPersistent());
    settings->setValue(SettingsStore::kStation, QStringLiteral("1"));
    EXPECT_EQ(settings->value(SettingsStore::kStation), QStringLiteral("1"));
}
