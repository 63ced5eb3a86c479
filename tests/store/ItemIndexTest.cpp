/*
 * Checks the in-memory item search on small indexes filled by hand, so that the expected ids can
 * be worked out from the rows above them. The plain search, its windows and its name order come
 * first, then the ranked variant, which shares the rows' format but orders by where the words are
 * found. The last test is apart from the index: it filters a list of clients by the company's
 * country and the document's numeration.
 */
#include "store/ItemIndex.h"

#include <gtest/gtest.h>

using namespace tendra::store;

namespace {

ItemSearchRow row(const char* id, const char* name, const char* reference = "", const char* category = "", bool favorite = false,
                  bool active = true) {
    // The helper takes favorite before active, while the row lists active before favorite;
    // swapping them would compile without complaint, as both are bool.
    return {id, name, reference, category, active, favorite};
}

// The limit is the end of the window and not a number of rows: start 30 with limit 60 returns at
// most 30 ids.
std::vector<std::string> find(const ItemIndex& index, const char* text, QStringList categories = {}, int start = 0, int limit = 30) {
    ItemIndex::Query query;
    query.text = QString::fromUtf8(text);
    query.categories = std::move(categories);
    query.start = start;
    query.limit = limit;
    return index.search(query);
}

using Ids = std::vector<std::string>;

}  // namespace

TEST(ItemIndex, SearchesFoldedTokensWithFavouritesFirstInCodeUnitNameOrder) {
    ItemIndex index;
    index.upsert(row("1", "ABC123"));
    index.upsert(row("2", "Café con leche", "CAF-01", "7"));
    index.upsert(row("3", "café solo", "", "7"));
    index.upsert(row("4", "Leche entera", "LEC-9", "8", true));
    index.upsert(row("5", "Arroz", "ref leche"));
    index.upsert(row("6", "Jabón líquido", "", "", false, false));  // inactive
    index.upsert(row("7", "Zanahoria", "", "", true));

    struct Case {
        const char* name;
        const char* text;
        QStringList categories;
        Ids expected;
    };
    // Names sort by code unit within favourites and within the rest. For the empty text, 4 and 7
    // lead as favourites, then "ABC123" precedes "Arroz" because B comes before r, and "Café"
    // precedes "café" because C comes before c. For "leche", item 5 matches by its reference and
    // still sorts by its name, "Arroz".
    const Case cases[] = {
        {"spaces around and inside a joined code", "  abc 123 ", {}, {"1"}},
        {"accents are ignored both ways", "cafe", {}, {"2", "3"}},
        {"accented input", "CAFÉ", {}, {"2", "3"}},
        {"every token must match", "caf leche", {}, {"2"}},
        {"a double space matches like one", "caf  leche", {}, {"2"}},
        {"the reference is searched; favourites first", "leche", {}, {"4", "5", "2"}},
        {"upper case sorts before lower case; favourites first", "", {}, {"4", "7", "1", "5", "2", "3"}},
        {"categories filter", "", {"7"}, {"2", "3"}},
        {"categories and text", "solo", {"7", "8"}, {"3"}},
        {"inactive items never show", "jabon", {}, {}},
        {"no match", "zzz", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find(index, c.text, c.categories), c.expected);
    }
}

TEST(ItemIndex, WindowsGrowByStartAndLimitAndFollowChanges) {
    ItemIndex index;
    for (int i = 0; i < 70; ++i) {
        char name[16];
        // Two digits make name order equal numeric order; without the padding "item 10" would sort
        // before "item 2".
        std::snprintf(name, sizeof name, "item %02d", i);
        index.upsert(row(std::to_string(i).c_str(), name));
    }
    EXPECT_EQ(find(index, "item", {}, 0, 30).size(), 30u);
    // The second window must go on where the first one ended, so it begins with id 30.
    const auto second = find(index, "item", {}, 30, 60);
    ASSERT_EQ(second.size(), 30u);
    EXPECT_EQ(second.front(), "30");
    EXPECT_EQ(find(index, "item", {}, 60, 90).size(), 10u) << "a short window ends the list";

    index.setFavorite("69", true);
    EXPECT_EQ(find(index, "", {}, 0, 1), Ids{"69"});
    // An upsert with a known id replaces the whole row, flags included, so favorite is passed
    // again to keep 69 in front.
    index.upsert(row("69", "aaa renamed", "", "", true));
    EXPECT_EQ(find(index, "renamed"), Ids{"69"});
    EXPECT_TRUE(find(index, "item 69").empty()) << "the old name is gone";
    for (int i = 0; i < 40; ++i) index.remove(std::to_string(i));  // compacts on the way
    // Ids 40 to 69 remain, 30 rows, and 69 no longer has "item" in its name, which leaves 29.
    EXPECT_EQ(find(index, "item", {}, 0, 100).size(), 29u);
    EXPECT_EQ(find(index, "item 45"), Ids{"45"});
    // Replaces the whole set of favourites, so 69 loses the mark its last upsert gave it. It comes
    // second only because "aaa" sorts before "item".
    index.setFavorites({"50"});
    EXPECT_EQ(find(index, "", {}, 0, 2), (Ids{"50", "69"})) << "only the listed favourite leads; 69 sorts first of the rest";
}

