// JSON output of names and lists, exact for any name.
#ifndef PROTOREG_TOOLS_PROTOREG_JSON_H
#define PROTOREG_TOOLS_PROTOREG_JSON_H

#include <ostream>
#include <string>
#include <vector>

namespace protoreg::tool {

// Writes `text` as a JSON string. Valid UTF-8 passes through; control
// characters are escaped; any other byte b becomes \udcXX (XX = b), so that
// every name is given exactly.
void WriteJsonString(std::ostream& out, const std::string& text);

// Writes `names` as a JSON array of such strings.
void WriteJsonArray(std::ostream& out, const std::vector<std::string>& names);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_JSON_H
