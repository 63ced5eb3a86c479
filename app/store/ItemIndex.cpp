/*
 * Finds catalogue items by folded text, category and star, in memory, and returns their ids. Edits
 * go to m_entries, addressed by slot numbers that m_slots maps from ids, and only mark what is
 * stale. The next query, or prepare, calls settle to bring m_order up to date and, for the plain
 * search, buildScan to lay the texts out along that order. settle has to run before buildScan,
 * which walks m_order. The ranked search reads the entries directly and needs no layout. Star
 * changes are written into the existing layout and cause no rebuild.
 */
#include "ItemIndex.h"

#include "core/Auth.h"
#include "core/TextFold.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace tendra::store {
namespace {

using nlohmann::json;

// The qualified name is needed: a bare textOf would find this function first and call itself.
std::string textOf(const json& value) { return tendra::textOf(value).toStdString(); }

bool isAscii(std::string_view text) {
    // The loop variable is unsigned because plain char may be signed, and then no byte would ever
    // compare as 0x80 or more.
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// The code point whose encoding holds byte `at` (UTF-8, possibly malformed: then the byte).
char32_t codePointAt(std::string_view text, std::size_t at) {
    // Continuation bytes look like 10xxxxxx; stepping back over at most three of them reaches the
    // lead byte, since a UTF-8 sequence has at most four bytes.
    std::size_t begin = at;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && at - begin < 3) --begin;
    const auto lead = static_cast<unsigned char>(text[begin]);
    // The high bits of the lead byte give the length: 110 for two bytes, 1110 for three, 11110 for
    // four. Anything else, a stray continuation byte included, counts as one byte.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text yields its lead byte, so the loop below never
    // reads past the end.
    if (begin + length > text.size()) return lead;
    // The mask keeps the payload bits of the lead byte. For C3 A9 the length is 2, so C3 & 1F = 3,
    // and (3 << 6) | 29 hex gives E9, which is é.
    char32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[begin + i]) & 0x3F);
    return cp;
}

// A code point's place in UTF-16 code unit order: supplementary characters are encoded with
// surrogates (D800..DFFF), which sort below E000..FFFF.
std::uint32_t utf16Rank(char32_t cp) {
    if (cp < 0xD800) return cp;
    // For example U+1F600 gives D800 + F600 / 400 = D83D (all hex), so it ranks before U+FF01
    // although its code point is larger.
    if (cp >= 0x10000) return 0xD800 + (cp - 0x10000) / 0x400;  // the high surrogate
    if (cp >= 0xE000) return cp;
    return cp;
}

// Whether every token of the folded query is a substring of `text`. Tokens come from splitting
// at each single space; an empty token (two spaces in a row) matches everything.
bool matchesAll(std::string_view text, const std::vector<std::string>& tokens) {
    for (const auto& token : tokens) {
        if (token.empty()) continue;
        // A text shorter than a token cannot hold it. This also returns before memchr is handed an
        // empty text.
        if (text.size() < token.size()) return false;
        if (token.size() == 1) {
            if (std::memchr(text.data(), token[0], text.size()) == nullptr) return false;
        } else if (text.find(token) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

ItemSearchRow searchRowOf(const json& item) {
    ItemSearchRow row;
    // A record that is not an object gives a row with an empty id, which upsert ignores.
    if (!item.is_object()) return row;
    row.id = textOf(item.value("id", json()));
    row.name = textOf(item.value("name", json()));
    const json reference = item.value("reference", json());
    // The reference comes either as plain text or as an object holding the text under the same
    // key; both end up as one string.
    row.reference = reference.is_object() ? textOf(reference.value("reference", json())) : textOf(reference);
    const json category = item.value("itemCategory", json());
    row.categoryId = category.is_object() ? textOf(category.value("id", json())) : std::string();
    // Only the exact text "active" counts, so a record without a status becomes inactive, although
    // the row's own default is active.
    row.active = item.value("status", json()) == "active";
    // A star stored as anything but a boolean counts as no star; the type check keeps get<bool>
    // from throwing.
    const json favorite = item.value("isFavorite", json());
    row.favorite = favorite.is_boolean() && favorite.get<bool>();
    return row;
}

bool utf16Less(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    // One text is a prefix of the other, so the shorter sorts first. Equal texts give false, as
    // the standard sorts require of a "less than".
    if (i == n) return a.size() < b.size();
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    // Two ASCII bytes compare the same in either encoding, so most names are settled here without
    // decoding.
    if (ca < 0x80 && cb < 0x80) return ca < cb;
    // The first differing byte may lie inside a character, so both sides are decoded from the
    // start of theirs: é (C3 A9) and ê (C3 AA) differ only in their second byte.
    const char32_t pa = codePointAt(a, i);
    const char32_t pb = codePointAt(b, i);
    const auto ra = utf16Rank(pa);
    const auto rb = utf16Rank(pb);
    if (ra != rb) return ra < rb;
    // Equal ranks mean a shared high surrogate, as for U+1F600 and U+1F601 (both D83D). The low
    // surrogates then follow code point order.
    return pa < pb;
}

std::string ItemIndex::fold(std::string_view text) {
    // Pure ASCII is lower-cased byte by byte, which spares the round trip through QString. Queries
    // and item texts must both pass through this function, or substrings would not match.
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    return foldText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))).toStdString();
}