TEST(ItemIndex, NamesCompareAsUtf16CodeUnits) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // The surrogate pair begins with 0xD83D, which is below 0xFF21, so the emoji sorts first in
    // UTF-16. Comparing UTF-8 bytes would give the opposite, as 0xEF is below 0xF0. Equal names
    // are not less than each other, as sorting requires of a strict order.
    const Case cases[] = {
        {"Z", "a", true},            // upper case before lower case
        {"a", "ab", true},           // a prefix first
        {"z", "é", true},            // ASCII before Latin-1
        {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", false},  // U+FF21 after a surrogate pair in UTF-16
        {"\xF0\x9F\x98\x80", "\xEF\xBC\xA1", true},
        {"same", "same", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " < " + c.b);
        EXPECT_EQ(utf16Less(c.a, c.b), c.less);
    }
}

TEST(ItemIndex, TheRankedVariantMatchesWordsAndPutsNameHitsFirst) {
    ItemIndex index;
    index.upsert(row("1", "Pan de queso", "PQ-1"));
    index.upsert(row("2", "Queso campesino", "QC-2"));
    index.upsert(row("3", "Arepa", "queso-ar"));
    index.upsert(row("4", "Bocadillo, guayaba", "BOC"));
    index.upsert(row("5", "Queso doble crema", "", "", true));
    index.upsert(row("6", "Zumo", "naranja queso"));
    struct Case {
        const char* name;
        const char* text;
        Ids expected;
    };
    // For "queso", 5 leads as a favourite, 2 has the word at the start of its name and 1 at the
    // end. Items 3 and 6 have it only in the reference, at its start and after "naranja".
    const Case cases[] = {
        {"name hits by position, then reference hits by position; favourites first", "queso", {"5", "2", "1", "3", "6"}},
        {"every word inside some word of the item", "cam ques", {"2"}},
        {"commas split words", "guayaba,boca", {"4"}},
        {"each word on its own", "pan de", {"1"}},
        {"words may be found in the name and the reference", "queso zumo", {"6"}},
        {"a word spanning two item words does not match", "anqueso", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ItemIndex::Query query;
        query.text = QString::fromUtf8(c.text);
        EXPECT_EQ(index.searchRanked(query), c.expected);
    }
}

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Store.h"
#include "store/Clients.h"

TEST(InvoiceClients, EachCountryOffersTheClientsItsDocumentsMayName) {
    using nlohmann::json;
    // Client 1 is the only final consumer and client 2 the only one of the government, so a list
    // that lacks one of them shows which field was applied.
    const std::vector<json> clients = {
        {{"id", 1}, {"name", "Consumidor final"}, {"ivaCondition", "FINAL_CONSUMER"}},
        {{"id", 2}, {"name", "Ferretería SA"}, {"ivaCondition", "IVA_RESPONSABLE"}, {"thirdsType", "GOVERNMENT"}},
        {{"id", 3}, {"name", "Público en general"}, {"ivaCondition", "UNIQUE_TRIBUTE_RESPONSABLE"}},
        {{"id", 4}, {"name", "Ana"}, {"ivaCondition", "IVA_EXEMPT"}},
    };
    struct Case {
        const char* name;
        json company;
        json numeration;
        std::vector<int> offered;
    };
    // Invoices A and B split the four clients between them without overlap, while C takes them
    // all. E31 leaves out the final consumer whom E32 admits, and Spain's invoice leaves out
    // client 3.
    const Case cases[] = {
        {"Argentina, responsible company, invoice A", {{"applicationVersion", "argentina"}, {"ivaCondition", "IVA_RESPONSABLE"}},
         {{"subDocumentType", "INVOICE_A"}}, {2, 3}},
        {"Argentina, responsible company, invoice B", {{"applicationVersion", "argentina"}, {"ivaCondition", "IVA_RESPONSABLE"}},
         {{"subDocumentType", "INVOICE_B"}}, {1, 4}},
        {"Argentina, exempt company, invoice C", {{"applicationVersion", "argentina"}, {"ivaCondition", "IVA_EXEMPT"}},
         {{"subDocumentType", "INVOICE_C"}}, {1, 2, 3, 4}},
        {"Dominican Republic, E31", {{"applicationVersion", "republicaDominicana"}}, {{"prefix", "E31"}}, {2, 3, 4}},
        {"Dominican Republic, E32", {{"applicationVersion", "republicaDominicana"}}, {{"prefix", "E32"}}, {1, 2, 3, 4}},
        {"Spain, invoice", {{"applicationVersion", "spain"}}, {{"documentType", "invoice"}}, {1, 2, 4}},
        {"Panama, always without government", {{"applicationVersion", "panama"}}, json::object(), {1, 3, 4}},
        {"elsewhere, everybody", {{"applicationVersion", "colombia"}}, json::object(), {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each case keeps one country's company from reaching the next. The
        // company is read from the signed-in user, the numeration is passed in.
        tendra::Store state;
        state.registerSlice<tendra::AuthSlice>();
        state.update<tendra::AuthSlice>([&](tendra::AuthSlice& a) { a.user = {{"company", c.company}}; });
        std::vector<int> offered;
        for (const auto& client : invoiceClients(state, c.numeration, clients)) offered.push_back(client["id"].get<int>());
        // Vectors compare in order, so the filter must also keep the clients in the order given.
        EXPECT_EQ(offered, c.offered);
    }
}
