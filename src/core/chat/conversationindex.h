#pragma once

#include "storage/kvfile.h"

#include <QString>

#include <string>
#include <vector>

namespace talvora {

// One key of a stored entry: its name and its value's JSON text, as dump() of the parsed value writes it.
struct IndexedField {
    std::string name;
    // The value's text. Where the stored pieces hold exactly the value (as the program writes them), these are the
    // stored pieces themselves, shared, not copied.
    storage::SharedPieces value;
};

// An entry {"configUniqueKey", "historyMessage", "message", ...} of the stored conversations, keys in stored order.
struct IndexedEntry {
    std::string configUniqueKey;
    std::vector<IndexedField> fields;
};

// What reading the stored conversations' text found.
struct ConversationIndex {
    enum class Outcome {
        Ok,      // a list: `entries` holds its usable elements
        NotJson, // not a JSON text
        NotList, // JSON, but not a list (`typeName` says what)
    };
    Outcome outcome = Outcome::Ok;
    QString typeName;
    std::vector<IndexedEntry> entries;
    int elements = 0;     // elements of the list
    int dropped = 0;      // elements that are not usable entries
    QString firstProblem; // why the first of them is not
};

// Reads the stored conversations' JSON text, given as consecutive pieces, without building its objects: checks it is
// a JSON text (exactly what the JSON parser accepts) and that each element of the list is a usable entry (a map with
// a text "configUniqueKey", a "message" that is a list of chat messages of texts and a "historyMessage" that is a
// list of such lists, where present), and cuts out the text of every key's value. Duplicate keys behave as the
// parser's: the last value at the first key's place.
//
// Touches nothing but the immutable pieces, so it runs on any thread. The cost is one pass over the text; memory
// beyond the entries' few pointers is spent only on values that are not in the program's own form (spaces between
// tokens, other escapes, numbers written otherwise), whose text is made anew as dump() writes it, and on values that
// do not start and end on a piece's boundary, which are copied.
ConversationIndex indexConversations(const std::vector<storage::SharedPieces> &groups);

} // namespace talvora