std::string ItemIndex::searchTextOf(const ItemSearchRow& row) {
    std::string text = fold(row.name);
    // Tokens are split at spaces and hold none, so this separator keeps a token from matching
    // across the end of the name and the start of the reference. upsert builds the same layout
    // itself because it also needs the length of the name part; change both together.
    text.push_back(' ');
    text += fold(row.reference);
    return text;
}

std::vector<std::string> ItemIndex::tokensOf(const QString& text) {
    std::vector<std::string> tokens;
    if (text.isEmpty()) return tokens;
    // Folding comes before splitting, so the tokens are cut from the same form the item texts
    // have.
    const std::string folded = fold(text.toStdString());
    std::size_t from = 0;
    while (true) {
        const std::size_t space = folded.find(' ', from);
        // Empty pieces are kept: "red  mug" with two spaces gives "red", "" and "mug", and a
        // trailing space adds a last empty token. Matching skips them.
        tokens.push_back(folded.substr(from, space == std::string::npos ? std::string::npos : space - from));
        if (space == std::string::npos) break;
        from = space + 1;
    }
    return tokens;
}

bool ItemIndex::matchesTokens(std::string_view text, const std::vector<std::string>& tokens) { return matchesAll(text, tokens); }

void ItemIndex::prepare() const {
    // Both steps write mutable members although the method is const. Once they are done and no
    // item is added, changed or removed, later searches only read.
    settle();
    if (m_scan.dirty) buildScan();
}

void ItemIndex::clear() {
    m_entries.clear();
    m_slots.clear();
    m_order.clear();
    m_pending.clear();
    m_resort = false;
    m_dead = 0;
    // A fresh Scan starts out dirty and without category codes, so the next search lays everything
    // out from the entries.
    m_scan = Scan();
}

void ItemIndex::upsert(const ItemSearchRow& row) {
    // The id is the key of m_slots; a row without one could not be found, updated or removed
    // again.
    if (row.id.empty()) return;
    m_scan.dirty = true;
    std::string text = fold(row.name);
    // The length is taken before the reference is appended. searchRanked uses it to cut the text
    // back into name and reference, and it counts folded bytes, not those of the stored name.
    const auto nameLength = static_cast<std::uint32_t>(text.size());
    text.push_back(' ');
    text += fold(row.reference);
    auto found = m_slots.find(row.id);
    if (found != m_slots.end()) {
        // The old position must go, or buildScan would copy the previous text, category and flags
        // instead of reading the entry.
        forget(found->second);
        Entry& entry = m_entries[found->second];
        // Order depends on the stored name alone, so a new reference, category, status or star
        // does not cost a full sort.
        if (entry.name != row.name) m_resort = true;
        entry.name = row.name;
        entry.text = std::move(text);
        entry.categoryId = row.categoryId;
        entry.active = row.active;
        entry.favorite = row.favorite;
        entry.nameLength = nameLength;
        return;
    }
    const auto slot = static_cast<std::uint32_t>(m_entries.size());
    // The values follow the field order of Entry; the lone true is `alive`. A removed id that
    // comes back gets a new slot here, because remove erased its old one.
    m_entries.push_back({row.id, row.name, std::move(text), row.categoryId, row.active, row.favorite, true, nameLength});
    m_slots.emplace(row.id, slot);
    m_pending.push_back(slot);
}

