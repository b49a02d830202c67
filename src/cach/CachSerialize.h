#pragma once
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace PELK {

// Record store of the object cache: one table per record type, each row an object id with a JSON
// text and a blob.
class CachSerialize {
public:
    virtual ~CachSerialize() = default;

    // Opens the store for the task's "output" value (missing keys are added to it as null).
    virtual bool open(nlohmann::json& output) = 0;
    // Reads the record of id from the table of type; false (after an ERROR line) when there is
    // none or it is damaged.
    virtual bool read(const std::string& id, const std::string& type, nlohmann::json& json,
                      std::string& blob) = 0;
    // Whether the table of type holds a record of id; a missing record is no error. False (after an
    // ERROR line) when the store cannot answer.
    virtual bool exists(const std::string& id, const std::string& type) = 0;
    // Writes or replaces the record of id in the table of type.
    virtual bool write(const std::string& id, const std::string& type, const nlohmann::json& json,
                       const std::string& blob) = 0;
    virtual void beginTransaction() = 0;
    virtual void commitTransaction() = 0;
    // Drops every record of every type and gives the space back; false (after an ERROR line) when
    // the records stay. Not inside a transaction.
    virtual bool clear();
    // Calls visit with the id and JSON of every record of type (a JSON text that does not parse
    // comes as a discarded value); visit must not change the store. False (after an ERROR line)
    // when the records cannot all be listed.
    virtual bool forEach(const std::string& type,
                         const std::function<void(const std::string& id, const nlohmann::json& json)>& visit);
    // Drops the record of id from the table of type; a missing record is no error.
    virtual bool remove(const std::string& id, const std::string& type);
    // Gives the space of dropped records back to the file system; false (after a WARNING line)
    // when the file keeps it. Not inside a transaction.
    virtual bool compact();

    // Set once a write or a commit failed: records the run relies on were lost.
    bool failed = false;

    // The SQLite store opened on output; null (after an ERROR line) when it cannot be opened.
    static std::shared_ptr<CachSerialize> create(nlohmann::json& output);
};

}  // namespace PELK
