file(READ ${IN} text HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${text}")
file(WRITE ${OUT} "#include <string>\nnamespace quenlor::db {\nstatic const char kSchema[] = {${bytes} 0};\nconst std::string& schemaSql() { static const std::string s(kSchema); return s; }\n}\n")