void ItemIndex::remove(const std::string& id) {
    auto found = m_slots.find(id);
    if (found == m_slots.end()) return;
    forget(found->second);
    Entry& entry = m_entries[found->second];
    // The slot stays as a dead entry so that the slot numbers held in m_slots, m_order and
    // m_pending remain valid.
    entry.alive = false;
    entry.name.clear();
    // clear() alone keeps the buffer; shrink_to_fit asks for the memory back while the dead slot
    // waits for compaction.
    entry.name.shrink_to_fit();
    entry.text.clear();
    entry.text.shrink_to_fit();
    m_slots.erase(found);
    // With 100 slots the 25th removal leaves them in place (25 * 4 is not above 100); the 26th
    // compacts them to 74.
    ++m_dead;
    // Compacts when a quarter of the slots are gone (a manual sync that dropped many items).
    if (m_dead * 4 > m_entries.size()) {
        std::vector<Entry> live;
        live.reserve(m_entries.size() - m_dead);
        for (auto& e : m_entries) {
            if (e.alive) live.push_back(std::move(e));
        }
        m_entries = std::move(live);
        m_slots.clear();
        m_order.clear();
        m_pending.clear();
        // Moving the live entries together changed their slot numbers, so the id map is rebuilt
        // and every slot queued again for ordering.
        for (std::uint32_t i = 0; i < m_entries.size(); ++i) {
            m_slots.emplace(m_entries[i].id, i);
            m_pending.push_back(i);
        }
        m_dead = 0;
        // m_order is empty now, so the next settle has to sort all slots from scratch.
        m_resort = true;
        // Positions are looked up by slot, so old values would point at other items' texts. With
        // none left, buildScan reads every entry anew.
        m_scan.positions.clear();  // the slots were renumbered
    }
}

void ItemIndex::forget(std::uint32_t slot) {
    // Entries added since the last rebuild lie beyond the end of `positions` and have nothing to
    // forget.
    if (slot < m_scan.positions.size()) m_scan.positions[slot] = kNone;
    m_scan.dirty = true;
}

void ItemIndex::setFavorite(const std::string& id, bool favorite) {
    auto found = m_slots.find(id);
    if (found == m_slots.end()) return;
    // The entry is set even when the layout is updated below: searchRanked and a later rebuild
    // read the star from here.
    m_entries[found->second].favorite = favorite;
    // A star changes one flag of the layout; an entry without a position is read at the rebuild.
    const std::uint32_t position = found->second < m_scan.positions.size() ? m_scan.positions[found->second] : kNone;
    if (position == kNone) return;
    auto& list = m_scan.favorites;
    // The list is ascending, so a binary search finds the star or the place to insert it. Starring
    // twice adds no duplicate, and flag and list change together.
    const auto at = std::lower_bound(list.begin(), list.end(), position);
    const bool listed = at != list.end() && *at == position;
    if (favorite) {
        m_scan.flags[position] |= Scan::kFavorite;
        if (!listed) list.insert(at, position);
    } else {
        m_scan.flags[position] &= static_cast<std::uint8_t>(~Scan::kFavorite);
        if (listed) list.erase(at);
    }
}

void ItemIndex::setFavorites(const std::vector<std::string>& ids) {
    // The set also collapses repeated ids, so no position is listed twice below.
    const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    for (auto& entry : m_entries) entry.favorite = entry.alive && wanted.contains(entry.id);
    // The layout's stars: the old ones off, the listed ones on.
    for (const std::uint32_t position : m_scan.favorites) m_scan.flags[position] &= static_cast<std::uint8_t>(~Scan::kFavorite);
    m_scan.favorites.clear();
    for (const auto& id : wanted) {
        const auto found = m_slots.find(id);
        // Unknown ids are passed over. Items without a position yet have their star in the entry,
        // where the rebuild picks it up.
        if (found == m_slots.end() || found->second >= m_scan.positions.size()) continue;
        const std::uint32_t position = m_scan.positions[found->second];
        if (position == kNone) continue;
        m_scan.flags[position] |= Scan::kFavorite;
        m_scan.favorites.push_back(position);
    }
    // The set yields ids in no particular order, while search and setFavorite rely on ascending
    // positions.
    std::sort(m_scan.favorites.begin(), m_scan.favorites.end());
}

