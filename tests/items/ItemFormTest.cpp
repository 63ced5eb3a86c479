/*
 * Checks the functions between the item form and the service without any network or database:
 * building the record, converting custom fields, choosing which items a station keeps, and
 * validating. Most tests walk a table of cases. For the record and the validation, a row starts
 * from the same valid form and a context for its country, changes them in its own prepare step,
 * and compares the result. The Spanish texts must be loaded before validation runs, because its
 * expected messages are written out in Spanish.
 */
#include "core/Texts.h"
#include "items/ItemForm.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tendra;
using namespace tendra::items;
using nlohmann::json;

namespace {

// Both aliases of this fixture, ItemTransform and ItemValidation, count as suites of their own, so
// the texts are loaded before each of them.
struct ItemFormTexts : ::testing::Test {
    static void SetUpTestSuite() { Texts::instance().init(QStringLiteral("es")); }
};

Decimal dec(const char* text) { return Decimal::fromText(text); }

// The smallest form that validates for Colombia; other countries may ask for more, as Mexico does
// with the product code. Both price and salePrice are set because validation reports them
// separately when they are missing.
ItemForm validForm() {
    ItemForm form;
    form.name = QStringLiteral("Café molido");
    form.salePrice = dec("1000");
    form.price = form.salePrice;
    form.type = QStringLiteral("simple");
    return form;
}

// Both tables leave decimals at 0, so a computed price is rounded to whole units.
ItemFormContext contextFor(const char* country, int decimals = 0) {
    ItemFormContext ctx;
    ctx.country = QString::fromLatin1(country);
    ctx.decimals = decimals;
    ctx.stationWarehouse = QStringLiteral("1");
    return ctx;
}

// Throws when the key is missing or holds a structure instead of a string, so using it also proves
// that the field went out as JSON text.
json parsed(const json& record, const char* key) { return json::parse(record.at(key).get<std::string>()); }

}  // namespace

using ItemTransform = ItemFormTexts;

