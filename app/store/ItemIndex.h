#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tendra::store {

// What searching needs of one cached item; the rest stays in the local database.
struct ItemSearchRow {
    std::string id;
    std::string name;       // as stored (sort key)
    std::string reference;  // the reference text (`reference.reference` when nested)
    std::string categoryId;
    bool active = true;
    bool favorite = false;
    std::int64_t rowid = 0;  // where the database keeps it (listing from the database only)
};

// The row of a stored item record.
ItemSearchRow searchRowOf(const nlohmann::json& item);

// Orders two UTF-8 texts as their UTF-16 code units compare (so upper case sorts before lower
// case and characters above U+FFFF sort between U+D7FF and U+E000, as in the stored names' own
// encoding of the service).
bool utf16Less(std::string_view a, std::string_view b);

// The in-memory search structure of one company's catalogue: for every item its folded
// "name reference" text, its name, category, status and star, kept in name order. Searching scans
// the ordered rows and stops as soon as the requested window is full, so a common letter costs
// little and a rare word one pass over compact texts.
class ItemIndex {
public:
    struct Query {
        QString text;            // empty: no text filter
        QStringList categories;  // empty: every category
        int start = 0;
        int limit = 30;          // the window is [start, limit) of the ordered matches
    };

    void clear();
    void upsert(const ItemSearchRow& row);
    void remove(const std::string& id);
    void setFavorite(const std::string& id, bool favorite);
    // Marks exactly these ids as favourites.
    void setFavorites(const std::vector<std::string>& ids);
    bool contains(const std::string& id) const { return m_slots.contains(id); }
    std::size_t size() const { return m_slots.size(); }

    // Ids of the matching active items: favourites first, each group in name order, cut to the
    // query's window.
    std::vector<std::string> search(const Query& query) const;
    // The ranked variant: the query and the item's name and reference are split into words at
    // commas and spaces; an item matches when every query word is inside one of its words. Within
    // each group (favourites first) items whose name holds the whole text come first, by its
    // position then by name; then those whose reference holds it, by position; then the rest by
    // name.
    std::vector<std::string> searchRanked(const Query& query) const;

    // Bytes held by the index (texts and tables), for the memory report.
    std::size_t memoryBytes() const;
    // Brings the name order and the scan layout up to date now (a worker thread does this before
    // it hands a freshly read index over), so the next search starts at once.
    void prepare() const;

    // The folded search text of a query or an item field.
    static std::string fold(std::string_view text);
    // The searched text of an item: its folded name, a space, its folded reference.
    static std::string searchTextOf(const ItemSearchRow& row);
    // The folded tokens of a query text (split at each single space).
    static std::vector<std::string> tokensOf(const QString& text);
    // Whether every token is inside the searched text (an empty token matches everything).
    static bool matchesTokens(std::string_view text, const std::vector<std::string>& tokens);

private:
    struct Entry {
        std::string id;
        std::string name;
        std::string text;  // folded "name reference"
        std::string categoryId;
        bool active = true;
        bool favorite = false;
        bool alive = true;
        std::uint32_t nameLength = 0;  // the folded name's length within `text`
    };
    void settle() const;

    // What `search` reads: every live entry's folded text back to back in name order (one
    // contiguous buffer that a substring search runs over in one sweep), and per name-order
    // position its entry, category code and flags. The favourites' positions are kept apart so that
    // their pass does not visit every item. Stars change in place; after other changes the first
    // search rebuilds it, copying the unchanged entries' parts from the previous one and reading
    // only new, changed or removed entries.
    struct Scan {
        static constexpr std::uint8_t kActive = 1;
        static constexpr std::uint8_t kFavorite = 2;
        std::string text;                   // each entry's text followed by '\n'
        std::vector<std::uint32_t> begins;  // per position where its text starts; one more at the end
        std::vector<std::uint32_t> slots;   // per position its entry
        std::vector<std::uint32_t> categories;  // per position its category code
        std::vector<std::uint8_t> flags;    // per position kActive | kFavorite
        std::vector<std::uint32_t> favorites;   // positions of the favourites, ascending
        // Per entry its position; kNone: read from the entry at the next rebuild.
        std::vector<std::uint32_t> positions;
        std::unordered_map<std::string, std::uint32_t> categoryCodes;  // only grows
        bool dirty = true;
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    void buildScan() const;
    // The entry in this slot changed or went: its part of the layout is read again.
    void forget(std::uint32_t slot);

    std::vector<Entry> m_entries;
    std::unordered_map<std::string, std::uint32_t> m_slots;
    // Entry positions in name order; new entries wait in m_pending until the next search.
    mutable std::vector<std::uint32_t> m_order;
    mutable std::vector<std::uint32_t> m_pending;
    mutable bool m_resort = false;
    std::size_t m_dead = 0;
    mutable Scan m_scan;
};

}  // namespace tendra::store