void ItemIndex::settle() const {
    auto byName = [this](std::uint32_t a, std::uint32_t b) {
        const Entry& ea = m_entries[a];
        const Entry& eb = m_entries[b];
        if (ea.name != eb.name) return utf16Less(ea.name, eb.name);
        return a < b;  // equal names keep the order they arrived in
    };
    if (m_resort) {
        // The order cannot be patched after a rename or a compaction, so waiting slots are added
        // and the whole list is sorted again.
        m_order.insert(m_order.end(), m_pending.begin(), m_pending.end());
        m_pending.clear();
        // Dead slots leave the order only in this branch; until then buildScan and searchRanked
        // skip them.
        std::erase_if(m_order, [this](std::uint32_t slot) { return !m_entries[slot].alive; });
        std::sort(m_order.begin(), m_order.end(), byName);
        m_resort = false;
        return;
    }
    if (m_pending.empty()) return;
    std::sort(m_pending.begin(), m_pending.end(), byName);
    const auto middle = static_cast<std::ptrdiff_t>(m_order.size());
    m_order.insert(m_order.end(), m_pending.begin(), m_pending.end());
    m_pending.clear();
    std::inplace_merge(m_order.begin(), m_order.begin() + middle, m_order.end(), byName);
}

void ItemIndex::buildScan() const {
    // Walks the name order; an entry that kept its position is copied from the previous layout
    // (sequential reads), the others are read from their entries.
    const Scan& old = m_scan;
    // The new layout is built beside the old one, which is still being read through `old`, and
    // replaces it at the end.
    Scan scan;
    // Copied entries carry their old category codes, so the table has to be carried over for these
    // to keep their meaning.
    scan.categoryCodes = old.categoryCodes;
    scan.text.reserve(old.text.size() + old.text.size() / 16);
    scan.begins.reserve(m_order.size() + 1);
    scan.slots.reserve(m_order.size());
    scan.categories.reserve(m_order.size());
    scan.flags.reserve(m_order.size());
    scan.favorites.reserve(old.favorites.size());
    scan.positions.assign(m_entries.size(), kNone);
    for (const std::uint32_t slot : m_order) {
        // The slot may be newer than the previous layout, in which case it has no position there.
        const std::uint32_t was = slot < old.positions.size() ? old.positions[slot] : kNone;
        const auto position = static_cast<std::uint32_t>(scan.slots.size());
        std::uint8_t flags = 0;
        scan.begins.push_back(static_cast<std::uint32_t>(scan.text.size()));
        if (was != kNone) {
            // The next start bounds the copy, so the closing newline comes along.
            scan.text.append(old.text, old.begins[was], old.begins[was + 1] - old.begins[was]);
            scan.categories.push_back(old.categories[was]);
            flags = old.flags[was];
        } else {
            const Entry& entry = m_entries[slot];
            if (!entry.alive) {
                // A removed entry takes back the start pushed above, which keeps `begins` in step
                // with `slots`.
                scan.begins.pop_back();
                continue;
            }
            scan.text += entry.text;
            scan.text.push_back('\n');
            // A new category gets the table's current size as its code (0, then 1, and so on); a
            // known one keeps its code, since try_emplace leaves it untouched.
            const auto code = scan.categoryCodes.try_emplace(entry.categoryId, static_cast<std::uint32_t>(scan.categoryCodes.size()));
            scan.categories.push_back(code.first->second);
            flags = static_cast<std::uint8_t>((entry.active ? Scan::kActive : 0) | (entry.favorite ? Scan::kFavorite : 0));
        }
        scan.positions[slot] = position;
        scan.slots.push_back(slot);
        scan.flags.push_back(flags);
        if (flags & Scan::kFavorite) scan.favorites.push_back(position);
    }
    // The extra start closes the last text, so begins[position + 1] exists for every position.
    scan.begins.push_back(static_cast<std::uint32_t>(scan.text.size()));
    scan.dirty = false;
    m_scan = std::move(scan);
}

