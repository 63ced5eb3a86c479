/*
 * Checks three small helpers on their own: folding text to lower case without accents, making
 * unique ids, and the SQLite wrapper. The database test runs in order on one in-memory table,
 * whose six rows serve the pattern searches and then the rollback check.
 */
#include "core/Ids.h"
#include "core/Sqlite.h"
#include "core/TextFold.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

TEST(TextFold, RemovesAccentsAndLowersCase) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // "ß" stays because it is a letter of its own, not a base letter with an accent. "ñ" does
    // become "n", so words differing only in that fold to the same text.
    const Case cases[] = {
        {"Canción Ñandú", "cancion nandu"}, {"CAFÉ", "cafe"},        {"über straße", "uber straße"},
        {"ABC-123", "abc-123"},             {"", ""},                {"piña colada ñ", "pina colada n"},
        {"A\u0301rbol", "arbol"},  // already decomposed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(tendra::foldText(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
    }
}

TEST(Ids, UuidAndUlidHaveTheirFormsAndDoNotRepeat) {
    // The fixed 4 is the UUID version (random), and [89ab] is its variant digit.
    const QRegularExpression uuidForm(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    // The ULID alphabet leaves out I, L, O and U; the first 10 of the 26 characters hold the time.
    const QRegularExpression ulidForm(QStringLiteral("^[0-9A-HJKMNP-TV-Z]{26}$"));
    QSet<QString> seen;
    for (int i = 0; i < 500; ++i) {
        const QString uuid = tendra::ids::uuid();
        const QString ulid = tendra::ids::ulid(1'767'225'600'000 + i);
        ASSERT_TRUE(uuidForm.match(uuid).hasMatch()) << uuid.toStdString();
        ASSERT_TRUE(ulidForm.match(ulid).hasMatch()) << ulid.toStdString();
        seen.insert(uuid);
        seen.insert(ulid);
    }
    EXPECT_EQ(seen.size(), 1000);
    // The time part sorts as text.
    EXPECT_LT(tendra::ids::ulid(1000).left(10), tendra::ids::ulid(2000).left(10));
    // The time part is padded to a fixed width, without which comparing ids as text would not
    // follow time.
    EXPECT_EQ(tendra::ids::ulid(0).left(10), QStringLiteral("0000000000"));
}

TEST(Sqlite, BoundParametersAndEscapedLikePatternsMatchLiterally) {
    tendra::sql::Database db;
    db.open(QStringLiteral(":memory:"));
    db.exec("CREATE TABLE t (name TEXT)");
    auto insert = db.prepare("INSERT INTO t (name) VALUES (?)");
    for (const char* name : {"50% off", "500 off", "a_b", "axb", "x'); DROP TABLE t; --", "back\\slash"}) {
        // The same statement is bound again on each turn, so run() has to leave it ready for
        // reuse.
        insert.bind(1, name).run();
    }
    auto count = [&](const std::string& pattern) {
        auto stmt = db.prepare("SELECT COUNT(*) FROM t WHERE name LIKE ? ESCAPE '\\'");
        stmt.bind(1, "%" + tendra::sql::escapeLike(pattern) + "%");
        stmt.step();
        return stmt.int64(0);
    };
    // Unescaped, the percent sign would also match "500 off" and give 2; likewise "a_b" would
    // match "axb".
    EXPECT_EQ(count("50%"), 1);
    EXPECT_EQ(count("a_b"), 1);
    EXPECT_EQ(count("DROP TABLE"), 1);
    EXPECT_EQ(count("k\\s"), 1);
    // An unknown table is reported by prepare itself, before any step.
    EXPECT_THROW(db.prepare("SELECT * FROM missing"), tendra::sql::Error);

    {
        tendra::sql::Transaction tx(db);
        db.exec("DELETE FROM t");
        // Left without commit: rolled back.
    }
    auto all = db.prepare("SELECT COUNT(*) FROM t");
    all.step();
    // All six inserted rows are back, including the one that holds SQL text.
    EXPECT_EQ(all.int64(0), 6);
}
