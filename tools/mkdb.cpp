// Creates an empty practice database file from the built-in schema
// (or from a schema file given with --schema).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "quenlor/db/practice_db.h"
#include "quenlor/shell/settings.h"

int main(int argc, char** argv) {
    std::string path, schemaFile;
    std::string user, password;
    bool fromSettings = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--schema") && i + 1 < argc) schemaFile = argv[++i];
        else if (!std::strcmp(argv[i], "--user") && i + 1 < argc) user = argv[++i], fromSettings = false;
        else if (path.empty()) path = argv[i];
    }
    // Checked before settings or schema are read, so a call without a database path ends with
    // status 2 and touches nothing.
    if (path.empty()) {
        std::fprintf(stderr, "usage: quenlor-mkdb [--schema file.sql] [--user NAME] <database file>\n"
                             "The password is read from the settings file when --user is not given.\n");
        return 2;
    }
    if (fromSettings) {
        auto s = quenlor::loadSettings(quenlor::defaultSettingsFile());
        user = s.userName;
        password = s.databasePassword;
    }
    try {
        std::string schema = quenlor::db::schemaSql();
        if (!schemaFile.empty()) {
            // Binary mode passes the bytes on without line-end translation. A file that cannot be
            // opened ends the run before the database is created.
            std::ifstream in(schemaFile, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", schemaFile.c_str());
                return 1;
            }
            std::ostringstream ss;
            ss << in.rdbuf();
            // The file replaces the built-in schema as a whole; the two are not merged.
            schema = ss.str();
        }
        quenlor::db::createPracticeDatabase(path, user, password, schema);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
