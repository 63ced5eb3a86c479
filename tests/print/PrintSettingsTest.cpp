/*
 * Pins the rules between a company's stored settings and its receipt: reading with defaults,
 * deriving paper width and text size, limiting and cleaning the custom phrase, and writing the
 * form back over a record that also holds other settings. The slice tests check which document a
 * print slot accepts and that a slice survives a trip through JSON. No state is shared through a
 * fixture; the test that compares a Spanish message loads the texts itself.
 */
#include "print/PrintSettings.h"
#include "print/PrintSlice.h"
#include "print/ReceiptRenderer.h"

#include "core/Texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tendra::print {
namespace {

using nlohmann::json;

TEST(PrintSettings, ACompanyWithoutLocalSettingsGetsTheDefaults) {
    // Three shapes of nothing stored: no key, a null and an empty object. Each has to give the
    // same defaults.
    for (const json& company : {json::object(), json{{"localSettings", nullptr}}, json{{"localSettings", json::object()}}}) {
        const PrintSettings s = printSettingsOfCompany(company);
        EXPECT_EQ(s.templateName, "classic");
        EXPECT_EQ(s.align, "left");
        EXPECT_EQ(s.format, 80);
        EXPECT_EQ(s.leftMargin, 2);
        EXPECT_EQ(s.rightMargin, 2);
        EXPECT_TRUE(s.logo);
        EXPECT_FALSE(s.unitPrice);
        EXPECT_FALSE(s.description);
        EXPECT_TRUE(s.totalLines);
        EXPECT_FALSE(s.printItemFullLine);
        EXPECT_TRUE(s.customPhrase.isEmpty());
    }
}

TEST(PrintSettings, StoredValuesAreReadAndUnknownOnesFallBack) {
    // Each field falls back on its own: the unknown alignment becomes left while its neighbours
    // keep their stored values. The margin arrives as the text "4.5" and is still read as a
    // number.
    const PrintSettings s = printSettingsFrom({{"printTemplate", "modern"}, {"printAlignment", "sideways"}, {"printFormat", "57MM"},
                                               {"ticketUnitPrice", true}, {"printLeftMargin", "4.5"}, {"ticketCompanyLogo", false}});
    EXPECT_EQ(s.templateName, "modern");
    EXPECT_EQ(s.align, "left");
    EXPECT_EQ(s.format, 57);
    EXPECT_TRUE(s.unitPrice);
    EXPECT_EQ(s.leftMargin, 4.5);
    EXPECT_FALSE(s.logo);
}

// Text before the digits is skipped, so "mm57" gives 57. Without digits the width is 80, and so it
// is for "110MM": 110 is read but is not accepted as a paper width.
TEST(PrintSettings, PaperWidthIsTheFirstRunOfDigits) {
    EXPECT_EQ(paperWidthOf("57MM"), 57);
    EXPECT_EQ(paperWidthOf("80MM"), 80);
    EXPECT_EQ(paperWidthOf("mm57"), 57);
    EXPECT_EQ(paperWidthOf(""), 80);
    EXPECT_EQ(paperWidthOf("110MM"), 80);
}

TEST(PrintSettings, NarrowPaperGivesTheNarrowPageAndText) {
    const PaperLayout narrow{57, 2, 2};
    const PaperLayout wide{80, 2, 2};
    // The base text size follows the paper, 10 px at 57 mm and 12 px at 80 mm.
    EXPECT_EQ(narrow.basePx(), 10);
    EXPECT_EQ(wide.basePx(), 12);
    const ReceiptRenderer r({text(QStringLiteral("hola"))}, narrow);
    EXPECT_DOUBLE_EQ(r.pageSizeMm().width(), 57);
}

TEST(PrintSettings, CustomPhraseLimit) {
    // The message below comes from the loaded texts, so they must be set before the call.
    Texts::instance().init(QStringLiteral("es"));
    EXPECT_TRUE(customPhraseError(QString(199, QLatin1Char('a'))).isEmpty());
    EXPECT_EQ(customPhraseError(QString(200, QLatin1Char('a'))), QStringLiteral("200 de 200 carecteres"));
}

// A run of quotes of either kind collapses into one apostrophe: a''b and a"'b both become a'b.
// Text without quotes is left as it is.
TEST(PrintSettings, QuotesBecomeOneApostrophe) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"Vuelve \"pronto\"", "Vuelve 'pronto'"}, {"a''b", "a'b"}, {"a\"'b", "a'b"}, {"sin comillas", "sin comillas"}};
    for (const auto& c : cases) EXPECT_EQ(storedCustomPhrase(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(PrintSettings, RecordKeepsOtherSettingsAndWritesTheFormNames) {
    PrintSettings s;
    s.format = 57;
    s.customPhrase = QStringLiteral("Gracias \"amigo\"");
    // shiftsEnabled is not a field of the form and must survive the merge. imageOrQr is one, so
    // the old value must not come back when the form has no picture.
    const json record = localSettingsRecord(s, {{"shiftsEnabled", true}, {"imageOrQr", "old"}});
    EXPECT_EQ(record["shiftsEnabled"], true);
    EXPECT_EQ(record["printFormat"], "57MM");
    EXPECT_EQ(record["customPhrase"], "Gracias 'amigo'");
    EXPECT_TRUE(record["imageOrQr"].is_null());  // the form's value (deleted) wins
    EXPECT_EQ(record["printTemplate"], "classic");
    // An empty phrase is written as null, not as an empty string.
    PrintSettings empty;
    EXPECT_TRUE(localSettingsRecord(empty, json::object())["customPhrase"].is_null());
}

// Three inputs, three ways: a JSON description yields its image field, a plain address is returned
// unchanged, and text that opens like JSON but does not parse yields an empty string.
TEST(PrintSettings, ImageSourceOfADescription) {
    EXPECT_EQ(imageSourceOf(R"({"image":"data:image/png;base64,AAAA","name":"a.png","type":"image/png"})"),
              QStringLiteral("data:image/png;base64,AAAA"));
    EXPECT_EQ(imageSourceOf(QStringLiteral("http://127.0.0.1:9/images/1")), QStringLiteral("http://127.0.0.1:9/images/1"));
    EXPECT_TRUE(imageSourceOf(QStringLiteral("{broken")).isEmpty());
}

TEST(PrintSlice, SyncOfflineReplacesOnlyTheSameDocument) {
    const json shown = {{"id", "a"}, {"originalInvoiceId", "a"}, {"v", 1}};
    const struct {
        const char* name;
        // Null stands for an empty slot.
        json before;
        json value;
        // An empty origin replaces whatever the slot holds. "syncOffline" replaces only when
        // originalInvoiceId matches: "a" over "a" goes in, "b" over "a" is refused, and an empty
        // slot is refused too, having nothing to match.
        const char* from;
        bool replaced;
    } cases[] = {
        {"the sale puts its document", nullptr, shown, "", true},
        {"a sale replaces another sale", shown, json{{"originalInvoiceId", "b"}}, "", true},
        {"sync of the same document", shown, json{{"originalInvoiceId", "a"}, {"v", 2}}, "syncOffline", true},
        {"sync of another document", shown, json{{"originalInvoiceId", "b"}}, "syncOffline", false},
        {"sync into an empty slot", nullptr, json{{"originalInvoiceId", "b"}}, "syncOffline", false},
    };
    for (const auto& c : cases) {
        PrintSlice slice;
        slice.invoice = c.before;
        EXPECT_EQ(setPrint(slice, "invoice", c.value, c.from), c.replaced) << c.name;
        // A refused value must leave the slot exactly as it was, not cleared.
        EXPECT_EQ(slice.invoice, c.replaced ? c.value : c.before) << c.name;
    }
}

TEST(PrintSlice, SlotsTypesAndRestore) {
    PrintSlice slice;
    EXPECT_TRUE(setPrint(slice, "shift", {{"id", 1}}));
    EXPECT_FALSE(setPrint(slice, "nothing", {{"id", 1}}));
    setType(slice, "refund");
    EXPECT_EQ(slice.type, "refund");
    // An unknown type clears the earlier "refund" instead of keeping it.
    setType(slice, "bogus");
    EXPECT_FALSE(slice.type.has_value());
    // Set again so that the round trip carries both a filled slot and a type.
    slice.type = "invoice";
    PrintSlice back;
    from_json(json(slice), back);
    EXPECT_EQ(back, slice);
}

}  // namespace
}  // namespace tendra::print