std::vector<std::string> ItemIndex::search(const Query& query) const {
    settle();
    if (m_scan.dirty) buildScan();
    const Scan& scan = m_scan;
    const int start = std::max(0, query.start);
    const int limit = std::max(0, query.limit);
    std::vector<std::string> out;
    // `limit` is the end of the window and not a count: start 30 with limit 60 gives up to 30 ids,
    // and start 30 with limit 30 gives none.
    if (limit <= start) return out;

    const std::vector<std::string> tokens = tokensOf(query.text);
    // The longest token leads the sweep over the texts (the fewest false starts); empty tokens
    // match everything.
    const std::string* lead = nullptr;
    for (const auto& token : tokens) {
        if (!token.empty() && (!lead || token.size() > lead->size())) lead = &token;
    }

    // Categories become a table over the codes; a category no item has matches nothing.
    const bool byCategory = !query.categories.isEmpty();
    std::vector<char> wantedCategory(scan.categoryCodes.size(), 0);
    for (const QString& category : query.categories) {
        const auto code = scan.categoryCodes.find(category.toStdString());
        if (code != scan.categoryCodes.end()) wantedCategory[code->second] = 1;
    }

    const std::string_view all(scan.text);
    auto textAt = [&](std::uint32_t position) {
        // The 1 taken off leaves out the newline that closes each text.
        return all.substr(scan.begins[position], scan.begins[position + 1] - 1 - scan.begins[position]);
    };
    auto listed = [&](std::uint32_t position) {
        return (scan.flags[position] & Scan::kActive) && (!byCategory || wantedCategory[scan.categories[position]]);
    };
    int position = 0;
    // Adds a match; true when the window is full.
    auto take = [&](std::uint32_t at) {
        // Matches before the window are counted but not returned. With start 2 and limit 4, the
        // first two only advance the counter, the next two are added, and the fourth makes it 4
        // and ends the search.
        if (position >= start) out.push_back(m_entries[scan.slots[at]].id);
        return ++position >= limit;
    };

    // Favourites first, in name order.
    for (const std::uint32_t at : scan.favorites) {
        // Without a lead every token is empty, so there is no text to check.
        if (!listed(at) || (lead && !matchesAll(textAt(at), tokens))) continue;
        if (take(at)) return out;
    }

    // Then the others in name order, until the window is full.
    const auto count = static_cast<std::uint32_t>(scan.slots.size());
    // Starred items were handled in the pass above; leaving them out here keeps them from
    // appearing twice.
    auto other = [&](std::uint32_t at) { return !(scan.flags[at] & Scan::kFavorite) && listed(at); };
    if (!lead) {
        for (std::uint32_t at = 0; at < count; ++at) {
            if (other(at) && take(at)) return out;
        }
        return out;
    }
    // One sweep of the lead token over all texts; each hit is mapped to the text that holds it.
    // A hit that runs past the end of its text belongs to no item.
    std::size_t cursor = 0;
    std::uint32_t at = 0;
    while (cursor < all.size()) {
        const void* hit = memmem(all.data() + cursor, all.size() - cursor, lead->data(), lead->size());
        if (!hit) break;
        const auto offset = static_cast<std::uint32_t>(static_cast<const char*>(hit) - all.data());
        // Finds the last text starting at or before the hit. With starts 0, 4 and 9, a hit at 5
        // has 9 as its first larger start, so it lies in text 1. Hits only move forward, so the
        // lookup begins at the previous text.
        at = static_cast<std::uint32_t>(std::upper_bound(scan.begins.begin() + at, scan.begins.end(), offset) - scan.begins.begin() - 1);
        // The sweep goes on at the next text whatever happens below, so an item with several hits
        // is examined once.
        cursor = scan.begins[at + 1];
        // The text's newline sits at cursor - 1, so a hit within the text must end before it.
        if (offset + lead->size() >= cursor) continue;
        if (!other(at)) continue;
        // With a single token the sweep has already proved the match.
        if (tokens.size() > 1 && !matchesAll(textAt(at), tokens)) continue;
        if (take(at)) return out;
    }
    return out;
}

namespace {
// Empty pieces are dropped, unlike in tokensOf: "a, b" gives "a" and "b". The views point into
// `text`, so its buffer must outlive them.
std::vector<std::string_view> wordsOf(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = text.find_first_of(", ", from);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > from) words.push_back(text.substr(from, stop - from));
        if (end == std::string_view::npos) break;
        from = end + 1;
    }
    return words;
}
}  // namespace

