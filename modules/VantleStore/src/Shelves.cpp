// User shelves of games with fixed capacities.

#include "RowMapping.hpp"
#include "VantleStore/VantleDatabase.hpp"

namespace vantle {

namespace {

// Column places are looked up by name for each row, so SELECT * and RETURNING * both work in
// whatever order the table has its columns. A query passed here must yield id, name, cap and
// position.
std::vector<Shelf> readShelves(sql::Database& db, std::string_view query, const sql::Arguments& arguments) {
    std::vector<Shelf> shelves;
    sql::Statement& statement = db.cached(query);
    statement.bind(arguments);
    while (statement.step()) {
        const int id = statement.requireColumn("id"), name = statement.requireColumn("name"),
                  cap = statement.requireColumn("cap"), position = statement.requireColumn("position");
        shelves.push_back(
            Shelf{statement.int64(id), statement.text(name), statement.int64(cap), statement.int64(position)});
    }
    return shelves;
}

std::string shelfText(int64_t id) { return "shelf " + std::to_string(id); }

}  // namespace

// Without an id this inserts a shelf and answers the row as stored, new id included. With an id it
// overwrites that row and answers the argument itself.
Shelf VantleDatabase::createShelf(const Shelf& shelf) {
    return dbQueue_->write([&](sql::Database& db) {
        if (!shelf.id) {
            // A one-row INSERT with RETURNING yields one row, which is why front() has an element
            // to take.
            return readShelves(db, "INSERT INTO shelves (name, cap, position) VALUES (?, ?, ?) RETURNING *",
                               {shelf.name, shelf.cap, shelf.position})
                .front();
        }
        db.execute("UPDATE shelves SET name = ?, cap = ?, position = ? WHERE id = ?",
                   {shelf.name, shelf.cap, shelf.position, *shelf.id});
        // SQLite counts an UPDATE that matches no row as a success, so only the change count shows
        // that the shelf is missing. A row set to the values it already had still counts as
        // changed.
        if (db.changes() == 0) throw StoreError::notFound(shelfText(*shelf.id));
        return shelf;
    });
}

std::vector<Shelf> VantleDatabase::shelves() {
    return dbQueue_->read(
        [](sql::Database& db) { return readShelves(db, "SELECT * FROM shelves ORDER BY position, id", {}); });
}

std::vector<ShelfItem> VantleDatabase::shelfItems(int64_t shelfID) {
    return dbQueue_->read([&](sql::Database& db) {
        std::vector<ShelfItem> items;
        // The numbers 0 to 4 below follow the order of this SELECT list; change both together.
        db.forEach(
            "SELECT id, shelf_id, game_id, position, added_at FROM shelf_items WHERE shelf_id = ? "
            "ORDER BY position, id",
            {shelfID}, [&](const sql::Statement& row) {
                items.push_back(
                    ShelfItem{row.int64(0), row.int64(1), row.int64(2), row.int64(3), rows::requiredTime(row, 4)});
            });
        return items;
    });
}

void VantleDatabase::addToShelf(int64_t shelfID, int64_t gameID) {
    const WallTime now = clock_.now();
    dbQueue_->write([&](sql::Database& db) {
        const auto cap = db.int64("SELECT cap FROM shelves WHERE id = ?", {shelfID});
        if (!cap) throw StoreError::notFound(shelfText(shelfID));
        const int64_t count = db.int64("SELECT count(*) FROM shelf_items WHERE shelf_id = ?", {shelfID}).value_or(0);
        // The test is >= because createShelf can lower a cap below what the shelf already holds:
        // with 5 items and a cap of 3, nothing more goes in.
        if (count >= *cap) throw StoreError::shelfFull(shelfID, *cap);
        const auto highest = db.int64("SELECT MAX(position) FROM shelf_items WHERE shelf_id = ?", {shelfID});
        // The new item goes after the highest position, not at the count, because removals leave
        // gaps: positions 0, 1 and 4 give 5. An empty shelf starts at 0.
        const int64_t position = highest ? *highest + 1 : 0;
        db.execute("INSERT INTO shelf_items (shelf_id, game_id, position, added_at) VALUES (?, ?, ?, ?)",
                   {shelfID, gameID, position, rows::time(now)});
    });
}

// The remaining items keep their positions, so a gap may stay until moveItem renumbers the shelf.
// Removing a game that is not there is no error.
void VantleDatabase::removeFromShelf(int64_t shelfID, int64_t gameID) {
    dbQueue_->write([&](sql::Database& db) {
        db.execute("DELETE FROM shelf_items WHERE shelf_id = ? AND game_id = ?", {shelfID, gameID});
    });
}

void VantleDatabase::moveItem(int64_t shelfID, int64_t gameID, int64_t toPosition) {
    dbQueue_->write([&](sql::Database& db) {
        std::vector<int64_t> ids;
        db.forEach("SELECT id FROM shelf_items WHERE shelf_id = ? ORDER BY position, id", {shelfID},
                   [&](const sql::Statement& row) { ids.push_back(row.int64(0)); });
        const auto item = db.int64("SELECT id FROM shelf_items WHERE shelf_id = ? AND game_id = ?", {shelfID, gameID});
        const auto at = item ? std::find(ids.begin(), ids.end(), *item) : ids.end();
        // This covers a game that is not on the shelf, and it throws before any position is
        // written.
        if (at == ids.end()) {
            throw StoreError::notFound("shelf item " + std::to_string(gameID) + " on shelf " + std::to_string(shelfID));
        }
        ids.erase(at);
        // The item is already out of the list, so size() is the place after the last one left.
        // With ids 10, 11, 12, 13, moving 10 to 2 gives 11, 12, 10, 13; a target of 9 becomes 3,
        // and a negative one becomes 0.
        const int64_t target = std::clamp<int64_t>(toPosition, 0, static_cast<int64_t>(ids.size()));
        ids.insert(ids.begin() + target, *item);
        // Each item is rewritten with its index, which also closes gaps: 0, 3, 7 become 0, 1, 2.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            db.execute("UPDATE shelf_items SET position = ? WHERE id = ?", {static_cast<int64_t>(i), ids[i]});
        }
    });
}

// EXISTS lists a shelf once even if several of its items match the game; a join would repeat it.
std::vector<Shelf> VantleDatabase::shelves(int64_t containingGameID) {
    return dbQueue_->read([&](sql::Database& db) {
        return readShelves(db,
                           "SELECT s.* FROM shelves s WHERE EXISTS "
                           "(SELECT 1 FROM shelf_items i WHERE i.shelf_id = s.id AND i.game_id = ?) "
                           "ORDER BY s.position, s.id",
                           {containingGameID});
    });
}

void VantleDatabase::deleteShelf(int64_t id) {
    dbQueue_->write([&](sql::Database& db) {
        db.execute("DELETE FROM shelves WHERE id = ?", {id});
        if (db.changes() == 0) throw StoreError::notFound(shelfText(id));
    });
}

}  // namespace vantle
