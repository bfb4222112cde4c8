#pragma once
// Refresh/modify/insert/delete statements of one table, in the quoted,
// table-qualified form: insert into "T" ("T"."A", ...) values (:"A", ...).
#include <string>
#include <vector>

namespace ibx {

class UpdateSQL {
public:
    UpdateSQL(std::string name, std::string table, std::vector<std::string> columns, std::string key);
    const std::string& name() const { return name_; }
    const std::vector<std::string>& columns() const { return columns_; }  // in their order
    const std::string& refreshSQL() const { return refresh_; }
    const std::string& modifySQL() const { return modify_; }
    const std::string& insertSQL() const { return insert_; }
    const std::string& deleteSQL() const { return delete_; }

private:
    std::string name_, refresh_, modify_, insert_, delete_;
    std::vector<std::string> columns_;
};

}  // namespace ibx