std::vector<std::string> ItemIndex::searchRanked(const Query& query) const {
    settle();
    const int start = std::max(0, query.start);
    const int limit = std::max(0, query.limit);
    std::vector<std::string> out;
    if (limit <= start) return out;
    // Named rather than passed as a temporary because queryWords holds views into it.
    const std::string folded = fold(query.text.trimmed().toStdString());
    const std::vector<std::string_view> queryWords = wordsOf(folded);
    std::unordered_set<std::string> categories;
    for (const QString& category : query.categories) categories.insert(category.toStdString());

    struct Hit {
        std::uint32_t slot;
        std::size_t namePos;  // npos when the name does not hold the text
        std::size_t refPos;
    };
    // The counter runs on through both passes, so the window covers starred and other items as one
    // list.
    int position = 0;
    for (const bool favorites : {true, false}) {
        // A pass gathers all its hits before returning any, since the best-ranked one may come
        // last in name order.
        std::vector<Hit> hits;
        for (const std::uint32_t slot : m_order) {
            const Entry& entry = m_entries[slot];
            if (entry.favorite != favorites || !entry.alive || !entry.active) continue;
            if (!categories.empty() && !categories.contains(entry.categoryId)) continue;
            const std::string_view name(entry.text.data(), entry.nameLength);
            // Skips the separating space after the name. The cap keeps the start within the text,
            // as substr throws beyond its end.
            const std::string_view reference = std::string_view(entry.text).substr(std::min<std::size_t>(entry.nameLength + 1, entry.text.size()));
            // An empty query, or one of only commas and spaces, has no words and lets every active
            // item of the categories through.
            if (!queryWords.empty()) {
                const auto itemWords = wordsOf(entry.text);
                bool all = true;
                for (const auto& word : queryWords) {
                    bool inside = false;
                    for (const auto& itemWord : itemWords) {
                        if (itemWord.find(word) != std::string_view::npos) {
                            inside = true;
                            break;
                        }
                    }
                    if (!inside) {
                        all = false;
                        break;
                    }
                }
                if (!all) continue;
            }
            // An empty query gives every hit the same two positions, so all tie and the name order
            // stands.
            hits.push_back({slot, folded.empty() ? 0 : name.find(folded), folded.empty() ? std::string_view::npos : reference.find(folded)});
        }
        // Hits arrive in name order, so a stable sort keeps names ordered wherever the rule says "by name".
        std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
            const bool aName = a.namePos != std::string_view::npos;
            const bool bName = b.namePos != std::string_view::npos;
            if (aName != bName) return aName;
            // For "red mug", the name "red mug" (position 0) comes before "big red mug" (position
            // 4); "mug red" matches by words only and ranks below both unless its reference
            // settles it.
            if (aName) return a.namePos < b.namePos;
            const bool aRef = a.refPos != std::string_view::npos;
            const bool bRef = b.refPos != std::string_view::npos;
            if (aRef != bRef) return aRef;
            if (aRef) return a.refPos < b.refPos;
            return false;
        });
        for (const Hit& hit : hits) {
            if (position >= start) out.push_back(m_entries[hit.slot].id);
            if (++position >= limit) return out;
        }
    }
    return out;
}

std::size_t ItemIndex::memoryBytes() const {
    // Capacities are counted rather than sizes, because reserved room is held too. Each slot
    // number takes 4 bytes.
    std::size_t bytes = m_entries.capacity() * sizeof(Entry) + m_order.capacity() * 4 + m_pending.capacity() * 4;
    for (const auto& e : m_entries) {
        for (const std::string* s : {&e.id, &e.name, &e.text, &e.categoryId}) {
            // Strings with a capacity up to 15 are taken to live inside the string object, as in
            // libstdc++, which sizeof(Entry) already covers; longer ones add their buffer and its
            // terminator.
            if (s->capacity() > 15) bytes += s->capacity() + 1;
        }
    }
    // The map's nodes are estimated as key, 4-byte slot and two pointers each, plus one pointer
    // per bucket.
    bytes += m_slots.size() * (sizeof(std::string) + 4 + 2 * sizeof(void*)) + m_slots.bucket_count() * sizeof(void*);
    bytes += m_scan.text.capacity() + (m_scan.begins.capacity() + m_scan.slots.capacity() + m_scan.categories.capacity() +
                                       m_scan.favorites.capacity() + m_scan.positions.capacity()) * 4 + m_scan.flags.capacity();
    return bytes;
}

}  // namespace tendra::store
