/*
 * Checks how a language code leads to a displayed text. chooseDictionary turns the code into a
 * dictionary name, setActive or init makes it the active one, and text() looks a key up in it,
 * then in its base language, then falls back to the default given by the caller. replaceAndParse
 * is tested separately: it fills the place holders of a text with values. Most tests use their own
 * Texts object; the window title test uses the shared instance.
 */
#include "core/Texts.h"

#include <gtest/gtest.h>

using tendra::replaceAndParse;
using tendra::Texts;
using tendra::TextValue;

// An exact, case-sensitive match with a known name wins. Otherwise the part before the underscore
// decides: "en" gives English, and anything else, including an empty code, gives Spanish.
TEST(Texts, DictionaryChoice) {
    struct Case {
        const char* language;
        const char* dictionary;
    };
    // "en_ES" is no known pair but starts with "en", so it gives "en". "EN_US" gives "es", because
    // "EN" in capitals is not recognised as English.
    const Case cases[] = {
        {"es_CO", "es_CO"}, {"es_XX", "es"}, {"pt_BR", "es"}, {"es", "es"},       {"en_US", "en_US"},
        {"", "es"},         {"en", "en"},    {"en_ES", "en"}, {"es_ES", "es_ES"}, {"es_CO_x", "es"},
        {"es_co", "es"},    {"EN_US", "es"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(Texts::chooseDictionary(QString::fromUtf8(c.language)), QString::fromUtf8(c.dictionary));
    }
}

TEST(Texts, OverlayFallsBackToItsBaseThenToTheCallSiteDefault) {
    Texts texts;
    // Only openShift is in both Spanish dictionaries and only sell is in the English one, so each
    // lookup below can be satisfied from one place only.
    texts.registerDictionary(QStringLiteral("es"), {{QStringLiteral("openShift"), QStringLiteral("Abrir turno")},
                                                    {QStringLiteral("sell"), QStringLiteral("vender")}});
    texts.registerDictionary(QStringLiteral("es_ES"), {{QStringLiteral("openShift"), QStringLiteral("Abrir caja")}});
    texts.registerDictionary(QStringLiteral("en"), {{QStringLiteral("sell"), QStringLiteral("sell")}});

    texts.setActive(Texts::chooseDictionary(QStringLiteral("es_ES")));
    EXPECT_EQ(texts.text(QStringLiteral("openShift")), QStringLiteral("Abrir caja"));
    // es_ES has no sell, so the lookup goes on to "es", the part of the name before the
    // underscore.
    EXPECT_EQ(texts.text(QStringLiteral("sell")), QStringLiteral("vender"));
    EXPECT_EQ(texts.text(QStringLiteral("missing"), QStringLiteral("por defecto")), QStringLiteral("por defecto"));

    // The name is chosen without regard to what this object has registered, so the active
    // dictionary may not exist; lookups then go straight to the base "en".
    texts.setActive(Texts::chooseDictionary(QStringLiteral("en_US")));  // no en_US registered here
    EXPECT_EQ(texts.text(QStringLiteral("sell")), QStringLiteral("sell"));
    EXPECT_EQ(texts.text(QStringLiteral("openShift"), QStringLiteral("Open shift")), QStringLiteral("Open shift"))
        << "English never falls back to Spanish";
}

TEST(Texts, CompiledDictionariesAreLoadedAndOverlaysApply) {
    Texts texts;
    // init loads the compiled dictionaries and also runs the language code through the same
    // choice, as "pt_BR" ending up as "es" shows below.
    texts.init(QStringLiteral("es_ES"));
    ASSERT_TRUE(texts.dictionaries().contains(QStringLiteral("es")));
    EXPECT_EQ(texts.active(), QStringLiteral("es_ES"));
    EXPECT_EQ(texts.text(QStringLiteral("TendraPOS")), QStringLiteral("TPV"));
    EXPECT_EQ(texts.text(QStringLiteral("openShift")), QStringLiteral("Abrir caja"));
    EXPECT_EQ(texts.text(QStringLiteral("syncInvoices")), QStringLiteral("Sincronizar ventas")) << "from the base";

    // Calling init again on the same object switches the language; nothing from es_ES stays
    // active.
    texts.init(QStringLiteral("es_CO"));
    EXPECT_EQ(texts.text(QStringLiteral("TendraPOS")), QStringLiteral("Punto de Venta"));
    EXPECT_EQ(texts.text(QStringLiteral("saleTicket")), QStringLiteral("documento"));

    texts.init(QStringLiteral("pt_BR"));
    EXPECT_EQ(texts.active(), QStringLiteral("es"));
    EXPECT_EQ(texts.text(QStringLiteral("saleTicket")), QStringLiteral("Factura"));
}

TEST(Texts, ShippedDictionariesAreCompleteAndConsistent) {
    Texts texts;
    texts.init(QStringLiteral("es"));
    // List equality depends on order, so dictionaries() must return the names sorted, and a new
    // dictionary needs its entry here at the sorted place.
    const QStringList expected = {QStringLiteral("en"),    QStringLiteral("en_CO"), QStringLiteral("en_CR"), QStringLiteral("en_DO"),
                                  QStringLiteral("en_MX"), QStringLiteral("en_PA"), QStringLiteral("en_PE"), QStringLiteral("en_US"),
                                  QStringLiteral("es"),    QStringLiteral("es_AR"), QStringLiteral("es_CO"), QStringLiteral("es_CR"),
                                  QStringLiteral("es_DO"), QStringLiteral("es_ES"), QStringLiteral("es_MX"), QStringLiteral("es_PA"),
                                  QStringLiteral("es_PE"), QStringLiteral("es_US")};
    EXPECT_EQ(texts.dictionaries(), expected);

    // Both key lists are sorted first so that only their content is compared, not the order in
    // which keys() returns them.
    QStringList spanish = texts.keys(QStringLiteral("es"));
    QStringList english = texts.keys(QStringLiteral("en"));
    spanish.sort();
    english.sort();
    // Without a minimum, two empty lists would compare equal and the check below would pass on
    // dictionaries that failed to load.
    ASSERT_GT(spanish.size(), 500);
    EXPECT_EQ(spanish, english) << "every Spanish key has its English text";

    // An overlay only changes keys its base has, and keeps the place holders of the base text.
    for (const QString& name : expected) {
        const qsizetype underscore = name.indexOf(QLatin1Char('_'));
        // "es" and "en" are bases themselves and have nothing to be compared with.
        if (underscore < 0) continue;
        const QString base = name.left(underscore);
        // A separate object is switched back and forth between base and overlay, while texts only
        // supplies the key lists.
        Texts overlay;
        overlay.init(QStringLiteral("es"));
        overlay.setActive(base);
        for (const QString& key : texts.keys(name)) {
            SCOPED_TRACE((name + QLatin1Char(' ') + key).toStdString());
            // The marker comes back only when the base lacks the key. Its leading control
            // character keeps it from equalling a real text, and the escape ends at "m", which is
            // not a hex digit.
            const QString baseText = overlay.text(key, QStringLiteral("\x01missing"));
            EXPECT_NE(baseText, QStringLiteral("\x01missing"));
            overlay.setActive(name);
            // Callers pass the same values whatever the language, so an overlay with fewer place
            // holders would lose a value and one with more would show a gap.
            EXPECT_EQ(overlay.text(key).count(QStringLiteral("{}")), baseText.count(QStringLiteral("{}")));
            // The next key has to be read from the base again; left on the overlay, baseText would
            // be the overlay's own text.
            overlay.setActive(base);
        }
    }
}

// Each place holder takes the next value in turn. Plain values are HTML-escaped, while markup in
// the text itself or in a TextValue::markup value passes through.
TEST(ReplaceAndParse, FillsLeftToRightInOnePassAndEscapesPlainValues) {
    struct Case {
        const char* what;
        QString text;
        QList<TextValue> values;
        QString expected;
    };
    // In "{} y {}" with the values "{}" and "x", searching again from the start after each step
    // would put "x" into the inserted braces; a single pass leaves them and fills the second. A
    // missing value leaves the text around it alone, so "1 de " keeps its trailing space.
    const Case cases[] = {
        {"two values", QStringLiteral("Puedes vender máximo {} {}"), {3, "combos"},
         QStringLiteral("Puedes vender máximo 3 combos")},
        {"missing value is empty", QStringLiteral("{} de {}"), {1}, QStringLiteral("1 de ")},
        {"extra values are ignored", QStringLiteral("hola {}"), {"a", "b"}, QStringLiteral("hola a")},
        {"a value holding {} is not filled again", QStringLiteral("{} y {}"), {"{}", "x"}, QStringLiteral("{} y x")},
        {"plain values are escaped", QStringLiteral("cliente {}"), {"<b>Ana & Co</b>"},
         QStringLiteral("cliente &lt;b&gt;Ana &amp; Co&lt;/b&gt;")},
        {"markup built by the caller is kept", QStringLiteral("ver {}"), {TextValue::markup(QStringLiteral("<b>3</b>"))},
         QStringLiteral("ver <b>3</b>")},
        {"the dictionary's own markup is kept", QStringLiteral("código <b>{}</b>"), {1234},
         QStringLiteral("código <b>1234</b>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(replaceAndParse(c.text, c.values), c.expected);
    }
    // The third argument replaces "{}" as the place holder. It is matched whole, so both pairs of
    // braces disappear along with the word.
    EXPECT_EQ(replaceAndParse(QStringLiteral("code {{code}}"), {4321}, QStringLiteral("{{code}}")),
              QStringLiteral("code 4321"));
}

TEST(Texts, WindowTitleIsProductNameAndTheTendraPOSText) {
    // windowTitle() takes no argument and reads the shared instance, so the language has to be set
    // there. The instance is left on "es" when the test ends.
    Texts& texts = Texts::instance();
    texts.init(QStringLiteral("es_ES"));
    EXPECT_EQ(tendra::windowTitle(), QStringLiteral("Tendra TPV"));
    texts.init(QStringLiteral("es"));
    EXPECT_EQ(tendra::windowTitle(), QStringLiteral("Tendra Punto de Venta"));
}
