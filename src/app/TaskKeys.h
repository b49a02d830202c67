#pragma once
// The keys of the task format, per object, and the check that names the keys a task holds beyond
// them: a misspelt key is otherwise read as missing, and its default is used without a word.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace PELK {

// The keys of one object of the task. Its path names the object as the messages show it, with
// "[]" for every element of a list ("inputs[]").
struct TaskObjectKeys {
    const char* path;
    std::vector<const char*> keys;
};

// Every object of the task format with the keys the program reads from it.
const std::vector<TaskObjectKeys>& taskKeys();

// The known key that `key` is most likely a misspelling of: equal but for letter case, or within a
// small edit distance (one edit for keys of up to 5 letters, two for longer ones). Empty when none
// is that close.
std::string closeKey(const std::string& key, const std::vector<const char*>& known);

// The first key the format knows that a task text gives twice in one object, with its path in
// the task and both values as written: "index.minLevel = 17 and 5". JSON readers differ in which
// value they take, and only the user knows which one was meant. Empty when there is none or the
// text is not JSON.
std::string repeatedTaskKey(const std::string& text);

// One WARNING for every key of the task (as read from the file) that the format does not know,
// with its path in the task and the close known key when there is one:
// "task key unknown, ignored: inputs[0].srsOrigin (did you mean srsorigin?)". Objects of another
// JSON type are not looked into; the run goes on either way. Returns the number of such keys.
size_t warnUnknownTaskKeys(const nlohmann::json& task);

}  // namespace PELK