TEST_F(ItemTransform, TheFormBecomesTheRecordTheServiceTakes) {
    struct Case {
        const char* what;
        const char* country;
        // Changes the valid form and its context in place before the transformation; a row touches
        // just what its case is about.
        std::function<void(ItemForm&, ItemFormContext&)> prepare;
        std::function<void(const json&)> check;
    };
    // The form keys its values by "cf" plus the field id, so these two are cf5 and cf2.
    const json booleanField = {{"id", "5"}, {"name", "Frágil"}, {"type", "boolean"}, {"status", "active"}};
    const json textField = {{"id", "2"}, {"name", "Ubicación"}, {"type", "text"}, {"status", "active"}};
    const std::vector<Case> cases = {
        {"a percentage list takes its share of the sale price, rounded to the company's decimals", "colombia",
         [](ItemForm& f, ItemFormContext&) {
             // The 123 on the list is ignored: 10% off the sale price of 1000 gives 900.
             f.priceLists.push_back({json{{"id", "2"}, {"type", "percentage"}, {"percentage", 10}}, json(), dec("123")});
             // An amount list keeps its own value, and 950.5 is not rounded although the company
             // has 0 decimals.
             f.priceLists.push_back({json{{"id", "3"}, {"type", "amount"}}, json(), dec("950.5")});
         },
         [](const json& r) {
             // The base price comes first and has no idPriceList; the lists follow in form order.
             EXPECT_EQ(parsed(r, "price"), json::parse(R"([{"price":1000},{"idPriceList":"2","price":900},{"idPriceList":"3","price":950.5}])"));
         }},
        {"Mexico: a custom tax is sent as the tax condition with an empty tax list", "mexico",
         [](ItemForm& f, ItemFormContext&) { f.tax = json::array({json{{"id", "01"}, {"name", "No objeto"}, {"type", "CUSTOM"}}}); },
         [](const json& r) {
             // The id of the custom tax moves into the condition, and the tax list stays present
             // but empty.
             EXPECT_EQ(r.at("taxCondition"), json({{"value", "01"}}));
             EXPECT_EQ(r.at("tax"), json::array());
         }},
        {"Mexico: a real tax is sent with the condition 02", "mexico",
         [](ItemForm& f, ItemFormContext&) { f.tax = json::array({json{{"id", "1"}, {"type", "IVA"}}}); },
         [](const json& r) {
             // For a real tax the condition is 02 whatever the tax id is, and the tax entry is cut
             // down to its id.
             EXPECT_EQ(r.at("taxCondition"), json({{"value", "02"}}));
             EXPECT_EQ(r.at("tax"), json::parse(R"([{"id":"1"}])"));
         }},
        {"the no-tax entry is not a tax; none at all is left out on create", "colombia",
         [](ItemForm& f, ItemFormContext&) { f.tax = json::array({json{{"id", -1}}}); },
         [](const json& r) { EXPECT_FALSE(r.contains("tax")); }},
        {"an unticked boolean is false, a blank text is not sent", "colombia",
         [&](ItemForm& f, ItemFormContext& c) {
             // Nothing is set for cf5, so the boolean has to appear as false without the user
             // touching it.
             c.customFields = json::array({booleanField, textField});
             // Three blanks count as no value, so the text field is missing from the expected list
             // instead of appearing empty.
             f.customFields[QStringLiteral("cf2")] = "   ";
         },
         [](const json& r) {
             EXPECT_EQ(r.at("customFields"), json::parse(R"([{"id":"5","name":"Frágil","type":"boolean","value":false}])"));
         }},
        {"on create the structured fields go as JSON text", "costaRica",
         [](ItemForm& f, ItemFormContext&) {
             // The blanks around the reference are trimmed, and the code of the reference type
             // travels inside the same JSON text as "type".
             f.reference = QStringLiteral("  CAF-01 ");
             f.referenceType = json{{"code", "04"}};
             f.accounting = json{{"inventory", json{{"id", "5"}}}};
         },
         [](const json& r) {
             // Stops the row here if the reference is not text, since the parsing below would
             // throw.
             ASSERT_TRUE(r.at("reference").is_string());
             EXPECT_EQ(parsed(r, "reference"), json({{"reference", "CAF-01"}, {"type", "04"}}));
             EXPECT_EQ(parsed(r, "accounting"), json({{"inventory", {{"id", "5"}}}}));
             EXPECT_TRUE(r.at("price").is_string());
         }},
        {"on edit they stay structures and no taxes is an empty list", "colombia",
         [](ItemForm& f, ItemFormContext&) {
             // A form with an id is an edit. That alone switches the record from JSON text to
             // plain structures.
             f.id = "77";
             f.reference = QStringLiteral("CAF-01");
         },
         [](const json& r) {
             // Without a reference type the reference is a bare string, not an object.
             EXPECT_EQ(r.at("reference"), "CAF-01");
             EXPECT_EQ(r.at("price"), json::parse(R"([{"price":1000}])"));
             // Differs from create, where a form without taxes leaves the key out altogether.
             EXPECT_EQ(r.at("tax"), json::array());
         }},
        {"a product keeps unit, cost and its warehouses; negative sale false when missing", "colombia",
         [](ItemForm& f, ItemFormContext&) {
             f.type = QStringLiteral("product");
             f.unit = json{{"key", "unit"}, {"value", "Unidad"}};
             f.unitCost = dec("620");
             // The two unset optionals must not show up as null: the expected warehouse has its
             // id, the quantity 12 and a negativeSale of false.
             f.warehouses.push_back({json{{"id", "1"}}, dec("12"), std::nullopt, std::nullopt});
         },
         [](const json& r) {
             // Of the unit only its key is sent, and the cost goes as the number 620, not as text.
             EXPECT_EQ(r.at("inventory"), json::parse(R"({"unit":"unit","unitCost":620,"negativeSale":false,
                 "warehouses":[{"id":"1","initialQuantity":12,"negativeSale":false}]})"));
         }},
        {"a simple item without stock data sends no inventory; a service never does", "colombia",
         [](ItemForm& f, ItemFormContext&) { f.type = QStringLiteral("service"); },
         [](const json& r) {
             EXPECT_FALSE(r.contains("inventory"));
             EXPECT_EQ(r.at("type"), "service");
         }},
        {"a kit sends its warehouse and the components that have an item", "colombia",
         [](ItemForm& f, ItemFormContext&) {
             f.type = QStringLiteral("kit");
             f.kitWarehouse = json{{"id", "1"}, {"name", "Principal"}};
             // The second component has a null item, so its quantity of 1 is dropped and one
             // subitem remains.
             f.items = {{json{{"id", "1001"}, {"name", "Pan"}}, dec("2")}, {json(), dec("1")}};
         },
         [](const json& r) {
             // References to other records are reduced to their id, so the names "Principal" and
             // "Pan" disappear here and in the subitems.
             EXPECT_EQ(r.at("kitWarehouse"), json({{"id", "1"}}));
             EXPECT_EQ(r.at("subitems"), json::parse(R"([{"item":{"id":"1001"},"quantity":2}])"));
             EXPECT_FALSE(r.contains("inventory"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new form and context per row, so that no change leaks into the next one.
        ItemForm form = validForm();
        ItemFormContext ctx = contextFor(c.country);
        c.prepare(form, ctx);
        const json record = transformItem(form, ctx);
        // Holds for all rows: an absent value is left out, never sent as null. Only the top level
        // of the record is looked at.
        for (auto it = record.begin(); it != record.end(); ++it) EXPECT_FALSE(it->is_null()) << it.key();
        c.check(record);
    }
}

TEST(ItemCustomFields, ValuesAreConvertedByType) {
    struct Case {
        const char* type;
        json value;
        json expected;
    };
    // Null means that there is no usable value. Numbers must parse as a whole, so "4x" gives null
    // and not 4, while blanks around " 2.50 " are accepted. A date loses its time part and must
    // exist in the calendar, which February 30 does not. The boolean is the exception: no value
    // becomes false.
    const std::vector<Case> cases = {
        {"int", "42", 42},
        {"int", "4x", nullptr},
        {"decimal", " 2.50 ", 2.5},
        {"boolean", nullptr, false},
        {"boolean", true, true},
        {"date", "2026-12-14T10:00:00", "2026-12-14"},
        {"date", "2026-02-30", nullptr},
        {"optionsList", {{"value", "Rojo"}, {"label", "Rojo"}}, "Rojo"},
        {"text", "  ", nullptr},
        {"text", "Pasillo 3", "Pasillo 3"},
    };
    for (const Case& c : cases) {
        // JSON comparison tells the text "42" from the number 42, but would take 42 and 42.0 as
        // equal.
        EXPECT_EQ(customFieldValue(QString::fromLatin1(c.type), c.value), c.expected) << c.type << " " << c.value.dump();
    }
}

TEST(ItemFromStation, OnlyItemsSoldFromTheStationsWarehouse) {
    struct Case {
        const char* what;
        json item;
        bool expected;
    };
    // Warehouse ids match whether they come as numbers or as text: the kit with id 1 belongs to
    // station warehouse "1". An item without inventory is not tied to a warehouse and is accepted,
    // whereas services and variant parents are refused by their type.
    const std::vector<Case> cases = {
        {"among its warehouses", json::parse(R"({"type":"simple","inventory":{"warehouses":[{"id":"2"},{"id":"1"}]}})"), true},
        {"only another station's warehouse", json::parse(R"({"type":"product","inventory":{"warehouses":[{"id":2}]}})"), false},
        {"no warehouses at all", json::parse(R"({"type":"simple","inventory":null})"), true},
        {"a kit of this warehouse", json::parse(R"({"type":"kit","kitWarehouse":{"id":1}})"), true},
        {"a kit of another warehouse", json::parse(R"({"type":"kit","kitWarehouse":{"id":"2"}})"), false},
        {"a service is not cached", json::parse(R"({"type":"service"})"), false},
        {"a variant parent is not cached", json::parse(R"({"type":"variantParent"})"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isItemFromStation(c.item, QStringLiteral("1")), c.expected) << c.what;
}

using ItemValidation = ItemFormTexts;

TEST_F(ItemValidation, EachCountrysRulesGiveTheirMessages) {
    // Must match the loaded Spanish text exactly, as must the messages in the table.
    const QString required = QStringLiteral("Este campo es obligatorio");
    struct Case {
        const char* what;
        const char* country;
        std::function<void(ItemForm&, ItemFormContext&)> prepare;
        // Expected messages by field name, with custom fields under "cf" plus their id. An empty
        // map means that the form is valid.
        std::map<QString, QString> expected;
    };
    // One character over the Costa Rican limit of 20; cut to 20 further down, it passes.
    const QString chars21(21, QLatin1Char('x'));
    const std::vector<Case> cases = {
        {"a valid form", "colombia", [](ItemForm&, ItemFormContext&) {}, {}},
        {"name and price are required", "colombia",
         [](ItemForm& f, ItemFormContext&) {
             // A name of blanks counts as missing.
             f.name = QStringLiteral("  ");
             f.price.reset();
             f.salePrice.reset();
         },
         {{QStringLiteral("name"), required}, {QStringLiteral("price"), required}, {QStringLiteral("salePrice"), required}}},
        {"a product needs unit and cost; a kit its warehouse", "colombia",
         [](ItemForm& f, ItemFormContext&) { f.type = QStringLiteral("product"); },
         {{QStringLiteral("unit"), required}, {QStringLiteral("unitCost"), required}}},
        {"a kit needs its warehouse", "colombia", [](ItemForm& f, ItemFormContext&) { f.type = QStringLiteral("kit"); },
         {{QStringLiteral("kitWarehouse"), required}}},
        {"Costa Rica: reference at most 20, product code when electronic", "costaRica",
         [&](ItemForm& f, ItemFormContext& c) {
             f.reference = chars21;
             // Electronic invoicing is what makes the product code required in Costa Rica; the
             // next row leaves it off and needs none.
             c.electronic = true;
         },
         {{QStringLiteral("reference"), QStringLiteral("Referencia debe tener máximo 20 caracteres")}, {QStringLiteral("productKey"), required}}},
        {"Costa Rica without electronic invoicing: 20 characters and no product code pass", "costaRica",
         [&](ItemForm& f, ItemFormContext&) { f.reference = chars21.left(20); },
         {}},
        {"Colombia: a tariff heading too short", "colombia", [](ItemForm& f, ItemFormContext&) { f.tariffHeading = QStringLiteral("123456789"); },
         {{QStringLiteral("tariffHeading"), QStringLiteral("Partida arancelaria debe tener mínimo 10 caracteres")}}},
        {"Colombia: a tariff heading too long", "colombia", [](ItemForm& f, ItemFormContext&) { f.tariffHeading = QStringLiteral("12345678901"); },
         {{QStringLiteral("tariffHeading"), QStringLiteral("Partida arancelaria debe tener máximo 10 caracteres")}}},
        {"Mexico: the product code is required", "mexico", [](ItemForm&, ItemFormContext&) {}, {{QStringLiteral("productKey"), required}}},
        {"Mexico: a product code given", "mexico", [](ItemForm& f, ItemFormContext&) { f.productKey = json{{"key", "50202306"}}; }, {}},
        {"Dominican Republic: reference at most 35, name at most 80", "republicaDominicana",
         [](ItemForm& f, ItemFormContext&) {
             // Both lengths are one over their limits, 35 and 80, and both errors are reported in
             // the same pass.
             f.reference = QString(36, QLatin1Char('r'));
             f.name = QString(81, QLatin1Char('n'));
         },
         {{QStringLiteral("reference"), QStringLiteral("Referencia debe tener máximo 35 caracteres")},
          {QStringLiteral("name"), QStringLiteral("Nombre debe tener máximo 80 caracteres")}}},
        {"Peru: reference at most 100", "peru", [](ItemForm& f, ItemFormContext&) { f.reference = QString(101, QLatin1Char('r')); },
         {{QStringLiteral("reference"), QStringLiteral("Referencia debe tener máximo 100 caracteres")}}},
        {"required custom fields but booleans need a value", "colombia",
         [](ItemForm& f, ItemFormContext& c) {
             // Only cf7 may fail. Field 8 is required but boolean, and an unticked box already
             // means false; field 9 is optional; field 10 is required but inactive.
             c.customFields = json::parse(R"([
                 {"id":"7","name":"Lote","type":"text","status":"active","settings":{"isRequired":true}},
                 {"id":"8","name":"Frágil","type":"boolean","status":"active","settings":{"isRequired":true}},
                 {"id":"9","name":"Color","type":"text","status":"active","settings":{"isRequired":false}},
                 {"id":"10","name":"Viejo","type":"text","status":"inactive","settings":{"isRequired":true}}])");
             // A single blank does not satisfy a required text field.
             f.customFields[QStringLiteral("cf7")] = " ";
         },
         {{QStringLiteral("cf7"), required}}},
    };
    for (const Case& c : cases) {
        ItemForm form = validForm();
        ItemFormContext ctx = contextFor(c.country);
        c.prepare(form, ctx);
        // The whole map is compared, so an unexpected extra message fails the row as much as a
        // missing one.
        EXPECT_EQ(validateItemForm(form, ctx), c.expected) << c.what;
    }
}

// submitError gives nothing when the form may be sent, otherwise a pair whose first part is the
// key of the message. It looks at the parts of an item, which the field validation above does not
// report.
TEST(ItemSubmit, VariantsAndKitsNeedTheirParts) {
    ItemForm form = validForm();
    EXPECT_FALSE(submitError(form));
    form.type = QStringLiteral("kit");
    EXPECT_EQ(submitError(form)->first, QStringLiteral("createItemSubmitError2"));
    // One component is enough for a kit.
    form.items = {{json{{"id", "1001"}}, Decimal(1)}};
    EXPECT_FALSE(submitError(form));
    form.type = QStringLiteral("simple");
    // The component from the kit step is still in the form, but it does not stand in for the
    // missing variants.
    form.hasVariants = true;
    EXPECT_EQ(submitError(form)->first, QStringLiteral("createItemSubmitError1"));
}
